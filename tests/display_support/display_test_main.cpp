#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app.h"
#include "platform/web_engine_start.h"
#include "support/test_environment.h"

#if defined(__SANITIZE_ADDRESS__)
// The web engine's own code frees some objects with a size other than the one it allocated them
// with; AddressSanitizer would end every suite that closes a web view at the first of them.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

// Suites of the display draw into real windows: under Xvfb in the test run.
int main(int argc, char** argv) {
  korvanta::testing::TestEnvironment environment;
  if (!environment.valid()) return 2;
  korvanta::platform::startWebEngine();
  QGuiApplication app(argc, argv);
  korvanta::registerDisplayTypes();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
