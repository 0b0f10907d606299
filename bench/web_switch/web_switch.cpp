// Web switches: one section alternating between a local web page (a fresh page each time, as its
// source carries an id) and a picture, cut without a fade, 3 s each in virtual time. Prints:
//  - the time from a switch to the page's first painted frame, read back from the window
//    (median and worst; goal: median under 500 ms on this machine's software renderer);
//  - the resident memory of this process and all its web engine processes after switch 10 and
//    after switch 100 (goal: growth under 20 MB).
//   web_switch [SWITCHES]   (default 100; run under X: xvfb-run -a web_switch)
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/web_engine_start.h"
#include "runtime/clock.h"
#include "runtime/side.h"
#include "support/screen_scene.h"

using namespace korvanta;
using bench::median;
using bench::spinUntil;

namespace {

constexpr int kShownMs = 3000;

// The parent of process `pid`, or -1.
long parentOf(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto end = text.rfind(')');
  if (end == std::string::npos) return -1;
  char state = 0;
  long parent = -1;
  std::sscanf(text.c_str() + end + 1, " %c %ld", &state, &parent);
  return parent;
}

double residentMbOf(long pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// This process and every process below it (the web engine's zygote and render processes).
double familyResidentMb() {
  std::vector<long> family = {static_cast<long>(getpid())};
  std::vector<long> all;
  for (const auto& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const long pid = entry.toLong(&number);
    if (number) all.push_back(pid);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const long pid : all) {
      if (std::find(family.begin(), family.end(), pid) != family.end()) continue;
      if (std::find(family.begin(), family.end(), parentOf(pid)) != family.end()) {
        family.push_back(pid);
        grew = true;
      }
    }
  }
  double total = 0;
  for (const long pid : family) total += residentMbOf(pid);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  platform::startWebEngine();
  QGuiApplication app(argc, argv);
  const int switches = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100;
  auto clock = std::make_shared<VirtualClock>();
  SideScope side(clock, Config{});
  bench::ScreenScene scene;
  scene.writePicture("blue.png", Qt::blue);
  const Json page = {{"id", "page"}, {"type", "web"},
                     {"params", {{"duration", kShownMs}, {"weblocal", true},
                                 {"webbody", "<body style='margin:0;background:#00ff00'><h1>page</h1></body>"}}}};
  const Json picture = {{"type", "image"}, {"save_name", "blue.png"}, {"source_id", "blue"}, {"params", {{"duration", kShownMs}}}};
  const Json content = {{"id", "web"}, {"width", 1280}, {"height", 720},
                        {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                                   {"setting", {{"transition_timer", 0}}},
                                                   {"sources", Json::array({picture, page})}}})}};
  if (!scene.load("web_switch")) return 1;
  scene.show(Json::array({content}));
  const auto shows = [&](int red, int green, int blue) {
    const QColor seen = scene.centre();
    return std::abs(seen.red() - red) < 20 && std::abs(seen.green() - green) < 20 && std::abs(seen.blue() - blue) < 20;
  };
  if (!spinUntil([&] { return shows(0, 0, 255); }, 10000)) {
    std::fprintf(stderr, "web_switch: the picture never showed\n");
    return 1;
  }
  std::vector<double> paintMs;
  int missed = 0;
  double after10 = 0;
  for (int i = 1; i <= switches; ++i) {
    const bool intoPage = i % 2 == 1;
    QElapsedTimer switched;
    switched.start();
    clock->advance(kShownMs);
    if (spinUntil([&] { return intoPage ? shows(0, 255, 0) : shows(0, 0, 255); }, 15000)) {
      if (intoPage) paintMs.push_back(static_cast<double>(switched.nsecsElapsed()) / 1e6);
    } else {
      ++missed;
    }
    bench::spin(200);
    if (i == 10) after10 = familyResidentMb();
    if (i % 20 == 0) std::printf("switch %d: %.1f MB with the web processes\n", i, familyResidentMb());
  }
  const double afterAll = familyResidentMb();
  std::printf("into the page: %zu switches, first painted frame after the switch: median %.0f ms, worst %.0f ms (goal: median under 500 ms)%s\n",
              paintMs.size(), median(paintMs), paintMs.empty() ? 0.0 : *std::max_element(paintMs.begin(), paintMs.end()),
              missed ? "; some switches never showed their source" : "");
  std::printf("resident memory with the web processes after switch 10: %.1f MB, after switch %d: %.1f MB, growth %.1f MB (goal: under 20 MB)\n",
              after10, switches, afterAll, afterAll - after10);
  return missed ? 1 : 0;
}
