#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet_options.h"

namespace korvanta::fleet {

// Runs the players: starts them at the chosen rate, follows each one's events on its standard
// output, reports on a timer, and stops them all at the end.
class Fleet final : public QObject {
 public:
  using Json = nlohmann::ordered_json;

  Fleet(Options options, std::FILE* out);
  ~Fleet() override;

  // False (with the reason on stderr) when the folders cannot be made or no service is found.
  bool start();
  // Asks every player to stop, waits a few seconds for them, ends those that did not, then ends
  // the event loop with `exitCode`.
  void stop(int exitCode);

 private:
  struct Player {
    int number = 0;
    QString folder;
    std::unique_ptr<QProcess> process;
    std::string state = "waiting";
    std::string deviceId;
    int connects = 0;
    QByteArray pending;  // a line of standard output not yet complete
  };

  bool prepare(Player& player);
  void launchNext();
  void readEvents(Player& player);
  void take(Player& player, const Json& event);
  void report();
  Json snapshot() const;

  const Options options_;
  std::FILE* const out_;
  std::unique_ptr<QTemporaryDir> temporaryHome_;
  QString home_;
  QString service_;
  std::vector<std::unique_ptr<Player>> players_;
  size_t launched_ = 0;
  QTimer launcher_;
  QTimer reporter_;
  QElapsedTimer clock_;
  bool stopping_ = false;
};

}  // namespace korvanta::fleet
