// The least a Qt Quick program does to show a picture full screen: the baseline of the cold
// start benchmark.   picture_reference IMAGE
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) return 2;
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("picture"),
                                           QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  engine.loadData(R"(
import QtQuick
import QtQuick.Window
Window {
    // Plain X (a kiosk, Xvfb) has no window manager to size a full-screen window: set it too.
    x: 0
    y: 0
    width: Screen.width
    height: Screen.height
    color: "black"
    Component.onCompleted: showFullScreen()
    Image {
        anchors.fill: parent
        source: picture
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        verticalAlignment: Image.AlignTop
    }
}
)");
  return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
