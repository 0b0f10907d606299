#pragma once

#include <filesystem>

namespace korvanta {

// Kinds of network link, numbered as the connection monitor reports them.
enum class LinkKind : int { bluetooth = 0, wifi = 1, ethernet = 2, mobile = 3, none = 4, vpn = 5, other = 6 };

// Tells the kind of network link the machine has now.
class LinkKindSource {
 public:
  virtual ~LinkKindSource() = default;
  virtual LinkKind current() = 0;
};

// Reads the kernel's view of the network interfaces from sysfs. Wireless when an interface that
// is up is a wireless one, ethernet when some other interface is up, none otherwise; loopback
// never counts.
class SysfsLinkKindSource final : public LinkKindSource {
 public:
  explicit SysfsLinkKindSource(std::filesystem::path root = "/sys/class/net") : root_(std::move(root)) {}
  LinkKind current() override;

 private:
  std::filesystem::path root_;
};

}  // namespace korvanta
