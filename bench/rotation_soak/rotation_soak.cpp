// Rotation soak: one section switching every second (virtual time for the rotation, real time
// for the renderer and its fades) through two pictures, a text and a nested content, 1,000
// times. Prints the resident memory after switch 100 and after switch 1,000 (goal: growth under
// 10 MB) and, for the switches from picture to picture, how many of the frames read back
// during the fade showed neither picture (goal: none). Memory is read twice at each point: as
// the process holds it, and after a collection of the QML heap and a trim of the C heap, which
// gives back what the allocator keeps of freed blocks (the read-backs free a 3.5 MB picture
// each time) and so shows what the player really retains.
//   rotation_soak [SWITCHES [KINDS]]   (run under X: xvfb-run -a rotation_soak)
// KINDS limits the rotation to some of "image", "text", "content" (comma-separated), to tell
// which kind of source holds on to memory; with "noreadback" among them, the fades are not read
// back (the read-backs allocate a picture each).
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app.h"
#include "blocs/content_bloc.h"
#include "services/clock.h"
#include "services/file_manager.h"
#include "services/side.h"
#include "views/content_layer.h"
#include "views/display_context.h"
#include "views/keyed_list_model.h"

using namespace korvanta;

namespace {

constexpr int kFadeMs = 300;

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

Json image(const std::string& name) {
  return {{"type", "image"}, {"save_name", name}, {"source_id", name}, {"params", {{"duration", 1000}}}};
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int switches = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
  auto clock = std::make_shared<VirtualClock>();
  SideScope side(clock, Config{});
  registerDisplayTypes();

  QTemporaryDir home;
  QDir(home.path()).mkpath("contents/image");
  for (const auto& [name, colour] : {std::pair{"red.png", Qt::red}, std::pair{"blue.png", Qt::blue}}) {
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(colour);
    picture.save(home.filePath(QStringLiteral("contents/image/") + name));
  }
  auto files = std::make_shared<FileManager>(FileManager::fromJson({{"app_path", home.path().toStdString()}}));

  const Json nested = {{"id", "nested"}, {"width", 1280}, {"height", 720},
                       {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 360},
                                                  {"sources", Json::array({{{"type", "text"},
                                                   {"params", {{"text", "nested"}, {"backgroundcolor", "#00FF00"}}}}})}}})}};
  ContentBloc::setContents(Json::array({nested}));
  // red, blue (a picture switch), text, nested content; every source a fresh view.
  const QString kinds = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("image,text,content");
  Json sources = Json::array();
  if (kinds.contains("image")) {
    sources.push_back(image("red.png"));
    sources.push_back(image("blue.png"));
  }
  if (kinds.contains("text")) {
    sources.push_back({{"type", "text"}, {"params", {{"text", "text"}, {"size", 40}, {"fontcolor", "#FFFFFF"},
                                                    {"backgroundcolor", "#202020"}, {"duration", 1000}}}});
  }
  if (kinds.contains("content")) {
    sources.push_back({{"type", "content"}, {"params", {{"id", "nested"}, {"duration", 1000}}}});
  }
  const Json content = {{"id", "soak"}, {"width", 1280}, {"height", 720},
                        {"sections", Json::array({{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720},
                                                   {"setting", {{"transition_timer", kFadeMs}}}, {"sources", sources}}})}};

  DisplayContext display(files);
  display.setWindowSize(QSizeF(1280, 720));
  KeyedListModel layer;
  layer.setDisplay(&display);
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.setColor(Qt::black);
  window.resize(1280, 720);
  window.show();
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Korvanta.Display\nContentLayer {}", QUrl(QStringLiteral("qrc:/soak.qml")));
  std::unique_ptr<QObject> made(component.createWithInitialProperties({{"contents", QVariant::fromValue(&layer)}}));
  auto* item = qobject_cast<QQuickItem*>(made.get());
  if (!item) {
    std::fprintf(stderr, "rotation_soak: %s\n", qPrintable(component.errorString()));
    return 1;
  }
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(1280, 720));
  showContents(layer, Json::array({content}));
  spin(500);

  const auto centre = [&] { return window.grabWindow().pixelColor(640, 360); };
  const auto retainedMb = [&] {
    engine.collectGarbage();
    QCoreApplication::processEvents();
    malloc_trim(0);
    return residentMb();
  };
  double after100 = 0, retained100 = 0;
  int pictureFrames = 0, neither = 0;
  for (int i = 1; i <= switches; ++i) {
    // Which switch comes: red -> blue is the picture-to-picture one.
    const bool pictureSwitch = kinds.contains("image") && !kinds.contains("noreadback") &&
                               i % static_cast<int>(sources.size()) == 1;
    clock->advance(1000);
    if (pictureSwitch) {
      QElapsedTimer fade;
      fade.start();
      while (fade.elapsed() < kFadeMs + 100) {
        const QColor seen = centre();
        ++pictureFrames;
        // A picture or a blend of both shows some red or blue; the bare background shows neither.
        if (std::max(seen.red(), seen.blue()) < 60) ++neither;
      }
    } else {
      spin(kFadeMs + 50);
    }
    if (i == 100) {
      after100 = residentMb();
      retained100 = retainedMb();
    }
    if (i % 100 == 0) std::printf("switch %d: resident %.1f MB\n", i, residentMb());
  }
  const double afterAll = residentMb();
  const double retainedAll = retainedMb();
  std::printf("resident memory after switch 100: %.1f MB, after switch %d: %.1f MB, growth %.1f MB\n", after100,
              switches, afterAll, afterAll - after100);
  std::printf("retained (after collection and trim) after switch 100: %.1f MB, after switch %d: %.1f MB, growth %.1f MB (goal: under 10 MB)\n",
              retained100, switches, retainedAll, retainedAll - retained100);
  std::printf("picture switches: frames read back during the fade %d, showing neither picture %d (goal: none)\n",
              pictureFrames, neither);
  return 0;
}
