// Screenshots on a 1920x1080 screen showing a full-screen video (the whole root: main layer,
// overlays, indicator bar). Prints:
//  - the time from SCREENSHOT reaching the UI to its NOTIFICATION_RESPONSE, full size at
//    quality 90 and at "max" 640, median and worst (goal for "max" 640: under 100 ms);
//  - the longest interval between two frames of the screen while 20 screenshots are taken back
//    to back, against the same length of playing without screenshots (goal: none above 50 ms);
//  - the CPU time of one self-check of the screen, as a share of one core at one check every
//    30 s (goal: under 1 %).
//   screenshot [REQUESTS]   (default 20; run under X at 1920x1080:
//                            xvfb-run -a -s "-screen 0 1920x1080x24" screenshot)
#include <sys/resource.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "app.h"
#include "runtime/clock.h"
#include "runtime/event_sender.h"
#include "runtime/side.h"
#include "runtime/task.h"
#include "support/screen_scene.h"
#include "views/screen/screen_health.h"

using namespace korvanta;
using bench::median;
using bench::spin;
using bench::spinUntil;

namespace {

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Keeps the time each reply left, by its request number.
class ReplyClock final : public EventSender {
 public:
  void send(const EventPtr& event) override {
    if (event->type() == EventType::NOTIFICATION_RESPONSE) sentUs[event->object.value("request", -1)] = nowUs();
  }
  std::map<int64_t, int64_t> sentUs;
};

// The swaps of the window, written by the render thread.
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
  ~SwapLog() { QObject::disconnect(connection_); }
  size_t count() const { return count_.load(std::memory_order_acquire); }
  // The longest interval between swaps from swap `from` on.
  double longestMsSince(size_t from) const {
    const size_t count = this->count();
    int64_t longest = 0;
    for (size_t i = from + 1; i < count; ++i) longest = std::max(longest, times_[i] - times_[i - 1]);
    return static_cast<double>(longest) / 1000.0;
  }

 private:
  QMetaObject::Connection connection_;
  std::vector<int64_t> times_;
  std::atomic<size_t> count_{0};
};

