// The player executable as a user starts it: single instance, command-line options, failures
// to load the application module.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "host/platform/device_identity.h"
#include "host/platform/display_presence.h"
#include "host/platform/host_platform.h"
#include "host/platform/local_single_instance.h"
#include "host/platform/screen_wake_lock.h"
#include "support/player_home.h"
#include "utilities/settings_storage/box_store.h"

namespace {

// Empty when the variable is unset. SetUp() fails the test in that case, before a path such as
// "/player" is built from it.
QString binDir() { return qEnvironmentVariable("KORVANTA_BIN_DIR"); }

std::string text(const QByteArray& bytes) { return bytes.toStdString(); }

// What a crashed process leaves behind: a bound socket file that nobody listens on.
bool leaveStaleSocket(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the zero that ends the path, so a path that exactly fills the
  // array is refused too. The structure was zeroed above, so copying the bytes alone leaves the
  // path terminated.
  if (bytes.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return false;
  std::memcpy(address.sun_path, bytes.constData(), bytes.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // bind() makes the socket file, and closing the descriptor does not remove it. Without listen(),
  // a later connection to that path is refused.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound && QFileInfo::exists(path);
}

// Runs the main loop until `done` or `timeoutMs`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds returns without running
  // the loop.
  while (!done() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents() returns as soon as nothing is pending, whatever its 20 ms limit, so this
    // pause keeps the wait from using a whole processor.
    QThread::msleep(5);
  }
  // Asked once more after the deadline, so a condition met by the last round of events still
  // counts.
  return done();
}

// GoogleTest makes a new fixture object for each test, so each has a home_ of its own. Tests pass
// environment(), or a changed copy of it, to the processes they start, and look for sockets and
// stores at paths under that same home.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(binDir().isEmpty()) << "KORVANTA_BIN_DIR must name the build's bin folder";
    ASSERT_TRUE(home_.valid());
  }

  QProcessEnvironment environment() const { return home_.environment(); }

  // Returns void because ASSERT_TRUE can only leave a function without a result. A failed start is
  // recorded and ends this helper, not the test that called it.
  void start(QProcess& process, const QString& program, const QStringList& arguments,
             const QProcessEnvironment& env) const {
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted(5000)) << text(process.errorString().toUtf8());
  }

  // Where the player is expected to listen for later starts. The stale socket is planted at this
  // path and the probes connect to it, so it has to match the name and folder the player uses.
  QString socketPath() const { return home_.filePath("tmp/instance_korvanta_player"); }

  // Reads one line of standard output, waiting at most `timeoutMs`.
  static std::string readLine(QProcess& process, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Loops because output can arrive in pieces: one wait may bring only part of a line. Each
    // round waits for what is left of the time, so 4990 ms into 5000 leaves a wait of 10 ms. The
    // lower bound of 1 matters when the deadline passes between the two readings of the clock: a
    // wait of -1 would mean no time limit at all.
    while (!process.canReadLine() && timer.elapsed() < timeoutMs) {
      process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, timeoutMs - timer.elapsed())));
    }
    // Empty both when no line came in time and when the line held only white space. Callers treat
    // either as no answer.
    return process.canReadLine() ? text(process.readLine().trimmed()) : std::string();
  }

  // Asks with SIGTERM first and uses SIGKILL only after 5 s. The second wait lets QProcess collect
  // the ended process before its object is destroyed. A process that has already ended is left as
  // it is, so its exit state can still be read.
  static void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  korvanta::testing::PlayerHome home_;
};

