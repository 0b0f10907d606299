#include "utilities/json_text.h"

#include <string>

namespace korvanta {

namespace {

struct TooDeep {};

}  // namespace

Json parseJson(std::string_view text, bool allowExceptions) {
  // The callback sees each container before it is built, and `depth` counts the containers
  // around it. Throwing there stops the reader at once: only the part read so far, never deeper
  // than the limit, is built and destroyed, and no more of the text is scanned.
  const Json::parser_callback_t refuseDeep = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, refuseDeep, allowExceptions);
  } catch (const TooDeep&) {
    if (!allowExceptions) return Json(Json::value_t::discarded);
    throw Json::parse_error::create(
        101, 0, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
  }
}

}  // namespace korvanta
