#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "views/contents/content_values.h"
#include "views/contents/play_recording.h"
#include "views/contents/section_switcher.h"

namespace korvanta {

class Timer;

// The rotation of a section through its sources: which source is current, the renderer and
// the identity key of its view, and the timer that advances to the next one. Its switcher decides
// how each switch is drawn; the view only draws it.
class ContentSectionState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // The section map; its sources are read once, when the state is made.
  Q_PROPERTY(korvanta::SectionValue section READ section WRITE setSection NOTIFY sectionChanged)
  // A new value is a rebuild of the parent: the current source's key is derived again.
  Q_PROPERTY(int generation READ generation WRITE setGeneration NOTIFY generationChanged)
  Q_PROPERTY(korvanta::SourceValue current READ current NOTIFY switched)
  Q_PROPERTY(QString currentKey READ currentKey NOTIFY switched)
  Q_PROPERTY(Renderer renderer READ renderer NOTIFY switched)
  // Whether the view of the current source replaces the shown one in place (same key and
  // renderer) instead of fading over to a new one.
  Q_PROPERTY(bool inPlace READ inPlace NOTIFY switched)
  Q_PROPERTY(int index READ index NOTIFY switched)
  Q_PROPERTY(int transitionMs READ transitionMs NOTIFY sectionChanged)
  // The two slots that show the rotation, and the fade between them.
  Q_PROPERTY(korvanta::SectionSwitcher* switcher READ switcher CONSTANT FINAL)
  // A section of one source loops it (a video) instead of advancing.
  Q_PROPERTY(bool loop READ loop NOTIFY sectionChanged)
  // The next source when it is a video that will get a view of its own, announced by
  // `preparing` kPrepareMs before the current source is due to leave, so that its view can be
  // made ahead and wait on its first frame; upcomingIndex is -1 when there is none.
  Q_PROPERTY(korvanta::SourceValue upcoming READ upcoming NOTIFY preparing)
  Q_PROPERTY(int upcomingIndex READ upcomingIndex NOTIFY preparing)
  // A switch of plays waits for the window's next presented frame.
  Q_PROPERTY(bool awaitingFrame READ awaitingFrame NOTIFY awaitingFrameChanged FINAL)

 public:
  enum class Renderer { Blank, Content, Text, Image, Video, Web };
  Q_ENUM(Renderer)

  // How long before its switch the view of a video is made: the time to open the file and
  // decode its first frame, with room for a loaded machine.
  static constexpr int64_t kPrepareMs = 3000;

  explicit ContentSectionState(QObject* parent = nullptr);
  ~ContentSectionState() override;

  const SectionValue& section() const { return section_; }
  void setSection(const SectionValue& section);
  int generation() const { return generation_; }
  void setGeneration(int generation);

  const SourceValue& current() const;
  QString currentKey() const { return currentKey_; }
  Renderer renderer() const { return renderer_; }
  bool inPlace() const { return inPlace_; }
  int index() const { return static_cast<int>(index_); }
  int transitionMs() const { return static_cast<int>(section_.transitionMs); }
  bool loop() const { return sources_.size() == 1; }
  bool timerArmed() const;
  SectionSwitcher* switcher() { return switcher_; }
  const SourceValue& upcoming() const;
  int upcomingIndex() const { return upcoming_ ? static_cast<int>(upcomingIndex_) : -1; }

  static Renderer rendererFor(const std::string& type);

  // A video of the current source played to its end: it advances the section when the
  // source's shown time is its own length.
  Q_INVOKABLE void videoEnded();
  // The view of the current source is made visible (its fade has started, or it replaced the
  // shown one in place): from the next frame the window presents, the play of the source before
  // it ends and the current one's begins (see framePresented).
  Q_INVOKABLE void viewOnScreen();
  // The window presented a frame. A busy UI thread (a video player torn down) can hold that
  // frame back for a few hundred milliseconds; the plays switch when it is really shown.
  Q_INVOKABLE void framePresented();
  bool awaitingFrame() const { return awaitingFrame_; }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void sectionChanged();
  void generationChanged();
  void switched();
  void preparing();
  void awaitingFrameChanged();

 private:
  void updateWidget();
  void nextSource();
  void runNextTimer();
  void present();
  void schedulePrepare();
  void prepareNext();

  SectionValue section_;
  std::vector<SourceValue> sources_;
  size_t index_ = 0;
  int generation_ = 0;
  QString currentKey_;
  Renderer renderer_ = Renderer::Blank;
  bool inPlace_ = false;
  bool shown_ = false;
  std::shared_ptr<Timer> timer_;
  std::shared_ptr<Timer> prepare_;
  // The next source's key, derived when it was announced and used at its switch.
  bool upcoming_ = false;
  size_t upcomingIndex_ = 0;
  std::optional<QString> upcomingKey_;
  bool complete_ = false;
  // The play of the source on screen, and whether the rotation has moved on from it (so that it
  // ran its time, whenever its successor comes on screen).
  PlayRecording play_;
  int64_t playDuration_ = 0;
  bool playRanOut_ = false;
  bool awaitingFrame_ = false;
  SectionSwitcher* switcher_;
};

}  // namespace korvanta