// Runs the event loop until `done` holds or `timeoutMs` passed, asleep in between (a loop turned
// by hand would cost more CPU than what is measured).
bool waitQuietly(const std::function<bool()>& done, int timeoutMs) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  poll.start(5);
  loop.exec();
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const QSize screen = QGuiApplication::primaryScreen()->size();
  if (screen.width() < 1920 || screen.height() < 1080) {
    std::fprintf(stderr, "screenshot: the screen is %dx%d; run it on a 1920x1080 screen\n", screen.width(), screen.height());
    return 1;
  }
  SideScope side(std::make_shared<RealClock>(), Config{});
  auto replies = std::make_shared<ReplyClock>();
  side.side().locator().registerSingleton<EventSender>(replies);

  QTemporaryDir home;
  auto files = std::make_shared<FileManager>(FileManager::fromJson({{"app_path", home.path().toStdString()}}));
  MyAppState state(files);
  state.display()->setWindowSize(QSizeF(1920, 1080));
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.resize(1920, 1080);
  window.show();
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Korvanta.Display\nRoot {}", QUrl(QStringLiteral("qrc:/bench.qml")));
  std::unique_ptr<QObject> root(component.createWithInitialProperties({{"appState", QVariant::fromValue(&state)}}));
  auto* item = qobject_cast<QQuickItem*>(root.get());
  if (!item) {
    std::fprintf(stderr, "screenshot: %s\n", qPrintable(component.errorString()));
    return 1;
  }
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(1920, 1080));

  // A moving picture, so that every frame differs and a held frame shows.
  QDir().mkpath(home.filePath("contents/video"));
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=s=1280x720:r=30:d=60", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                          "yuv420p", home.filePath("contents/video/moving.mp4")});
  if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
    std::fprintf(stderr, "screenshot: ffmpeg could not draw the video\n");
    return 1;
  }
  const Json video = {{"type", "video"}, {"save_name", "moving.mp4"}, {"duration", 60000}, {"params", {{"duration", 60000}}}};
  const Json content = {{"id", "video"}, {"width", 1920}, {"height", 1080},
                        {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080},
                                                   {"sources", Json::array({video})}}})}};
  state.handleEvent(std::make_shared<Event>(EventType::CONTENT_READY,
                                            Json{{"actives", Json::array({content})}, {"contents", Json::array({content})}}));
  SwapLog swaps(window);
  spin(3000);

  int64_t next = 0;
  // One request after another: the time to each reply.
  const auto timeOne = [&](const Json& object) {
    const int64_t id = next++;
    const int64_t startUs = nowUs();
    state.handleEvent(std::make_shared<Event>(EventType::SCREENSHOT, object, Json{{"topic", "bench"}, {"request", id}}));
    if (!spinUntil([&] { return replies->sentUs.count(id) > 0; }, 10000)) return -1.0;
    return static_cast<double>(replies->sentUs[id] - startUs) / 1000.0;
  };
  const auto series = [&](const char* name, const Json& object, const char* goal) {
    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
      const double ms = timeOne(object);
      if (ms >= 0) times.push_back(ms);
      spin(100);
    }
    const double worst = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    std::printf("SCREENSHOT %s: reply after median %.1f ms, worst %.1f ms (%zu of %d answered)%s\n", name, median(times),
                worst, times.size(), requests, goal);
  };
  series("full size 1920x1080, quality 90", Json::object(), "");
  series("\"max\" 640", Json{{"max", 640}}, " (goal: under 100 ms)");

  // Frame intervals: playing alone, then with screenshots back to back for as long.
  const int64_t aloneFrom = nowUs();
  size_t from = swaps.count();
  spin(2000);
  const double alone = swaps.longestMsSince(from);
  const double aloneMs = static_cast<double>(nowUs() - aloneFrom) / 1000.0;
  from = swaps.count();
  const int64_t burstFrom = nowUs();
  const int64_t first = next;
  for (int i = 0; i < requests; ++i) {
    const int64_t id = next++;
    state.handleEvent(std::make_shared<Event>(EventType::SCREENSHOT, Json::object(), Json{{"topic", "bench"}, {"request", id}}));
    spinUntil([&] { return replies->sentUs.count(id) > 0; }, 10000);
  }
  const double burstMs = static_cast<double>(nowUs() - burstFrom) / 1000.0;
  const double during = swaps.longestMsSince(from);
  std::printf("longest frame interval during %d full-size screenshots back to back (%.0f ms, %d answered): %.1f ms "
              "(goal: none above 50 ms); playing alone for %.0f ms: %.1f ms\n",
              requests, burstMs, static_cast<int>(next - first), during, aloneMs, alone);

  // The self-check on a still picture, where the screen itself costs next to nothing: its CPU
  // beyond that of showing the picture for as long.
  QDir().mkpath(home.filePath("contents/image"));
  QImage picture(1920, 1080, QImage::Format_RGB32);
  picture.fill(QColor("#2060c0"));
  picture.save(home.filePath("contents/image/still.png"));
  Json still = content;
  still["id"] = "still";
  still["sections"][0]["sources"] = Json::array({{{"type", "image"}, {"save_name", "still.png"}, {"source_id", "still"},
                                                   {"params", {{"duration", 0}}}}});
  state.handleEvent(std::make_shared<Event>(EventType::CONTENT_READY,
                                            Json{{"actives", Json::array({still})}, {"contents", Json::array({still})}}));
  // The baseline must be a still screen: wait until the window has stopped drawing (the sign
  // of new contents pulses for a few seconds after they are laid out).
  const auto stillFor = [&](int ms) {
    const size_t at = swaps.count();
    waitQuietly([] { return false; }, ms);
    return swaps.count() - at;
  };
  bool atRest = false;
  for (int wait = 0; wait < 30 && !atRest; ++wait) atRest = stillFor(1000) <= 1;
  if (!atRest) {
    std::fprintf(stderr, "screenshot: the screen never came to rest; the self-check cannot be measured\n");
    return 1;
  }
  ScreenHealth health(*state.screenCapture(), *state.display());
  const int checks = 20;
  const double cpuBefore = cpuMs();
  const int64_t wallBefore = nowUs();
  for (int i = 0; i < checks; ++i) {
    const Json before = health.record()["checked"];
    spawn(health.check());
    waitQuietly([&] { return health.record()["checked"] != before; }, 10000);
  }
  const double checksCpu = cpuMs() - cpuBefore;
  const int checksWallMs = static_cast<int>((nowUs() - wallBefore) / 1000);
  // The same length of the still screen without checks, after them.
  const size_t swapsBefore = swaps.count();
  const double idleBefore = cpuMs();
  waitQuietly([] { return false; }, std::max(checksWallMs, 1000));
  const double idleCpu = (cpuMs() - idleBefore) * checksWallMs / std::max(checksWallMs, 1000);
  const size_t idleSwaps = swaps.count() - swapsBefore;
  const double cpuPerCheck = (checksCpu - idleCpu) / checks;
  const double share = 100.0 * cpuPerCheck / static_cast<double>(ScreenHealth::kCheckIntervalMs);
  std::printf("self-check: %.2f ms of CPU per check beyond showing the still picture (%.1f ms of real time each; %.0f ms "
              "of CPU with the checks, %.0f ms without, over %d ms, %zu frames drawn without them), one every %lld s: "
              "%.3f %% of one core (goal: under 1 %%)\n",
              cpuPerCheck, static_cast<double>(checksWallMs) / checks, checksCpu, idleCpu, checksWallMs, idleSwaps,
              static_cast<long long>(ScreenHealth::kCheckIntervalMs / 1000), share);
  if (idleSwaps > 2) std::printf("self-check: the screen drew frames during the baseline: the figure is not valid\n");
  window.hide();
  return 0;
}
