#include "runtime/event.h"

#include <QScopeGuard>
#include <stdexcept>
#include <string>

#include "runtime/event_sender.h"
#include "runtime/side.h"

namespace korvanta {

void doSend(const EventPtr& event) {
  auto& side = Side::current();
  // The timer in the entry is not stopped: an orphaned delayed send still goes out.
  side.pendingEvent().erase(event->type());
  if (auto sender = side.locator().find<EventSender>()) sender->send(event);
}

void Event::send(int64_t delay) && {
  if (delay == 0) {
    doSend(std::make_shared<Event>(std::move(*this)));
    return;
  }
  static_cast<const Event&>(*this).send(delay);
}

void Event::send(int64_t delay) const& {
  auto& side = Side::current();
  auto& pending = side.pendingEvent();
  if (delay == 0) {
    doSend(std::make_shared<Event>(*this));
    return;
  }
  if (delay < 0) {
    if (auto it = pending.find(type_); it != pending.end() && it->second) it->second->cancel();
    return;
  }
  auto event = std::make_shared<Event>(*this);
  auto timer = side.clock().singleShot(delay, [event]() {
    try {
      doSend(event);
    } catch (const std::exception& failure) {
      Event::log().error(std::string(eventTypeName(event->type())) + " :" + failure.what());
    }
  });
  if (type_ == EventType::TOAST) return;  // toasts never replace or withdraw each other
  if (auto it = pending.find(type_); it != pending.end()) {
    if (it->second) it->second->cancel();
    it->second = std::move(timer);
  } else {
    pending.emplace(type_, std::move(timer));
  }
}

namespace {

Json jsonForm(EventType type, Json object, Json response, bool processed) {
  Json map = Json::object();
  map.get_ref<Json::object_t&>().reserve(4);  // growing would copy the payload (see MapExtGetObject::put)
  map["event"] = eventTypeIndex(type);
  map["object"] = std::move(object);
  map["response"] = std::move(response);
  map["hadProcessed"] = processed;
  return map;
}

}  // namespace

Json Event::toJson() const { return jsonForm(type_, object, response, hadProcessed); }

void Event::lendJson(const std::function<void(const Json&)>& use) {
  Json map = jsonForm(type_, std::move(object), std::move(response), hadProcessed);
  const auto giveBack = qScopeGuard([&] {
    object = std::move(map["object"]);
    response = std::move(map["response"]);
  });
  use(map);
}

Event Event::jsonToEvent(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("event JSON is not a map");
  const auto index = map.find("event");
  if (index == map.end() || !index->is_number_integer()) {
    throw std::invalid_argument("event JSON has no integer \"event\"");
  }
  const auto type = eventTypeFromIndex(index->get<long long>());
  if (!type) throw std::invalid_argument("event index out of range: " + index->dump());
  const auto processed = map.find("hadProcessed");
  if (processed == map.end() || !processed->is_boolean()) {
    throw std::invalid_argument("event JSON has no boolean \"hadProcessed\"");
  }
  Event event(*type, map.value("object", Json()), map.value("response", Json()));
  event.hadProcessed = processed->get<bool>();
  return event;
}

Logger& Event::log() { return Side::current().logger(); }

void Event::logListen(Logger::Listener callback) { log().listen(std::move(callback)); }

Json Event::loggingObject(const LogRecord& record) {
  Json object = Json::object();
  object["level"] = static_cast<int>(record.level);
  // The error object is the cause: a line without it says what failed but not why.
  object["message"] = record.error ? record.message + ": " + *record.error : record.message;
  object["payload"] = Json{{"stack", record.stackTrace.value_or("null")}};
  return object;
}

void Event::sendLogRecord(const LogRecord& record) { Event(EventType::LOGGING, loggingObject(record)).send(); }

}  // namespace korvanta
