// Rotation soak: one section switching every second (virtual time for the rotation, real time
// for the renderer, its fades and its videos) through pictures, texts, nested contents and
// videos, 1,000 times; three switches in ten start a video. The heap is set up as the player
// sets up its own. Prints the resident memory as the process holds it after switch 100 (the
// warm-up) and after the last switch (goal: growth under 10 MB) and, for the switches from
// picture to picture, how many of the frames read back during the fade showed neither picture
// (goal: none); exits 1 when either goal is missed. Beside it, for diagnosis only, the memory
// after a collection of the QML heap and a trim of the C heap, which the player never does: the
// difference is what the allocator keeps of freed blocks. It is taken after the last switch only.
//   rotation_soak [SWITCHES [KINDS]]   (run under X: xvfb-run -a rotation_soak)
// KINDS limits the rotation to some of "image", "text", "content", "video" (comma-separated), to
// tell which kind of source holds on to memory; with "noreadback" among them, the fades are not
// read back (the read-backs allocate a picture each).
#include <QGuiApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "blocs/content_bloc.h"
#include "host/platform/heap_retention.h"
#include "runtime/clock.h"
#include "runtime/side.h"
#include "support/screen_scene.h"

using namespace korvanta;
using bench::residentMb;
using bench::spin;

namespace {

constexpr int kFadeMs = 300;

Json image(const std::string& name) {
  return {{"type", "image"}, {"save_name", name}, {"source_id", name}, {"params", {{"duration", 1000}}}};
}

}  // namespace

int main(int argc, char** argv) {
  platform::limitHeapRetention();
  QGuiApplication app(argc, argv);
  const int switches = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
  auto clock = std::make_shared<VirtualClock>();
  SideScope side(clock, Config{});
  bench::ScreenScene scene;
  scene.writePicture("red.png", Qt::red);
  scene.writePicture("blue.png", Qt::blue);
  const QString kinds = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("image,text,content,video");
  if (kinds.contains("video") && !scene.writeVideo("clip.mp4", "testsrc2=s=1280x720:r=25:d=5")) {
    std::fprintf(stderr, "rotation_soak: ffmpeg could not draw the video\n");
    return 1;
  }

  const Json nested = {{"id", "nested"}, {"width", 1280}, {"height", 720},
                       {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 360},
                                                  {"sources", Json::array({{{"type", "text"},
                                                   {"params", {{"text", "nested"}, {"backgroundcolor", "#00FF00"}}}}})}}})}};
  ContentBloc::setContents(Json::array({nested}));
  const Json text = {{"type", "text"}, {"params", {{"text", "text"}, {"size", 40}, {"fontcolor", "#FFFFFF"},
                                                   {"backgroundcolor", "#202020"}, {"duration", 1000}}}};
  const Json content = {{"type", "content"}, {"params", {{"id", "nested"}, {"duration", 1000}}}};
  const Json video = {{"type", "video"}, {"save_name", "clip.mp4"}, {"duration", 5000}, {"params", {{"duration", 1000}}}};
  // Ten sources, every one a fresh view: two picture switches and three video starts.
  const std::vector<std::pair<const char*, Json>> pattern = {
      {"image", image("red.png")}, {"image", image("blue.png")}, {"video", video}, {"text", text}, {"video", video},
      {"content", content}, {"video", video}, {"image", image("red.png")}, {"image", image("blue.png")}, {"text", text}};
  Json sources = Json::array();
  for (const auto& [kind, source] : pattern) {
    if (kinds.contains(kind)) sources.push_back(source);
  }
  if (sources.size() < 2) {
    std::fprintf(stderr, "rotation_soak: KINDS leaves fewer than two sources\n");
    return 1;
  }
  const Json soak = {{"id", "soak"}, {"width", 1280}, {"height", 720},
                     {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                                {"setting", {{"transition_timer", kFadeMs}}}, {"sources", sources}}})}};
  if (!scene.load("rotation_soak")) return 1;
  scene.show(Json::array({soak}));
  spin(500);

  const bool readBack = !kinds.contains("noreadback");
  const size_t count = sources.size();
  double after100 = 0;
  int pictureFrames = 0, neither = 0, videoStarts = 0;
  int64_t faded = 0;
  for (int i = 1; i <= switches; ++i) {
    const Json& from = sources[static_cast<size_t>(i - 1) % count];
    const Json& to = sources[static_cast<size_t>(i) % count];
    videoStarts += to["type"] == "video";
    // The fade runs on the rotation's clock: the wait after a switch moves it along with real
    // time, and the next switch comes that much sooner.
    clock->advance(1000 - faded);
    faded = 0;
    const auto follow = [&](const QElapsedTimer& since) {
      const int64_t now = std::min<int64_t>(since.elapsed(), kFadeMs + 50);
      clock->advance(now - faded);
      faded = now;
    };
    if (readBack && from["type"] == "image" && to["type"] == "image" && from != to) {
      QElapsedTimer fade;
      fade.start();
      while (fade.elapsed() < kFadeMs + 100) {
        follow(fade);
        const QColor seen = scene.centre();
        ++pictureFrames;
        // A picture or a blend of both shows some red or blue; the bare background shows neither.
        if (std::max(seen.red(), seen.blue()) < 60) ++neither;
      }
    } else {
      QElapsedTimer wait;
      wait.start();
      while (wait.elapsed() < kFadeMs + 50) {
        follow(wait);
        bench::turn();
      }
      follow(wait);
    }
    if (i == 100) after100 = residentMb();
    if (i % 100 == 0) std::printf("switch %d: resident %.1f MB\n", i, residentMb());
  }
  const double afterAll = residentMb();
  const double retainedAll = scene.retainedMb();
  std::printf("video starts: %d of %d switches\n", videoStarts, switches);
  constexpr double kGrowthGoalMb = 10;
  const bool met = afterAll - after100 < kGrowthGoalMb && neither == 0;
  std::printf("resident memory as held after switch 100: %.1f MB, after switch %d: %.1f MB, growth %.1f MB (goal: under %.0f MB)\n",
              after100, switches, afterAll, afterAll - after100, kGrowthGoalMb);
  // Taken last: a trim during the run would change what is measured after it.
  std::printf("after a collection and trim the player does not do (diagnosis only): %.1f MB after switch %d\n",
              retainedAll, switches);
  std::printf("picture switches: frames read back during the fade %d, showing neither picture %d (goal: none)\n",
              pictureFrames, neither);
  std::printf("rotation_soak: %s\n", met ? "goals met" : "goal missed");
  return met ? 0 : 1;
}
