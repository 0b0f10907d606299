/*
 * Builds one flat Json record from package, operating system and device data on top of the
 * directories handed in. Keys written here replace entries of the same name in directories. A
 * device value that is missing is stored as null, so these keys are present whatever the device
 * record holds.
 */
#include "services/korvanta/app_description.h"

#include "platform/platform_plugins.h"

namespace korvanta {

Json buildAppDescription(const platform::PlatformPlugins& platform, Json directories) {
  const auto package = platform.packageInfo();
  const Json device = platform.deviceInfo();
  // Looks up with find because operator[] on a const Json must not be given a missing key. The
  // result is a copy.
  const auto fromDevice = [&device](const char* key) {
    if (!device.is_object()) return Json();
    auto it = device.find(key);
    return it == device.end() ? Json() : *it;
  };

  // Anything but a map is swapped for an empty one, since writing by key into a list or text would
  // throw.
  Json description = directories.is_object() ? std::move(directories) : Json::object();
  description["app_ver"] = package.version;
  description["app_ver_code"] = package.buildNumber;
  description["app_sig"] = package.buildSignature;
  description["app_name"] = package.packageName;
  description["app_debug"] = false;
  description["installer_store"] = package.installerStore ? Json(*package.installerStore) : Json();
  // Reported as the platform the server knows this player family by.
  description["platform"] = "windows";
  description["platform_ver"] = "0";
  description["platform_sdkInt"] = 0;
  description["platform_desc"] = platform.operatingSystemVersion();
  description["identifier"] = nullptr;
  description["product"] = fromDevice("product");
  description["supported_abis"] = fromDevice("supportedAbis");
  description["serial_number"] = fromDevice("serialNumber");
  description["display_metrics"] = fromDevice("displayMetrics");
  description["manufacturer"] = fromDevice("manufacturer");
  description["fingerprint"] = fromDevice("fingerprint");
  description["brand"] = fromDevice("brand");
  description["device"] = fromDevice("device");
  description["board"] = fromDevice("board");
  description["hardware"] = fromDevice("hardware");
  return description;
}

}  // namespace korvanta
