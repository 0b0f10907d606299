#include "fleet.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <random>

#include "host/platform/device_identity.h"
#include "process_usage.h"
#include "runtime/constants/enums.h"

namespace korvanta::fleet {
namespace {

int index(EventType type) { return eventTypeIndex(type); }

// A machine id of the player's own, made once and kept, so that it keeps its identity.
bool ensureMachineId(const QString& path) {
  // An existing file is kept whatever it holds, which is what lets a player in a lasting home
  // folder come back as the same device.
  if (QFileInfo(path).isFile()) return true;
  std::random_device random;
  QByteArray digits;
  // Four random values of 32 bits make 32 hexadecimal digits. The padding keeps the length fixed
  // when a value is small: 0x1f becomes "0000001f".
  for (int i = 0; i < 4; ++i) digits += QByteArray::number(random(), 16).rightJustified(8, '0');
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  return file.write(digits + '\n') == digits.size() + 1;
}

// Builds the same kind of line that readEvents takes apart: one JSON object ended by a newline,
// with the event's number and its object under "arguments".
QByteArray eventLine(EventType type, const nlohmann::ordered_json& object) {
  const nlohmann::ordered_json line = {
      {"call", "event"},
      {"arguments", {{"event", index(type)}, {"object", object}, {"response", nullptr}, {"hadProcessed", false}}}};
  return QByteArray::fromStdString(line.dump()) + '\n';
}

}  // namespace

Fleet::Fleet(Options options, std::FILE* out) : options_(std::move(options)), out_(out) {
  // The interval is in whole milliseconds: a rate of 4 gives 250. Above 1000 per second it becomes
  // 0, and the timer then fires whenever the event loop is free.
  launcher_.setInterval(static_cast<int>(1000.0 / options_.rate));
  QObject::connect(&launcher_, &QTimer::timeout, this, [this] { launchNext(); });
  reporter_.setInterval(static_cast<int>(options_.intervalSeconds * 1000));
  QObject::connect(&reporter_, &QTimer::timeout, this, [this] { report(); });
}

// Covers the ways out that do not pass through stop, such as a start that fails. The players are
// destroyed before the temporary home folder, since members go in reverse order of declaration.
Fleet::~Fleet() {
  for (auto& player : players_) {
    if (player->process && player->process->state() != QProcess::NotRunning) {
      player->process->kill();
      player->process->waitForFinished(1000);
    }
  }
}

bool Fleet::start() {
  service_ = options_.service.isEmpty() ? QCoreApplication::applicationDirPath() + "/korvanta-service" : options_.service;
  if (!QFileInfo(service_).isExecutable()) {
    std::fprintf(stderr, "korvanta-fleet: no korvanta-service at %s (see --service)\n", qUtf8Printable(service_));
    return false;
  }
  if (options_.home.isEmpty()) {
    temporaryHome_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/korvanta-fleet-XXXXXX");
    if (!temporaryHome_->isValid()) {
      std::fprintf(stderr, "korvanta-fleet: cannot make a temporary folder\n");
      return false;
    }
    home_ = temporaryHome_->path();
  } else {
    home_ = QFileInfo(options_.home).absoluteFilePath();
  }
  // Every folder is ready before the first launch, so a failure here leaves no process behind. The
  // number is padded to four digits: player 7 gets "player-0007", and player 10000 simply has
  // five.
  for (int number = 1; number <= options_.players; ++number) {
    auto player = std::make_unique<Player>();
    player->number = number;
    player->folder = QDir(home_).filePath(QString("player-%1").arg(number, 4, 10, QChar('0')));
    if (!prepare(*player)) {
      std::fprintf(stderr, "korvanta-fleet: cannot prepare %s\n", qUtf8Printable(player->folder));
      return false;
    }
    players_.push_back(std::move(player));
  }
  std::fprintf(out_, "korvanta-fleet: %d players in %s, %g started per second\n", options_.players,
               qUtf8Printable(home_), options_.rate);
  std::fflush(out_);
  clock_.start();
  // The first player starts at once; the timer's first tick, one interval later, brings the
  // second.
  launchNext();
  launcher_.start();
  reporter_.start();
  if (options_.durationSeconds > 0) {
    QTimer::singleShot(static_cast<int>(options_.durationSeconds * 1000), this, [this] { stop(0); });
  }
  return true;
}

// The configuration is written anew on each run, so a changed server takes effect in a home folder
// used before, while the machine id beside it stays.
bool Fleet::prepare(Player& player) {
  const QDir folder(player.folder);
  for (const char* sub : {"config", "data", "tmp"}) {
    if (!folder.mkpath(sub)) return false;
  }
  QFile config(folder.filePath("player.conf"));
  if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  config.write("server_list_host = " + options_.server.toUtf8() + "\n");
  config.close();
  return ensureMachineId(folder.filePath("machine-id"));
}

void Fleet::launchNext() {
  // launched_ is both the count of players started and the index of the next one. The timer ends
  // itself once it reaches the end of the list.
  if (stopping_ || launched_ >= players_.size()) {
    launcher_.stop();
    return;
  }
  Player& player = *players_[launched_++];
  const QDir folder(player.folder);
  auto environment = QProcessEnvironment::systemEnvironment();
  // Each player inherits this program's environment, with the configuration, data, temporary
  // folder and machine id pointed into its own folder, so that players do not share them.
  environment.insert("KORVANTA_CONFIG", folder.filePath("player.conf"));
  environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
  environment.insert("XDG_DATA_HOME", folder.filePath("data"));
  environment.insert("TMPDIR", folder.filePath("tmp"));
  environment.insert(platform::DeviceIdentity::kMachineIdVariable, folder.filePath("machine-id"));
  player.process = std::make_unique<QProcess>();
  player.process->setProcessEnvironment(environment);
  player.process->setStandardErrorFile(folder.filePath("service.log"), QIODevice::Append);
  // The signals are connected before the process starts, so early output or a quick exit is not
  // missed. The handlers keep a reference to the player, which holds because each record has its
  // own allocation and stays in the list as long as the fleet.
  QObject::connect(player.process.get(), &QProcess::readyReadStandardOutput, this, [this, &player] { readEvents(player); });
  QObject::connect(player.process.get(), &QProcess::finished, this, [&player](int code, QProcess::ExitStatus status) {
    player.state = status == QProcess::NormalExit ? "exited " + std::to_string(code) : "crashed";
  });
  player.state = "starting";
  player.process->start(service_, {});
}

void Fleet::readEvents(Player& player) {
  // A read can end in the middle of a line. The unfinished part stays in pending and the next read
  // is added to it, so only text up to a newline is parsed.
  player.pending += player.process->readAllStandardOutput();
  qsizetype end = 0;
  while ((end = player.pending.indexOf('\n')) >= 0) {
    const QByteArray line = player.pending.left(end);
    player.pending.remove(0, end + 1);
    // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
    // object and is passed over.
    const Json message = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (message.is_object() && message.value("call", "") == "event" && message.contains("arguments")) {
      take(player, message["arguments"]);
    }
  }
}

void Fleet::take(Player& player, const Json& event) {
  if (!event.is_object() || !event.contains("event") || !event["event"].is_number_integer()) return;
  const int type = event["event"].get<int>();
  const Json object = event.value("object", Json());
  if (type == index(EventType::ISOLATE_READY)) {
    player.state = "ready";
    // The fleet stands in for the screen's connection monitor: the network is up.
    player.process->write(eventLine(EventType::NETWORK_CONNECTION, {{"type", 2}, {"connected", true}}));
  } else if (type == index(EventType::DEVICE_LOADED) || type == index(EventType::DEVICE_CHANGED)) {
    if (object.is_object() && object.contains("settings") && object["settings"].is_object()) {
      const Json id = object["settings"].value("device_id", Json());
      // DEVICE_CHANGED can bring another id, which replaces the earlier one; settings without a
      // string id leave it as it was.
      if (id.is_string()) player.deviceId = id.get<std::string>();
    }
  } else if (type == index(EventType::NOTIFICATION_CONNECTED)) {
    player.state = "connected";
    // This counts every connection since launch, so a value of 3 means the channel came up again
    // twice.
    ++player.connects;
  } else if (type == index(EventType::LOGGING) && object.is_object()) {
    const Json message = object.value("message", Json());
    // Searching backwards from position 0 tests for a prefix only. The state hangs on the wording
    // of this log message: if the service words it differently, the player goes on being shown as
    // connected.
    if (message.is_string() && message.get<std::string>().rfind("Notification mqtt: connection lost", 0) == 0) {
      player.state = "reconnecting";
    }
  }
}

Fleet::Json Fleet::snapshot() const {
  Json list = Json::array();
  for (const auto& player : players_) {
    // The keys are there for every player. The process id and the measurements stay null for one
    // not running, and the measurements also when they cannot be read.
    Json entry = {{"player", player->number}, {"pid", nullptr}, {"device_id", player->deviceId},
                  {"state", player->state}, {"connects", player->connects}, {"rss_mb", nullptr},
                  {"uss_mb", nullptr}, {"cpu_s", nullptr}};
    if (player->process && player->process->state() == QProcess::Running) {
      const auto pid = static_cast<pid_t>(player->process->processId());
      entry["pid"] = pid;
      if (const auto usage = processUsage(pid)) {
        entry["rss_mb"] = usage->rssMb;
        entry["uss_mb"] = usage->ussMb;
        entry["cpu_s"] = usage->cpuSeconds;
      }
    }
    list.push_back(std::move(entry));
  }
  return {{"seconds", static_cast<double>(clock_.elapsed()) / 1000.0}, {"players", std::move(list)}};
}

void Fleet::report() {
  const Json now = snapshot();
  if (options_.json) {
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw.
    std::fprintf(out_, "%s\n", now.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(out_);
    return;
  }
  std::map<std::string, int> states;
  double rss = 0, uss = 0, cpu = 0;
  int measured = 0;
  std::fprintf(out_, "%6s %8s %-28s %-12s %8s %8s %8s %8s\n", "player", "pid", "device_id", "state", "connects",
               "RSS MB", "USS MB", "CPU s");
  for (const auto& entry : now["players"]) {
    ++states[entry["state"].get<std::string>()];
    const auto number = [](const Json& value) { return value.is_number() ? value.get<double>() : 0.0; };
    // Totals and averages cover the measured players alone. With 10 players of which 8 are
    // measured at 400 MB together, the average is 50 MB, not 40.
    if (entry["rss_mb"].is_number()) {
      ++measured;
      rss += number(entry["rss_mb"]);
      uss += number(entry["uss_mb"]);
      cpu += number(entry["cpu_s"]);
    }
    std::fprintf(out_, "%6d %8lld %-28s %-12s %8d %8.1f %8.1f %8.2f\n", entry["player"].get<int>(),
                 entry["pid"].is_number() ? entry["pid"].get<long long>() : 0LL,
                 entry["device_id"].get<std::string>().c_str(), entry["state"].get<std::string>().c_str(),
                 entry["connects"].get<int>(), number(entry["rss_mb"]), number(entry["uss_mb"]), number(entry["cpu_s"]));
  }
  std::string counts;
  // The map is sorted by state name, giving for example "3 connected, 1 starting".
  for (const auto& [state, count] : states) counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + state;
  std::fprintf(out_, "at %.1f s: %s", now["seconds"].get<double>(), counts.c_str());
  if (measured > 0) {
    std::fprintf(out_, "; per player RSS %.1f MB, USS %.1f MB, CPU %.2f s", rss / measured, uss / measured,
                 cpu / measured);
  }
  std::fprintf(out_, "\n\n");
  std::fflush(out_);
}

void Fleet::stop(int exitCode) {
  // Both the duration timer and an interrupt can lead here; the first call decides the exit code
  // and later ones do nothing.
  if (stopping_) return;
  stopping_ = true;
  launcher_.stop();
  reporter_.stop();
  // Reported before the players are asked to end, so the last figures show the fleet still at
  // work.
  report();
  // The service disposes itself on this line, so its command channel says goodbye (no last will).
  for (auto& player : players_) {
    if (player->process && player->process->state() == QProcess::Running) {
      player->process->write("{\"call\":\"stopService\"}\n");
      // The channel closes only after the line above has been written out, and the player then
      // sees the end of its input.
      player->process->closeWriteChannel();
    }
  }
  // All players have been asked by now and shut down side by side, so the ten seconds are for the
  // whole fleet. If the first takes 9 of them, the rest have 1 left; after that each gets a single
  // millisecond before it is killed.
  QDeadlineTimer deadline(10000);
  for (auto& player : players_) {
    if (!player->process) continue;
    if (!player->process->waitForFinished(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      player->process->kill();
      player->process->waitForFinished(1000);
    }
  }
  QCoreApplication::exit(exitCode);
}

}  // namespace korvanta::fleet
