#pragma once

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "services/content_manager.h"
#include "services/device.h"
#include "runtime/event.h"
#include "services/file_manager.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta::testing {

class VirtualSide;

// The service worker's services as its start registers them, on a test side: a real settings
// store, HTTP service, file manager and content manager in a temporary folder, and a device
// loaded from `deviceSettings` (stored first when given).
class WorkerServices {
 public:
  explicit WorkerServices(VirtualSide& side, const Json& deviceSettings = nullptr, Json appSpec = Json::object());

  std::string folder() const { return folder_.path().toStdString(); }
  std::string storedStatus();

  std::shared_ptr<SettingsStorageService> storage;
  std::shared_ptr<Device> device;
  std::shared_ptr<FileManager> files;
  std::shared_ptr<ContentManager> content;

 private:
  QTemporaryDir folder_;
};

}  // namespace korvanta::testing
