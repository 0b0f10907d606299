#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace korvanta::testing {

// A headless Wayland compositor for a test: `sway` or `cage` on wlroots' headless back end with
// its pixman renderer (one 1280 x 720 output, no input devices), run as an unprivileged user
// (this process's own, or `nobody` when the test runs as root: both compositors refuse root)
// in a private XDG_RUNTIME_DIR. What it shows is read with `grim` through its screencopy
// protocol, outside every client. Where no such compositor can run, skipReason() says why.
class WaylandSession {
 public:
  enum class Compositor { Sway, Cage };

  // Finds the user and makes the runtime folder; nothing runs yet.
  WaylandSession();
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Starts `sway` with a configuration of its own (no bar, no key bindings, the output's
  // background grey, #808080), or `cage` running `cageClient` as its one client (as the session's
  // user, in the compositor's environment). False, with skipReason(), when it did not come up.
  bool start(Compositor compositor, const QStringList& cageClient = {});
  // Runs any compositor command line (a kiosk unit's ExecStart, say) on the headless back end as
  // the session's user, with `extra` over the session's environment; true once it made its socket.
  bool startCommand(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& extra = QProcessEnvironment());
  // Ends the compositor (SIGTERM, SIGKILL after 5 s).
  void stop();

  bool running() const;
  // Why no compositor is running: a missing program, no unprivileged user, no socket in time
  // (with the end of its log). Empty while one runs.
  const QString& skipReason() const { return skipReason_; }
  // The compositor's process (its exit code once it ended).
  QProcess& process() { return compositor_; }

  // The socket's absolute path: WAYLAND_DISPLAY for a client of any user.
  QString socketPath() const { return socketPath_; }
  // The session's runtime folder (owned by the session's user, mode 0700).
  QString runtimeDir() const { return runtimeDir_; }
  // The unprivileged user the compositor runs as (known before it starts).
  QString userName() const { return user_; }
  // The environment for a client of this compositor: `base` with WAYLAND_DISPLAY set to the
  // socket's absolute path. With `asSessionUser` XDG_RUNTIME_DIR and HOME become the session's
  // and DISPLAY is dropped (a client of the kiosk's own user); otherwise they are left as in `base`.
  QProcessEnvironment clientEnvironment(bool asSessionUser = false,
                                        QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
  // Starts `program` as a client; as the session's user, or as this process's user.
  bool startClient(QProcess& client, const QString& program, const QStringList& arguments, bool asSessionUser,
                   const QProcessEnvironment& extra = QProcessEnvironment()) const;

  // The whole output as the compositor shows it (grim); null on failure.
  QImage grab() const;
  // Whether the output's pixel at (x, y) comes near `colour` within `timeoutMs`.
  bool shows(int x, int y, const QColor& colour, int timeoutMs, int tolerance = 12) const;
  // sway's answer to `swaymsg -r ARGUMENTS` (a command, or `-t get_...`); null for cage or on failure.
  nlohmann::json swaymsg(const QStringList& arguments) const;
  // sway's tree of outputs and windows (`swaymsg -t get_tree`); null for cage or on failure.
  nlohmann::json tree() const;
  // The first window in tree() whose app_id or name holds `name`; null when none does.
  static nlohmann::json findWindow(const nlohmann::json& tree, const QString& name);
  // What the compositor wrote so far (its debug log).
  QString log() const;

 private:
  bool prepare();
  bool waitForSocket(int timeoutMs);
  QStringList asUser(const QString& program, const QStringList& arguments) const;

  std::unique_ptr<QTemporaryDir> folder_;
  Compositor kind_ = Compositor::Sway;
  QProcess compositor_;
  QString runtimeDir_;
  QString socketPath_;
  QString user_;
  std::optional<unsigned> uid_;
  std::optional<unsigned> gid_;
  QString skipReason_;
  const bool prepared_;
};

}  // namespace korvanta::testing
