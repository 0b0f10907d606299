// The C heap gives back what a long-running screen frees: a picture-sized block freed after the
// heap has seen a larger one, on the main thread or another, and the arenas many threads share.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/heap_retention.h"

namespace korvanta::platform {
namespace {

// A sanitized build replaces the C heap with the sanitizer's allocator, which keeps freed blocks
// in quarantine on purpose: there is nothing of glibc's heap to judge.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcHeap = false;
#else
constexpr bool kGlibcHeap = true;
#endif

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Touched, so that its pages are resident; volatile, so that the compiler keeps the writes.
void* touched(size_t bytes) {
  auto* block = static_cast<volatile char*>(std::malloc(bytes));
  if (!block) return nullptr;
  for (size_t at = 0; at < bytes; at += 4096) block[at] = 1;
  return const_cast<char*>(block);
}

// What a screen does at a switch: a large frame freed, then a picture decoded with a small block
// made after it (a texture's record, a string) that outlives it. Returns the resident memory the
// picture left behind once freed (MB).
double leftByAFreedPicture() {
  std::free(touched(16u << 20));
  const double before = residentMb();
  void* picture = touched(8u << 20);  // 1920x1080 ARGB
  void* after = touched(256);
  std::free(picture);
  const double left = residentMb() - before;
  std::free(after);
  return left;
}

struct Case {
  const char* name;
  bool onAnotherThread;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class HeapRetention : public ::testing::TestWithParam<Case> {};

TEST_P(HeapRetention, AFreedPictureIsGivenBackAfterALargerBlockWasFreed) {
  if (!kGlibcHeap) GTEST_SKIP() << "not glibc's heap";
  limitHeapRetention();
  double left = 0;
  if (GetParam().onAnotherThread) {
    std::thread([&] { left = leftByAFreedPicture(); }).join();
  } else {
    left = leftByAFreedPicture();
  }
  EXPECT_LT(left, 2.0) << "MB of an 8 MB picture still resident after it was freed";
}

INSTANTIATE_TEST_SUITE_P(Threads, HeapRetention,
                         ::testing::Values(Case{"MainThread", false}, Case{"AnotherThread", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The arenas named in the heap's own report.
int arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (!report) return -1;
  malloc_info(0, report);
  std::fclose(report);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++count;
  std::free(text);
  return count;
}

TEST(HeapArenas, ThirtyTwoThreadsAllocatingAtOnceShareTheBoundedArenas) {
  if (!kGlibcHeap) GTEST_SKIP() << "not glibc's heap";
  limitHeapRetention();
  constexpr int kThreads = 32;
  std::barrier together(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      void* block = touched(64u << 10);
      together.arrive_and_wait();  // every thread holds its block at once
      std::free(block);
    });
  }
  for (auto& thread : threads) thread.join();
  const int count = arenas();
  ASSERT_GT(count, 0) << "the heap gave no report";
  EXPECT_LE(count, kHeapArenas);
}

}  // namespace
}  // namespace korvanta::platform
