#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "views/contents/content_values.h"
#include "views/contents/display_context.h"

namespace korvanta {

class Timer;

// The base of every renderer of a source: the section makes it with the source and the display
// context and fills its box with it. A renderer that needs time before it can be shown (an
// image being decoded) clears `ready` until then, so that the section's fade never runs into an
// empty box. A renderer of a video reports its end through `ended`.
//
// Work that lives while the view is in the scene (a player, a web engine) is released as soon as
// the view leaves it (sceneLeft), not when the view is finally deleted, and made again when it
// is put back (sceneEntered). A renderer that watches for cover learns whether an opaque view
// drawn above it hides its whole box (`covered`).
class SourceView : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::SourceValue source READ source WRITE setSource NOTIFY sourceChanged REQUIRED)
  Q_PROPERTY(korvanta::DisplayContext* display READ display WRITE setDisplay NOTIFY displayChanged REQUIRED)
  Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY readyChanged)
  // Set when the source is the only one of its section: a video then plays again and again.
  Q_PROPERTY(bool loop READ loop WRITE setLoop NOTIFY loopChanged)
  // The view paints every pixel of its box without transparency: what lies below cannot be seen.
  Q_PROPERTY(bool opaque READ opaque WRITE setOpaque NOTIFY opaqueChanged FINAL)
  // An opaque view drawn above this one hides all of its box (only while watchCover is on).
  Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged FINAL)

 public:
  // How often a view that watches for cover looks again.
  static constexpr int64_t kCoverCheckMs = 200;

  explicit SourceView(QQuickItem* parent = nullptr);
  ~SourceView() override;

  const SourceValue& source() const { return source_; }
  void setSource(const SourceValue& source);
  DisplayContext* display() const { return display_; }
  void setDisplay(DisplayContext* display);
  bool ready() const { return ready_; }
  void setReady(bool ready);
  bool loop() const { return loop_; }
  void setLoop(bool loop);
  bool opaque() const { return opaque_; }
  void setOpaque(bool opaque);
  bool covered() const { return covered_; }
  // Whether other source views may lie among its children (a nested content's do). The search
  // for cover does not go below a view that holds none: a web view's items are the engine's own.
  virtual bool holdsViews() const { return true; }

  // Whether an opaque, fully visible source view painted after `item` holds its whole box.
  static bool coveredInScene(const QQuickItem* item);

 signals:
  void sourceChanged();
  void displayChanged();
  void readyChanged();
  void loopChanged();
  void opaqueChanged();
  void coveredChanged();
  // A video played to its end (never for a looping one); the section may advance.
  void ended();

 protected:
  // The view was taken out of the scene, or put back after that.
  virtual void sceneLeft() {}
  virtual void sceneEntered(bool back) { (void)back; }
  // Looks for cover every kCoverCheckMs while the view is in the scene.
  void watchCover(bool watch);
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void checkCover();
  void setCovered(bool covered);

  SourceValue source_;
  QPointer<DisplayContext> display_;
  bool ready_ = true;
  bool loop_ = false;
  bool opaque_ = false;
  bool covered_ = false;
  bool outOfScene_ = false;
  bool watchCover_ = false;
  std::shared_ptr<Timer> coverCheck_;
};

}  // namespace korvanta
