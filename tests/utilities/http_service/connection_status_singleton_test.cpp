/*
 * Tests how the link kind is read from a folder of interface files, and how the monitor joins that
 * kind with a name lookup into one connected value that it announces to its listeners. FakeSysfs
 * supplies the interfaces, the Config or an active host callback supplies the name, and Changes
 * records what is announced. Two kinds of time are involved: lookups run on the real resolver and
 * are awaited in real time, while polling follows the virtual clock that a test advances. A
 * VirtualSide with the wanted Config therefore comes first in each monitor test.
 */
#include "utilities/http_service/connection_status_singleton.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "support/wait.h"
#include "utilities/http_service/link_kind_source.h"

namespace korvanta {
namespace {

using testing::VirtualSide;
using testing::waitUntil;

// A folder laid out like /sys/class/net.
class FakeSysfs {
 public:
  // The tests fill this by position, as in {"eth0", "up", "1"}, so a new field belongs at the end
  // or every such list changes its meaning.
  struct Interface {
    std::string name;
    std::string operstate;
    std::string carrier = {};  // empty: reading it fails, as for an interface that is down
    bool wireless = false;
    bool phy80211 = false;
    std::string type = "1";  // ARPHRD_ETHER
  };

  FakeSysfs() { EXPECT_TRUE(dir_.isValid()); }

  std::filesystem::path root() const { return dir_.path().toStdString(); }

  void add(const Interface& interface) {
    const auto folder = root() / interface.name;
    std::filesystem::create_directories(folder);
    write(folder / "type", interface.type);
    setState(interface.name, interface.operstate, interface.carrier);
    if (interface.wireless) std::filesystem::create_directories(folder / "wireless");
    // The link may point to any existing folder, here the root, because the entry's presence alone
    // is meant to mark the interface as wireless.
    if (interface.phy80211) std::filesystem::create_directory_symlink(root(), folder / "phy80211");
  }

  static Interface loopback() { return {"lo", "unknown", "1", false, false, "772"}; }
  void addLoopback() { add(loopback()); }

