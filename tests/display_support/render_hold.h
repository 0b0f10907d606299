#pragma once

#include <QQuickWindow>
#include <memory>

namespace korvanta::testing {

// Holds the render thread of a window in its next frame, as a hung graphics driver would, until
// release() or the end of this object (at most 30 s, so that a fault cannot hang a suite). The
// UI thread goes on until it asks for a frame of its own.
class RenderHold {
 public:
  explicit RenderHold(QQuickWindow& window);
  ~RenderHold();
  RenderHold(const RenderHold&) = delete;
  RenderHold& operator=(const RenderHold&) = delete;

  // Whether the render thread has come to the held frame.
  bool held() const;
  void release();

 private:
  struct Shared;  // with the render thread, which may still wait in it when this object goes
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvanta::testing
