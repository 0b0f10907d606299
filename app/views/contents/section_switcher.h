#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <array>

#include "views/contents/content_values.h"
#include "views/contents/sources/source_view.h"
#include "views/contents/stepped_value.h"

namespace korvanta {

class ContentSectionState;

// The switcher of one section: two slots that take turns, each holding the view of a source.
// It decides which slot shows, which one fades in or out and when, which waits for its view to
// be ready, and which holds the next source's video made ahead; the section's QML only loads and
// clears the slots it is asked to and draws them at the opacity and stacking given here. The
// fade runs on the side's clock at the display's refresh rate (SteppedValue).
class SectionSwitcher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of a ContentSectionState")
  Q_PROPERTY(double opacityA READ opacityA NOTIFY slotsChanged FINAL)
  Q_PROPERTY(double opacityB READ opacityB NOTIFY slotsChanged FINAL)
  Q_PROPERTY(int zA READ zA NOTIFY slotsChanged FINAL)
  Q_PROPERTY(int zB READ zB NOTIFY slotsChanged FINAL)
  Q_PROPERTY(korvanta::SteppedValue* fade READ fade CONSTANT FINAL)

 public:
  explicit SectionSwitcher(ContentSectionState& rotation);

  double opacityA() const { return slots_[0].opacity; }
  double opacityB() const { return slots_[1].opacity; }
  int zA() const { return slots_[0].z; }
  int zB() const { return slots_[1].z; }
  SteppedValue* fade() { return &fade_; }

  // The section and its slots exist: the current source is shown.
  Q_INVOKABLE void begin();
  // The slot made the view it was asked for (null when it could not).
  Q_INVOKABLE void viewLoaded(int slot, korvanta::SourceView* view);

  // Which slot shows the current source, fades in, fades out, or holds a video made ahead; -1
  // for none.
  int shownSlot() const { return shown_; }
  int incomingSlot() const { return incoming_; }
  int fadingSlot() const { return fading_; }
  int preparedSlot() const { return prepared_; }
  SourceView* view(int slot) const { return slots_[slot].view; }

 signals:
  void slotsChanged();
  // The slot is to make the view of `source` with `renderer` (a ContentSectionState::Renderer);
  // a video made ahead is made paused (`playing` false).
  void loadRequested(int slot, int renderer, const korvanta::SourceValue& source, bool loop, bool playing);
  void unloadRequested(int slot);

 private:
  struct Slot {
    QPointer<SourceView> view;
    double opacity = 0;
    int z = 0;
  };

  void present();
  void prepare();
  void dropPrepared();
  void finishFade();
  void startWhenReady();
  void stepFade();
  void load(int slot, int renderer, const SourceValue& source, bool playing);
  void unload(int slot);
  void setOpacity(int slot, double opacity);
  void setZ(int slot, int z);
  int freeSlot() const { return shown_ == 0 ? 1 : 0; }

  ContentSectionState& rotation_;
  std::array<Slot, 2> slots_;
  bool begun_ = false;
  int shown_ = -1;
  int incoming_ = -1;
  int fading_ = -1;
  double fadingFrom_ = 1;
  int prepared_ = -1;
  int preparedIndex_ = -1;
  // A video to make ahead once the running fade frees a slot.
  bool preparePending_ = false;
  SteppedValue fade_;
};

}  // namespace korvanta
