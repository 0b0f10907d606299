#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <cstdint>

#include <QPointer>

#include "views/contents/content_values.h"
#include "views/contents/display_context.h"
#include "views/contents/keyed_list_model.h"
#include "views/contents/play_recording.h"

namespace korvanta {

// The state of a content's view: its sections keyed for their views, their boxes scaled from
// the design canvas to the window, and the reports of when the content is seen (CONTENT_VIEW
// when the view is made and when the application becomes active again; CONTENT_END with the
// whole seconds shown when it goes and when the application becomes inactive).
class ContentViewState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(korvanta::ContentValue content READ content WRITE setContent NOTIFY contentChanged)
  // A new value is a rebuild of the view (its layer received a new list).
  Q_PROPERTY(int generation READ generation WRITE setGeneration NOTIFY generationChanged)
  // Handed on to the sections' views; its window size is what sections are laid out against,
  // nested contents too.
  Q_PROPERTY(korvanta::DisplayContext* display READ display WRITE setDisplay NOTIFY displayChanged)
  // The sections keyed for their views, each with its box in the window.
  Q_PROPERTY(korvanta::KeyedListModel* sections READ sections CONSTANT)

 public:
  explicit ContentViewState(QObject* parent = nullptr);
  ~ContentViewState() override;

  const ContentValue& content() const { return content_; }
  void setContent(const ContentValue& content);
  int generation() const { return generation_; }
  void setGeneration(int generation);
  KeyedListModel* sections() { return &sections_; }
  DisplayContext* display() const { return display_; }
  void setDisplay(DisplayContext* display);

  // The box of `section` in a window of `window` (the display's): the canvas scaled to it. A canvas
  // without a positive width or height is shown 1:1 from the top-left.
  QRectF sectionBox(const SectionValue& section) const;
  static QRectF sectionBox(const SectionValue& section, int64_t canvasWidth, int64_t canvasHeight, QSizeF window);

  // Whole seconds since the view was made.
  int64_t secondsShown() const;

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void contentChanged();
  void generationChanged();
  void displayChanged();

 private:
  void rebuild();
  void reportView();
  // `complete`: the view ended in the ordinary way, not by the application going inactive.
  void reportEnd(bool complete);
  void onApplicationState(Qt::ApplicationState state);

  ContentValue content_;
  int64_t canvasWidth_ = 0;  // read once, when the view is made
  int64_t canvasHeight_ = 0;
  int generation_ = 0;
  KeyedListModel sections_;
  QPointer<DisplayContext> display_;
  int64_t startedMs_ = 0;
  bool complete_ = false;
  bool sectionsCut_ = false;  // said once
  PlayRecording play_;  // while the content is on screen, unless its "ga_tracking" is false
};

}  // namespace korvanta
