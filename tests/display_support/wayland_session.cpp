/*
 * Runs a headless sway or cage as a child process with a runtime folder of its own, starts clients
 * in it and reads its output through grim. The constructor prepares the user and the folders; when
 * that fails, nothing starts and skipReason_ says why. A session counts as started once its socket
 * exists and grim has returned a first picture. The socketPath_ found on the way is what grab(),
 * running() and clientEnvironment() rely on. When the test runs as root, the compositor and the
 * session's clients run as `nobody` through setpriv.
 */
#include "display_support/wayland_session.h"

#include <pwd.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "display_support/display_window.h"

namespace korvanta::testing {
namespace {

// sway's own configuration would start a bar and bind keys; this one draws nothing but the
// background (sway's swaybg), so that whatever else the output shows is a client's.
constexpr const char* kSwayConfig =
    "output * bg #808080 solid_color\n"
    "output * resolution 1280x720\n"
    "xwayland disable\n";

QString tail(const QString& text, int lines) {
  const QStringList all = text.split(u'\n');
  return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(u'\n');
}

}  // namespace

// prepare() writes user_, folder_, runtimeDir_ and skipReason_ while prepared_ is being
// initialised, so the class has to declare these above prepared_: a member declared later would be
// constructed afterwards, over what was stored.
WaylandSession::WaylandSession() : prepared_(prepare()) {}

WaylandSession::~WaylandSession() { stop(); }

bool WaylandSession::prepare() {
  // Needed without root as well: setpriv also ties the compositor's life to the test's, and grim
  // is how start-up is detected.
  for (const char* program : {"setpriv", "grim"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      skipReason_ = QStringLiteral("no `%1` on PATH (scripts/deps installs it)").arg(QString::fromLatin1(program));
      return false;
    }
  }
  if (::geteuid() == 0) {
    // Both compositors refuse to run as root.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      skipReason_ = QStringLiteral("running as root and there is no user `nobody` to run the compositor as");
      return false;
    }
    user_ = QString::fromLocal8Bit(nobody->pw_name);
    // uid_ and gid_ are set only here; an empty uid_ makes asUser() and the chown below keep the
    // present user. user_ serves messages alone.
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  } else {
    const passwd* self = ::getpwuid(::geteuid());
    user_ = self ? QString::fromLocal8Bit(self->pw_name) : QString::number(::geteuid());
  }
  // In /tmp, which the unprivileged user can reach (a private TMPDIR it could not).
  folder_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/korvanta-wayland-XXXXXX"));
  if (!folder_->isValid()) {
    skipReason_ = QStringLiteral("cannot make a temporary folder: %1").arg(folder_->errorString());
    return false;
  }
  // The session's user passes through to its runtime folder, and sees nothing else here.
  QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                             QFile::ExeOther);
  runtimeDir_ = folder_->filePath(QStringLiteral("runtime"));
  // The compositor makes its socket here as the session's user, so the folder has to belong to
  // that user.
  if (!QDir().mkpath(runtimeDir_) ||
      !QFile::setPermissions(runtimeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
      (uid_ && ::chown(QFile::encodeName(runtimeDir_).constData(), *uid_, *gid_) != 0)) {
    skipReason_ = QStringLiteral("cannot give %1 a runtime folder %2").arg(user_, runtimeDir_);
    return false;
  }
  return true;
}

// Builds the arguments for setpriv, which sets these attributes and then becomes `program`, so
// signals sent to the started process reach the program itself. As root with uid and gid 65534,
// sway is run by `--pdeathsig TERM --reuid=65534 --regid=65534 --clear-groups -- sway ...`. The
// kernel sends the death signal when the starting thread ends, so that thread has to outlive the
// session.
QStringList WaylandSession::asUser(const QString& program, const QStringList& arguments) const {
  // The compositor ends with the test even when the test is killed.
  QStringList command{QStringLiteral("--pdeathsig"), QStringLiteral("TERM")};
  if (uid_) {
    command << QStringLiteral("--reuid=%1").arg(*uid_) << QStringLiteral("--regid=%1").arg(*gid_)
            << QStringLiteral("--clear-groups");
  }
  return command << QStringLiteral("--") << program << arguments;
}

