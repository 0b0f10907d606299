#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "views/contents/content_values.h"

namespace korvanta {

// The style of a text source, read once from its params when the source is set; SourceText.qml
// presents it. Colour strings that cannot be parsed come out transparent (one error line each).
// A text beyond TextBounds is refused with an error line and shown as an empty text.
class TextSourceStyle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::SourceValue source READ source WRITE setSource NOTIFY sourceChanged FINAL)
  Q_PROPERTY(QString text READ text NOTIFY sourceChanged FINAL)
  Q_PROPERTY(bool html READ html NOTIFY sourceChanged FINAL)
  Q_PROPERTY(Qt::Alignment alignment READ alignment NOTIFY sourceChanged FINAL)
  Q_PROPERTY(double size READ size NOTIFY sourceChanged FINAL)
  Q_PROPERTY(QColor color READ color NOTIFY sourceChanged FINAL)
  Q_PROPERTY(bool hasBackground READ hasBackground NOTIFY sourceChanged FINAL)
  Q_PROPERTY(QColor background READ background NOTIFY sourceChanged FINAL)
  Q_PROPERTY(bool bold READ bold NOTIFY sourceChanged FINAL)
  Q_PROPERTY(bool italic READ italic NOTIFY sourceChanged FINAL)
  Q_PROPERTY(bool shadow READ shadow NOTIFY sourceChanged FINAL)
  Q_PROPERTY(double shadowDx READ shadowDx NOTIFY sourceChanged FINAL)
  Q_PROPERTY(double shadowDy READ shadowDy NOTIFY sourceChanged FINAL)
  Q_PROPERTY(double shadowRadius READ shadowRadius NOTIFY sourceChanged FINAL)
  Q_PROPERTY(QColor shadowColor READ shadowColor NOTIFY sourceChanged FINAL)
  Q_PROPERTY(int shadowPad READ shadowPad NOTIFY sourceChanged FINAL)

 public:
  explicit TextSourceStyle(QObject* parent = nullptr);

  const SourceValue& source() const { return source_; }
  // Reads the params again only when the source changed.
  void setSource(const SourceValue& source);

  QString text() const { return text_; }
  bool html() const { return html_; }
  // Where the text block sits in the box, from "fontalign" (compared exactly).
  Qt::Alignment alignment() const { return alignment_; }
  // Font size in logical pixels; 0 or less draws nothing.
  double size() const { return size_; }
  QColor color() const { return color_; }
  bool hasBackground() const { return hasBackground_; }
  QColor background() const { return background_; }
  bool bold() const { return bold_; }
  bool italic() const { return italic_; }
  bool shadow() const { return shadow_; }
  double shadowDx() const { return shadowDx_; }
  double shadowDy() const { return shadowDy_; }
  double shadowRadius() const { return shadowRadius_; }
  QColor shadowColor() const { return shadowColor_; }

  // The blurred shadow is drawn from a texture scaled down by its radius and magnified back with
  // linear filtering. Its margin on every side, so that the blur is not cut (0: a sharp copy).
  int shadowPad() const;
  // The size of that texture for a shadow box of `box`.
  Q_INVOKABLE QSize shadowTextureSize(QSizeF box) const;

 signals:
  void sourceChanged();

 private:
  SourceValue source_;
  QString text_;
  bool html_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  double size_ = 0.0;
  QColor color_ = QColor::fromRgba(0);
  bool hasBackground_ = false;
  QColor background_ = QColor::fromRgba(0);
  bool bold_ = false;
  bool italic_ = false;
  bool shadow_ = false;
  double shadowDx_ = 0.0;
  double shadowDy_ = 0.0;
  double shadowRadius_ = 0.0;
  QColor shadowColor_ = QColor::fromRgba(0);
};

}  // namespace korvanta
