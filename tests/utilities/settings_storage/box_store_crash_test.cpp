#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>

#include "support/virtual_side.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {
namespace {

// The value of write number `n`: its number plus a filler whose length varies, so that frames
// of many sizes are torn at many points.
std::string valueOf(int64_t n) {
  const size_t filler = static_cast<size_t>((n * 7919) % 5000);
  return std::to_string(n) + ":" + std::string(filler, static_cast<char>('a' + n % 26));
}

int64_t numberIn(const std::string& value) { return std::stoll(value.substr(0, value.find(':'))); }

// The writer: continues after the number stored in the box and acknowledges every put that
// returned by writing its number to `ackFd`. Runs until killed.
[[noreturn]] void writer(const std::string& dir, int ackFd) {
  try {
    auto box = Box::open(dir, "content");
    const auto stored = box->get("status");
    for (int64_t n = stored ? numberIn(*stored) + 1 : 1;; ++n) {
      box->put("status", valueOf(n));
      if (::write(ackFd, &n, sizeof n) != sizeof n) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

void sleepMicroseconds(long micros) {
  timespec delay{micros / 1000000, (micros % 1000000) * 1000};
  while (::nanosleep(&delay, &delay) < 0 && errno == EINTR) {
  }
}

TEST(BoxStoreCrashTest, KilledWriterLeavesTheAcknowledgedOrTheNextValue) {
  testing::VirtualSide side;
  QTemporaryDir temp;
  const std::string dir = temp.path().toStdString();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> killAfterMicros(0, 25000);

  int64_t known = 0;  // the number the box held after the previous kill (0: nothing yet)
  int roundsWithWrites = 0;
  for (int round = 0; round < 200; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      writer(dir, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    // A failed check must not leave the writer running.
    struct KillOnExit {
      pid_t pid;
      ~KillOnExit() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
    } guard{pid};
    int64_t acknowledged = known;
    int64_t n = 0;
    // Every fourth kill is timed from the fork, to land in the writer's opening and replay; the
    // others from its first acknowledged write (forking can take milliseconds, more under
    // sanitizers), to land among its writes, which cross a compaction every 61 puts.
    if (round % 4 != 0) {
      pollfd ready{pipeFds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no write acknowledged in round " << round;
      ASSERT_EQ(::read(pipeFds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
      acknowledged = n;
    }
    sleepMicroseconds(killAfterMicros(random));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    guard.pid = 0;
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with " << WEXITSTATUS(status) << " in round "
                                     << round;
    while (::read(pipeFds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    ::close(pipeFds[0]);

    std::unique_ptr<Box> box;
    ASSERT_NO_THROW(box = Box::open(dir, "content")) << "round " << round;
    const auto stored = box->get("status");
    if (acknowledged == 0 && !stored) {
      known = 0;
      continue;
    }
    ASSERT_TRUE(stored.has_value()) << "round " << round << ", acknowledged " << acknowledged;
    const int64_t number = numberIn(*stored);
    ASSERT_TRUE(number == acknowledged || number == acknowledged + 1)
        << "round " << round << ": acknowledged " << acknowledged << ", box holds " << number;
    ASSERT_EQ(*stored, valueOf(number)) << "round " << round;
    EXPECT_LE(box->liveEntries(), 1u);
    if (number > known) ++roundsWithWrites;
    known = number;
  }
  // The kills must have hit a writer that was writing, and the writes must have crossed many
  // compactions (one per 61 writes).
  EXPECT_GT(roundsWithWrites, 100);
  EXPECT_GT(known, 61 * 50);
  std::cout << "[          ] " << known << " writes over 200 kills, " << roundsWithWrites << " rounds with writes\n";
}

}  // namespace
}  // namespace korvanta
