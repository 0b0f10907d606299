// Proof of play under stress: korvanta-service is told of PLAY_RECORD plays as the display tells
// them (one play ending as the next begins), korvanta-devserver stands in for Cloud Logging
// (token, entries.write), the endpoint fails for the middle third of the run, and the service
// is SIGKILLed and started again at even intervals. Printed beside their goals:
//   - plays shown that are missing at the endpoint once the run has drained, outside the last
//     second before a kill (goal 0) and within it (allowed: a kill may lose the last second);
//   - entries received again with an insertId already stored (goal 0);
//   - journal bytes per record (the journal's growth while the endpoint fails);
//   - the service's processor time per play (its two PLAY_RECORD lines read from standard input,
//     dispatched, journaled and echoed on standard output), less its idle rate, over the run
//     before the first kill.
//
//   proof_of_play [--plays N] [--kills K] [--rate PLAYS_PER_SECOND] [--bin DIR]
//
// Defaults: 10,000 plays, 20 kills, 200 plays a second, the programs in build/bin. The exit
// code is 1 when a goal is missed.
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/constants/enums.h"
#include "runtime/json.h"
#include "services/proof_of_play/proof_of_play.h"
#include "support/broker_and_server.h"
#include "support/service_home.h"

using namespace korvanta;
using bench::Child;
using bench::writeText;

namespace {

constexpr char kAesKey[] = "0123456789abcdef";
constexpr char kAesIv[] = "fedcba9876543210";

struct Options {
  int plays = 10000;
  int kills = 20;
  int rate = 200;
  QString bin;
};

Options parseOptions(const QStringList& arguments) {
  Options options;
  options.bin = QCoreApplication::applicationDirPath() + "/..";
  for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
    const QString& name = arguments[i];
    const QString& value = arguments[i + 1];
    if (name == "--plays") options.plays = value.toInt();
    else if (name == "--kills") options.kills = value.toInt();
    else if (name == "--rate") options.rate = value.toInt();
    else if (name == "--bin") options.bin = value;
    else throw std::runtime_error("unknown option " + name.toStdString());
  }
  if (options.plays < 1 || options.kills < 0 || options.rate < 1) throw std::runtime_error("bad option value");
  return options;
}

std::string pkcs8Key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("cannot make an RSA key");
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

// AES-128-CBC with PKCS7 padding as one line of Base64: how the server enciphers key members.
std::string encipher(const std::string& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kAesKey),
                     reinterpret_cast<const unsigned char*>(kAesIv));
  std::string out(plain.size() + 32, '\0');
  int length = 0, tail = 0;
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &tail);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<size_t>(length + tail));
  return QByteArray::fromStdString(out).toBase64().toStdString();
}

// One request to the development server, waited for.
QByteArray request(QNetworkAccessManager& network, const QString& url, const QByteArray* post = nullptr) {
  QNetworkRequest call{QUrl(url)};
  call.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = post ? network.post(call, *post) : network.get(call);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return body;
}

// Processor time of a process in milliseconds (utime + stime), 0 when it is gone.
double cpuMs(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QString text = QString::fromUtf8(stat.readAll());
  const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / 100.0;
}

class Service {
 public:
  Service(const QString& bin, const QTemporaryDir& folder, int port) : bin_(bin), folder_(folder), port_(port) {}
  void start() {
    child_ = std::make_unique<Child>();
    auto env = bench::serviceHome(folder_, port_);
    writeText(folder_.filePath("home/player.conf"),
              "server_list_host = 127.0.0.1:" + std::to_string(port_) + "\naes_key = " + kAesKey +
                  "\naes_iv = " + kAesIv + "\nlogging_endpoint = http://127.0.0.1:" + std::to_string(port_) +
                  "/v2/entries:write\nconsole_log_level = warning\n");
    child_->process.setProcessEnvironment(env);
    child_->process.setStandardOutputFile(QProcess::nullDevice());
    child_->process.setStandardErrorFile(folder_.filePath("service.err"), QIODevice::Append);
    child_->start(bin_ + "/korvanta-service", {});
    send(EventType::NETWORK_CONNECTION, Json{{"type", 2}, {"connected", true}});
  }
  void send(EventType type, const Json& object) {
    const Json line = {{"call", "event"},
                       {"arguments", {{"event", eventTypeIndex(type)}, {"object", object}, {"response", nullptr},
                                      {"hadProcessed", false}}}};
    child_->process.write(QByteArray::fromStdString(line.dump() + "\n"));
    child_->process.waitForBytesWritten(1000);
  }
  void kill() {
    child_->process.kill();
    child_->process.waitForFinished(5000);
  }
  void stop() {
    child_->process.write("{\"call\":\"stopService\"}\n");
    child_->process.closeWriteChannel();
    if (!child_->process.waitForFinished(15000)) kill();
  }
  qint64 pid() const { return child_->process.processId(); }

