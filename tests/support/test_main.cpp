#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/test_environment.h"

// Suites of the display have their own main (a GUI application); this one serves the rest.
int main(int argc, char** argv) {
  korvanta::testing::TestEnvironment environment;
  if (!environment.valid()) return 2;
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
