#include <gtest/gtest.h>

#include <QCoreApplication>

// Suites that need a GUI application define their own main; this one serves the rest.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