 private:
  QString bin_;
  const QTemporaryDir& folder_;
  int port_;
  std::unique_ptr<Child> child_;
};

struct Stored {
  std::set<std::string> ids;
  int64_t duplicates = 0;
  int64_t received = 0;
};

Stored storedPlays(QNetworkAccessManager& network, int port) {
  const Json listing = Json::parse(
      request(network, QString("http://127.0.0.1:%1/_entries/").arg(port)).toStdString(), nullptr, false);
  Stored stored;
  if (!listing.is_object()) return stored;
  stored.duplicates = listing.value("duplicates", int64_t{0});
  for (const Json& entry : listing.value("entries", Json::array())) {
    if (entry.value("logName", "").find("proof_of_play") == std::string::npos) continue;
    stored.ids.insert(entry.value("insertId", ""));
    ++stored.received;
  }
  return stored;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    const Options options = parseOptions(QCoreApplication::arguments());
    QTemporaryDir folder(QDir::tempPath() + "/korvanta-pop-bench.XXXXXX");
    if (!folder.isValid()) throw std::runtime_error("cannot make a temporary folder");
    writeText(folder.filePath("root/device.json"), "{}");
    Child server;
    const int port = bench::startDevServer(server, options.bin, folder, {});
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const Json key = {{"type", "service_account"},
                      {"project_id", "korvanta-player"},
                      {"private_key_id", encipher("0a1b2c3d4e5f")},
                      {"private_key", encipher(pkcs8Key())},
                      {"client_email", "bench@korvanta-player.iam.gserviceaccount.com"},
                      {"client_id", encipher("1234567890")},
                      {"token_uri", base + "/token"}};
    writeText(folder.filePath("root/device.json"),
              Json{{"device_id", "pop-bench"},
                   {"check_in_interval", 86400000},
                   {"server_interval", 86400000},
                   {"schedules", Json::array()},
                   {"urls", Json::array()},
                   {"remote_logging", {{"type", "google-cloud-logging"}, {"payload", key}}}}
                  .dump());
    QNetworkAccessManager network;
    const auto setFaults = [&](const Json& rules) {
      const QByteArray body = QByteArray::fromStdString(rules.dump());
      request(network, QString::fromStdString(base + "/_faults/"), &body);
    };

    Service service(options.bin, folder, port);
    service.start();
    // Remote logging is up once the service's own start reaches the log.
    QElapsedTimer clock;
    clock.start();
    while (true) {
      const Json summary = Json::parse(request(network, QString::fromStdString(base + "/_entries/?summary")).toStdString(),
                                       nullptr, false);
      if (summary.is_object() && summary.value("received", 0) > 0) break;
      if (clock.elapsed() > 60000) throw std::runtime_error("remote logging never started");
      QThread::msleep(200);
    }
    // The idle rate, to be taken off the cost of the plays.
    const double idleStart = cpuMs(service.pid());
    QThread::msleep(3000);
    const double idlePerMs = (cpuMs(service.pid()) - idleStart) / 3000.0;

    const QString journalPath = folder.filePath("home/data/korvanta-player/plays/plays.journal");
    std::map<std::string, int64_t> endedAt;  // play id -> when its end was handed over (ms)
    std::vector<int64_t> kills;
    const int perSegment = options.plays / (options.kills + 1);
    const int64_t intervalUs = 1000000 / options.rate;
    double cpuTotal = 0, activeMs = 0;
    int measuredPlays = 0;
    double segmentCpu = cpuMs(service.pid());
    QElapsedTimer segmentClock;
    segmentClock.start();
    qint64 outageBytes = 0;
    int outagePlays = 0;
    std::string open;
    QElapsedTimer pace;
    pace.start();
    for (int n = 0; n < options.plays; ++n) {
      if (n == options.plays / 3) {
        setFaults(Json::array({"fail:/v2/entries:write"}));
        outageBytes = -QFileInfo(journalPath).size();
        outagePlays = -n;
      }
      if (n == 2 * options.plays / 3) {
        outageBytes += QFileInfo(journalPath).size();
        outagePlays += n;
        setFaults(Json::array());
      }
      if (n > 0 && n % perSegment == 0 && static_cast<int>(kills.size()) < options.kills) {
        // The cost is taken from the first run only: the later ones also carry their start.
        if (kills.empty()) {
          cpuTotal = cpuMs(service.pid()) - segmentCpu;
          activeMs = static_cast<double>(segmentClock.elapsed());
          measuredPlays = n;
        }
        kills.push_back(QDateTime::currentMSecsSinceEpoch());
        service.kill();
        service.start();
        segmentCpu = cpuMs(service.pid());
        segmentClock.restart();
        open.clear();  // its end never reaches the killed process: recovered from the heartbeat
      }
      const int64_t now = QDateTime::currentMSecsSinceEpoch();
      if (!open.empty()) {
        service.send(EventType::PLAY_RECORD, Json{{"phase", "end"},
                                                  {"play", {{"id", open}, {"end", isoUtcMs(now)},
                                                            {"duration", intervalUs / 1000}, {"complete", true}}}});
        endedAt[open] = now;
      }
      open = "play-" + std::to_string(n);
      endedAt[open] = now;  // shown from now; a later end moves this on
      service.send(EventType::PLAY_RECORD,
                   Json{{"phase", "start"},
                        {"play", {{"id", open}, {"content_id", "bench"}, {"section_id", "s"}, {"section_index", 0},
                                  {"source", "src-" + std::to_string(n % 7)}, {"source_id", std::to_string(n % 7)},
                                  {"type", "image"}, {"name", "pic.png"}, {"start", isoUtcMs(now)}}}});
      const int64_t due = (n + 1) * intervalUs;
      while (pace.nsecsElapsed() / 1000 < due) QThread::usleep(200);
    }
    if (kills.empty()) {
      cpuTotal = cpuMs(service.pid()) - segmentCpu;
      activeMs = static_cast<double>(segmentClock.elapsed());
      measuredPlays = options.plays;
    }
    // The last play ends with an orderly stop; a new start delivers what waits.
    service.stop();
    service.start();
    // Drained once nothing new has arrived for longer than a batch waits.
    std::fprintf(stderr, "proof_of_play: %d plays handed over; waiting for the deliveries to settle\n", options.plays);
    size_t last = 0;
    clock.restart();
    QElapsedTimer quiet;
    quiet.start();
    while (clock.elapsed() < 600000 && quiet.elapsed() < 75000) {
      const size_t now = storedPlays(network, port).ids.size();
      if (now != last) quiet.restart();
      last = now;
      QThread::msleep(2000);
    }
    const Stored settled = storedPlays(network, port);
    service.stop();

    // A play may be lost only when it was handed over in the last second before a kill.
    int lostOutside = 0, lostWithin = 0;
    for (const auto& [id, at] : endedAt) {
      if (settled.ids.count(id)) continue;
      bool nearKill = false;
      for (const int64_t kill : kills) nearKill = nearKill || (at <= kill && kill - at <= 1000);
      (nearKill ? lostWithin : lostOutside)++;
    }
    const double perPlayUs = (cpuTotal - idlePerMs * activeMs) * 1000.0 / std::max(measuredPlays, 1);
    std::printf("plays shown %d, recorded at the endpoint %zu, service kills %zu, endpoint failing for plays %d to %d\n",
                options.plays, settled.ids.size(), kills.size(), options.plays / 3, 2 * options.plays / 3);
    std::printf("missing at the endpoint, outside the last second before a kill: %d (goal 0)\n", lostOutside);
    std::printf("lost within the last second before a kill: %d (allowed; at most the plays of %zu s)\n", lostWithin,
                kills.size());
    std::printf("entries received again with a stored insertId: %lld (goal 0)\n",
                static_cast<long long>(settled.duplicates));
    std::printf("journal bytes per record: %.0f (%lld bytes for %d plays while the endpoint failed)\n",
                outagePlays > 0 ? static_cast<double>(outageBytes) / outagePlays : 0.0,
                static_cast<long long>(outageBytes), outagePlays);
    std::printf("service processor time per play: %.0f us over the first %d plays (idle rate %.3f ms/s taken off)\n",
                perPlayUs, measuredPlays, idlePerMs * 1000.0);
    const bool met = lostOutside == 0 && settled.duplicates == 0;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "proof_of_play: %s\n", failure.what());
    return 2;
  }
}
