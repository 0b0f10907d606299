// Memory soak: a real player process with one full-screen section rotating a picture, a text, a
// remote web page and a 5 s H.264 clip, each shown 2 s with a 500 ms fade, for `--minutes`
// (default 60). Every `--every` seconds (default 300) it prints the player's resident memory as
// the player holds it (nothing here collects or trims its heaps), the growth since the end of the
// warm-up (`--warmup`, default 10 minutes), the largest memory of the player's web render
// processes in that time (read every 5 s) beside it and how many switches the screen showed. Memory is read four times a second; a
// figure is the mean over the last minute, several rounds of the rotation, since a page on
// screen alone holds tens of MB more than a picture. At the end it prints the growth from the
// end of the warm-up and the largest resident size read against the goals (growth under 20 MB,
// never 500 MB) and exits 1 when either is missed or the rotation stopped.
//   soak [--minutes M] [--every S] [--warmup M] [--kinds image,text,web,video] [--shown MS] [--fade MS]
// Run under X (xvfb-run -a soak); the player, korvanta-devserver and korvanta-ctl are taken from
// KORVANTA_BIN_DIR, or the folder above this program's.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "display_support/player_rig.h"
#include "display_support/render_processes.h"

using korvanta::testing::PlayerRig;
using korvanta::testing::renderProcessesBelow;
using korvanta::testing::residentBytes;
using Json = nlohmann::ordered_json;

namespace {

constexpr double kGrowthGoalMb = 20;
constexpr double kResidentGoalMb = 500;

// The centre colour of each kind, as the screen shows it.
const QColor kPicture(255, 160, 0);
const QColor kText(0, 0, 200);
const QColor kPage(0, 128, 128);
const QColor kVideo(255, 0, 255);

double mb(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The resident memory of the web engine's render processes below the player.
double renderProcessesMb(int player) {
  uint64_t total = 0;
  for (const int pid : renderProcessesBelow(player)) total += residentBytes(pid);
  return mb(total);
}

// The processor time the process has used so far (s).
double cpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state, then fields 4 to 13, then utime and stime (fields 14 and 15).
  unsigned long long user = 0, system = 0;
  std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system);
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// Which kind the centre of the screen shows, or "" for a blend, black or anything else.
std::string kindShown() {
  const QColor seen = PlayerRig::screenPixel(640, 360);
  for (const auto& [kind, colour] : {std::pair{"image", kPicture}, {"text", kText}, {"web", kPage}, {"video", kVideo}}) {
    if (near(seen, colour)) return kind;
  }
  return {};
}

// Turns the event loop (the rig reads the player's standard error on it) for `ms`.
void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}

bool drawVideo(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "color=c=0xff00ff:s=1280x720:r=25:d=5", "-vf", "noise=alls=12:allf=t", "-c:v", "libx264", "-preset",
                "veryfast", "-pix_fmt", "yuv420p", path});
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

