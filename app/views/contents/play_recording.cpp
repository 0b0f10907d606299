/*
 * Sends a start and an end event for a play, tied together by the id made in begin(); running_
 * lets the end go out once per begin.
 */
#include "views/contents/play_recording.h"

#include <QUuid>

#include <chrono>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "services/proof_of_play/proof_of_play.h"

namespace korvanta {

void PlayRecording::begin(Json fields) {
  // Has to come before id_ and the times change: the old play's end is sent with them.
  end(false);
  id_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  startedMs_ = Side::current().clock().elapsedMs();
  startedWallMs_ = Side::current().clock().wallNowMs();
  running_ = true;
  fields["id"] = id_;
  fields["start"] = isoUtcMs(startedWallMs_);
  Event(EventType::PLAY_RECORD, Json{{"phase", "start"}, {"play", std::move(fields)}}).send();
}

void PlayRecording::end(bool complete) {
  if (!running_) return;
  running_ = false;
  const int64_t shown = Side::current().clock().elapsedMs() - startedMs_;
  // The end time is the start plus the monotonic span, so setting the wall clock during the play
  // leaves `end` and `duration` in agreement.
  Json play = Json{{"id", id_}, {"end", isoUtcMs(startedWallMs_ + shown)}, {"duration", shown}, {"complete", complete}};
  Event(EventType::PLAY_RECORD, Json{{"phase", "end"}, {"play", std::move(play)}}).send();
}

int64_t PlayRecording::shownMs() const {
  return running_ ? Side::current().clock().elapsedMs() - startedMs_ : 0;
}

}  // namespace korvanta
