#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include "views/contents/display_context.h"
#include "views/contents/sources/source_text.h"

namespace korvanta {

// The rich text of a text source, laid out and drawn off the UI thread into a picture of its
// width (cut at `maxHeight`), so that no text can stall the screen; its implicit height is the
// laid-out text's. Its pictures and stylesheets load only through ContentResource; each refused
// reference is logged once for its source.
class RichTextView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::TextSourceStyle* textStyle READ textStyle WRITE setTextStyle NOTIFY textStyleChanged FINAL)
  Q_PROPERTY(korvanta::DisplayContext* display READ display WRITE setDisplay NOTIFY displayChanged FINAL)
  // Lines below it are not drawn (the box's height).
  Q_PROPERTY(double maxHeight READ maxHeight WRITE setMaxHeight NOTIFY maxHeightChanged FINAL)
  // False from a change of the text or the width until its picture is drawn.
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged FINAL)

 public:
  explicit RichTextView(QQuickItem* parent = nullptr);

  TextSourceStyle* textStyle() const { return style_; }
  void setTextStyle(TextSourceStyle* style);
  DisplayContext* display() const { return display_; }
  void setDisplay(DisplayContext* display);
  double maxHeight() const { return maxHeight_; }
  void setMaxHeight(double height);
  bool ready() const { return ready_; }

  void paint(QPainter* painter) override;

 signals:
  void textStyleChanged();
  void displayChanged();
  void maxHeightChanged();
  void readyChanged();

 private:
  void schedule();
  QCoro::Task<> layOutNow();
  void setReady(bool ready);

  TextSourceStyle* style_ = nullptr;
  DisplayContext* display_ = nullptr;
  double maxHeight_ = 0.0;
  bool ready_ = false;
  bool scheduled_ = false;
  int job_ = 0;
  QImage picture_;
};

}  // namespace korvanta
