#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "views/content_values.h"
#include "views/display_context.h"

namespace korvanta {

// The base of every renderer of a source: the section makes it with the source and the display
// context and fills its box with it. A renderer that needs time before it can be shown (an
// image being decoded) clears `ready` until then, so that the section's fade never runs into an
// empty box.
class SourceView : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::SourceValue source READ source WRITE setSource NOTIFY sourceChanged REQUIRED)
  Q_PROPERTY(korvanta::DisplayContext* display READ display WRITE setDisplay NOTIFY displayChanged REQUIRED)
  Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY readyChanged)

 public:
  explicit SourceView(QQuickItem* parent = nullptr);

  const SourceValue& source() const { return source_; }
  void setSource(const SourceValue& source);
  DisplayContext* display() const { return display_; }
  void setDisplay(DisplayContext* display);
  bool ready() const { return ready_; }
  void setReady(bool ready);

 signals:
  void sourceChanged();
  void displayChanged();
  void readyChanged();

 private:
  SourceValue source_;
  QPointer<DisplayContext> display_;
  bool ready_ = true;
};

}  // namespace korvanta