TEST_F(PlayerTest, LaterStartsHandTheirArgumentsToTheRunningPlayerAndEnd) {
  // The first start must not be kept out by the socket of a player that crashed.
  ASSERT_TRUE(leaveStaleSocket(socketPath()));
  QProcess first;
  start(first, binDir() + "/player", {}, environment());
  QElapsedTimer waited;
  waited.start();
  // Listening shows as a socket that accepts connections.
  const auto listening = [&] {
    // A fresh socket for each call, closed on return, so a probe leaves no connection open to the
    // player.
    QLocalSocket probe;
    probe.connectToServer(socketPath());
    return probe.waitForConnected(100);
  };
  // Waiting on the process also notices its end.
  while (!listening() && !first.waitForFinished(20) && waited.elapsed() < 15000) {
  }
  // Checked before the socket, so that a player which ended early is reported with its own error
  // output and not as one that was slow to listen.
  ASSERT_EQ(first.state(), QProcess::Running) << "first player ended: " << text(first.readAllStandardError());
  ASSERT_TRUE(listening()) << "first player never listened; stderr: " << text(first.readAllStandardError());
  // The probes sent nothing; had they printed anything, the lines below would not match.

  const std::vector<QStringList> cases = {
      {"--show", "two words", QString::fromUtf8("ünïcødé ✓"), "\"quoted\"", ""},
      {},
      {"-v2"},  // not an option of the host: handed over like any other argument
  };
  // One running player serves all the cases in turn, so each hand-over must also leave it ready
  // for the next.
  for (const auto& arguments : cases) {
    SCOPED_TRACE(text(arguments.join(" | ").toUtf8()));
    QProcess second;
    QElapsedTimer took;
    took.start();
    start(second, binDir() + "/player", arguments, environment());
    ASSERT_TRUE(second.waitForFinished(2000)) << "a later start still runs after 2 s";
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    const std::string secondSaid = text(second.readAllStandardError());
    EXPECT_EQ(second.exitCode(), 0) << secondSaid;
    EXPECT_NE(secondSaid.find("a player already runs here: handed over to it"), std::string::npos) << secondSaid;

    std::vector<std::string> expected;
    // The program's own name is not part of what is handed over: {"-v2"} is expected as ["-v2"],
    // and a start without arguments as an empty array, still printed as a line of its own.
    for (const auto& argument : arguments) expected.push_back(argument.toStdString());
    const std::string line = readLine(first, 5000);
    ASSERT_FALSE(line.empty()) << "the running player printed nothing; stderr: "
                               << text(first.readAllStandardError());
    // With exceptions off, text that is not JSON gives a discarded value. It is no array, so the
    // next assertion fails and shows the line.
    const auto printed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(printed.is_array()) << line;
    // Compares whole lists, so order, spaces, quotes, non-ASCII letters and the empty last
    // argument must all arrive unchanged.
    EXPECT_EQ(printed.get<std::vector<std::string>>(), expected);
  }

  EXPECT_EQ(first.state(), QProcess::Running) << "the running player ended";
  stop(first);
}

TEST_F(PlayerTest, OptionsAnswerWithoutADisplay) {
  struct Case {
    QString option;
    // Only a part of the output: the help text is recognised by one option it lists or by the
    // start of its usage line.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"--version", std::string("player ") + KORVANTA_VERSION},
      {"-v", std::string("player ") + KORVANTA_VERSION},
      {"--help", "--version"},
      {"-h", "Usage: player"},
  };
  // An X11 platform with no display would abort a player that tried to open a window.
  auto env = environment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.option.toUtf8()));
    QProcess player;
    start(player, binDir() + "/player", {c.option}, env);
    ASSERT_TRUE(player.waitForFinished(5000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0) << text(player.readAllStandardError());
    EXPECT_NE(text(player.readAllStandardOutput()).find(c.expected), std::string::npos);
  }
}

// The check takes the three settings as plain strings, with empty for unset, so the table needs no
// process or changed environment. A plugin name may carry a suffix, options after a colon, or
// alternatives after a semicolon, and the rows cover each form.
TEST(DisplayPresenceTest, OnlyAPlatformThatDrawsOnADisplayServerNeedsOneNamed) {
  const struct {
    const char* platform;
    const char* display;
    const char* wayland;
    bool missing;
  } cases[] = {
      {"", "", "", true},
      {"xcb", "", "", true},
      {"wayland", "", "", true},
      {"wayland-egl", "", "", true},
      {"wayland;xcb", "", "", true},
      {"xcb:nograb", "", "", true},
      {"", ":0", "", false},
      {"", "", "wayland-1", false},
      {"xcb", ":1", "", false},
      {"wayland", "", "wayland-0", false},
      // A platform of its own needs no display server.
      {"offscreen", "", "", false},
      {"eglfs", "", "", false},
      {"linuxfb:fb=/dev/fb0", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " | " + c.display + " | " + c.wayland);
    EXPECT_EQ(korvanta::platform::displayServerMissing(c.platform, c.display, c.wayland), c.missing);
  }
}

