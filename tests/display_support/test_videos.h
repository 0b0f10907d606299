#pragma once

#include <QColor>
#include <QString>

namespace korvanta::testing {

// The test video drawn at build time: 320x240 (4:3), 3.4 s, red in its first second, green in
// its second, blue in its third and yellow in the last 0.4 s.
QString colourVideo();
// The same as a transport stream, whose length the player does not know.
QString colourStream();
constexpr int kColourVideoMs = 3400;
// 2 s of one orange picture.
QString stillVideo();
constexpr int kStillVideoMs = 2000;

// Which second of the colour video a pixel shows (0 to 3), or -1 for anything else (black, a
// blend, another picture).
int secondOfColourVideo(const QColor& pixel);

// Whether a pixel is (nearly) black: what a video output shows without a frame.
bool isBlack(const QColor& pixel);

}  // namespace korvanta::testing
