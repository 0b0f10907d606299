/*
 * Lays out HTML in a text document and paints it into a transparent image. What the HTML refers to
 * is asked of ConfinedDocument, which fetches pictures and stylesheets through ContentResource and
 * answers other kinds with an empty string. The refusals gathered on the way are handed back with
 * the picture and the height.
 */
#include "views/contents/sources/rich_text_layout.h"

#include <QHash>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "views/contents/sources/content_resource.h"

namespace korvanta {

namespace {

// A document whose resources come only through ContentResource. A picture that is refused is a
// transparent pixel, never a null image: Qt would then open the named file itself.
class ConfinedDocument : public QTextDocument {
 public:
  explicit ConfinedDocument(ContentResource& resources) : resources_(resources) {}

 protected:
  QVariant loadResource(int type, const QUrl& name) override {
    // A name asked for again gets the first answer, a refused one included, so its file is not
    // read and decoded twice.
    if (const auto known = loaded_.constFind(name); known != loaded_.constEnd()) return *known;
    QVariant value;
    if (type == QTextDocument::ImageResource) {
      QImage image = resources_.loadImage(name);
      if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
      }
      value = image;
    } else if (type == QTextDocument::StyleSheetResource) {
      value = QString::fromUtf8(resources_.readFile(name).value_or(QByteArray()));
    } else {
      value = QString();
    }
    loaded_.insert(name, value);
    return value;
  }

 private:
  ContentResource& resources_;
  QHash<QUrl, QVariant> loaded_;
};

}  // namespace

LaidRichText layOutRichText(const QString& html, double width, double maxHeight, Qt::Alignment alignment,
                            double pixelRatio, const QString& folder) {
  ContentResource resources(folder);
  LaidRichText laid;
  {
    ConfinedDocument document(resources);
    // As a text item sets its document: no margin, wrapping at words or anywhere.
    document.setDocumentMargin(0);
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setHtml(html);
    document.setTextWidth(width);
    laid.height = document.size().height();
    // Only the picture is cut at maxHeight; laid.height keeps the height of the whole text.
    const double shown = std::min(laid.height, maxHeight > 0 ? maxHeight : laid.height);
    // Rounded up so that a part of a pixel is not cut off: 300 x 120.4 at ratio 1.5 makes 450 x
    // 181.
    const QSize pixels(static_cast<int>(std::ceil(width * pixelRatio)), static_cast<int>(std::ceil(shown * pixelRatio)));
    if (!pixels.isEmpty()) {
      laid.picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      // With the ratio set on the image, the painter works in the item's units and the document
      // needs no scaling of its own.
      laid.picture.setDevicePixelRatio(pixelRatio);
      laid.picture.fill(Qt::transparent);
      QPainter painter(&laid.picture);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::TextAntialiasing);
      document.drawContents(&painter, QRectF(0, 0, width, shown));
    }
  }
  laid.refusals = resources.refusals();
  laid.refusals.removeDuplicates();
  return laid;
}

}  // namespace korvanta
