/*
 * Points the test process's own XDG data and config variables and KORVANTA_CONFIG at a temporary
 * home with an empty configuration file.
 */
#include "support/test_environment.h"

#include <QFile>

namespace korvanta::testing {

TestEnvironment::TestEnvironment() {
  if (!home_.isValid()) return;
  qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
  QFile config(home_.filePath("player.conf"));
  if (!config.open(QIODevice::WriteOnly)) return;
  config.close();
  qputenv("KORVANTA_CONFIG", config.fileName().toUtf8());
  valid_ = true;
}

}  // namespace korvanta::testing
