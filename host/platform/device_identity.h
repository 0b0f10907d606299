#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace korvanta::platform {

// The device record of a Linux machine: who made it and an identity of this player on it.
//
// "serialNumber" is an id of this application on this machine, derived from the machine id the
// way systemd's sd_id128_get_machine_app_specific() derives one: HMAC-SHA256 keyed by the machine
// id over the application's id, its first 16 bytes made a version 4 UUID. It stays the same
// across reinstalls, differs between machines, and gives nothing of the machine id away (other
// programs key their own ids by it). "manufacturer", "product" and "board" come from the
// firmware's DMI table; each is null where it cannot be read.
class DeviceIdentity {
 public:
  using Id128 = std::array<uint8_t, 16>;

  static constexpr const char* kMachineIdFile = "/etc/machine-id";
  static constexpr const char* kDmiFolder = "/sys/class/dmi/id";
  // Names the machine id's file instead of kMachineIdFile (one machine holding many players).
  static constexpr const char* kMachineIdVariable = "KORVANTA_MACHINE_ID_FILE";

  // The record of this machine: the machine id from $KORVANTA_MACHINE_ID_FILE or kMachineIdFile.
  static nlohmann::ordered_json current();
  static nlohmann::ordered_json read(const std::string& machineIdFile, const std::string& dmiFolder);

  // The 32 hexadecimal digits of a machine id file (a final line end allowed); none otherwise.
  static std::optional<Id128> parseMachineId(const std::string& text);
  // This application's id for the machine, as a UUID text ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
  static std::string appSpecificId(const Id128& machineId);
};

}  // namespace korvanta::platform
