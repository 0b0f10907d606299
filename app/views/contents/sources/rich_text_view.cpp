/*
 * Turns changes of the text, the width, the height limit and the display into background layouts
 * and shows the resulting picture. Each change calls schedule, which clears ready and posts
 * layOutNow to the event loop. layOutNow copies what the layout needs, runs layOutRichText on a
 * pool thread and takes over the result after the await. job_ numbers the layouts so that the
 * result of an outdated one is dropped.
 */
#include "views/contents/sources/rich_text_view.h"

#include <QCoroFuture>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "runtime/task.h"
#include "services/file_manager.h"
#include "views/contents/display_context.h"
#include "views/contents/sources/rich_text_layout.h"
#include "views/contents/sources/source_refusals.h"
#include "views/contents/sources/source_text.h"

namespace korvanta {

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
  // Counted before the early return below, so that emptied text also outdates a layout still
  // running.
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
  // style_ is not null from here on: without a style, html is empty and the coroutine has already
  // ended.
  const auto alignment = style_->alignment() & Qt::AlignHorizontal_Mask;
  const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // Copied before the await, since the style may hold another source by the time the refusals are
  // logged.
  const SourceValue source = style_->source();
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  const auto work = [html, width = width(), maxHeight = maxHeight_, alignment, ratio, folder] {
    return layOutRichText(html, width, maxHeight, alignment, ratio, folder);
  };
  // Text is laid out and painted into an image on any thread (QPainter on a QImage).
  QFuture<LaidRichText> future = QtConcurrent::run(work);
  QPointer<RichTextView> self(this);
  LaidRichText laid = co_await future;
  if (!self || job != job_) co_return;  // gone, or a newer layout is under way
  for (const QString& refusal : laid.refusals) {
    logSourceRefusal(source, "a reference of its rich text was refused: " + refusal.toStdString());
  }
  picture_ = std::move(laid.picture);
  // This is the height of the whole text, which can be more than the picture's when maxHeight_ cut
  // it.
  setImplicitHeight(laid.height);
  update();
  setReady(true);
}

void RichTextView::paint(QPainter* painter) {
  if (picture_.isNull()) return;
  // The image carries its device pixel ratio, so it is drawn at its size in item units and not
  // stretched to the item.
  painter->drawImage(QPointF(0, 0), picture_);
}

}  // namespace korvanta
