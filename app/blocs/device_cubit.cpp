#include "blocs/device_cubit.h"

#include "services/device.h"
#include "runtime/side.h"

namespace korvanta {
namespace {

// The UI side's Device: made from an empty map on first use, per side.
struct UiDevice {
  Device device;
};

Device& uiDevice() { return Side::current().local<UiDevice>().device; }

}  // namespace

DeviceCubit::DeviceCubit(QObject* parent) : QObject(parent) {}

void DeviceCubit::setDeviceLoad(const Json& deviceMap) { uiDevice().loadEventObject(deviceMap); }

Json DeviceCubit::getWebData() {
  Json data = uiDevice().getInfoData();  // built afresh: a deep copy
  for (const char* hidden : {"notification", "remote_logging", "platform_desc"}) data.erase(hidden);
  return data;
}

double DeviceCubit::getInfo() { return uiDevice().getInfo<double>("web_zoom", 1.0); }

bool DeviceCubit::contentsAssigned() { return !uiDevice().getInfo("urls", JsonKind::list, Json::array()).empty(); }

}  // namespace korvanta