bool WaylandSession::start(Compositor compositor, const QStringList& cageClient) {
  kind_ = compositor;
  if (!prepared_) return false;
  if (compositor == Compositor::Sway) {
    const QString config = folder_->filePath(QStringLiteral("sway.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(kSwayConfig) < 0) {
      skipReason_ = QStringLiteral("cannot write %1").arg(config);
      return false;
    }
    file.close();
    // Written by the test's user but read by the session's, hence readable for others; the folder
    // lets them through by name without listing it.
    QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return startCommand(QStringLiteral("sway"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
  }
  if (cageClient.isEmpty()) {
    skipReason_ = QStringLiteral("cage needs a client to run");
    return false;
  }
  return startCommand(QStringLiteral("cage"), QStringList{QStringLiteral("-d"), QStringLiteral("--")} + cageClient);
}

bool WaylandSession::startCommand(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra) {
  if (!prepared_) return false;
  if (QStandardPaths::findExecutable(program).isEmpty() && !QFile::exists(program)) {
    skipReason_ = QStringLiteral("no `%1` on PATH (scripts/deps installs it): no Wayland compositor to run under").arg(program);
    return false;
  }
  // Starts empty rather than from the test's environment, so that a DISPLAY or WAYLAND_DISPLAY set
  // there does not reach the compositor. `extra` is inserted last and can add or replace
  // variables.
  QProcessEnvironment env;
  env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
  env.insert(QStringLiteral("HOME"), runtimeDir_);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
  // Headless output, software rendering and no demand for input devices let wlroots run on a
  // machine without a screen or graphics card.
  env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
  env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
  env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
  env.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
  env.insert(extra);
  compositor_.setProcessEnvironment(env);
  compositor_.setWorkingDirectory(runtimeDir_);
  compositor_.setProcessChannelMode(QProcess::MergedChannels);
  compositor_.setStandardOutputFile(folder_->filePath(QStringLiteral("compositor.log")));
  compositor_.start(QStringLiteral("setpriv"), asUser(program, arguments));
  if (!compositor_.waitForStarted(5000)) {
    skipReason_ = QStringLiteral("cannot start %1: %2").arg(program, compositor_.errorString());
    return false;
  }
  // waitForStarted() saw only setpriv start; a program that fails after it shows itself by the
  // missing socket.
  if (!waitForSocket(15000)) {
    skipReason_ = QStringLiteral("%1 made no Wayland socket as %2 (WLR_BACKENDS=headless WLR_RENDERER=pixman); its log "
                                 "ends:\n%3")
                      .arg(program, user_, tail(log(), 15));
    stop();
    return false;
  }
  skipReason_.clear();
  return true;
}

bool WaylandSession::waitForSocket(int timeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  // Both loops run on the same clock: with 15000 ms, a socket after 14 s leaves 1 s for the first
  // frame, though a grab() under way can run past that. An ended compositor stops the wait early.
  while (elapsed.elapsed() < timeoutMs && compositor_.state() == QProcess::Running) {
    // wayland-N beside its wayland-N.lock; the lock comes first, the socket once it listens.
    const QStringList sockets = QDir(runtimeDir_)
                                    .entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files)
                                    .filter(QRegularExpression(QStringLiteral("^wayland-\\d+$")));
    if (!sockets.isEmpty()) {
      socketPath_ = QDir(runtimeDir_).filePath(sockets.first());
      // The output is drawn once its first frame is done: grim succeeds from then on.
      while (elapsed.elapsed() < timeoutMs && compositor_.state() == QProcess::Running) {
        if (!grab().isNull()) return true;
        QThread::msleep(50);
      }
      return false;
    }
    QThread::msleep(50);
  }
  return false;
}

void WaylandSession::stop() {
  if (compositor_.state() != QProcess::NotRunning) {
    compositor_.terminate();
    if (!compositor_.waitForFinished(5000)) {
      compositor_.kill();
      compositor_.waitForFinished(5000);
    }
  }
}

bool WaylandSession::running() const { return compositor_.state() == QProcess::Running && !socketPath_.isEmpty(); }

QProcessEnvironment WaylandSession::clientEnvironment(bool asSessionUser, QProcessEnvironment base) const {
  // An absolute path, which libwayland takes without XDG_RUNTIME_DIR, so a client that keeps its
  // own runtime folder connects as well.
  base.insert(QStringLiteral("WAYLAND_DISPLAY"), socketPath_);
  if (asSessionUser) {
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
    base.insert(QStringLiteral("HOME"), runtimeDir_);
    base.remove(QStringLiteral("DISPLAY"));
  }
  return base;
}

bool WaylandSession::startClient(QProcess& client, const QString& program, const QStringList& arguments,
                                 bool asSessionUser, const QProcessEnvironment& extra) const {
  QProcessEnvironment env = clientEnvironment(asSessionUser);
  env.insert(extra);
  client.setProcessEnvironment(env);
  if (asSessionUser) {
    client.start(QStringLiteral("setpriv"), asUser(program, arguments));
  } else {
    client.start(program, arguments);
  }
  return client.waitForStarted(5000);
}

QImage WaylandSession::grab() const {
  if (socketPath_.isEmpty()) return {};
  QProcess grim;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketPath_);
  grim.setProcessEnvironment(env);
  // PPM: no compression to wait for.
  grim.start(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
  if (!grim.waitForFinished(10000) || grim.exitStatus() != QProcess::NormalExit || grim.exitCode() != 0) {
    grim.kill();
    grim.waitForFinished(1000);
    return {};
  }
  QImage image;
  image.loadFromData(grim.readAllStandardOutput(), "PPM");
  return image;
}

bool WaylandSession::shows(int x, int y, const QColor& colour, int timeoutMs, int tolerance) const {
  return DisplayWindow::waitUntil(
      [&] {
        // A failed grab gives a null image, whose rectangle contains no point, so it counts as not
        // shown yet and is tried again.
        const QImage image = grab();
        return image.rect().contains(x, y) && nearColor(image.pixelColor(x, y), colour, tolerance);
      },
      timeoutMs);
}

nlohmann::json WaylandSession::swaymsg(const QStringList& arguments) const {
  if (kind_ != Compositor::Sway || runtimeDir_.isEmpty()) return {};
  const QStringList sockets = QDir(runtimeDir_).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
  if (sockets.isEmpty()) return {};
  QProcess swaymsg;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The test does not inherit SWAYSOCK from the compositor, so swaymsg is told the socket found in
  // the runtime folder.
  env.insert(QStringLiteral("SWAYSOCK"), QDir(runtimeDir_).filePath(sockets.first()));
  swaymsg.setProcessEnvironment(env);
  swaymsg.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-r")} + arguments);
  if (!swaymsg.waitForFinished(5000) || swaymsg.exitCode() != 0) return {};
  // Text that is no JSON gives a discarded value instead of an exception; findWindow() answers
  // null for it.
  return nlohmann::json::parse(swaymsg.readAllStandardOutput().toStdString(), nullptr, false);
}

nlohmann::json WaylandSession::tree() const { return swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}); }

// Searches depth first and returns a copy of the first node whose app_id or, failing that, name
// contains `name`: "player" finds "org.test.player". Below a node, the tiled children are searched
// before the floating ones.
nlohmann::json WaylandSession::findWindow(const nlohmann::json& tree, const QString& name) {
  if (!tree.is_object()) return {};
  const std::string wanted = name.toStdString();
  for (const char* key : {"app_id", "name"}) {
    const auto field = tree.find(key);
    // Outputs and workspaces have names of their own that could match, so they are only passed
    // through to their children.
    if (field != tree.end() && field->is_string() && field->get<std::string>().find(wanted) != std::string::npos &&
        tree.value("type", std::string()) != "output" && tree.value("type", std::string()) != "workspace") {
      return tree;
    }
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = tree.find(children);
    if (list == tree.end() || !list->is_array()) continue;
    for (const auto& child : *list) {
      if (auto found = findWindow(child, name); !found.is_null()) return found;
    }
  }
  return {};
}

QString WaylandSession::log() const {
  // Null when prepare() gave up before making the folder.
  if (!folder_) return {};
  QFile file(folder_->filePath(QStringLiteral("compositor.log")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace korvanta::testing