bool drawPicture(const QString& path) {
  // A photograph's size with a gradient frame round the colour the centre is judged by.
  QImage picture(1920, 1080, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 1920, 1080);
  gradient.setColorAt(0, Qt::darkGreen);
  gradient.setColorAt(1, Qt::white);
  painter.fillRect(picture.rect(), gradient);
  painter.fillRect(QRect(480, 270, 960, 540), kPicture);
  painter.end();
  return picture.save(path, "JPG", 90);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOptions({{"minutes", "Length of the run.", "M", "60"},
                     {"every", "Seconds between printed figures.", "S", "300"},
                     {"warmup", "Minutes before growth is judged.", "M", "10"},
                     {"kinds", "Kinds in the rotation: image,text,web,video.", "LIST", "image,text,web,video"},
                     {"shown", "How long each source shows (ms).", "MS", "2000"},
                     {"fade", "The section's transition_timer (ms).", "MS", "500"}});
  parser.process(app);
  const double minutes = parser.value("minutes").toDouble();
  const int every = std::max(10, parser.value("every").toInt());
  const double warmup = parser.value("warmup").toDouble();
  const QStringList kinds = parser.value("kinds").split(',', Qt::SkipEmptyParts);
  const int shown = std::max(500, parser.value("shown").toInt());
  const int fade = std::max(0, parser.value("fade").toInt());
  if (minutes <= warmup || kinds.size() < 2) {
    std::fprintf(stderr, "soak: the run must last longer than its warm-up and rotate two kinds or more\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("KORVANTA_BIN_DIR")) {
    qputenv("KORVANTA_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath().toLocal8Bit());
  }

  PlayerRig rig;
  const QString media = rig.serverRoot() + "/media";
  QDir().mkpath(media);
  Json sources = Json::array();
  for (const QString& kind : kinds) {
    if (kind == "image") {
      if (!drawPicture(media + "/picture.jpg")) return std::fprintf(stderr, "soak: could not write the picture\n"), 1;
      sources.push_back({{"id", "picture"}, {"source_id", "picture-file"}, {"name", "picture.jpg"}, {"type", "image"},
                         {"url", "{{server}}/media/picture.jpg"}, {"save_name", "picture.jpg"},
                         {"params", {{"duration", shown}}}});
    } else if (kind == "text") {
      sources.push_back({{"id", "text"}, {"name", "Text"}, {"type", "text"},
                         {"params", {{"text", "Korvanta"}, {"size", 60}, {"fontcolor", "#FFFFFF"},
                                     {"backgroundcolor", "#0000C8"}, {"duration", shown}}}});
    } else if (kind == "web") {
      rig.writeServerFile("web/page.html",
                          "<!DOCTYPE html><html><body style=\"margin:0;background:#008080;color:white\">"
                          "<h1 style=\"margin:40px\">A remote page</h1></body></html>");
      sources.push_back({{"id", "page"}, {"name", "Page"}, {"type", "web"}, {"url", "{{server}}/web/page.html"},
                         {"params", {{"url", "{{server}}/web/page.html"}, {"duration", shown}}}});
    } else if (kind == "video") {
      if (!drawVideo(media + "/clip.mp4")) return std::fprintf(stderr, "soak: ffmpeg could not draw the clip\n"), 1;
      sources.push_back({{"id", "clip"}, {"source_id", "clip-file"}, {"name", "Clip"}, {"type", "video"},
                         {"url", "{{server}}/media/clip.mp4"}, {"save_name", "clip.mp4"}, {"duration", 5000},
                         {"params", {{"duration", shown}}}});
    } else {
      std::fprintf(stderr, "soak: no kind \"%s\"\n", qPrintable(kind));
      return 2;
    }
  }
  const Json content = {{"id", "soak"}, {"modified_time", "2025-01-01T00:00:00"}, {"name", "Soak"},
                        {"width", 1280}, {"height", 720},
                        {"sections", {{{"id", "all"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                       {"setting", {{"transition_timer", fade}}}, {"sources", sources}}}}};
  rig.serveContents(PlayerRig::alwaysShown(content));
  if (!rig.startServer({}, "console_log_level = warning\n") || !rig.startPlayer()) {
    std::fprintf(stderr, "soak: the server or the player did not start\n");
    return 1;
  }
  const int pid = static_cast<int>(rig.player().processId());
  std::printf("soak: player %d, rotating %s every %d ms with a %d ms fade for %g minutes\n", pid,
              qPrintable(kinds.join(',')), shown, fade, minutes);
  std::fflush(stdout);

  QElapsedTimer run;
  run.start();
  std::string last;
  // The last minute's readings (ms since the start, MB).
  std::deque<std::pair<qint64, double>> window;
  const auto windowMean = [&] {
    double sum = 0;
    for (const auto& reading : window) sum += reading.second;
    return window.empty() ? 0.0 : sum / static_cast<double>(window.size());
  };
  int switches = 0, switchesInPeriod = 0, readings = 0;
  // The render processes live only while a page is on screen: their largest size in a period.
  double warm = -1, largest = 0, webLargest = 0, webInPeriod = 0;
  qint64 nextReport = every * 1000LL;
  while (run.elapsed() < static_cast<qint64>(minutes * 60000)) {
    spin(250);
    if (rig.player().state() == QProcess::NotRunning) {
      std::printf("soak: the player ended after %.1f minutes\n", static_cast<double>(run.elapsed()) / 60000.0);
      return 1;
    }
    const std::string kind = kindShown();
    if (!kind.empty() && kind != last) {
      if (!last.empty()) ++switches, ++switchesInPeriod;
      last = kind;
    }
    const double reading = static_cast<double>(rig.memoryKb("VmRSS")) / 1024.0;
    largest = std::max(largest, reading);
    window.emplace_back(run.elapsed(), reading);
    while (window.front().first < run.elapsed() - 60000) window.pop_front();
    if (readings++ % 20 == 0) webInPeriod = std::max(webInPeriod, renderProcessesMb(pid));
    const double resident = windowMean();
    const double minute = static_cast<double>(run.elapsed()) / 60000.0;
    if (warm < 0 && minute >= warmup) warm = resident;
    if (run.elapsed() >= nextReport) {
      nextReport += every * 1000LL;
      webLargest = std::max(webLargest, webInPeriod);
      std::printf("minute %5.1f: player %6.1f MB as held (mean of the last minute)%s; render processes at most %6.1f MB and %d switches since the last line\n",
                  minute, resident,
                  warm < 0 ? " (warming up)" : qPrintable(QStringLiteral(" (%1%2 MB since minute %3)")
                                                              .arg(resident >= warm ? "+" : "")
                                                              .arg(resident - warm, 0, 'f', 1)
                                                              .arg(warmup)),
                  webInPeriod, switchesInPeriod);
      std::fflush(stdout);
      if (switchesInPeriod == 0) {
        std::printf("soak: the screen stopped switching\n");
        return 1;
      }
      switchesInPeriod = 0;
      webInPeriod = 0;
    }
  }
  const double end = windowMean();
  webLargest = std::max(webLargest, webInPeriod);
  const double cpu = cpuSeconds(pid);
  const double growth = end - warm;
  rig.stop();
  const bool met = growth < kGrowthGoalMb && largest < kResidentGoalMb;
  std::printf("switches seen: %d in %g minutes\n", switches, minutes);
  std::printf("player resident memory (mean over a minute): %.1f MB at minute %g, %.1f MB at the end: growth %.1f MB (goal: under %.0f MB)\n",
              warm, warmup, end, growth, kGrowthGoalMb);
  std::printf("largest resident size read %.1f MB (goal: under %.0f MB); render processes at most %.1f MB\n",
              largest, kResidentGoalMb, webLargest);
  std::printf("player processor time: %.0f s in %g minutes (%.2f cores)\n", cpu, minutes,
              cpu / static_cast<double>(run.elapsed()) * 1000.0);
  std::printf("soak: %s\n", met ? "goal met" : "goal missed");
  return met ? 0 : 1;
}
