#include "utilities/map_json_helper.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "runtime/event.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {

namespace {

using ValueType = Json::value_t;

// What a stored value counts as. An unsigned number beyond the 64-bit signed range has no
// integer form here, so it counts as a real number, as a JSON reader with 64-bit integers
// would have read it.
enum class ValueKind { null, integer, real, boolean, string, map, list, other };

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

ValueKind valueKind(const Json& value) {
  switch (value.type()) {
    case ValueType::null:
      return ValueKind::null;
    case ValueType::number_integer:
      return ValueKind::integer;
    case ValueType::number_unsigned:
      return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? ValueKind::integer
                 : ValueKind::real;
    case ValueType::number_float:
      return ValueKind::real;
    case ValueType::boolean:
      return ValueKind::boolean;
    case ValueType::string:
      return ValueKind::string;
    case ValueType::object:
      return ValueKind::map;
    case ValueType::array:
      return ValueKind::list;
    default:
      return ValueKind::other;
  }
}

ValueKind asValueKind(JsonKind kind) {
  switch (kind) {
    case JsonKind::integer:
      return ValueKind::integer;
    case JsonKind::real:
      return ValueKind::real;
    case JsonKind::boolean:
      return ValueKind::boolean;
    case JsonKind::string:
      return ValueKind::string;
    case JsonKind::map:
      return ValueKind::map;
    case JsonKind::list:
      return ValueKind::list;
  }
  return ValueKind::other;
}

// Kind names as the cast-failure log line spells them.
std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::null:
      return "Null";
    case ValueKind::integer:
      return "int";
    case ValueKind::real:
      return "double";
    case ValueKind::boolean:
      return "bool";
    case ValueKind::string:
      return "String";
    case ValueKind::map:
      return "Map<String, dynamic>";
    case ValueKind::list:
      return "List<dynamic>";
    case ValueKind::other:
      break;
  }
  return "Object";
}

