#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "blocs/state_holder.h"
#include "runtime/json.h"

namespace korvanta {

struct DeviceState {
  enum class Kind { Initial };
  Kind kind = Kind::Initial;
  Json info = Json::object();  // always empty

  // Every device state counts as equal (its field takes part as an empty map), so the holder
  // never emits after its first state.
  bool operator==(const DeviceState&) const { return true; }
};

// The UI side's copy of the device settings, filled from the worker's device events and read
// by local web pages.
class DeviceCubit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")

 public:
  explicit DeviceCubit(QObject* parent = nullptr);

  const DeviceState& state() const { return state_.get(); }

  // Takes "app-spec" and "settings" of a DEVICE_LOADED or DEVICE_UI_UPDATE object.
  static void setDeviceLoad(const Json& deviceMap);
  // A deep copy of the device's information without what a web page must not see
  // ("notification", "remote_logging", "platform_desc").
  static Json getWebData();
  // The web pages' zoom factor ("web_zoom"), 1.0 unless set.
  static double getInfo();
  // Whether the device has contents assigned (its "urls" list is not empty).
  static bool contentsAssigned();

 signals:
  void stateChanged();

 private:
  HeldState<DeviceState> state_;
};

}  // namespace korvanta
