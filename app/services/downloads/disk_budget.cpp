#include "services/downloads/disk_budget.h"

#include <QStorageInfo>
#include <algorithm>
#include <string_view>

namespace korvanta {

namespace {
constexpr std::string_view kRefusalPrefix = "not enough disk space for ";
}  // namespace

int64_t DiskBudget::reserve(int64_t total) { return std::max(total / 100 * kLeastFreePercent, kLeastFreeBytes); }

std::optional<DiskSpace> DiskBudget::measure(const std::string& folder) {
  const QStorageInfo storage(QString::fromStdString(folder));
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  return DiskSpace{storage.bytesTotal(), storage.bytesAvailable()};
}

bool DiskBudget::sameFileSystem(const std::string& first, const std::string& second) {
  const QStorageInfo one(QString::fromStdString(first));
  const QStorageInfo other(QString::fromStdString(second));
  return one.isValid() && other.isValid() && one.rootPath() == other.rootPath() && one.device() == other.device();
}

std::optional<std::string> DiskBudget::refusal(const std::string& name, int64_t bytes, const DiskSpace& space) {
  const int64_t need = std::max<int64_t>(bytes, 0) + reserve(space.total);
  if (need <= space.available) return std::nullopt;
  // Rounded so that the figures never hide the shortfall: what is needed up, what is free down.
  const int64_t needMb = (need + kMB - 1) / kMB;
  const int64_t freeMb = std::max<int64_t>(space.available, 0) / kMB;
  return std::string(kRefusalPrefix) + name + ": need " + std::to_string(needMb) + " MB, free " +
         std::to_string(freeMb) + " MB";
}

bool DiskBudget::isRefusal(const std::string& text) { return text.rfind(kRefusalPrefix, 0) == 0; }

}  // namespace korvanta
