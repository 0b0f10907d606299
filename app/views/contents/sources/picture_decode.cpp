/*
 * Decodes a picture file at no more pixels than its box needs. The size is read before any pixel
 * is decoded, which lets decodePicture refuse a picture over the limit or ask the reader for a
 * smaller one. shownSizeOf gives the layout both here and in ShownPicture::setBox.
 */
#include "views/contents/sources/picture_decode.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace korvanta {

// With Contain, 4000 x 3000 in a box of 800 x 800 gives 800 x 600, while 200 x 100 stays as it is.
QSizeF shownSizeOf(QSize fullSize, QSizeF box, PictureFit fit) {
  if (fit == PictureFit::Stretch) return box;
  const QSizeF full(fullSize);
  if (full.isEmpty()) return {};
  if (full.width() <= box.width() && full.height() <= box.height()) return full;
  return full.scaled(box, Qt::KeepAspectRatio);
}

DecodedPicture decodePicture(const QString& path, QSizeF box, qreal pixelRatio, PictureFit fit) {
  DecodedPicture decoded;
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // Our own bound governs, not the reader's default (which would refuse some allowed pictures).
  reader.setAllocationLimit(static_cast<int>(kMaxPicturePixels * 4 / (1024 * 1024)) + 1);
  const QSize stored = reader.size();
  // The reader reports the stored size and scales before it turns, so a quarter turn swaps the
  // sides here and again for setScaledSize: 600 x 800 wanted upright is asked for as 800 x 600.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  decoded.fullSize = turned ? stored.transposed() : stored;
  if (stored.isValid() && qint64(stored.width()) * stored.height() > kMaxPicturePixels) {
    decoded.error = QStringLiteral("is %1 x %2 pixels, over the limit of %3 megapixels")
                        .arg(decoded.fullSize.width())
                        .arg(decoded.fullSize.height())
                        .arg(kMaxPicturePixels / 1'000'000);
    return decoded;
  }
  if (stored.isValid()) {
    const QSizeF shown = shownSizeOf(decoded.fullSize, box, fit);
    // Device pixels the box gives the picture, never more than the file holds.
    const QSize wanted(std::clamp(int(std::ceil(shown.width() * pixelRatio)), 1, decoded.fullSize.width()),
                       std::clamp(int(std::ceil(shown.height() * pixelRatio)), 1, decoded.fullSize.height()));
    if (wanted != decoded.fullSize) reader.setScaledSize(turned ? wanted.transposed() : wanted);
  }
  if (!reader.read(&decoded.image)) {
    decoded.error = QStringLiteral("cannot be read as a picture (%1)").arg(reader.errorString());
    decoded.image = {};
    return decoded;
  }
  // Some formats tell no size in advance; the decoded image is measured instead.
  if (!decoded.fullSize.isValid()) decoded.fullSize = decoded.image.size();
  decoded.shownSize = shownSizeOf(decoded.fullSize, box, fit);
  return decoded;
}

}  // namespace korvanta
