// Measures the download engine against the development server on 127.0.0.1:
//  - throughput for one large file, against curl fetching the same file in the same run, and
//  - the peak growth of resident memory while the engine downloads a larger file, which must
//    stream to disk rather than gather in memory, and
//  - the bytes the server sends for a file whose transfer breaks --breaks times at random points
//    before a run completes it, against the file's size: each run continues the last one.
//
//   download_bench [--mb N] [--runs N] [--big-mb N] [--resume-mb N] [--breaks N] [--dir PATH]
//                  [--devserver PATH]
//
// Defaults: a 256 MB file for the comparison, fetched --runs times (3) by each in turn and the
// median time taken; a 1024 MB file for the memory figure; a 256 MB file broken 10 times for
// the continued transfer; files in a
// fresh folder under the system's temporary folder, the server beside this program's folder
// (build/bin/korvanta-devserver). MB here is 2^20 bytes.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/file_manager.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"

using namespace korvanta;

namespace {

constexpr qint64 kMB = 1024 * 1024;

struct Options {
  qint64 mb = 256;
  qint64 runs = 3;
  qint64 bigMb = 1024;
  qint64 resumeMb = 256;
  qint64 breaks = 10;
  QString dir = QDir::tempPath();
  QString devserver;
};

Options parseOptions(const QStringList& arguments) {
  Options options;
  options.devserver = QCoreApplication::applicationDirPath() + "/../korvanta-devserver";
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& name = arguments[i];
    if (i + 1 >= arguments.size()) throw std::invalid_argument("missing value for " + name.toStdString());
    const QString value = arguments[++i];
    bool isNumber = true;
    if (name == "--mb") {
      options.mb = value.toLongLong(&isNumber);
    } else if (name == "--runs") {
      options.runs = value.toLongLong(&isNumber);
      isNumber = isNumber && options.runs > 0;
    } else if (name == "--big-mb") {
      options.bigMb = value.toLongLong(&isNumber);
    } else if (name == "--resume-mb") {
      options.resumeMb = value.toLongLong(&isNumber);
    } else if (name == "--breaks") {
      options.breaks = value.toLongLong(&isNumber);
      isNumber = isNumber && options.breaks >= 0;
    } else if (name == "--dir") {
      options.dir = value;
    } else if (name == "--devserver") {
      options.devserver = value;
    } else {
      throw std::invalid_argument("unknown option " + name.toStdString());
    }
    if (!isNumber || (name.endsWith("mb") && value.toLongLong() <= 0)) {
      throw std::invalid_argument(name.toStdString() + " needs a positive number");
    }
  }
  return options;
}

// A file of `mb` MB of pseudo-random bytes (one random megabyte repeated with a counter, so
// that no layer could shortcut runs of equal bytes).
void makeFile(const QString& path, qint64 mb) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path.toStdString());
  QByteArray block(kMB, Qt::Uninitialized);
  std::mt19937_64 random(42);
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = char(random());
  for (qint64 i = 0; i < mb; ++i) {
    block[0] = char(i);
    if (file.write(block) != block.size()) throw std::runtime_error("cannot write " + path.toStdString());
  }
}

// The server on a free port over `root`; its request log goes to `log`.
class Server {
 public:
  Server(const QString& program, const QString& root, const QString& log) {
    process_.setStandardErrorFile(log);
    process_.start(program, {"--port", "0", "--root", root});
    if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000)) {
      throw std::runtime_error("korvanta-devserver did not start: " + program.toStdString());
    }
    const auto match = QRegularExpression("(http://127\\.0\\.0\\.1:\\d+)").match(QString::fromUtf8(process_.readLine()));
    if (!match.hasMatch()) throw std::runtime_error("korvanta-devserver named no address");
    base_ = match.captured(1).toStdString();
  }
  ~Server() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  std::string url(const std::string& path) const { return base_ + path; }

 private:
  QProcess process_;
  std::string base_;
};

