#pragma once

#include "runtime/json.h"

namespace korvanta {

// What the remote log reads of the device for every record: the combined settings
// ("cloud_logging", "device_id") and the information record the entry's labels come from.
class LoggedDevice {
 public:
  virtual ~LoggedDevice() = default;
  virtual const Json& combinedSettings() const = 0;
  virtual Json getInfoData() const = 0;
};

}  // namespace korvanta
