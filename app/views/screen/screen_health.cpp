#include "views/screen/screen_health.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "runtime/wait.h"
#include "utilities/map_json_helper.h"
#include "views/contents/content_section_state.h"
#include "views/contents/display_context.h"
#include "blocs/device_cubit.h"
#include "views/screen/screen_capture.h"

namespace korvanta {

namespace {

// A pixel is dark below this luma (of 255); the screen is dark when at most this share of its
// pixels is lighter, which leaves room for a small logo or a clock on black. The capture is
// rendered small, so each of its pixels blends an area of the screen.
constexpr int kDarkLuma = 24;
constexpr double kLightShareOfDark = 0.02;
// Two samples of one still picture differ by the rounding of scaling at most.
constexpr int kSameTolerance = 2;

Json isoTime(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

ScreenHealth::ScreenHealth(const ScreenCapture& capture, const DisplayContext& display)
    : capture_(capture), display_(display) {}

ScreenHealth::~ScreenHealth() {
  if (timer_) timer_->cancel();
}

void ScreenHealth::start() {
  sinceMs_ = Side::current().clock().wallNowMs();
  unchangedSinceMs_ = Side::current().clock().elapsedMs();
  if (auto* bloc = display_.contentBloc()) {
    QObject::connect(bloc, &ContentBloc::stateChanged, &guard_, [this] { noteMainContents(); });
  }
  noteMainContents();
  schedule();
}

void ScreenHealth::noteMainContents() {
  const bool empty = !display_.contentBloc() || display_.contentBloc()->count() == 0;
  if (!empty) {
    emptySinceMs_ = -1;
  } else if (emptySinceMs_ < 0) {
    emptySinceMs_ = Side::current().clock().elapsedMs();
  }
}

bool ScreenHealth::waitingTooLong() const {
  return emptySinceMs_ >= 0 && Side::current().clock().elapsedMs() - emptySinceMs_ > kWaitingAfterMs &&
         DeviceCubit::contentsAssigned();
}

void ScreenHealth::schedule() {
  if (timer_) timer_->cancel();
  dueMs_ = Side::current().clock().elapsedMs() + kCheckIntervalMs;
  timer_ = Side::current().clock().singleShot(kCheckIntervalMs, [this, alive = QPointer<QObject>(&guard_)] {
    if (alive) spawn(check());
  });
}

const char* ScreenHealth::stateName(State state) {
  switch (state) {
    case State::Black: return "black";
    case State::Frozen: return "frozen";
    case State::Waiting: return "waiting";
    case State::Ok: break;
  }
  return "ok";
}

Json ScreenHealth::record() const {
  return Json{{"state", stateName(state_)},
              {"since", isoTime(sinceMs_)},
              {"checked", checkedMs_ < 0 ? Json() : isoTime(checkedMs_)}};
}

bool ScreenHealth::drawsSomething(const Json& contents) {
  if (!contents.is_array()) return false;
  for (const Json& content : contents) {
    for (const Json& section : MapExtGetObject::listView(content, "sections")) {
      for (const Json& source : MapExtGetObject::listView(section, "sources")) {
        const auto type = MapExtGetObject::get<std::string>(source, "type", "");
        if (ContentSectionState::rendererFor(type) != ContentSectionState::Renderer::Blank) return true;
      }
    }
  }
  return false;
}

QSize ScreenHealth::sampleSize(QSizeF box) {
  const QSize size = box.scaled(QSizeF(kSampleSize), Qt::KeepAspectRatio).toSize();
  return size.expandedTo(QSize(1, 1));
}

bool ScreenHealth::isDark(const QImage& sample) {
  if (sample.isNull()) return false;
  int64_t light = 0;
  for (int y = 0; y < sample.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(sample.constScanLine(y));
    for (int x = 0; x < sample.width(); ++x) {
      if (qGray(line[x]) >= kDarkLuma) ++light;
    }
  }
  return static_cast<double>(light) <= kLightShareOfDark * sample.width() * sample.height();
}

bool ScreenHealth::isSame(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y) {
    const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (std::abs(qRed(left[x]) - qRed(right[x])) > kSameTolerance ||
          std::abs(qGreen(left[x]) - qGreen(right[x])) > kSameTolerance ||
          std::abs(qBlue(left[x]) - qBlue(right[x])) > kSameTolerance) {
        return false;
      }
    }
  }
  return true;
}

QCoro::Task<> ScreenHealth::check() {
  // A check that comes this late found the UI thread held: by a render thread that does not
  // finish its frame (the UI thread waits for it at the next one), or by anything else. The
  // screen stood still meanwhile; a capture now would only show that it moves again.
  const int64_t lateMs = Side::current().clock().elapsedMs() - dueMs_;
  schedule();
  QQuickItem* box = capture_.box();
  if (!box || !box->window() || !box->window()->isVisible() || box->width() <= 0 || box->height() <= 0) co_return;
  if (lateMs > kCaptureLimitMs) {
    stoodStill("the screen stood still for " + std::to_string(lateMs / 1000) + " s before this check");
    co_return;
  }
  // What the screen should show is read when the capture is asked, not when it is ready.
  const bool contentDraws = display_.contentBloc() && drawsSomething(display_.contentBloc()->getActiveContents());
  const bool videoPlays = display_.videoPlaying();
  const bool waiting = waitingTooLong();
  const QSharedPointer<QQuickItemGrabResult> result = box->grabToImage(sampleSize(box->size()));
  if (!result) {
    Event::log().warning("screen check: the screen could not be captured");
    co_return;
  }
  auto ready = waitForSignal(result.data(), &QQuickItemGrabResult::ready, kCheckIntervalMs);
  const QPointer<QObject> alive(&guard_);
  // In real time, whatever the side's clock says: a screen that stood still did so for real.
  QElapsedTimer waited;
  waited.start();
  const bool done = co_await ready;
  if (!alive) co_return;
  if (!done || waited.elapsed() > kCaptureLimitMs) {
    captureLate(done ? std::optional<int64_t>(waited.elapsed()) : std::nullopt);
    co_return;
  }
  judge(result->image().convertToFormat(QImage::Format_RGB32), contentDraws, videoPlays, waiting);
}

void ScreenHealth::captureLate(std::optional<int64_t> tookMs) {
  stoodStill(tookMs ? "a capture of it came back from the render thread only after " + std::to_string(*tookMs / 1000) + " s"
                    : std::string("a capture of it did not come back from the render thread"));
}

void ScreenHealth::stoodStill(const std::string& why) {
  checkedMs_ = Side::current().clock().wallNowMs();
  // Nothing is known of the picture: the next capture starts the comparisons afresh.
  darkChecks_ = 0;
  last_ = QImage();
  unchangedSinceMs_ = Side::current().clock().elapsedMs();
  turn(State::Frozen, why);
}

void ScreenHealth::judge(const QImage& small, bool contentDraws, bool videoPlays, bool waiting) {
  const int64_t now = Side::current().clock().elapsedMs();
  checkedMs_ = Side::current().clock().wallNowMs();
  darkChecks_ = contentDraws && isDark(small) ? darkChecks_ + 1 : 0;
  if (!videoPlays || !isSame(small, last_)) unchangedSinceMs_ = now;
  last_ = small;

  State next = State::Ok;
  if (waiting) {
    next = State::Waiting;
  } else if (darkChecks_ >= kDarkChecksForBlack) {
    next = State::Black;
  } else if (videoPlays && now - unchangedSinceMs_ >= kFrozenAfterMs) {
    next = State::Frozen;
  }
  turn(next, "its picture has not changed for " + std::to_string((now - unchangedSinceMs_) / 1000) +
                 " s while a video plays");
}

void ScreenHealth::turn(State next, const std::string& whyFrozen) {
  if (next == state_) return;
  const State before = state_;
  state_ = next;
  sinceMs_ = checkedMs_;
  if (next == State::Ok) {
    Event::log().info(std::string("screen check: the screen shows its contents again after being ") +
                      stateName(before));
  } else if (next == State::Waiting) {
    Event::log().warning("screen check: the waiting screen has shown for more than " +
                         std::to_string(kWaitingAfterMs / 1000) + " s although contents are assigned");
  } else if (next == State::Black) {
    Event::log().warning("screen check: the screen is black while a content is shown");
  } else {
    Event::log().warning("screen check: the screen is frozen: " + whyFrozen);
  }
}

}  // namespace korvanta
