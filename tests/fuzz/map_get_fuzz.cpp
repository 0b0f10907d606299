// Arbitrary JSON through the lenient readers: never a crash, always the asked kind or the default.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utilities/map_json_helper.h"

using korvanta::Json;
using korvanta::JsonKind;
using korvanta::MapExtGetObject;

namespace {

// Integers and reals are kept apart: 1 does not count as a real, nor 1.0 as an integer.
bool ofKind(const Json& value, JsonKind kind) {
  switch (kind) {
    case JsonKind::integer: return value.is_number_integer();
    case JsonKind::real: return value.is_number_float();
    case JsonKind::boolean: return value.is_boolean();
    case JsonKind::string: return value.is_string();
    case JsonKind::map: return value.is_object();
    case JsonKind::list: return value.is_array();
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes steer the call and the rest is the JSON text. Bytes 0x83 0x05 give kind
  // 131 % 6 = 5, nullable from the top bit, the empty array as fallback (5 % 7) and list index 5 %
  // 4 = 1.
  const auto kind = static_cast<JsonKind>(data[0] % 6);
  const bool nullable = data[0] & 0x80;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;

  static const Json defaults[] = {Json(0), Json(0.5), Json(false), Json(""), Json::object(), Json::array(), Json()};
  // The fallback may be null or of another kind than the one asked for, so the check below accepts
  // it as it is.
  const Json& fallback = defaults[data[1] % 7];
  const Json map = {{"k", value}};
  // The wrapped value has the key; the bare one may lack it or not be a map.
  for (const Json* source : {&map, &value}) {
    const Json result = MapExtGetObject::get(*source, "k", kind, nullable, fallback);
    if (!(result == fallback || ofKind(result, kind) || (nullable && result.is_null()))) std::abort();
  }
  if (value.is_object()) (void)MapExtGetObject::cloneMap(value);
  if (value.is_array()) {
    (void)korvanta::ListExtGetIndex::cloneList(value);
    (void)korvanta::ListExtGetIndex::get(value, data[1] % 4, nullable);
    Json copy = value;
    korvanta::ListExtGetIndex::filterDuplicationBy(copy);
  }
  return 0;
}
