// Video switches: one section rotating through a picture, two videos and another picture, so
// that each round has a switch from a picture to a video, from a video to a video and from a
// video to a picture, and one between the pictures: how soon any switch reaches the screen, for
// comparison. The rotation runs in virtual time, 4 s per source: the next video is made ahead
// 3 s before its switch, and the benchmark gives it up to that long in real time to open, as a
// player would have. Prints, per kind of switch:
//  - into a video: the time from the switch to the first frame of the video on screen (the
//    first frame the window swaps once the video has a frame), median and worst, against the
//    goal of at most 2 frames at 60 Hz (33 ms) so that the fade never runs into black;
//  - every kind: the frames read back during the fade in which the section showed neither
//    source (black: the window's background or a video without a frame), against the goal none;
//  - the length of fades of several settings, read off the X screen in real time, beside each
//    setting (goal: within 10 % of it, or two frames at 60 Hz; 0 a cut, no blended sample).
//   video_switch [ROUNDS]   (default 200; run under X: xvfb-run -a video_switch)
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "runtime/clock.h"
#include "runtime/side.h"
#include "support/screen_scene.h"
#include "views/contents/content_section_state.h"
#include "views/contents/sources/source_video.h"

using namespace korvanta;
using bench::spin;
using bench::median;
using bench::spinUntil;

namespace {

constexpr int kShownMs = 4000;
constexpr int kFadeMs = 300;

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The times at which the window swapped its frames, written by the render thread and read by
// the main one.
class SwapLog {
 public:
  explicit SwapLog(QQuickWindow& window) : times_(1 << 20) {
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
      const size_t at = count_.load(std::memory_order_relaxed);
      if (at < times_.size()) {
        times_[at] = nowUs();
        count_.store(at + 1, std::memory_order_release);
      }
    }, Qt::DirectConnection);
  }
  // The first swap at or after `sinceUs`, or -1 while there is none.
  int64_t firstSince(int64_t sinceUs) const {
    const size_t count = count_.load(std::memory_order_acquire);
    for (size_t i = count; i-- > 0;) {
      if (times_[i] < sinceUs) return i + 1 < count ? times_[i + 1] : -1;
    }
    return count > 0 ? times_[0] : -1;
  }

 private:
  std::vector<int64_t> times_;
  std::atomic<size_t> count_{0};
};

std::vector<VideoSource*> videosIn(QQuickItem* root) {
  std::vector<VideoSource*> found;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (auto* view = qobject_cast<VideoSource*>(item)) found.push_back(view);
    for (auto* child : item->childItems()) walk(child);
  };
  walk(root);
  return found;
}

struct Kind {
  const char* name;
  bool intoVideo;
  std::vector<double> firstFrameMs = {};
  int ahead = 0;  // switches into a video made ahead (its first frame there at the switch)
  int frames = 0;
  int neither = 0;
};

