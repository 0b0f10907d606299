// The memory cap of web pages, against render processes whose memory the test sets.
#include "views/contents/sources/web_memory_guard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/web_render_processes.h"
#include "support/virtual_side.h"

namespace korvanta::testing {
namespace {

constexpr uint64_t kMiB = WebMemoryGuard::kMiB;

class FakeRenderProcesses final : public platform::WebRenderProcesses {
 public:
  std::optional<uint64_t> residentBytes(int64_t pid) const override {
    ++samples;
    const auto it = resident.find(pid);
    return it == resident.end() ? std::nullopt : std::optional(it->second);
  }
  bool kill(int64_t pid) override {
    if (!resident.count(pid)) return false;
    killed.push_back(pid);
    // Ending takes a moment: the process stays listed with its memory until reaped.
    return true;
  }
  uint64_t physicalMemory() const override { return physical; }

  std::map<int64_t, uint64_t> resident;
  std::vector<int64_t> killed;
  uint64_t physical = 0;
  mutable int samples = 0;
};

TEST(WebMemoryGuardCap, AQuarterOfTheDeviceWithinBounds) {
  const struct {
    uint64_t physicalMiB;
    uint64_t capMiB;
  } cases[] = {
      {0, 512},  // unknown: as the smallest device
      {1024, 512}, {2048, 512}, {4096, 1024}, {6000, 1500}, {8192, 2048}, {65536, 2048},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebMemoryGuard::defaultCap(c.physicalMiB * kMiB), c.capMiB * kMiB) << c.physicalMiB << " MiB";
    FakeRenderProcesses processes;
    processes.physical = c.physicalMiB * kMiB;
    EXPECT_EQ(WebMemoryGuard(&processes, 0).cap(), c.capMiB * kMiB);
  }
  // A configured cap wins.
  FakeRenderProcesses processes;
  processes.physical = 8192 * kMiB;
  EXPECT_EQ(WebMemoryGuard(&processes, 300).cap(), 300 * kMiB);
}

class WebMemoryGuardTest : public ::testing::Test {
 protected:
  std::vector<std::string> errors() const { return side_.sender().messages(LogLevel::error); }

  VirtualSide side_;
  FakeRenderProcesses processes_;
  WebMemoryGuard guard_{&processes_, 600};
  int pageA_ = 0, pageB_ = 0;
};

TEST_F(WebMemoryGuardTest, KillsOnlyTheProcessOverTheCapOnceWithALine) {
  processes_.resident = {{101, 200 * kMiB}, {102, 590 * kMiB}};
  guard_.watch(&pageA_, 101, "allocating");
  guard_.watch(&pageB_, 102, "steady");
  side_.advance(WebMemoryGuard::kIntervalMs);
  EXPECT_TRUE(processes_.killed.empty());

  processes_.resident[101] = 601 * kMiB;  // just over
  side_.advance(WebMemoryGuard::kIntervalMs);
  EXPECT_EQ(processes_.killed, std::vector<int64_t>{101});
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("allocating"), std::string::npos) << errors()[0];
  EXPECT_NE(errors()[0].find("pid 101"), std::string::npos) << errors()[0];
  EXPECT_NE(errors()[0].find("601 MiB"), std::string::npos) << errors()[0];
  EXPECT_NE(errors()[0].find("600 MiB"), std::string::npos) << errors()[0];

  // Still listed on its way out: neither killed nor logged again.
  side_.advance(4 * WebMemoryGuard::kIntervalMs);
  EXPECT_EQ(processes_.killed, std::vector<int64_t>{101});
  EXPECT_EQ(errors().size(), 1u);

  // Once it has gone, a new process under the same pid is watched afresh.
  processes_.resident.erase(101);
  side_.advance(WebMemoryGuard::kIntervalMs);
  processes_.resident[101] = 700 * kMiB;
  side_.advance(WebMemoryGuard::kIntervalMs);
  EXPECT_EQ(processes_.killed, (std::vector<int64_t>{101, 101}));
}

TEST_F(WebMemoryGuardTest, SamplesOnlyWhileAPageIsWatched) {
  processes_.resident = {{7, 900 * kMiB}};
  side_.advance(10 * WebMemoryGuard::kIntervalMs);
  EXPECT_EQ(processes_.samples, 0);

  guard_.watch(&pageA_, 7, "page");
  guard_.watch(&pageA_, 8, "page");  // the same page in a new process replaces the old one
  EXPECT_TRUE(guard_.watching());
  side_.advance(WebMemoryGuard::kIntervalMs);
  EXPECT_TRUE(processes_.killed.empty());  // 7 is no longer this page's
  EXPECT_EQ(processes_.samples, 1);

  guard_.unwatch(&pageA_);
  EXPECT_FALSE(guard_.watching());
  EXPECT_EQ(side_.clock().activeTimers(), 0u);
  side_.advance(10 * WebMemoryGuard::kIntervalMs);
  EXPECT_EQ(processes_.samples, 1);
}

TEST(WebMemoryGuardPlatform, WithoutRenderProcessesNothingIsWatched) {
  VirtualSide side;
  WebMemoryGuard guard(nullptr, 0);
  int page = 0;
  guard.watch(&page, 5, "page");
  EXPECT_FALSE(guard.watching());
  EXPECT_EQ(guard.cap(), WebMemoryGuard::kLeastCap);
  EXPECT_EQ(side.clock().activeTimers(), 0u);
}

}  // namespace
}  // namespace korvanta::testing
