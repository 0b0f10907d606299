#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWindow>
#include <memory>

struct wl_display;
struct wl_event_queue;
struct wl_surface;
struct zwp_idle_inhibit_manager_v1;
struct zwp_idle_inhibitor_v1;

namespace korvanta::platform {

// Keeps a Wayland compositor from going idle (blanking, locking) while a window is visible: an
// idle inhibitor (zwp_idle_inhibit_manager_v1) on the window's surface, over the application's
// own Wayland connection. The compositor honours it only while the surface is shown, so it is
// made again whenever the window is shown with a new surface. Main thread only.
class WaylandIdleInhibitor final : public QObject {
 public:
  // Null unless the application draws on Qt's Wayland platform and its compositor offers the
  // protocol.
  static std::unique_ptr<WaylandIdleInhibitor> ofWindow(QWindow* window);
  ~WaylandIdleInhibitor() override;
  WaylandIdleInhibitor(const WaylandIdleInhibitor&) = delete;
  WaylandIdleInhibitor& operator=(const WaylandIdleInhibitor&) = delete;

  // Wants the compositor kept awake, or lets it go idle again.
  void inhibit(bool wanted);
  // Whether an inhibitor is held on the window's present surface.
  bool held() const { return inhibitor_ != nullptr; }
  static constexpr const char* kDescription = "the Wayland compositor's idle inhibitor";

 private:
  WaylandIdleInhibitor(QWindow* window, wl_display* display, wl_event_queue* queue, zwp_idle_inhibit_manager_v1* manager);
  void update();
  void release();

  QPointer<QWindow> window_;
  wl_display* const display_;
  wl_event_queue* const queue_;
  zwp_idle_inhibit_manager_v1* const manager_;
  zwp_idle_inhibitor_v1* inhibitor_ = nullptr;
  wl_surface* surface_ = nullptr;  // the surface that inhibitor_ was made for
  bool wanted_ = false;
};

}  // namespace korvanta::platform
