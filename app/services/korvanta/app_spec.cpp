/*
 * Gathers package, operating system and device data into one flat Json map, starting from the
 * caller's directories and overwriting entries with the same keys.
 */
#include "services/korvanta/app_spec.h"

#include "host/platform/platform_plugins.h"

namespace korvanta {

Json buildAppSpec(const platform::PlatformPlugins& platform, Json directories) {
  const auto package = platform.packageInfo();
  const Json device = platform.deviceInfo();
  // A missing key and a device record that is not a map both give null, so the entries below are
  // written in either case.
  const auto fromDevice = [&device](const char* key) {
    if (!device.is_object()) return Json();
    auto it = device.find(key);
    return it == device.end() ? Json() : *it;
  };

  // The by-value parameter is moved from here and must not be read afterwards.
  Json spec = directories.is_object() ? std::move(directories) : Json::object();
  spec["app_ver"] = package.version;
  spec["app_ver_code"] = package.buildNumber;
  spec["app_sig"] = package.buildSignature;
  spec["app_name"] = package.packageName;
  spec["app_debug"] = false;
  spec["installer_store"] = package.installerStore ? Json(*package.installerStore) : Json();
  // Reported as the platform the server knows this player family by.
  spec["platform"] = "windows";
  spec["platform_ver"] = "0";
  spec["platform_sdkInt"] = 0;
  // The three platform entries above are constants; the version that the platform reports goes in
  // here alone.
  spec["platform_desc"] = platform.operatingSystemVersion();
  spec["identifier"] = nullptr;
  spec["product"] = fromDevice("product");
  spec["supported_abis"] = fromDevice("supportedAbis");
  spec["serial_number"] = fromDevice("serialNumber");
  spec["display_metrics"] = fromDevice("displayMetrics");
  spec["manufacturer"] = fromDevice("manufacturer");
  spec["fingerprint"] = fromDevice("fingerprint");
  spec["brand"] = fromDevice("brand");
  spec["device"] = fromDevice("device");
  spec["board"] = fromDevice("board");
  spec["hardware"] = fromDevice("hardware");
  return spec;
}

}  // namespace korvanta
