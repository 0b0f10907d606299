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
//  - every kind: the longest interval between two frames the window swapped from the switch to
//    the next one, against the goal of 50 ms. A small looping video in a corner keeps the window
//    drawing at its 60 frames a second, so that a stalled UI thread shows as a long interval
//    (the time the benchmark itself reads the fade back is left out: it holds the loop). The
//    stretch after the switch from the picture into the first video also holds the making of
//    the second video's view ahead, whose QML video output alone takes some 50 ms to make on
//    the UI thread (the player itself is made on its own thread).
// At the end it prints its own CPU time and peak memory. The largest share of the CPU is the
// read-back of the fades: each read renders the whole window once more and copies it back, and
// llvmpipe draws on every core (--no-readback shows the rest); the rest is three videos decoded
// at once (the one shown, the one made ahead, the witness) and the window drawn at 60 frames a
// second. The memory is not the read-back's (its peak is the same without it); it grows with the
// rounds, so a run of the default 200 ends far above a short one.
//   video_switch [ROUNDS] [--no-readback]   (default 200; run under X: xvfb-run -a video_switch;
//                                            --no-readback leaves the fades unread)
#include <sys/resource.h>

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
#include <string>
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
    connection_ = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
      const size_t at = count_.load(std::memory_order_relaxed);
      if (at < times_.size()) {
        times_[at] = nowUs();
        count_.store(at + 1, std::memory_order_release);
      }
    }, Qt::DirectConnection);
  }
  // Gone before the window: it draws on after the measurement.
  ~SwapLog() { QObject::disconnect(connection_); }
  // The first swap at or after `sinceUs`, or -1 while there is none.
  int64_t firstSince(int64_t sinceUs) const {
    const size_t count = count_.load(std::memory_order_acquire);
    for (size_t i = count; i-- > 0;) {
      if (times_[i] < sinceUs) return i + 1 < count ? times_[i + 1] : -1;
    }
    return count > 0 ? times_[0] : -1;
  }
  // The longest time in [fromUs, toUs] without a swap.
  int64_t longestGap(int64_t fromUs, int64_t toUs) const {
    const size_t count = count_.load(std::memory_order_acquire);
    int64_t last = fromUs, longest = 0;
    for (size_t i = 0; i < count; ++i) {
      if (times_[i] <= fromUs) continue;
      if (times_[i] > toUs) break;
      longest = std::max(longest, times_[i] - last);
      last = times_[i];
    }
    return std::max(longest, toUs - last);
  }

 private:
  QMetaObject::Connection connection_;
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
  std::vector<double> longestGapMs = {};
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

// The stretches of real time in which the benchmark let the event loop run, from a switch on.
struct Stretches {
  std::vector<std::pair<int64_t, int64_t>> spans;
  int64_t open = -1;
  void begin() { open = nowUs(); }
  void end() {
    if (open >= 0) spans.emplace_back(open, nowUs());
    open = -1;
  }
  double longestGapMs(const SwapLog& swaps) const {
    int64_t longest = 0;
    for (const auto& [from, to] : spans) longest = std::max(longest, swaps.longestGap(from, to));
    return static_cast<double>(longest) / 1000.0;
  }
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 200;
  bool readBack = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-readback") {
      readBack = false;
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  auto clock = std::make_shared<VirtualClock>();
  SideScope side(clock, Config{});
  bench::ScreenScene scene;
  scene.writePicture("blue.png", Qt::blue);
  scene.writePicture("white.png", Qt::white);
  // Two videos of their own colours (never black), longer than they are shown.
  if (!scene.writeVideo("one.mp4", "color=c=red:s=1280x720:r=30:d=10") ||
      !scene.writeVideo("two.mp4", "color=c=yellow:s=1280x720:r=30:d=10") ||
      !scene.writeVideo("witness.mp4", "testsrc2=s=160x90:r=60:d=4")) {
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
  const double cpuBefore = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  // The witness: a looping video alone in its section, bottom right, away from the centre.
  const Json witness = {{"x", 1120}, {"y", 630}, {"w", 160}, {"h", 90}, {"sources", Json::array({video("witness.mp4")})}};
  const Json content = {{"id", "switch"}, {"width", 1280}, {"height", 720},
                        {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                                   {"setting", {{"transition_timer", kFadeMs}}}, {"sources", sources}},
                                                  witness})}};
  if (!scene.load("video_switch")) return 1;
  SwapLog swaps(scene.window());
  scene.show(Json::array({content}));
  spin(1000);

  // Switch i of a round goes to source (i + 1) % 4.
  std::vector<double> baselineMs;
  std::array<Kind, 3> kinds = {Kind{"picture to video", true}, Kind{"video to video", true}, Kind{"video to picture", false}};
  int64_t faded = 0;
  Kind* previous = nullptr;  // the kind of the last switch, whose stretches run on to this one
  Stretches stretches;
  for (int round = 0; round < rounds; ++round) {
    for (int step = 0; step < 4; ++step) {
      const bool intoVideo = step == 0 || step == 1;
      stretches.begin();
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
      stretches.end();
      if (previous) previous->longestGapMs.push_back(stretches.longestGapMs(swaps));
      stretches.spans.clear();
      stretches.open = switchedUs;
      clock->advance(ContentSectionState::kPrepareMs);
      Kind* kind = step < 3 ? &kinds[step] : nullptr;
      previous = kind;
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
      // The fade, read back: each read draws a frame of its own and holds the event loop. It runs
      // on the side's clock, moved here along with real time.
      stretches.end();
      QElapsedTimer fade;
      fade.start();
      faded = 0;
      while (readBack && fade.elapsed() < kFadeMs + 100) {
        const int64_t now = fade.elapsed();
        clock->advance(now - faded);
        faded = now;
        const QColor seen = scene.centre();
        if (kind) {
          ++kind->frames;
          if (std::max({seen.red(), seen.green(), seen.blue()}) < 100) ++kind->neither;
        }
      }
      stretches.begin();
      // The rest of the fade and what follows it (the view faded out let go) with the loop free.
      spin(kFadeMs + 200);
      stretches.end();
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
    const double longest = kind.longestGapMs.empty() ? 0 : *std::max_element(kind.longestGapMs.begin(), kind.longestGapMs.end());
    std::printf("%s: longest frame interval from the switch to the next: median %.1f ms, worst %.1f ms over %zu switches (goal: at most 50 ms)\n",
                kind.name, median(kind.longestGapMs), longest, kind.longestGapMs.size());
  }
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
  std::printf("this benchmark: %.2f cores over %.0f s (CPU time / real time), peak resident %.0f MB\n",
              (cpuSeconds() - cpuBefore) / seconds, seconds, peakMb());
  std::printf("  %s\n", readBack ? "the fades read back (--no-readback leaves them unread, for its share of the figure)"
                                    : "the fades left unread: the frames showing neither source were not counted");
  // Only a switch away from a video has a goal: making a video's view ahead is a stretch of its own.
  bool met = true;
  for (const auto* kind : {&kinds[1], &kinds[2]}) {
    for (const double gap : kind->longestGapMs) met = met && gap <= 50;
  }
  if (!met) std::printf("a switch away from a video held a frame longer than 50 ms: MISSED\n");
  scene.window().hide();
  return measureFades() && met ? 0 : 1;
}
