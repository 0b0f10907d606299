#include "views/contents/sources/web_memory_guard.h"

#include <algorithm>

#include "platform/web_render_processes.h"
#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"

namespace korvanta {

WebMemoryGuard::WebMemoryGuard(platform::WebRenderProcesses* processes, uint64_t capMiB)
    : processes_(processes),
      cap_(capMiB > 0 ? capMiB * kMiB : defaultCap(processes ? processes->physicalMemory() : 0)) {}

WebMemoryGuard::~WebMemoryGuard() {
  if (timer_) timer_->cancel();
}

uint64_t WebMemoryGuard::defaultCap(uint64_t physicalBytes) {
  // Unknown memory counts as the smallest device's.
  return std::clamp(physicalBytes / 4, kLeastCap, kMostCap);
}

void WebMemoryGuard::watch(const void* owner, int64_t pid, std::string name) {
  if (!processes_ || pid <= 0) return;
  pages_[owner] = {pid, std::move(name)};
  if (!timer_) arm();
}

void WebMemoryGuard::unwatch(const void* owner) {
  pages_.erase(owner);
  if (pages_.empty() && timer_) {
    timer_->cancel();
    timer_.reset();
  }
}

void WebMemoryGuard::arm() {
  timer_ = Side::current().clock().singleShot(kIntervalMs, [this] {
    timer_.reset();
    check();
    if (!pages_.empty()) arm();
  });
}

void WebMemoryGuard::check() {
  if (!processes_) return;
  std::set<int64_t> running;
  // MiB rounded up in the line, so that a process just over the cap never reads as at it.
  for (const auto& [owner, page] : pages_) {
    const auto resident = processes_->residentBytes(page.pid);
    if (!resident) continue;
    running.insert(page.pid);
    if (*resident <= cap_ || killed_.count(page.pid) || !processes_->kill(page.pid)) continue;
    killed_.insert(page.pid);
    Event::log().error("SourceWebviewWindow (" + page.name + "): the page's render process (pid " +
                       std::to_string(page.pid) + ") held " + std::to_string((*resident + kMiB - 1) / kMiB) +
                       " MiB, over the cap of " + std::to_string(cap_ / kMiB) + " MiB, and was killed");
  }
  // A pid whose process has gone may come back for another.
  std::erase_if(killed_, [&](int64_t pid) { return !running.count(pid); });
}

}  // namespace korvanta