// One X screen pixel as it is presented, read from the X server rather than rendered for us.
QColor presented(QQuickWindow& window, int x, int y) {
  const QPoint at = window.mapToGlobal(QPoint(x, y));
  return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

// Fades between two colours on the real clock, each measured from the first sample that is no
// longer pure red to the first that is pure blue. False when one is off its goal.
bool measureFades() {
  SideScope side(std::make_shared<RealClock>(), Config{});
  bool met = true;
  for (const int fadeMs : {300, 1000, 2000, 0}) {
    bench::ScreenScene scene;
    // Each colour shows longer than the fade, so that no switch cuts a fade short.
    const auto colour = [fadeMs](const char* argb) {
      return Json{{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", fadeMs + 1500}}}};
    };
    const Json content = {{"id", "fade"}, {"width", 1280}, {"height", 720},
                          {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                                     {"setting", {{"transition_timer", fadeMs}}},
                                                     {"sources", Json::array({colour("#FF0000"), colour("#0000FF")})}}})}};
    if (!scene.load("video_switch")) return false;
    scene.show(Json::array({content}));
    const auto isRed = [](const QColor& c) { return c.red() >= 253 && c.blue() <= 2; };
    const auto isBlue = [](const QColor& c) { return c.blue() >= 250 && c.red() <= 5; };
    spinUntil([&] { return isRed(presented(scene.window(), 640, 360)); }, 5000);
    QElapsedTimer clock;
    clock.start();
    qint64 left = -1, arrived = -1;
    int blended = 0;
    while (arrived < 0 && clock.elapsed() < 10000) {
      bench::turn();
      const QColor pixel = presented(scene.window(), 640, 360);
      const bool red = isRed(pixel), blue = isBlue(pixel);
      if (left < 0 && !red) left = clock.elapsed();
      if (left >= 0 && blue) arrived = clock.elapsed();
      if (left >= 0 && !red && !blue) ++blended;
    }
    if (arrived < 0) {
      std::printf("fade set to %d ms: never reached its second colour\n", fadeMs);
      met = false;
      continue;
    }
    const qint64 length = arrived - left;
    // The first and the last step of a fade are near enough to its colours to be missed: two
    // frames at 60 Hz are allowed beside the 10 %.
    const bool ok = fadeMs == 0 ? blended == 0 : std::abs(length - fadeMs) <= std::max(fadeMs / 10, 34);
    met = met && ok;
    std::printf("fade set to %d ms: measured %lld ms, %d blended samples (goal: %s)%s\n", fadeMs, static_cast<long long>(length),
                blended, fadeMs == 0 ? "a cut, none blended" : "within 10 % of its setting, or 34 ms", ok ? "" : " MISSED");
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  auto clock = std::make_shared<VirtualClock>();
  SideScope side(clock, Config{});
  bench::ScreenScene scene;
  scene.writePicture("blue.png", Qt::blue);
  scene.writePicture("white.png", Qt::white);
  // Two videos of their own colours (never black), longer than they are shown.
  if (!scene.writeVideo("one.mp4", "color=c=red:s=1280x720:r=30:d=10") ||
      !scene.writeVideo("two.mp4", "color=c=yellow:s=1280x720:r=30:d=10")) {
    std::fprintf(stderr, "video_switch: ffmpeg could not draw the videos\n");
    return 1;
  }
  const auto image = [](const char* name) {
    return Json{{"type", "image"}, {"save_name", name}, {"source_id", name}, {"params", {{"duration", kShownMs}}}};
  };
  const auto video = [](const char* name) {
    return Json{{"type", "video"}, {"save_name", name}, {"duration", 10000}, {"params", {{"duration", kShownMs}}}};
  };
  const Json sources = Json::array({image("blue.png"), video("one.mp4"), video("two.mp4"), image("white.png")});
  const Json content = {{"id", "switch"}, {"width", 1280}, {"height", 720},
                        {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                                   {"setting", {{"transition_timer", kFadeMs}}}, {"sources", sources}}})}};
  if (!scene.load("video_switch")) return 1;
  SwapLog swaps(scene.window());
  scene.show(Json::array({content}));
  spin(1000);

  // Switch i of a round goes to source (i + 1) % 4.
  std::vector<double> baselineMs;
  std::array<Kind, 3> kinds = {Kind{"picture to video", true}, Kind{"video to video", true}, Kind{"video to picture", false}};
  int64_t faded = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int step = 0; step < 4; ++step) {
      const bool intoVideo = step == 0 || step == 1;
      // The video after this switch's source is made ahead now; it has up to the lead to open.
      // (The read-back of the last fade moved the clock already.)
      clock->advance(kShownMs - ContentSectionState::kPrepareMs - faded);
      if (intoVideo) {
        spinUntil([&] {
          for (auto* view : videosIn(scene.window().contentItem())) {
            if (!view->playing() && view->showing()) return true;
          }
          return false;
        }, ContentSectionState::kPrepareMs);
      } else {
        spin(50);
      }
      std::vector<QPointer<VideoSource>> before;
      for (auto* view : videosIn(scene.window().contentItem())) {
        if (view->playing()) before.emplace_back(view);
      }
      const int64_t switchedUs = nowUs();
      clock->advance(ContentSectionState::kPrepareMs);
      Kind* kind = step < 3 ? &kinds[step] : nullptr;
      if (kind && kind->intoVideo) {
        // The video now playing that was not before.
        QPointer<VideoSource> incoming;
        for (auto* view : videosIn(scene.window().contentItem())) {
          const bool old = std::any_of(before.begin(), before.end(), [&](const auto& seen) { return seen == view; });
          if (view->playing() && !old) incoming = view;
        }
        if (incoming) {
          // From the moment the video has a frame (at once when it was made ahead), the next swap
          // puts it on screen.
          int64_t frameUs = -1, readyUs = -1;
          if (incoming->showing()) {
            ++kind->ahead;
            readyUs = switchedUs;
          }
          const bool shown = spinUntil([&] {
            if (!incoming) return false;
            if (readyUs < 0 && incoming->showing()) readyUs = nowUs();
            if (readyUs >= 0) frameUs = swaps.firstSince(readyUs);
            return frameUs >= 0;
          }, 5000);
          if (shown) kind->firstFrameMs.push_back(static_cast<double>(frameUs - switchedUs) / 1000.0);
        }
      }
      if (!kind) {
        // Between the pictures: how soon any switch reaches the screen, for comparison.
        int64_t frameUs = -1;
        if (spinUntil([&] { return (frameUs = swaps.firstSince(switchedUs)) >= 0; }, 5000)) {
          baselineMs.push_back(static_cast<double>(frameUs - switchedUs) / 1000.0);
        }
      }
      // The fade, read back; it runs on the side's clock, moved here along with real time.
      QElapsedTimer fade;
      fade.start();
      faded = 0;
      while (fade.elapsed() < kFadeMs + 100) {
        const int64_t now = fade.elapsed();
        clock->advance(now - faded);
        faded = now;
        const QColor seen = scene.centre();
        if (kind) {
          ++kind->frames;
          if (std::max({seen.red(), seen.green(), seen.blue()}) < 100) ++kind->neither;
        }
      }
    }
    if ((round + 1) % 50 == 0) std::printf("round %d of %d\n", round + 1, rounds);
  }
  std::printf("picture to picture (for comparison): first frame swapped after the switch: median %.1f ms\n",
              median(baselineMs));
  for (const auto& kind : kinds) {
    std::printf("%s: %d switches", kind.name, rounds);
    if (kind.intoVideo) {
      const double worst = kind.firstFrameMs.empty() ? 0 : *std::max_element(kind.firstFrameMs.begin(), kind.firstFrameMs.end());
      std::printf(", made ahead %d; first video frame on screen after the switch: median %.1f ms, worst %.1f ms, measured %zu (goal: at most 33.3 ms, 2 frames at 60 Hz)",
                  kind.ahead, median(kind.firstFrameMs), worst, kind.firstFrameMs.size());
    }
    std::printf("; frames read back during the fade %d, showing neither source %d (goal: none)\n", kind.frames, kind.neither);
  }
  scene.window().hide();
  return measureFades() ? 0 : 1;
}
