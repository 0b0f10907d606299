/*
 * Blocks a window's render thread in beforeRendering on a semaphore that release() or the
 * destructor posts, through state both threads share.
 */
#include "display_support/render_hold.h"

#include <atomic>
#include <chrono>
#include <semaphore>

namespace korvanta::testing {

struct RenderHold::Shared {
  std::binary_semaphore release{0};
  std::atomic<bool> held = false;
};

RenderHold::RenderHold(QQuickWindow& window) : shared_(std::make_shared<Shared>()) {
  // DirectConnection runs the lambda on the render thread itself; SingleShotConnection lets later
  // frames pass.
  QObject::connect(
      &window, &QQuickWindow::beforeRendering, &window,
      [shared = shared_] {
        shared->held = true;
        shared->release.try_acquire_for(std::chrono::seconds(30));
      },
      static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
}

RenderHold::~RenderHold() { release(); }

bool RenderHold::held() const { return shared_->held.load(); }

void RenderHold::release() { shared_->release.release(); }

}  // namespace korvanta::testing
