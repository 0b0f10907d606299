#include "views/contents/sources/rich_text_view.h"

#include <QCoroFuture>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "runtime/task.h"
#include "services/file_manager.h"
#include "views/contents/display_context.h"
#include "views/contents/sources/content_resource.h"
#include "views/contents/sources/source_refusals.h"
#include "views/contents/sources/source_text.h"

namespace korvanta {

namespace {

// A document whose resources come only through ContentResource. A picture that is refused is a
// transparent pixel, never a null image: Qt would then open the named file itself.
class ConfinedDocument : public QTextDocument {
 public:
  explicit ConfinedDocument(ContentResource& resources) : resources_(resources) {}

 protected:
  QVariant loadResource(int type, const QUrl& name) override {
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

RichTextView::RichTextView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &QQuickItem::widthChanged, this, &RichTextView::schedule);
}

void RichTextView::setTextStyle(TextSourceStyle* style) {
  if (style == style_) return;
  if (style_) disconnect(style_, nullptr, this, nullptr);
  style_ = style;
  if (style_) connect(style_, &TextSourceStyle::sourceChanged, this, &RichTextView::schedule);
  schedule();
  emit textStyleChanged();
}

void RichTextView::setDisplay(DisplayContext* display) {
  if (display == display_) return;
  display_ = display;
  schedule();
  emit displayChanged();
}

void RichTextView::setMaxHeight(double height) {
  if (height == maxHeight_) return;
  maxHeight_ = height;
  schedule();
  emit maxHeightChanged();
}

void RichTextView::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  emit readyChanged();
}

void RichTextView::schedule() {
  setReady(false);
  // Changes that come together (the text, then the width and height) make one layout.
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    spawn(layOutNow());
  });
}

QCoro::Task<> RichTextView::layOutNow() {
  const int job = ++job_;
  const QString html = style_ && style_->html() ? style_->text() : QString();
  if (html.isEmpty() || width() <= 0) {
    picture_ = QImage();
    setImplicitHeight(0);
    update();
    setReady(true);
    co_return;
  }
  const QString folder =
      display_ && display_->fileManager() ? QString::fromStdString(display_->fileManager()->contentPath()) : QString();
  const auto alignment = style_->alignment() & Qt::AlignHorizontal_Mask;
  const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const SourceValue source = style_->source();
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  const auto work = [html, width = width(), maxHeight = maxHeight_, alignment, ratio, folder] {
    return layOut(html, width, maxHeight, alignment, ratio, folder);
  };
  // Text is laid out and painted into an image on any thread (QPainter on a QImage).
  QFuture<Laid> future = QtConcurrent::run(work);
  QPointer<RichTextView> self(this);
  Laid laid = co_await future;
  if (!self || job != job_) co_return;  // gone, or a newer layout is under way
  for (const QString& refusal : laid.refusals) {
    logSourceRefusal(source, "a reference of its rich text was refused: " + refusal.toStdString());
  }
  picture_ = std::move(laid.picture);
  setImplicitHeight(laid.height);
  update();
  setReady(true);
}

RichTextView::Laid RichTextView::layOut(const QString& html, double width, double maxHeight, Qt::Alignment alignment,
                                        double pixelRatio, const QString& folder) {
  ContentResource resources(folder);
  Laid laid;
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
    const double shown = std::min(laid.height, maxHeight > 0 ? maxHeight : laid.height);
    const QSize pixels(static_cast<int>(std::ceil(width * pixelRatio)), static_cast<int>(std::ceil(shown * pixelRatio)));
    if (!pixels.isEmpty()) {
      laid.picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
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

void RichTextView::paint(QPainter* painter) {
  if (picture_.isNull()) return;
  painter->drawImage(QPointF(0, 0), picture_);
}

}  // namespace korvanta
