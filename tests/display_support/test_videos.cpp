/*
 * Locates the test videos in the media folder fixed at build time and classifies pixels by colour.
 */
#include "display_support/test_videos.h"

#include <array>

#include "display_support/display_window.h"

namespace korvanta::testing {

QString colourVideo() { return QStringLiteral(KORVANTA_TEST_MEDIA_DIR "/colours.mp4"); }
QString colourStream() { return QStringLiteral(KORVANTA_TEST_MEDIA_DIR "/colours.ts"); }
QString stillVideo() { return QStringLiteral(KORVANTA_TEST_MEDIA_DIR "/still.mp4"); }

int secondOfColourVideo(const QColor& pixel) {
  // H.264 in 4:2:0 and the conversion back to RGB shift the colours a little.
  static const std::array<QColor, 4> seconds = {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue), QColor(Qt::yellow)};
  // The first match wins: (220, 20, 10) is at most 35 from red and gives 0, while black is 255
  // away from red and matches none.
  for (size_t second = 0; second < seconds.size(); ++second) {
    if (nearColor(pixel, seconds[second], 40)) return static_cast<int>(second);
  }
  return -1;
}

bool isBlack(const QColor& pixel) { return pixel.red() < 30 && pixel.green() < 30 && pixel.blue() < 30; }

}  // namespace korvanta::testing