  void setState(const std::string& name, const std::string& operstate, const std::string& carrier = "") {
    const auto folder = root() / name;
    write(folder / "operstate", operstate);
    // The old file goes first, so that a change from up to down without a carrier value does not
    // leave the former "1" behind.
    std::filesystem::remove(folder / "carrier");
    if (!carrier.empty()) write(folder / "carrier", carrier);
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& value) {
    // The line break imitates sysfs, whose values end with one, so the reader has to cope with it.
    std::ofstream(file) << value << "\n";
  }
  QTemporaryDir dir_;
};

Json change(LinkKind kind, bool connected) { return {{"type", static_cast<int>(kind)}, {"connected", connected}}; }

Config withFallback(std::string host) {
  Config config;
  config.fallbackHost = std::move(host);
  return config;
}

// Records every announced change.
struct Changes {
  explicit Changes(ConnectionStatusSingleton& monitor) {
    // The listener keeps the address of this object, so a Changes must stay where it was built for
    // as long as the monitor announces.
    monitor.listen([this](const Json& change) { seen.push_back(change); });
  }
  std::vector<Json> seen;
};

// Both parameters are taken by value and so live in the coroutine itself. References would dangle
// once startCheck has returned and the lookup is still running.
QCoro::Task<> store(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> result) {
  *result = co_await std::move(task);
}

// Starts a check; its result appears once the name lookup (real, on Qt's resolver) is answered.
std::shared_ptr<std::optional<bool>> startCheck(ConnectionStatusSingleton& monitor,
                                                std::optional<LinkKind> kind = std::nullopt) {
  auto result = std::make_shared<std::optional<bool>>();
  // A QCoro task starts at once and runs to its first suspension. It goes on after the returned
  // task is dropped, and the shared result is the way to learn that it has ended.
  store(monitor.checkConnection(kind), result);
  return result;
}

std::optional<bool> check(ConnectionStatusSingleton& monitor, std::optional<LinkKind> kind = std::nullopt) {
  auto result = startCheck(monitor, kind);
  EXPECT_TRUE(waitUntil([&] { return result->has_value(); }, 10000)) << "the check did not end";
  // If the check did not end, this is still empty and also fails the caller's comparison with true
  // or false.
  return *result;
}

std::shared_ptr<ConnectionStatusSingleton> monitorOf(const FakeSysfs& sysfs) {
  return std::make_shared<ConnectionStatusSingleton>(std::make_shared<SysfsLinkKindSource>(sysfs.root()));
}

TEST(LinkKindSourceTest, ReadsTheKindFromTheInterfacesThatAreUp) {
  using I = FakeSysfs::Interface;
  struct Case {
    const char* name;
    std::vector<I> interfaces;
    LinkKind expected;
  };
  // An interface in state "up" counts, one in state "unknown" counts only with carrier 1, and
  // "dormant" does not count even with it. Type 772 marks a loopback whatever its name. Among the
  // interfaces that count, wifi wins over ethernet in whichever order they were added, and a
  // wireless interface that is down does not hide an ethernet one.
  const std::vector<Case> cases = {
      {"no interfaces", {}, LinkKind::none},
      {"loopback only", {FakeSysfs::loopback()}, LinkKind::none},
      {"ethernet down", {{"eth0", "down"}}, LinkKind::none},
      {"ethernet without carrier", {{"eth0", "lowerlayerdown", "0"}}, LinkKind::none},
      {"wifi still associating", {{"wlan0", "dormant", "1", true}}, LinkKind::none},
      {"ethernet up", {{"eth0", "up", "1"}}, LinkKind::ethernet},
      {"state unknown with carrier", {{"tun0", "unknown", "1"}}, LinkKind::ethernet},
      {"state unknown without carrier", {{"tun0", "unknown", "0"}}, LinkKind::none},
      {"state unknown, administratively down", {{"tun0", "unknown"}}, LinkKind::none},
      {"wifi up", {{"wlan0", "up", "1", true}}, LinkKind::wifi},
      {"wifi up, known by its phy", {{"wlp2s0", "up", "1", false, true}}, LinkKind::wifi},
      {"wifi down, ethernet up", {{"wlan0", "down", "", true}, {"eth0", "up", "1"}}, LinkKind::ethernet},
      {"wifi and ethernet up", {{"eth0", "up", "1"}, {"wlan0", "up", "1", true}}, LinkKind::wifi},
      {"loopback type under another name", {{"lo1", "up", "1", false, false, "772"}}, LinkKind::none},
  };
  for (const auto& c : cases) {
    FakeSysfs sysfs;
    for (const auto& interface : c.interfaces) sysfs.add(interface);
    EXPECT_EQ(SysfsLinkKindSource(sysfs.root()).current(), c.expected) << c.name;
  }
  // A folder that does not exist is treated as having no link and must not throw.
  EXPECT_EQ(SysfsLinkKindSource("/nonexistent/sys/class/net").current(), LinkKind::none);
}

TEST(ConnectionStatusTest, FirstCheckIsAlwaysAnnounced) {
  struct Case {
    const char* name;
    std::optional<FakeSysfs::Interface> interface;
    std::string fallbackHost;
    Json expected;
  };
  // "localhost" resolves without a network, and the top-level domain "invalid" is reserved so that
  // it does not resolve, which keeps both answers independent of the machine's connection.
  const std::vector<Case> cases = {
      {"no link", std::nullopt, "localhost", change(LinkKind::none, false)},
      {"no link up", FakeSysfs::Interface{"eth0", "down"}, "localhost", change(LinkKind::none, false)},
      {"ethernet, name resolves", FakeSysfs::Interface{"eth0", "up", "1"}, "localhost",
       change(LinkKind::ethernet, true)},
      {"wifi, name does not resolve", FakeSysfs::Interface{"wlan0", "up", "1", true}, "nonexistent.invalid",
       change(LinkKind::wifi, false)},
      {"no host configured to resolve", FakeSysfs::Interface{"eth0", "up", "1"}, "",
       change(LinkKind::ethernet, false)},
  };
  for (const auto& c : cases) {
    VirtualSide side(withFallback(c.fallbackHost));
    FakeSysfs sysfs;
    sysfs.addLoopback();
    if (c.interface) sysfs.add(*c.interface);
    auto monitor = monitorOf(sysfs);
    Changes changes(*monitor);
    // The value starts as unknown, which differs from true and from false. That is why even a
    // first answer of false is announced as a change.
    ASSERT_EQ(monitor->connected(), std::nullopt);

    const bool connected = c.expected["connected"].get<bool>();
    EXPECT_EQ(check(*monitor), connected) << c.name;
    EXPECT_EQ(monitor->connected(), connected) << c.name;
    EXPECT_EQ(changes.seen, std::vector<Json>{c.expected}) << c.name;
  }
}

TEST(ConnectionStatusTest, LooksUpTheActiveHostWhenThereIsOne) {
  struct Case {
    const char* name;
    std::string fallbackHost;
    std::optional<std::string> activeHost;
    bool expected;
  };
  // In the last two rows the two hosts would give opposite answers, so the result shows which one
  // was looked up. An active host replaces the fallback and is not tried in addition to it; an
  // empty one counts as none.
  const std::vector<Case> cases = {
      {"no active host", "localhost", std::nullopt, true},
      {"active host empty", "localhost", "", true},
      {"active host resolves, fallback would not", "nonexistent.invalid", "localhost", true},
      {"active host does not resolve, fallback would", "localhost", "nonexistent.invalid", false},
  };
  for (const auto& c : cases) {
    VirtualSide side(withFallback(c.fallbackHost));
    FakeSysfs sysfs;
    sysfs.add({"eth0", "up", "1"});
    auto monitor = monitorOf(sysfs);
    if (c.activeHost) monitor->setActiveHost([host = *c.activeHost] { return host; });
    EXPECT_EQ(check(*monitor), c.expected) << c.name;
  }
}

TEST(ConnectionStatusTest, AnnouncesOnlyChangesOfTheConnectedValue) {
  VirtualSide side(withFallback("localhost"));
  FakeSysfs sysfs;
  sysfs.add({"eth0", "up", "1"});
  auto monitor = monitorOf(sysfs);
  Changes changes(*monitor);

  EXPECT_EQ(check(*monitor), true);
  EXPECT_EQ(check(*monitor), true);
  // The kind passed in takes the place of the one read from the folder, but connected stays true,
  // so nothing is announced.
  EXPECT_EQ(check(*monitor, LinkKind::wifi), true);  // another kind, same answer
  EXPECT_EQ(changes.seen, std::vector<Json>{change(LinkKind::ethernet, true)});

  std::string activeHost = "nonexistent.invalid";
  // The callback is asked again at each check, so assigning to the captured variable is enough to
  // change the next lookup.
  monitor->setActiveHost([&activeHost] { return activeHost; });
  EXPECT_EQ(check(*monitor), false);
  EXPECT_EQ(check(*monitor), false);
  activeHost = "";
  EXPECT_EQ(check(*monitor, LinkKind::wifi), true);
  // Without a link the answer is false although the fallback host would resolve.
  EXPECT_EQ(check(*monitor, LinkKind::none), false);
  // Seven checks lead to four announcements. The second and third repeat true and the fifth
  // repeats false, so those three stay silent.
  EXPECT_EQ(changes.seen, (std::vector<Json>{change(LinkKind::ethernet, true), change(LinkKind::ethernet, false),
                                              change(LinkKind::wifi, true), change(LinkKind::none, false)}));
}

TEST(ConnectionStatusTest, RemovedListenerHearsNothing) {
  VirtualSide side(withFallback("localhost"));
  FakeSysfs sysfs;
  auto monitor = monitorOf(sysfs);
  std::vector<Json> kept;
  std::vector<Json> removed;
  monitor->listen([&kept](const Json& change) { kept.push_back(change); });
  const auto id = monitor->listen([&removed](const Json& change) { removed.push_back(change); });
  monitor->unlisten(id);
  EXPECT_EQ(check(*monitor), false);
  // The folder is empty, so the answer is false, and as a first answer it is announced once to the
  // listener that is left.
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(removed.empty());
}

// A link change during a lookup: the check that ends last must leave its answer announced, or
// the listeners would keep "offline" while the monitor says online.
TEST(ConnectionStatusTest, InterleavedChecksLeaveTheLastAnswerAnnounced) {
  VirtualSide side(withFallback("localhost"));
  FakeSysfs sysfs;
  sysfs.add({"eth0", "up", "1"});
  auto monitor = monitorOf(sysfs);
  Changes changes(*monitor);
  ASSERT_EQ(check(*monitor), true);

  auto slow = startCheck(*monitor, LinkKind::ethernet);
  // The rest of the test needs this check to be still waiting for its lookup. If it had ended
  // here, the checks would simply run one after the other.
  ASSERT_FALSE(slow->has_value()) << "the lookup answered at once; nothing interleaves";
  EXPECT_EQ(check(*monitor, LinkKind::none), false);  // needs no lookup: ends first
  ASSERT_TRUE(waitUntil([&] { return slow->has_value(); }, 10000));

  EXPECT_EQ(*slow, true);
  EXPECT_EQ(monitor->connected(), true);
  // The slow check started while the value was true and also ends with true. Compared with the
  // value at its start it would seem unchanged; it has to be compared with the false that the
  // quick check left, and so be announced.
  EXPECT_EQ(changes.seen, (std::vector<Json>{change(LinkKind::ethernet, true), change(LinkKind::none, false),
                                              change(LinkKind::ethernet, true)}));
}

TEST(ConnectionStatusTest, InitializeChecksAndFollowsLinkChanges) {
  VirtualSide side(withFallback("localhost"));
  FakeSysfs sysfs;
  sysfs.addLoopback();
  sysfs.add({"eth0", "down"});
  auto monitor = monitorOf(sysfs);
  Changes changes(*monitor);
  // A poll happens in virtual time, but the lookup it starts ends in real time, so the
  // announcements have to be awaited after each advance.
  const auto seenCount = [&changes](size_t count) {
    return waitUntil([&] { return changes.seen.size() >= count; }, 10000);
  };

  monitor->initialize();
  ASSERT_TRUE(seenCount(1));
  EXPECT_EQ(changes.seen.back(), change(LinkKind::none, false));

  // Five polls that find the same kind must add no announcement to the first one.
  side.advance(5 * ConnectionStatusSingleton::kPollIntervalMs);  // nothing changed
  EXPECT_EQ(changes.seen.size(), 1u);

  sysfs.setState("eth0", "up", "1");
  side.advance(ConnectionStatusSingleton::kPollIntervalMs);
  ASSERT_TRUE(seenCount(2));
  EXPECT_EQ(changes.seen.back(), change(LinkKind::ethernet, true));

  // The omitted carrier argument also removes the carrier file, as for a real interface that is
  // down.
  sysfs.setState("eth0", "down");
  side.advance(ConnectionStatusSingleton::kPollIntervalMs);
  ASSERT_TRUE(seenCount(3));
  EXPECT_EQ(changes.seen.back(), change(LinkKind::none, false));
  EXPECT_EQ(monitor->connected(), false);

  // The watch ends with its owner.
  std::weak_ptr<ConnectionStatusSingleton> weak = monitor;
  monitor.reset();
  // The test held the last owning pointer, so this shows that neither the polling nor a finished
  // check keeps the monitor alive. The link change below then has nobody to notice it.
  EXPECT_TRUE(weak.expired());
  sysfs.setState("eth0", "up", "1");
  side.advance(ConnectionStatusSingleton::kPollIntervalMs);
  side.settle();
  EXPECT_EQ(changes.seen.size(), 3u);
}

TEST(ConnectionStatusTest, OneInstancePerSide) {
  VirtualSide side;
  auto first = ConnectionStatusSingleton::instance();
  EXPECT_EQ(ConnectionStatusSingleton::instance(), first);
  {
    // While this inner side exists it is the current one and has its own instance. When it is
    // destroyed the outer side is current again, with the instance it had before.
    VirtualSide other;
    EXPECT_NE(ConnectionStatusSingleton::instance(), first);
  }
  EXPECT_EQ(ConnectionStatusSingleton::instance(), first);

  // A side may bring its own, for example one over another link source.
  VirtualSide own;
  FakeSysfs sysfs;
  auto mine = monitorOf(sysfs);
  // The registration comes before the first call of instance() on this side, which then finds the
  // given monitor.
  own.side().locator().registerSingleton(mine);
  EXPECT_EQ(ConnectionStatusSingleton::instance(), mine);
}

}  // namespace
}  // namespace korvanta
