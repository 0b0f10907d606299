#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

// Suites that need a GUI application define their own main; this one serves the rest. Every
// suite gets private data and configuration folders, never the user's own.
int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
  QFile config(home.filePath("player.conf"));
  if (!config.open(QIODevice::WriteOnly)) return 2;
  config.close();
  qputenv("KORVANTA_CONFIG", config.fileName().toUtf8());

  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