// A stored value in the kind it counts as (only a huge unsigned number changes).
Json normalised(const Json& value) {
  if (value.is_number_unsigned() && valueKind(value) == ValueKind::real) return Json(value.get<double>());
  return value;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Signed decimal, or hexadecimal after "0x"; nothing else, and only within 64 bits.
std::optional<int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  constexpr auto maxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (magnitude > maxMagnitude) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > maxMagnitude + 1) return std::nullopt;
  if (magnitude == maxMagnitude + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

// Decimal real-number text ("2.5", "-.5", "1e3"). The grammar is checked here because the
// library readers also take "inf", "nan" and hexadecimal floats. Text beyond the double range
// reads as an infinity (or zero, when too small), as a reader of such text would round it.
std::optional<double> parseReal(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t numberStart = i;
  const std::size_t intStart = i;
  while (i < n && isDigit(text[i])) ++i;
  const std::size_t intLength = i - intStart;
  std::size_t fracStart = i;
  std::size_t fracLength = 0;
  if (i < n && text[i] == '.') {
    fracStart = ++i;
    while (i < n && isDigit(text[i])) ++i;
    fracLength = i - fracStart;
  }
  if (intLength == 0 && fracLength == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponentNegative = text[i] == '-';
      ++i;
    }
    const std::size_t exponentStart = i;
    while (i < n && isDigit(text[i])) {
      // Saturates: any exponent this large is already far beyond the double range.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exponentStart) return std::nullopt;
    if (exponentNegative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  double value = 0.0;
  const char* begin = text.data() + numberStart;
  const char* end = text.data() + n;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Overflow or underflow: the power of ten of the first significant digit decides.
    std::optional<int64_t> power;
    for (std::size_t k = 0; k < intLength && !power; ++k) {
      if (text[intStart + k] != '0') power = static_cast<int64_t>(intLength - k - 1);
    }
    for (std::size_t k = 0; k < fracLength && !power; ++k) {
      if (text[fracStart + k] != '0') power = -static_cast<int64_t>(k + 1);
    }
    const bool overflow = power && *power + exponent > 0;
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

struct Number {
  bool isInteger = false;
  int64_t integer = 0;
  double real = 0.0;
};

std::optional<Number> parseNumber(std::string_view text) {
  text = trimmed(text);
  if (const auto integer = parseInteger(text)) return Number{true, *integer, static_cast<double>(*integer)};
  if (const auto real = parseReal(text)) return Number{false, 0, *real};
  return std::nullopt;
}

// Toward zero; values beyond the 64-bit range saturate at its ends.
std::optional<int64_t> truncated(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  if (whole >= kTwoPow63) return std::numeric_limits<int64_t>::max();
  if (whole < -kTwoPow63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(whole);
}

// Shortest round-trip digits, laid out with at least one digit after the point, switching to an
// exponent outside 1e-7 .. 1e21 so that huge and tiny values stay short.
std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  if (error != std::errc()) return "NaN";
  std::string_view form(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string sign;
  if (!form.empty() && form.front() == '-') {
    sign = "-";
    form.remove_prefix(1);
  }
  const auto e = form.find('e');
  std::string digits;
  for (const char c : form.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponentText = form.substr(e + 1);
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point relative to the digits
  if (k <= n && n <= 21) return sign + digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
  if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  std::string result = sign + digits.substr(0, 1);
  if (k > 1) result += "." + digits.substr(1);
  result += n - 1 >= 0 ? "e+" : "e-";
  result += std::to_string(std::abs(n - 1));
  return result;
}

void appendScalarText(std::string& out, const Json& value) {
  switch (value.type()) {
    case ValueType::null:
      out += "null";
      return;
    case ValueType::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case ValueType::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case ValueType::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case ValueType::number_float:
      out += realText(value.get<double>());
      return;
    case ValueType::string:
      out += value.get_ref<const std::string&>();
      return;
    default:
      out += value.dump();
      return;
  }
}

// "{k: v, k2: [a, b]}" with strings raw. Walks with its own stack: input from outside may nest
// deeper than the thread's stack would allow recursion.
std::string textForm(const Json& root) {
  std::string out;
  if (!root.is_structured()) {
    appendScalarText(out, root);
    return out;
  }
  struct Frame {
    const Json* node;
    Json::const_iterator next;
  };
  std::vector<Frame> stack;
  const auto open = [&](const Json& node) {
    out += node.is_object() ? '{' : '[';
    stack.push_back({&node, node.cbegin()});
  };
  open(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& node = *frame.node;
    if (frame.next == node.cend()) {
      out += node.is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (frame.next != node.cbegin()) out += ", ";
    if (node.is_object()) {
      out += frame.next.key();
      out += ": ";
    }
    const Json& child = *frame.next;
    ++frame.next;
    if (child.is_structured()) {
      open(child);  // may move the stack; `frame` is not used after this
    } else {
      appendScalarText(out, child);
    }
  }
  return out;
}

// The outcome of one conversion rule.
struct Conversion {
  enum class Outcome { converted, useDefault, noRule };
  Outcome outcome;
  Json value = nullptr;
};

Conversion converted(Json value) { return {Conversion::Outcome::converted, std::move(value)}; }
Conversion useDefault() { return {Conversion::Outcome::useDefault}; }
Conversion noRule() { return {Conversion::Outcome::noRule}; }

Conversion toBoolean(const Json& value, ValueKind kind) {
  double number = 0.0;
  switch (kind) {
    case ValueKind::string: {
      const auto text = trimmed(value.get_ref<const std::string&>());
      if (equalsIgnoringCase(text, "true")) return converted(true);
      if (equalsIgnoringCase(text, "false")) return converted(false);
      const auto parsed = parseNumber(text);
      if (!parsed) return useDefault();
      number = parsed->real;
      break;
    }
    case ValueKind::integer:
    case ValueKind::real:
      number = value.get<double>();
      break;
    default:
      return noRule();
  }
  return converted(number != 0.0);
}

Conversion toInteger(const Json& value, ValueKind kind) {
  switch (kind) {
    case ValueKind::string: {
      const auto parsed = parseNumber(value.get_ref<const std::string&>());
      if (!parsed) return useDefault();
      if (parsed->isInteger) return converted(parsed->integer);
      const auto whole = truncated(parsed->real);
      return whole ? converted(*whole) : useDefault();
    }
    case ValueKind::integer:
      return converted(value.get<int64_t>());
    case ValueKind::real: {
      const auto whole = truncated(value.get<double>());
      return whole ? converted(*whole) : useDefault();
    }
    default:
      return noRule();
  }
}

Conversion toReal(const Json& value, ValueKind kind) {
  double number = 0.0;
  switch (kind) {
    case ValueKind::string: {
      const auto parsed = parseNumber(value.get_ref<const std::string&>());
      if (!parsed) return useDefault();
      number = parsed->real;
      break;
    }
    case ValueKind::integer:
    case ValueKind::real:
      number = value.get<double>();
      break;
    default:
      return noRule();
  }
  // An infinity has no JSON form; it would turn into null when the map is written out.
  return std::isfinite(number) ? converted(number) : useDefault();
}

Conversion convertByDefault(const Json& value, ValueKind kind, const Json& defaultValue) {
  switch (valueKind(defaultValue)) {
    case ValueKind::boolean:
      return toBoolean(value, kind);
    case ValueKind::string:
      return converted(textForm(value));
    case ValueKind::integer:
      return toInteger(value, kind);
    case ValueKind::real:
      return toReal(value, kind);
    case ValueKind::map:
      // Senders write an empty object as [] as often as {}.
      return kind == ValueKind::list && value.empty() ? useDefault() : noRule();
    case ValueKind::list:
      return kind == ValueKind::map && value.empty() ? useDefault() : noRule();
    default:
      return noRule();
  }
}

std::string castFailure(std::string_view key, JsonKind kind, bool nullable, ValueKind actual) {
  std::string message = "Unable to cast Map (Key: ";
  message += key;
  message += ", ";
  message += kindName(asValueKind(kind));
  if (nullable) message += '?';
  message += ") value(";
  message += kindName(actual);
  message += ")";
  return message;
}

void requireUtf8(const std::string& text) {
  if (!box_format::isValidUtf8(text)) throw std::invalid_argument("text that is not UTF-8 has no JSON form");
}

void requireJsonForm(const Json& root) {
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) {
      throw std::invalid_argument("a non-finite number has no JSON form");
    }
    if (value->is_binary()) throw std::invalid_argument("binary data has no JSON form");
    if (value->is_string()) requireUtf8(value->get_ref<const std::string&>());
    if (value->is_object()) {
      for (auto it = value->cbegin(); it != value->cend(); ++it) requireUtf8(it.key());
    }
    if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
}

// A copy that is what its text form would read back as; a value without a JSON form fails
// here rather than being silently altered. Copied directly: the text of a large document
// would cost as much again as the document while it exists.
Json checkedCopy(const Json& value) {
  requireJsonForm(value);
  return value;
}

// The stored value under `key` when it is of `kind`; else, after the reader's log line, the
// empty value of that kind.
const Json& viewOf(const Json& map, std::string_view key, JsonKind kind) {
  static const Json emptyMap = Json::object();
  static const Json emptyList = Json::array();
  const Json& empty = kind == JsonKind::map ? emptyMap : emptyList;
  if (map.is_object()) {
    const auto it = map.find(key);
    if (it != map.end() && valueKind(*it) == asValueKind(kind)) return *it;
  }
  MapExtGetObject::get(map, key, kind, false, empty);
  return empty;
}

// A key under which ids that compare equal coincide: strings by text, numbers by value (1 and
// 1.0 alike). Maps, lists and NaN have none: they never equal an earlier id.
std::optional<std::string> idKey(const Json& id) {
  switch (id.type()) {
    case ValueType::string:
      return "s" + id.get_ref<const std::string&>();
    case ValueType::number_integer:
      return "n" + std::to_string(id.get<int64_t>());
    case ValueType::number_unsigned:
      return "n" + std::to_string(id.get<uint64_t>());
    case ValueType::number_float: {
      const double value = id.get<double>();
      if (std::isnan(value)) return std::nullopt;
      if (std::isfinite(value) && value == std::trunc(value)) {
        if (value >= -kTwoPow63 && value < kTwoPow63) return "n" + std::to_string(static_cast<int64_t>(value));
        if (value >= 0 && value < kTwoPow64) return "n" + std::to_string(static_cast<uint64_t>(value));
      }
      return "d" + realText(value);
    }
    case ValueType::boolean:
      return id.get<bool>() ? "b1" : "b0";
    case ValueType::null:
      return "z";
    default:
      return std::nullopt;
  }
}

}  // namespace

Json MapExtGetObject::get(const Json& map, std::string_view key, JsonKind kind, bool nullable,
                          const Json& defaultValue) {
  try {
    const Json* found = nullptr;
    if (map.is_object()) {
      const auto it = map.find(key);
      if (it != map.end()) found = &*it;
    }
    static const Json null;
    const Json& value = found ? *found : null;
    const ValueKind actual = valueKind(value);

    if (actual == asValueKind(kind)) return normalised(value);
    if (actual == ValueKind::null) return nullable ? Json() : defaultValue;

    const Conversion conversion = convertByDefault(value, actual, defaultValue);
    switch (conversion.outcome) {
      case Conversion::Outcome::converted:
        // A default of another kind than asked for converts to that other kind: unusable.
        return valueKind(conversion.value) == asValueKind(kind) ? conversion.value : defaultValue;
      case Conversion::Outcome::useDefault:
        return defaultValue;
      case Conversion::Outcome::noRule:
        break;
    }
    Event::log().error(castFailure(key, kind, nullable, actual));
    return defaultValue;
  } catch (const std::exception&) {
    // A reader never fails on what it was sent.
    return defaultValue;
  }
}

const Json& MapExtGetObject::mapView(const Json& map, std::string_view key) {
  return viewOf(map, key, JsonKind::map);
}

const Json& MapExtGetObject::listView(const Json& map, std::string_view key) {
  return viewOf(map, key, JsonKind::list);
}

void MapExtGetObject::put(Json& map, const std::string& key, Json value) {
  if (map.is_object() && !map.contains(key)) {
    auto& entries = map.get_ref<Json::object_t&>();
    if (entries.size() == entries.capacity()) {
      // Grown by hand: each key is copied, each value moved.
      Json::object_t grown;
      grown.reserve(entries.size() * 2 + 1);
      for (auto& entry : entries) grown.emplace_back(entry.first, std::move(entry.second));
      entries = std::move(grown);
    }
  }
  map[key] = std::move(value);
}

Json MapExtGetObject::cloneMap(const Json& map) { return checkedCopy(map); }

Json ListExtGetIndex::get(const Json& list, int64_t index, bool nullable) {
  if (!list.is_array() || index < 0 || static_cast<uint64_t>(index) >= list.size()) return Json::object();
  const Json& element = list[static_cast<std::size_t>(index)];
  if (element.is_object()) return element;
  if (nullable && element.is_null()) return nullptr;
  return Json::object();
}

Json ListExtGetIndex::cloneList(const Json& list) { return checkedCopy(list); }

Json& ListExtGetIndex::filterDuplicationBy(Json& list) {
  if (!list.is_array()) return list;
  auto& elements = list.get_ref<Json::array_t&>();
  std::unordered_set<std::string> seen;
  std::vector<bool> duplicate(elements.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json& element = elements[i];
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end()) continue;
    const auto idKeyText = idKey(*id);
    if (!idKeyText) continue;
    if (!seen.insert(*idKeyText).second) {
      duplicate[i] = true;
      any = true;
    }
  }
  if (!any) return list;
  // Compacts in place: the first record of each id stays, the others keep their order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (duplicate[i]) continue;
    if (kept != i) elements[kept] = std::move(elements[i]);
    ++kept;
  }
  elements.resize(kept);
  return list;
}

}  // namespace korvanta

namespace korvanta {

bool jsonDeepEquals(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !jsonDeepEquals(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!jsonDeepEquals(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace korvanta
