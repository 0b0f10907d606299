#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdio>

#include "app.h"
#include "display_support/x_display.h"
#include "platform/web_engine_start.h"
#include "support/test_environment.h"

// Suites of the display draw into real windows: under Xvfb in the test run.
int main(int argc, char** argv) {
  korvanta::testing::TestEnvironment environment;
  if (!environment.valid()) return 2;
  if (!korvanta::testing::waitForXDisplay(10000)) std::fprintf(stderr, "the X display does not answer\n");
  korvanta::platform::startWebEngine();
  QGuiApplication app(argc, argv);
  korvanta::registerDisplayTypes();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
