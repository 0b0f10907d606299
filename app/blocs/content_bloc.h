#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>

#include "blocs/contents_state.h"
#include "blocs/state_holder.h"

namespace korvanta {

struct LoadContentEvent {
  Json contents;  // list of content maps
};

// The main layer's contents. Also keeps, for the whole UI side, the list of every known content,
// which nested contents look up by id.
class ContentBloc : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")
  Q_PROPERTY(int count READ count NOTIFY stateChanged FINAL)

 public:
  explicit ContentBloc(QObject* parent = nullptr);

  // Shows the event's contents.
  void add(const LoadContentEvent& event);
  const ContentState& state() const { return state_.get(); }
  // The contents of the current state (not a copy).
  const Json& getActiveContents() const { return state_.get().contents; }
  // The number of active contents.
  int count() const { return state_.get().count(); }

  // Every known content of the UI side, active or not.
  static void setContents(Json all);
  static const Json& contents();
  // A deep copy of the first known content whose "id" is `id`; nothing when none is.
  static std::optional<Json> getContentById(const std::string& id);

 signals:
  void stateChanged();

 private:
  HeldState<ContentState> state_;
};

}  // namespace korvanta
