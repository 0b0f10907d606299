#include "host/platform/wayland_idle_inhibitor.h"

#include <QGuiApplication>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"

namespace korvanta::platform {
namespace {

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto** manager = static_cast<zwp_idle_inhibit_manager_v1**>(data);
  if (!*manager && std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
    *manager = static_cast<zwp_idle_inhibit_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
  }
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

wl_surface* surfaceOf(QWindow* window) {
  if (!window || !window->handle() || !window->isVisible()) return nullptr;
  return static_cast<wl_surface*>(
      QGuiApplication::platformNativeInterface()->nativeResourceForWindow(QByteArrayLiteral("surface"), window));
}

}  // namespace

std::unique_ptr<WaylandIdleInhibitor> WaylandIdleInhibitor::ofWindow(QWindow* window) {
  if (!window || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
      !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    return nullptr;
  }
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                         : nullptr;
  if (!display) return nullptr;
  // The registry is asked on a queue of our own, so that its answer is read here and no event of
  // Qt's own queue is dispatched out of turn.
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
  wl_registry* registry = wl_display_get_registry(wrapped);
  wl_proxy_wrapper_destroy(wrapped);
  zwp_idle_inhibit_manager_v1* manager = nullptr;
  wl_registry_add_listener(registry, &kRegistryListener, &manager);
  const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_registry_destroy(registry);
  if (!answered || !manager) {
    if (manager) zwp_idle_inhibit_manager_v1_destroy(manager);
    wl_event_queue_destroy(queue);
    return nullptr;
  }
  return std::unique_ptr<WaylandIdleInhibitor>(new WaylandIdleInhibitor(window, display, queue, manager));
}

WaylandIdleInhibitor::WaylandIdleInhibitor(QWindow* window, wl_display* display, wl_event_queue* queue,
                                           zwp_idle_inhibit_manager_v1* manager)
    : window_(window), display_(display), queue_(queue), manager_(manager) {
  // A hidden window's surface goes; a shown one has a new surface that needs an inhibitor of its own.
  connect(window, &QWindow::visibleChanged, this, &WaylandIdleInhibitor::update);
}

WaylandIdleInhibitor::~WaylandIdleInhibitor() {
  // Without the application its connection is gone, and everything on it with it.
  if (!QCoreApplication::instance()) return;
  release();
  zwp_idle_inhibit_manager_v1_destroy(manager_);
  wl_display_flush(display_);
  wl_event_queue_destroy(queue_);
}

void WaylandIdleInhibitor::inhibit(bool wanted) {
  wanted_ = wanted;
  update();
}

void WaylandIdleInhibitor::update() {
  wl_surface* surface = wanted_ ? surfaceOf(window_) : nullptr;
  if (surface == surface_ && (inhibitor_ != nullptr) == (surface != nullptr)) return;
  release();
  if (surface) {
    inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(manager_, surface);
    surface_ = surface;
  }
  // Qt flushes its connection when its loop next waits; the compositor should know now.
  wl_display_flush(display_);
}

void WaylandIdleInhibitor::release() {
  if (inhibitor_) zwp_idle_inhibitor_v1_destroy(inhibitor_);
  inhibitor_ = nullptr;
  surface_ = nullptr;
}

}  // namespace korvanta::platform
