#include "host/platform/host_platform.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSysInfo>
#include <QWindow>
#include <cerrno>
#include <cstring>

#include "host/platform/device_identity.h"

namespace korvanta::platform {
namespace {

PackageInfo currentPackage() {
  PackageInfo info;
  info.version = QCoreApplication::applicationVersion().toStdString();
  if (info.version.empty()) info.version = KORVANTA_VERSION;
  info.buildNumber = "1";
  info.buildSignature = "";
  info.packageName = "korvanta-player";
  info.installerStore = std::nullopt;  // not installed through a store
  return info;
}

}  // namespace

HostPlatform::HostPlatform(std::vector<std::string> arguments, QWindow* window)
    : arguments_(std::move(arguments)),
      window_(window),
      packageInfo_(currentPackage()),
      operatingSystemVersion_(QSysInfo::prettyProductName().toStdString()),
      deviceInfo_(DeviceIdentity::current()),
      singleInstance_(QString::fromLatin1(kInstanceName), [this] { bringToFront(); }),
      windowManager_(window ? std::make_unique<HostWindowManager>(*window) : nullptr),
      wakeLock_({}, std::nullopt, window) {}

HostPlatform::~HostPlatform() = default;

nlohmann::ordered_json HostPlatform::deviceInfo() const { return deviceInfo_; }

void HostPlatform::restartApplication() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [this] {
        restartRequested_ = true;
        QCoreApplication::exit(0);
      },
      Qt::QueuedConnection);
}

void HostPlatform::bringToFront() {
  // Runs on the main thread (the single-instance server lives there).
  if (!window_ || !window_->isVisible()) return;  // shown later, once the first view is placed
  if (window_->windowStates() & Qt::WindowMinimized) {
    window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
  }
  window_->raise();
  window_->requestActivate();
}

std::string restartProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return "no command line to start again";
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The running executable itself, even if it was started through a relative path or PATH.
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

void prepareProcessEnvironment() {
  // The web engine's sandbox cannot run as root and would end the process.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
}

}  // namespace korvanta::platform