// kB figures of /proc/self/status.
qint64 statusKb(const char* field) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const auto match = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(field)).match(QString::fromUtf8(status.readAll()));
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Sets the peak (VmHWM) back to the present resident size, so that the next peak belongs to
// what runs next.
bool resetPeak() {
  QFile clearRefs("/proc/self/clear_refs");
  return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void runUntil(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One engine run over content data holding a single video source; true when it completed, else
// the error it reported in `error`.
bool engineRun(FileManager& files, const std::string& url, const std::string& saveName, qint64 size,
               std::optional<std::string>& error) {
  const Json data = {
      {"contents",
       {{{"id", "bench"},
         {"sections",
          {{{"id", "s"},
            {"sources", {{{"type", "video"}, {"url", url}, {"save_name", saveName}, {"size", size}}}}}}}}}}};
  bool ok = false;
  bool done = false;
  spawn([](FileManager& files, Json data, std::optional<std::string>& error, bool& ok, bool& done) -> QCoro::Task<> {
    const bool result = co_await files.downloadContentFiles(
        std::move(data), [&error](const DownloadFile&, const std::string& message, const auto&) { error = message; },
        [](std::vector<DownloadFile>&) {});
    ok = result;
    done = true;
  }(files, data, error, ok, done));
  runUntil(done);
  return ok;
}

// One engine run that must complete the file; returns the seconds it took.
double engineDownload(FileManager& files, const std::string& url, const std::string& saveName, qint64 size) {
  std::optional<std::string> error;
  QElapsedTimer clock;
  clock.start();
  const bool ok = engineRun(files, url, saveName, size, error);
  const double seconds = clock.nsecsElapsed() / 1e9;
  const QString target = QString::fromStdString(files.getFileFromSavedName("video", saveName));
  if (!ok || QFileInfo(target).size() != size) {
    throw std::runtime_error("the engine's download of " + url + " failed: " + error.value_or("wrong size"));
  }
  QFile::remove(target);
  return seconds;
}

double curlDownload(const std::string& url, const QString& path, qint64 size) {
  QProcess curl;
  QElapsedTimer clock;
  clock.start();
  curl.start("curl", {"-s", "-o", path, QString::fromStdString(url)});
  if (!curl.waitForFinished(-1) || curl.exitCode() != 0 || QFileInfo(path).size() != size) {
    throw std::runtime_error("curl failed on " + url + " (is it installed? scripts/deps installs it)");
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  QFile::remove(path);
  return seconds;
}

QByteArray sha256(const QString& path) {
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) throw std::runtime_error("cannot read " + path.toStdString());
  return hash.result();
}

// Switches the server's faults (a JSON array of rules) through the HTTP service.
void setFaults(const std::string& url, Json rules) {
  bool done = false;
  bool ok = false;
  spawn([](std::string url, Json rules, bool& ok, bool& done) -> QCoro::Task<> {
    const auto answer = co_await service<HttpService>()->post(std::move(url), std::move(rules));
    ok = answer.has_value();
    done = true;
  }(url, std::move(rules), ok, done));
  runUntil(done);
  if (!ok) throw std::runtime_error("the server refused its faults");
}

// The body bytes of the GET answers for `path` in the server's log, and how many there were.
std::pair<qint64, qint64> bytesSent(const QString& log, const std::string& path) {
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the server's log");
  const QRegularExpression line(QString(" GET %1 \\d+ \\S+ (\\d+) bytes").arg(QRegularExpression::escape(QString::fromStdString(path))));
  qint64 bytes = 0;
  qint64 answers = 0;
  for (const auto& text : QString::fromUtf8(file.readAll()).split('\n')) {
    const auto match = line.match(text);
    if (!match.hasMatch()) continue;
    bytes += match.captured(1).toLongLong();
    ++answers;
  }
  return {bytes, answers};
}

// A file broken `breaks` times at random points, each run continuing the last; prints the
// bytes the server sent in all against the file's size.
void resumedDownload(FileManager& files, const Server& server, const QString& root, const QString& log,
                     const Options& options) {
  const qint64 size = options.resumeMb * kMB;
  const std::string path = "/media/resume.mp4";
  makeFile(root + QString::fromStdString(path), options.resumeMb);
  const std::string url = server.url(path);
  const std::string temp = files.tmpPath() + "/resume.mp4";

  std::mt19937_64 random(7);
  std::uniform_int_distribution<qint64> point(1, size - 1);
  std::vector<qint64> breaks;
  for (qint64 i = 0; i < options.breaks; ++i) breaks.push_back(point(random));
  std::sort(breaks.begin(), breaks.end());

  QElapsedTimer clock;
  clock.start();
  for (const qint64 at : breaks) {
    const qint64 kept = QFileInfo(QString::fromStdString(temp)).size();
    if (at <= kept) continue;  // two points closer than the bytes a break loses
    setFaults(server.url("/_faults/"), Json::array({"drop:" + path + ":" + std::to_string(at - kept)}));
    std::optional<std::string> error;
    if (engineRun(files, url, "resume.mp4", size, error)) throw std::runtime_error("a broken transfer completed");
  }
  setFaults(server.url("/_faults/"), Json::array());
  std::optional<std::string> error;
  if (!engineRun(files, url, "resume.mp4", size, error)) {
    throw std::runtime_error("the continued download failed: " + error.value_or("?"));
  }
  const double total = clock.nsecsElapsed() / 1e9;
  const QString target = QString::fromStdString(files.getFileFromSavedName("video", "resume.mp4"));
  if (sha256(target) != sha256(root + QString::fromStdString(path))) {
    throw std::runtime_error("the continued download differs from the server's file");
  }
  QFile::remove(target);
  const auto [sent, answers] = bytesSent(log, path);
  std::printf("%lld MB broken %lld times, then completed intact: %lld answers, %.2f s in all\n",
              static_cast<long long>(options.resumeMb), static_cast<long long>(options.breaks),
              static_cast<long long>(answers), total);
  std::printf("bytes sent / file size: %.4fx (goal <= 1.1x)\n", double(sent) / double(size));
  std::fflush(stdout);
  QFile::remove(root + QString::fromStdString(path));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    const Options options = parseOptions(QCoreApplication::arguments());
    QTemporaryDir folder(options.dir + "/korvanta-download-bench.XXXXXX");
    if (!folder.isValid()) throw std::runtime_error("cannot make a folder under " + options.dir.toStdString());
    const QString root = folder.filePath("root");
    makeFile(root + "/media/bench.mp4", options.mb);
    const QString log = folder.filePath("server.log");
    Server server(options.devserver, root, log);

    // The service worker's parts that a download run uses: a side with a real clock, the HTTP
    // service and a file manager with its folders.
    SideScope side(std::make_shared<RealClock>(), Config{});
    side.side().locator().registerSingleton<HttpService>(
        std::make_shared<HttpService>(std::make_shared<ClientHttpServiceProvider>()));
    const std::string appPath = folder.filePath("app").toStdString();
    FileManager files = FileManager::fromJson(Json{{"app_path", appPath}, {"tmp_path", appPath + "/tmp"}});
    files.loadDirectories();

    const qint64 size = options.mb * kMB;
    const std::string url = server.url("/media/bench.mp4");
    std::vector<double> engineTimes;
    std::vector<double> curlTimes;
    for (qint64 run = 0; run < options.runs; ++run) {
      engineTimes.push_back(engineDownload(files, url, "bench.mp4", size));
      curlTimes.push_back(curlDownload(url, folder.filePath("curl.mp4"), size));
    }
    const double engine = median(engineTimes);
    const double curl = median(curlTimes);
    const double engineRate = double(options.mb) / engine;
    const double curlRate = double(options.mb) / curl;
    const auto mb = static_cast<long long>(options.mb);
    const auto runs = static_cast<long long>(options.runs);
    std::printf("%lld MB from 127.0.0.1, engine: %.2f s = %.0f MB/s (median of %lld)\n", mb, engine, engineRate, runs);
    std::printf("%lld MB from 127.0.0.1, curl:   %.2f s = %.0f MB/s (median of %lld)\n", mb, curl, curlRate, runs);
    std::printf("engine / curl: %.2fx (goal >= 0.8x)\n", engineRate / curlRate);
    std::fflush(stdout);

    QFile::remove(root + "/media/bench.mp4");
    makeFile(root + "/media/big.mp4", options.bigMb);
    const bool peakReset = resetPeak();
    const qint64 before = statusKb("VmRSS");
    const double big = engineDownload(files, server.url("/media/big.mp4"), "big.mp4", options.bigMb * kMB);
    const qint64 peak = statusKb("VmHWM");
    std::printf("%lld MB with the engine: %.2f s = %.0f MB/s; resident memory %lld MB before, peak %lld MB%s\n",
                static_cast<long long>(options.bigMb), big, double(options.bigMb) / big,
                static_cast<long long>(before / 1024), static_cast<long long>(peak / 1024),
                peakReset ? "" : " (peak since start: /proc/self/clear_refs refused the reset)");
    std::printf("peak resident growth during the download: %lld MB (goal < 64 MB)\n",
                static_cast<long long>((peak - before) / 1024));
    std::fflush(stdout);
    QFile::remove(root + "/media/big.mp4");

    resumedDownload(files, server, root, log, options);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "download_bench: %s\n", failure.what());
    return 1;
  }
}
