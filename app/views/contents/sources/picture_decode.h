#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace korvanta {

// How a picture is laid into its box.
enum class PictureFit {
  Contain,  // aspect kept, scaled down to fit when larger, never up
  Stretch,  // stretched to the box both ways
};

// A picture decoded for a box: `image` at most as many pixels as the box covers on the screen
// (its size times the device pixel ratio) and never more than the file holds; `shownSize` is
// where it lies in the box's own units. A picture that cannot be decoded, or whose full size is
// over kMaxPicturePixels, leaves `image` null and says why in `error`.
struct DecodedPicture {
  QImage image;
  QSizeF shownSize;
  QSize fullSize;  // as the file stores it, turned upright; invalid when unknown
  QString error;
};

// Larger pictures are refused before anything is allocated: decoders may hold the whole picture
// at 4 bytes a pixel on the way to a smaller one.
inline constexpr qint64 kMaxPicturePixels = 64'000'000;

// Decodes the file at `path` for a box of `box` (its units) on a screen of `pixelRatio` device
// pixels a unit, turning photos upright by their metadata. Blocking: run it off the UI thread.
DecodedPicture decodePicture(const QString& path, QSizeF box, qreal pixelRatio, PictureFit fit);

// Where a picture of `fullSize` pixels lies in `box` (its units) for `fit`.
QSizeF shownSizeOf(QSize fullSize, QSizeF box, PictureFit fit);

}  // namespace korvanta
