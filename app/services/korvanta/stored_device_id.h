#pragma once

#include <filesystem>
#include <string>

namespace korvanta {

// The "device_id" this player sends, as its settings store holds it under `supportDirectory`:
// the device settings' value, else the server settings'. Read without starting the service.
struct StoredDeviceId {
  // Empty until a server has assigned one (or when the store cannot be read: see `problem`).
  std::string deviceId;
  // Why the store could not be read ("" when it could, or when there is none yet).
  std::string problem;
};

StoredDeviceId readStoredDeviceId(const std::filesystem::path& supportDirectory);

}  // namespace korvanta
