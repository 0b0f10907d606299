#pragma once

#include <QTemporaryDir>

namespace korvanta::testing {

// Private data and configuration folders for a suite, never the user's own: XDG_DATA_HOME,
// XDG_CONFIG_HOME and an empty KORVANTA_CONFIG, for as long as this object lives.
class TestEnvironment {
 public:
  TestEnvironment();
  bool valid() const { return valid_; }

 private:
  QTemporaryDir home_;
  bool valid_ = false;
};

}  // namespace korvanta::testing
