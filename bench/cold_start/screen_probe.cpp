// Starts a program and measures how long it takes until a pixel of the X screen shows a colour:
//   screen_probe X Y COLOUR TIMEOUT_MS [LINGER_MS] -- PROGRAM [ARGS...]
// Prints the milliseconds from the start to the first matching read-back on standard output and
// ends the program (LINGER_MS later, default 0), or prints "timeout" and exits 1. With
// KORVANTA_PROBE_GRIM set the pixel is read from the Wayland compositor of WAYLAND_DISPLAY.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

bool near(const QColor& a, const QColor& b) {
  constexpr int kTolerance = 12;
  return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
         std::abs(a.blue() - b.blue()) <= kTolerance;
}

// The compositor's output through grim: a process start per read, about 20 ms.
QColor grimPixel(int x, int y) {
  QProcess grim;
  grim.start(QStringLiteral("grim"), {QStringLiteral("-g"), QStringLiteral("%1,%2 1x1").arg(x).arg(y), QStringLiteral("-t"),
                                      QStringLiteral("ppm"), QStringLiteral("-")});
  if (!grim.waitForFinished(5000) || grim.exitCode() != 0) return {};
  QImage pixel;
  pixel.loadFromData(grim.readAllStandardOutput(), "PPM");
  return pixel.isNull() ? QColor() : pixel.pixelColor(0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  int separator = args.indexOf(QStringLiteral("--"));
  if (separator < 5 || separator + 1 >= args.size()) {
    std::fprintf(stderr, "usage: screen_probe X Y COLOUR TIMEOUT_MS [LINGER_MS] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const int x = args[1].toInt();
  const int y = args[2].toInt();
  const QColor wanted(args[3]);
  const int timeoutMs = args[4].toInt();
  const int lingerMs = separator > 5 ? args[5].toInt() : 0;
  QScreen* screen = QGuiApplication::primaryScreen();
  const bool wayland = qEnvironmentVariableIsSet("KORVANTA_PROBE_GRIM");

  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  QElapsedTimer clock;
  clock.start();
  program.start(args[separator + 1], args.mid(separator + 2));
  if (!program.waitForStarted(5000)) {
    std::fprintf(stderr, "screen_probe: cannot start %s\n", qPrintable(args[separator + 1]));
    return 2;
  }
  qint64 shownAt = -1;
  while (clock.elapsed() < timeoutMs && program.state() == QProcess::Running) {
    const QColor seen = wayland ? grimPixel(x, y) : screen->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
    if (near(seen, wanted)) {
      shownAt = clock.elapsed();
      break;
    }
    QThread::msleep(5);
  }
  if (shownAt >= 0 && lingerMs > 0) program.waitForFinished(lingerMs);
  program.terminate();
  if (!program.waitForFinished(5000)) program.kill();
  program.waitForFinished(5000);
  if (shownAt < 0) {
    std::printf("timeout\n");
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(shownAt));
  return 0;
}
