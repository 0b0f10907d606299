#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <string>

namespace korvanta::testing {

// A private home for started players: temporary folder (and so the instance socket), XDG
// folders and a configuration of its own (at first only "console_log_level=off"), so that no
// player contacts a host or meets a real one.
class PlayerHome {
 public:
  PlayerHome();

  bool valid() const { return valid_; }
  QString path() const { return dir_.path(); }
  QString filePath(const QString& relative) const { return dir_.filePath(relative); }
  bool writeConfig(const std::string& text);
  // The system's environment pointed at the home; windows go to the offscreen platform, and
  // nothing tells the player of a service manager.
  QProcessEnvironment environment() const;

 private:
  QTemporaryDir dir_;
  bool valid_ = false;
};

}  // namespace korvanta::testing