TEST_F(PlayerTest, WithoutADisplayItSaysSoInOneLineAndEndsWithItsOwnCode) {
  for (const char* platform : {"", "xcb", "wayland"}) {
    SCOPED_TRACE(platform);
    auto env = environment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // The empty entry stands for a variable that is not set at all, hence the removal: the
    // environment from the home folder might already name a platform.
    if (*platform) {
      env.insert("QT_QPA_PLATFORM", platform);
    } else {
      env.remove("QT_QPA_PLATFORM");
    }
    QProcess player;
    start(player, binDir() + "/player", {}, env);
    ASSERT_TRUE(player.waitForFinished(5000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), korvanta::platform::kNoDisplayExitCode);
    // Equality and not a search, so an extra line, such as one from Qt about its platform plugin,
    // fails the test.
    EXPECT_EQ(text(player.readAllStandardError()),
              std::string("player: ") + korvanta::platform::kNoDisplayMessage + "\n");
  }
}

// --identity: the serial number from the machine id, the device id from the settings store.
TEST_F(PlayerTest, IdentityPrintsWhatThePlayerSendsWithoutStarting) {
  const std::string machineId = "0123456789abcdef0123456789abcdef";
  const QString machineIdFile = home_.filePath("machine-id");
  {
    QFile file(machineIdFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((machineId + "\n").c_str());
  }
  // The expected serial number comes from the same functions the program has at hand, so this test
  // judges what is printed and when. The derivation itself is held to fixed values in the device
  // identity tests.
  const auto parsed = korvanta::platform::DeviceIdentity::parseMachineId(machineId);
  ASSERT_TRUE(parsed);
  const std::string serialLine = "serial_number: " + korvanta::platform::DeviceIdentity::appSpecificId(*parsed) + "\n";
  auto env = environment();
  env.insert("KORVANTA_MACHINE_ID_FILE", machineIdFile);
  // No display is needed: the window is never made.
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.insert("QT_QPA_PLATFORM", "xcb");
  // Runs the player once and returns its exit code, standard output and standard error, in that
  // order. It uses EXPECT_TRUE because a fatal assertion cannot be used in a function that returns
  // a value.
  const auto identity = [&](const QProcessEnvironment& with) {
    QProcess player;
    start(player, binDir() + "/player", {"--identity"}, with);
    EXPECT_TRUE(player.waitForFinished(10000));
    return std::tuple{player.exitCode(), text(player.readAllStandardOutput()), text(player.readAllStandardError())};
  };
  const QString store = home_.filePath("data/korvanta-player");

  // Before any check-in: nothing stored, and nothing made by asking.
  auto [code, out, err] = identity(env);
  // A missing device id is no failure: the code is 0, the serial number stands alone on standard
  // output and the remark goes to standard error.
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(out, serialLine);
  EXPECT_NE(err.find("no device id yet"), std::string::npos) << err;
  EXPECT_FALSE(QFileInfo::exists(store)) << "asking made the support directory";

  // The id a server assigned, as the store keeps it.
  {
    // The store lives only inside this block and is gone before the player is asked again. One
    // still held would turn the next answer into exit code 1, as the service does further down.
    korvanta::BoxStore boxes;
    boxes.init(store.toStdString());
    boxes.openBox("device")->put("settings", R"({"device_id":"hall-7","device_name":"Hall"})");
  }
  std::tie(code, out, err) = identity(env);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(out, serialLine + "device_id: hall-7\n");

  // While a service holds the store, the serial number still comes, and the cause.
  QProcess service;
  start(service, binDir() + "/korvanta-service", {}, environment());
  QElapsedTimer waited;
  waited.start();
  while (!QFileInfo::exists(store + "/device.lock") && waited.elapsed() < 10000) QThread::msleep(20);
  // The lock file shows that the service has reached its device box. Asking sooner could still
  // find the store free and print the id.
  ASSERT_TRUE(QFileInfo::exists(store + "/device.lock")) << "the service never opened its store";
  std::tie(code, out, err) = identity(env);
  // Each half of the answer stands alone: what can be read is printed, and the code is 1 as soon
  // as the other half fails.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, serialLine);
  EXPECT_NE(err.find("cannot read the device id"), std::string::npos) << err;
  stop(service);

  // The reverse case: no machine id, but a store that can be read. It has to come after the
  // service has stopped, or both halves would fail.
  env.insert("KORVANTA_MACHINE_ID_FILE", home_.filePath("no-such-file"));
  std::tie(code, out, err) = identity(env);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "device_id: hall-7\n");
  EXPECT_NE(err.find("no serial number: cannot read the machine id " + text(home_.filePath("no-such-file").toUtf8())),
            std::string::npos)
      << err;
}

