#pragma once

// What the benchmarks of the screen share: the display's content layer in a shown 1280x720
// window over a content folder of its own. The caller installs the side (its clock drives the
// rotation) before making the scene. Run under X (xvfb-run -a PROGRAM).
#include <malloc.h>
#include <unistd.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "app.h"
#include "services/file_manager.h"
#include "views/contents/content_layer.h"
#include "views/contents/display_context.h"
#include "views/contents/keyed_list_model.h"

namespace korvanta::bench {

inline double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One turn of the event loop. Objects deleted later (the views a section lets go) are deleted
// here too: a loop turned by hand never reaches the level at which they would be.
inline void turn() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QThread::msleep(1);
}

// Runs the event loop for `ms` of real time.
inline void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) turn();
}

// The middle value of `values` (0 for none).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it held.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() >= timeoutMs) return false;
    turn();
  }
  return true;
}

class ScreenScene {
 public:
  ScreenScene()
      : files_(std::make_shared<FileManager>(FileManager::fromJson({{"app_path", home_.path().toStdString()}}))),
        display_(files_) {
    registerDisplayTypes();
    display_.setWindowSize(QSizeF(1280, 720));
    layer_.setDisplay(&display_);
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window_.setColor(Qt::black);
    window_.resize(1280, 720);
    window_.show();
  }

  // Makes the layer in the window; false (with the reason on standard error) when it cannot.
  bool load(const char* program) {
    QQmlComponent component(&engine_);
    component.setData("import QtQuick\nimport Korvanta.Display\nContentLayer {}", QUrl(QStringLiteral("qrc:/bench.qml")));
    item_.reset(component.createWithInitialProperties({{"contents", QVariant::fromValue(&layer_)}}));
    auto* item = qobject_cast<QQuickItem*>(item_.get());
    if (!item) {
      std::fprintf(stderr, "%s: %s\n", program, qPrintable(component.errorString()));
      return false;
    }
    item->setParentItem(window_.contentItem());
    item->setSize(QSizeF(1280, 720));
    return true;
  }

  void show(const Json& contents) { showContents(layer_, contents); }

  // A picture of one colour as the file `name` of the image folder.
  void writePicture(const QString& name, const QColor& colour) {
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(colour);
    picture.save(folder("image") + "/" + name);
  }

  // A video as the file `name` of the video folder, drawn by ffmpeg from its lavfi `input`
  // (for instance "testsrc2=s=640x360:r=25:d=5"); false when ffmpeg fails.
  bool writeVideo(const QString& name, const QString& input) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", input,
                                           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                           folder("video") + "/" + name});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
  }

  // The resident memory after a collection of the QML heap and a trim of the C heap: what the
  // process really retains, without what the allocator keeps of freed blocks.
  double retainedMb() {
    engine_.collectGarbage();
    QCoreApplication::processEvents();
    malloc_trim(0);
    return residentMb();
  }

  QQuickWindow& window() { return window_; }
  QColor centre() { return window_.grabWindow().pixelColor(640, 360); }

 private:
  QString folder(const QString& type) {
    const QString path = home_.filePath("contents/" + type);
    QDir().mkpath(path);
    return path;
  }

  QTemporaryDir home_;
  std::shared_ptr<FileManager> files_;
  DisplayContext display_;
  KeyedListModel layer_;
  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QObject> item_;
};

}  // namespace korvanta::bench
