// Draws app/assets/korvanta.png: the mark (a screen with a play sign) and the name, white on
// transparent, for the dark waiting screen.
//
//   g++ -std=c++20 -fPIC make_logo.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_logo
//   QT_QPA_PLATFORM=offscreen /tmp/make_logo app/assets/korvanta.png
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // fonts need it
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_logo OUTPUT.png\n");
    return 2;
  }

  QImage image(620, 180, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // The mark: a rounded screen on a stand, a play triangle in teal inside.
  const QColor white(255, 255, 255);
  const QColor teal(32, 201, 190);
  painter.setPen(Qt::NoPen);
  painter.setBrush(white);
  painter.drawRoundedRect(QRectF(10, 24, 160, 110), 18, 18);
  painter.drawRoundedRect(QRectF(70, 134, 40, 14), 4, 4);
  painter.drawRoundedRect(QRectF(45, 146, 90, 12), 6, 6);
  QPainterPath play;
  play.moveTo(70, 50);
  play.lineTo(122, 79);
  play.lineTo(70, 108);
  play.closeSubpath();
  painter.setBrush(teal);
  painter.drawPath(play);

  // The name.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(78);
  painter.setFont(font);
  painter.setPen(white);
  painter.drawText(QRectF(192, 0, 428, 180), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Korvanta"));
  painter.end();

  if (!image.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "make_logo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
