// The .deb made from the build tree with CPack: what it installs where, what it depends on, and
// the player extracted from it running from there.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/notify_socket.h"
#include "support/player_home.h"

namespace korvanta::testing {
namespace {

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Outcome run(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
  QProcess process;
  process.start(program, arguments);
  Outcome result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
    result.err = "did not end in time";
    return result;
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

QStringList lines(const std::string& text) {
  return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
}

// The package is made once for the suite: it is what every test looks at.
class DebPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    const QString build = QDir(qEnvironmentVariable("KORVANTA_BIN_DIR") + "/..").absolutePath();
    const Outcome made = run("cpack", {"--config", build + "/CPackConfig.cmake", "-B", folder_->filePath("out")});
    madeOutput_ = new std::string(made.out + made.err);
    const QStringList debs = QDir(folder_->filePath("out")).entryList({"*.deb"}, QDir::Files);
    if (made.exitCode == 0 && debs.size() == 1) {
      deb_ = new QString(folder_->filePath("out/" + debs.front()));
      root_ = new QString(folder_->filePath("root"));
      if (run("dpkg-deb", {"-x", *deb_, *root_}).exitCode != 0) root_->clear();
    }
  }
  static void TearDownTestSuite() {
    delete deb_;
    delete root_;
    delete madeOutput_;
    delete folder_;
    deb_ = root_ = nullptr;
    madeOutput_ = nullptr;
    folder_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(deb_) << "cpack made no single .deb: " << *madeOutput_;
    ASSERT_FALSE(root_->isEmpty()) << "dpkg-deb -x failed";
  }

  static QString installed(const QString& path) { return *root_ + path; }

