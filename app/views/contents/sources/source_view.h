#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "views/contents/content_values.h"
#include "views/contents/display_context.h"

namespace korvanta {

// The base of every renderer of a source: the section makes it with the source and the display
// context and fills its box with it. A renderer that needs time before it can be shown (an
// image being decoded) clears `ready` until then, so that the section's fade never runs into an
// empty box. A renderer of a video reports its end through `ended`.
class SourceView : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::SourceValue source READ source WRITE setSource NOTIFY sourceChanged REQUIRED)
  Q_PROPERTY(korvanta::DisplayContext* display READ display WRITE setDisplay NOTIFY displayChanged REQUIRED)
  Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY readyChanged)
  // Set when the source is the only one of its section: a video then plays again and again.
  Q_PROPERTY(bool loop READ loop WRITE setLoop NOTIFY loopChanged)

 public:
  explicit SourceView(QQuickItem* parent = nullptr);

  const SourceValue& source() const { return source_; }
  void setSource(const SourceValue& source);
  DisplayContext* display() const { return display_; }
  void setDisplay(DisplayContext* display);
  bool ready() const { return ready_; }
  void setReady(bool ready);
  bool loop() const { return loop_; }
  void setLoop(bool loop);

 signals:
  void sourceChanged();
  void displayChanged();
  void readyChanged();
  void loopChanged();
  // A video played to its end (never for a looping one); the section may advance.
  void ended();

 private:
  SourceValue source_;
  QPointer<DisplayContext> display_;
  bool ready_ = true;
  bool loop_ = false;
};

}  // namespace korvanta
