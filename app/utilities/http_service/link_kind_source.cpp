#include "utilities/http_service/link_kind_source.h"

#include <fstream>
#include <string>

namespace korvanta {
namespace {

constexpr const char* kLoopbackType = "772";  // ARPHRD_LOOPBACK

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// "up" is the operational state with a carrier. Drivers that do not report one say "unknown";
// for those the carrier decides (reading it fails while the interface is administratively down).
bool isUp(const std::filesystem::path& interface) {
  const std::string state = firstLine(interface / "operstate");
  if (state == "up") return true;
  return state == "unknown" && firstLine(interface / "carrier") == "1";
}

bool isWireless(const std::filesystem::path& interface) {
  std::error_code error;
  return std::filesystem::is_directory(interface / "wireless", error) ||
         std::filesystem::exists(interface / "phy80211", error);
}

}  // namespace

LinkKind SysfsLinkKindSource::current() {
  bool anyUp = false;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path interface = it->path();
    if (firstLine(interface / "type") == kLoopbackType || !isUp(interface)) continue;
    if (isWireless(interface)) return LinkKind::wifi;
    anyUp = true;
  }
  return anyUp ? LinkKind::ethernet : LinkKind::none;
}

}  // namespace korvanta