  static QTemporaryDir* folder_;
  static QString* deb_;
  static QString* root_;
  static std::string* madeOutput_;
};

QTemporaryDir* DebPackage::folder_ = nullptr;
QString* DebPackage::deb_ = nullptr;
QString* DebPackage::root_ = nullptr;
std::string* DebPackage::madeOutput_ = nullptr;

TEST_F(DebPackage, LaysThePlayerOutTheDebianWay) {
  const Outcome listing = run("dpkg-deb", {"-c", *deb_});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  std::cout << listing.out;
  // "-rwxr-xr-x root/root 205536 2026-12-16 01:06 ./usr/lib/korvanta-player/player"
  std::map<QString, QString> modes;
  for (const QString& line : lines(listing.out)) {
    const QStringList fields = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (fields.size() >= 6) modes[fields.last().mid(1)] = fields.first();
  }
  struct Entry {
    QString path;
    bool executable;
  };
  const std::vector<Entry> expected = {
      {"/usr/lib/korvanta-player/player", true},
      {"/usr/lib/korvanta-player/data/app.so", false},
      {"/usr/bin/korvanta-player", true},
      {"/usr/bin/korvanta-ctl", true},
      {"/usr/bin/korvanta-service", true},
      {"/etc/korvanta-player/player.conf", false},
      {"/usr/lib/systemd/user/korvanta-player.service", false},
      {"/usr/lib/systemd/system/korvanta-kiosk.service", false},
      {"/usr/lib/systemd/system/korvanta-kiosk-x11.service", false},
      {"/usr/share/man/man1/korvanta-player.1.gz", false},
      {"/usr/share/man/man1/korvanta-ctl.1.gz", false},
      {"/usr/share/man/man1/korvanta-service.1.gz", false},
      {"/usr/share/doc/korvanta-player/copyright", false},
      {"/usr/share/doc/korvanta-player/changelog.gz", false},
  };
  for (const auto& entry : expected) {
    SCOPED_TRACE(entry.path.toStdString());
    ASSERT_TRUE(modes.count(entry.path)) << "not in the package";
    EXPECT_TRUE(modes[entry.path].startsWith('-'));
    EXPECT_EQ(modes[entry.path].at(3) == 'x', entry.executable) << modes[entry.path].toStdString();
  }
  // Nothing of the build's own folders or tools slips in.
  for (const auto& [path, mode] : modes) {
    EXPECT_TRUE(path.startsWith("/usr/") || path == "/etc/" || path.startsWith("/etc/korvanta-player"))
        << path.toStdString();
    EXPECT_FALSE(path.contains("devserver") || path.contains("test") || path.contains("bench")) << path.toStdString();
  }
  // The example settings are kept over an upgrade.
  const Outcome control = run("sh", {"-c", "dpkg-deb --ctrl-tarfile '" + *deb_ + "' | tar -xOf - ./conffiles"});
  EXPECT_EQ(control.out, "/etc/korvanta-player/player.conf\n") << control.err;
}

// Installing the .deb with apt must bring every library the programs load: each one comes from
// a package the .deb depends on, and none of those is a development package.
TEST_F(DebPackage, DependsOnTheRuntimePackagesOfEveryLibraryItLinks) {
#if defined(__SANITIZE_ADDRESS__)
  // Sanitized programs link what a release never does; packages are made from the plain build.
  GTEST_SKIP() << "the libraries of a sanitized build are not those of the package";
#endif
  const Outcome field = run("dpkg-deb", {"-f", *deb_, "Depends"});
  ASSERT_EQ(field.exitCode, 0) << field.err;
  std::set<std::string> depends;
  for (QString item : QString::fromStdString(field.out).split(',', Qt::SkipEmptyParts)) {
    item = item.trimmed().section(' ', 0, 0);
    EXPECT_FALSE(item.endsWith("-dev")) << item.toStdString();
    depends.insert(item.toStdString());
  }
  // Every name is one apt knows.
  QStringList names;
  for (const auto& name : depends) names << QString::fromStdString(name);
  const Outcome known = run("apt-cache", QStringList{"show", "--no-all-versions"} + names);
  EXPECT_EQ(known.exitCode, 0) << known.err;
  for (const char* needed : {"libqt6quick6", "qml6-module-qtquick", "qml6-module-qtmultimedia", "qml6-module-qtwebengine",
                             "libmosquitto1", "libssl3", "libsystemd0", "gstreamer1.0-plugins-good"}) {
    EXPECT_TRUE(depends.count(needed)) << needed;
  }

  // The libraries the programs name themselves (their own dependencies come with their packages).
  std::set<QString> needed;
  for (const char* program : {"/usr/lib/korvanta-player/player", "/usr/lib/korvanta-player/data/app.so",
                              "/usr/bin/korvanta-service", "/usr/bin/korvanta-ctl"}) {
    const Outcome dynamic = run("readelf", {"-d", installed(program)});
    ASSERT_EQ(dynamic.exitCode, 0) << program << ": " << dynamic.err;
    // " 0x0000000000000001 (NEEDED)             Shared library: [libQt6Quick.so.6]"
    auto matches = QRegularExpression("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]")
                       .globalMatch(QString::fromStdString(dynamic.out));
    while (matches.hasNext()) needed.insert(matches.next().captured(1));
  }
  ASSERT_GE(needed.size(), 10u);
  // One search for all of them: "libqt6quick6:amd64: /usr/lib/x86_64-linux-gnu/libQt6Quick.so.6".
  QStringList patterns;
  for (const QString& library : needed) patterns << "*/" + library;
  const Outcome search = run("dpkg", QStringList{"-S"} + patterns);
  // A name may be held by several packages (other architectures' copies): one of them will do.
  std::map<QString, std::set<std::string>> owners;
  for (const QString& line : lines(search.out)) {
    const QString path = line.section(": ", -1);
    for (const QString& owner : line.section(": ", 0, 0).split(", ")) {
      if (!owner.contains(' ')) owners[QFileInfo(path).fileName()].insert(owner.section(':', 0, 0).toStdString());
    }
  }
  for (const QString& library : needed) {
    SCOPED_TRACE(library.toStdString());
    ASSERT_TRUE(owners.count(library)) << "no package holds it: " << search.err;
    std::string named;
    bool covered = false;
    for (const auto& owner : owners[library]) {
      covered = covered || depends.count(owner) > 0;
      named += owner + " ";
    }
    EXPECT_TRUE(covered) << "it comes from " << named << "and the package depends on none of them";
  }
}

TEST_F(DebPackage, TheExampleSettingsNameEveryKeyOfTheReadmeCommentedOut) {
  QFile readme(QStringLiteral(KORVANTA_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(readme.readAll());
  // The rows of the configuration table: "| `key` | ..." or "| `key`, `key` | ...".
  const QString table = text.section("| Key | Meaning |", 1, 1).section("\n\n", 0, 0);
  std::vector<QString> keys;
  for (const QString& row : table.split('\n', Qt::SkipEmptyParts)) {
    const QString first = row.section('|', 1, 1);
    auto matches = QRegularExpression("`([a-z_]+)`").globalMatch(first);
    while (matches.hasNext()) keys.push_back(matches.next().captured(1));
  }
  ASSERT_GE(keys.size(), 7u) << "the README's table was not found";

  QFile example(installed("/etc/korvanta-player/player.conf"));
  ASSERT_TRUE(example.open(QIODevice::ReadOnly));
  const QString conf = QString::fromUtf8(example.readAll());
  for (const QString& key : keys) {
    EXPECT_TRUE(conf.contains(QRegularExpression("^#" + key + " = ", QRegularExpression::MultilineOption)))
        << key.toStdString() << " is not in the example";
  }
  // Read as it is installed, it sets nothing.
  for (const QString& line : conf.split('\n')) {
    EXPECT_TRUE(line.isEmpty() || line.startsWith('#')) << line.toStdString();
  }
}

// Debian's checks of a binary package: no error. Warnings and notes are printed for the reader.
TEST_F(DebPackage, PassesLintianWithoutErrors) {
  const Outcome checked = run("lintian", {"--fail-on", "error", "--display-info", "--tag-display-limit", "0", *deb_}, 300000);
  std::cout << checked.out << checked.err;
  std::vector<std::string> errors;
  for (const QString& line : lines(checked.out)) {
    if (line.startsWith("E: ")) errors.push_back(line.toStdString());
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  // The maintainer is a person or team with an address, not a placeholder.
  const Outcome maintainer = run("dpkg-deb", {"-f", *deb_, "Maintainer"});
  EXPECT_TRUE(QRegularExpression("^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[a-z]+>$").match(QString::fromStdString(maintainer.out).trimmed()).hasMatch())
      << maintainer.out;
  EXPECT_EQ(maintainer.out.find("localhost"), std::string::npos) << maintainer.out;
}

// The manual pages are the programs' own help, and the changelog names this version.
TEST_F(DebPackage, ManualPagesAndChangelogDescribeThisBuild) {
  const struct {
    const char* page;
    const char* says;
  } pages[] = {
      {"korvanta-player", "identity"},
      {"korvanta-ctl", "players"},
      {"korvanta-service", "korvanta-service"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    const QString file = installed(QString("/usr/share/man/man1/%1.1.gz").arg(p.page));
    const Outcome text = run("sh", {"-c", "gzip -dc '" + file + "'"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find(std::string(".SH NAME\n") + p.page + " \\- "), std::string::npos) << text.out.substr(0, 400);
    EXPECT_NE(text.out.find(p.says), std::string::npos);
    EXPECT_NE(text.out.find(KORVANTA_VERSION), std::string::npos);
  }
  const Outcome changelog =
      run("sh", {"-c", "gzip -dc '" + installed("/usr/share/doc/korvanta-player/changelog.gz") + "' | head -n 1"});
  EXPECT_EQ(changelog.out, std::string("korvanta-player (") + KORVANTA_VERSION + ") unstable; urgency=medium\n");
}

// The units as systemd reads them: every directive known, every program they start present.
TEST_F(DebPackage, TheUnitsPassSystemdsVerification) {
  // systemd-analyze looks the programs and manual pages up on this machine: the package's
  // launcher is named where it was extracted, its manual pages are found through MANPATH.
  QTemporaryDir units;
  ASSERT_TRUE(units.isValid());
  for (const char* unit : {"/usr/lib/systemd/system/korvanta-kiosk.service",
                           "/usr/lib/systemd/system/korvanta-kiosk-x11.service",
                           "/usr/lib/systemd/user/korvanta-player.service"}) {
    SCOPED_TRACE(unit);
    QFile file(installed(unit));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    text.replace("ExecStart=/usr/bin/korvanta-player", "ExecStart=" + installed("/usr/bin/korvanta-player"));
    const QString copy = units.filePath(QFileInfo(unit).fileName());
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    out.close();
    QProcess verify;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("MANPATH", installed("/usr/share/man") + ":");
    // A user manager's runtime folder, which --user needs even to read units.
    env.insert("XDG_RUNTIME_DIR", units.path());
    verify.setProcessEnvironment(env);
    QStringList arguments = {"verify", "--generators=no", copy};
    if (QString(unit).contains("/user/")) arguments.prepend("--user");
    verify.start("systemd-analyze", arguments);
    ASSERT_TRUE(verify.waitForFinished(60000));
    const std::string said = verify.readAllStandardError().toStdString() + verify.readAllStandardOutput().toStdString();
    EXPECT_EQ(verify.exitCode(), 0) << said;
    // It warns of directives it does not know without failing.
    EXPECT_EQ(said.find("Unknown key"), std::string::npos) << said;
    EXPECT_EQ(said.find("Unknown section"), std::string::npos) << said;
  }
}

TEST_F(DebPackage, TheExtractedPlayerAnswersAndStarts) {
  // The launcher finds the player, and the player its module, from wherever the tree lies.
  for (const char* program : {"/usr/lib/korvanta-player/player", "/usr/bin/korvanta-player"}) {
    const Outcome version = run(installed(program), {"--version"}, 10000);
    EXPECT_EQ(version.exitCode, 0) << program << ": " << version.err;
    EXPECT_EQ(version.out, std::string("player ") + KORVANTA_VERSION + "\n") << program;
  }
  const Outcome service = run(installed("/usr/bin/korvanta-service"), {"--version"}, 10000);
  EXPECT_EQ(service.out, std::string("korvanta-service ") + KORVANTA_VERSION + "\n");

  PlayerHome home;
  ASSERT_TRUE(home.valid());
  NotifySocket notices(home.filePath("notify"));
  ASSERT_TRUE(notices.bound());
  auto env = home.environment();
  // On the X server of the test run when there is one (xvfb-run), else off screen.
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("NOTIFY_SOCKET", notices.path());
  QProcess player;
  player.setProcessEnvironment(env);
  player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  player.start(installed("/usr/bin/korvanta-player"), {});
  ASSERT_TRUE(player.waitForStarted(5000));
  // READY=1 comes with the first frame on screen.
  EXPECT_TRUE(notices.waitFor("READY=1", 20000)) << "no first frame";
  EXPECT_EQ(player.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
  ASSERT_TRUE(player.waitForFinished(5000)) << "still running 5 s after SIGTERM";
  EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(player.exitCode(), 0);
}

}  // namespace
}  // namespace korvanta::testing