TEST_F(PlayerTest, AModuleThatCannotRunEndsThePlayerWithItsPath) {
  struct Case {
    const char* name;
    // Puts something (or nothing) at data/app.so in `folder`.
    std::function<bool(const QDir& folder)> prepare;
    std::string expected;  // besides the path
  };
  // A real shared library that loads but lacks the player's entry function, so the failure comes
  // from looking up the symbol and not from loading the file.
  const QString someLibrary = QLibraryInfo::path(QLibraryInfo::LibrariesPath) + "/libQt6Core.so.6";
  const std::vector<Case> cases = {
      {"no module", [](const QDir&) { return true; }, "cannot load"},
      {"not a library",
       [](const QDir& folder) {
         // Naming the file touches nothing on disk. The folder is made first in the chain below,
         // since open() does not create missing folders.
         QFile file(folder.filePath("data/app.so"));
         return folder.mkpath("data") && file.open(QIODevice::WriteOnly) && file.write("not a library\n") > 0;
       },
       "cannot load"},
      {"library without the entry",
       [&](const QDir& folder) {
         return folder.mkpath("data") && QFile::link(someLibrary, folder.filePath("data/app.so"));
       },
       "korvanta_app_main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The module is expected in data/ beside the executable, so each case runs a copy of the
    // player in a folder of its own and leaves the build's bin folder alone.
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    const QDir folder(place.path());
    const QString player = folder.filePath("player");
    ASSERT_TRUE(QFile::copy(binDir() + "/player", player));
    ASSERT_TRUE(QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A case that could not be set up stops here, so it cannot pass for a failure of the player.
    ASSERT_TRUE(c.prepare(folder));

    QProcess process;
    start(process, player, {}, environment());
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const std::string error = text(process.readAllStandardError());
    EXPECT_NE(error.find(folder.filePath("data/app.so").toStdString()), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST_F(PlayerTest, ASupportDirectoryThatCannotBeUsedEndsThePlayerWithItsCause) {
  // A service for the same user holds the support directory while it runs.
  QProcess service;
  start(service, binDir() + "/korvanta-service", {}, environment());
  const QString held = home_.filePath("data/korvanta-player");
  QElapsedTimer waited;
  waited.start();
  while (!QFileInfo::exists(held + "/device.box") && waited.elapsed() < 10000) QThread::msleep(20);
  ASSERT_TRUE(QFileInfo::exists(held + "/device.box")) << "the service never opened its store";

  // The support directory is dataHome with "/korvanta-player" added. The first case points at the
  // folder the service holds; the second lies under /proc, where no directory can be made, even by
  // root.
  struct Case {
    const char* name;
    QString dataHome;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"in use", home_.filePath("data"), "another player or service uses it"},
      {"cannot be made", "/proc/korvanta", "Could not create directory /proc/korvanta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    env.insert("XDG_DATA_HOME", c.dataHome);
    QProcess player;
    start(player, binDir() + "/player", {}, env);
    ASSERT_TRUE(player.waitForFinished(10000)) << "still running";
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 1);
    const std::string error = text(player.readAllStandardError());
    // For the second case this reads "cannot use the support directory
    // /proc/korvanta/korvanta-player: Could not create directory /proc/korvanta": the cause names
    // the parent, the first folder that could not be made.
    const std::string expected =
        "cannot use the support directory " + text((c.dataHome + "/korvanta-player").toUtf8()) + ": " + c.cause;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
  stop(service);
}

// The platform services are called from the service worker's thread too.
TEST(HostPlatformTest, RestartAskedFromAnotherThreadEndsTheMainLoop) {
  korvanta::platform::HostPlatform platform({"player"});
  EXPECT_FALSE(platform.restartRequested());
  std::unique_ptr<QThread> worker(QThread::create([&] { platform.restartApplication(); }));
  QTimer guard;  // fails instead of hanging; ends with the test
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(5000);
  // The worker starts before the loop, so its request may come before or after exec() begins.
  // Either way the loop must end with 0; the guard would end it with 2.
  worker->start();
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // A QThread must not be destroyed while it runs, and the flag is read only once the worker is
  // done.
  worker->wait();
  EXPECT_TRUE(platform.restartRequested());
}

TEST(HostPlatformTest, AGuardClaimedOnAnotherThreadReceivesOnTheMainThread) {
  // A random name keeps this test apart from other runs on the same machine and from sockets they
  // left behind.
  const QString name = "korvanta_test_" + QUuid::createUuid().toString(QUuid::Id128);
  korvanta::platform::LocalSingleInstance first(name);
  std::vector<std::string> received;
  QThread* receivedOn = nullptr;
  bool claimed = false;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    claimed = first.claim({}, [&](const std::vector<std::string>& arguments) {
      received = arguments;
      receivedOn = QThread::currentThread();
    });
  }));
  worker->start();
  // Once the worker has ended, `claimed` can be read without a lock, and no event loop of that
  // thread is left to deliver anything: what comes later has to come through the main loop.
  worker->wait();
  ASSERT_TRUE(claimed);

  korvanta::platform::LocalSingleInstance second(name);
  // The name is taken, so the claim is refused and its arguments go to the first holder.
  EXPECT_FALSE(second.claim({"--from", "second"}, [](const std::vector<std::string>&) {}));
  // Delivery needs the main loop, which does not run by itself in a test. The callback sets
  // receivedOn after `received`, so both are ready when this returns.
  ASSERT_TRUE(spinUntil([&] { return receivedOn != nullptr; }, 5000));
  EXPECT_EQ(receivedOn, QCoreApplication::instance()->thread());
  EXPECT_EQ(received, (std::vector<std::string>{"--from", "second"}));

  // Released, the name is free for the next process.
  first.release();
  korvanta::platform::LocalSingleInstance third(name);
  EXPECT_TRUE(third.claim({}, [](const std::vector<std::string>&) {}));
}

// A host with neither a screen-saver service nor an X display (this suite has no GUI at all).
TEST(HostPlatformTest, AWakeLockWithNothingToInhibitWarnsOnceAndPlaysOn) {
  using korvanta::platform::ScreenWakeLock;
  // Declared outside the block because the lock's callback writes to it for as long as the lock
  // lives.
  std::vector<std::string> reports;
  {
    ScreenWakeLock lock([&](const QString& line) { reports.push_back(line.toStdString()); },
                        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "absent"));
    // Repeated so that a warning given on each enable() would show up as three reports instead of
    // one.
    for (int round = 0; round < 3; ++round) {
      lock.enable();
      EXPECT_EQ(lock.mechanism(), ScreenWakeLock::Mechanism::Unavailable);
      EXPECT_FALSE(lock.keepsAwake());
      lock.disable();
    }
  }
  // Removed by name only after the lock, which was handed the connection, has been destroyed.
  QDBusConnection::disconnectFromBus("absent");
  ASSERT_EQ(reports.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so 0 means the line begins
  // with this text; what follows it is left open.
  EXPECT_EQ(reports[0].rfind("warning: cannot keep the screen awake", 0), 0u) << reports[0];
}

}  // namespace
