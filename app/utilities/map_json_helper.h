#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/json.h"

namespace korvanta {

// The kinds a lenient read can expect.
enum class JsonKind { integer, real, boolean, string, map, list };

// Typed, lenient reads of a JSON map: a missing or mistyped value never fails the reader; it
// takes the default, converting between kinds where a sender was loose ("1500" for 1500, 0/1
// for false/true, [] for {}). Only a mismatch that no rule converts is logged.
struct MapExtGetObject {
  // The general form: `kind` is expected, `nullable` lets null through; the conversion rule is
  // chosen by the kind of `defaultValue`. `map` that is not a map counts as an empty one.
  static Json get(const Json& map, std::string_view key, JsonKind kind, bool nullable, const Json& defaultValue);

  // get<int64_t>(m, "timer", 0), get<bool>(m, "loop", false), get<std::string>(m, "id", ""),
  // get<double>(m, "n", 0.0); std::optional<T> admits null (a missing key gives nullopt).
  template <class T>
  static T get(const Json& map, std::string_view key, T defaultValue);

  static Json getMap(const Json& map, std::string_view key, Json defaultValue = Json::object()) {
    return get(map, key, JsonKind::map, false, defaultValue);
  }
  static Json getList(const Json& map, std::string_view key, Json defaultValue = Json::array()) {
    return get(map, key, JsonKind::list, false, defaultValue);
  }
  // getMap and getList with an empty default, as a view of the stored value rather than a copy:
  // large documents are read through these. The view lives as long as `map` is unchanged.
  static const Json& mapView(const Json& map, std::string_view key);
  static const Json& listView(const Json& map, std::string_view key);

  // map[key] = value for a map. A map keeps its entries in one array, and when that array grows
  // it copies them (their keys are const, so they cannot move): here it grows by moving the
  // values, so that a large value already in the map is not copied for a key added after it.
  static void put(Json& map, const std::string& key, Json value);

  // A deep copy that holds nothing but what JSON can carry: a value without a JSON form (a
  // non-finite number, binary data, text that is not UTF-8) fails here, as its text form would.
  static Json cloneMap(const Json& map);
};

struct ListExtGetIndex {
  // The element at `index` when it is a map (or null, when `nullable`), else an empty map.
  static Json get(const Json& list, int64_t index, bool nullable = false);
  static Json cloneList(const Json& list);
  // Removes, in place, every later record whose "id" was seen before; returns the list.
  static Json& filterDuplicationBy(Json& list);
};

namespace detail {
template <class T>
struct KindOf;
template <>
struct KindOf<int64_t> {
  static constexpr JsonKind kind = JsonKind::integer;
};
template <>
struct KindOf<int> {
  static constexpr JsonKind kind = JsonKind::integer;
};
template <>
struct KindOf<double> {
  static constexpr JsonKind kind = JsonKind::real;
};
template <>
struct KindOf<bool> {
  static constexpr JsonKind kind = JsonKind::boolean;
};
template <>
struct KindOf<std::string> {
  static constexpr JsonKind kind = JsonKind::string;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
T MapExtGetObject::get(const Json& map, std::string_view key, T defaultValue) {
  if constexpr (detail::IsOptional<T>::value) {
    using Inner = typename T::value_type;
    const Json fallback = defaultValue ? Json(*defaultValue) : Json();
    const Json value = get(map, key, detail::KindOf<Inner>::kind, true, fallback);
    if (value.is_null()) return std::nullopt;
    return value.template get<Inner>();
  } else {
    const Json value = get(map, key, detail::KindOf<T>::kind, false, Json(defaultValue));
    return value.template get<T>();
  }
}

}  // namespace korvanta

namespace korvanta {

// Deep equality: maps key by key whatever their order, lists element by element in order,
// numbers by value (1 equals 1.0).
bool jsonDeepEquals(const Json& a, const Json& b);

}  // namespace korvanta
