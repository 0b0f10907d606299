/*
 * Pins down how loosely typed JSON is read, written, copied and filtered through MapExtGetObject
 * and ListExtGetIndex. Map reads go mostly through tables of JSON texts, which one fixture parses,
 * passes to the general get and checks twice: once for the value returned and once for the error
 * line logged. Later tests hold the views and typed forms to the same rules, then turn to put, the
 * clone functions, list access and removal of repeated ids. The log in the fixture is shared by
 * the reads of one test, so it has to be cleared between reads whose lines are compared.
 */
#include "utilities/map_json_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

// Kept as a plain integer because the "level" field of a log line is compared with it as a JSON
// number.
constexpr int kErrorLevel = static_cast<int>(LogLevel::error);

// One read through the general form. JSON texts keep the table readable; `expected` is compared
// through its dump so that 3 and 3.0 differ.
struct GetCase {
  const char* name;
  // Need not hold a map: some rows pass a list or a scalar, which is read as a map without keys.
  const char* map;
  const char* key;
  JsonKind kind;
  // Admits null as a result, and adds "?" to the kind's name in the log line, as in "int?".
  bool nullable;
  // More than a fallback: the kind of this value selects the conversion rule used when the stored
  // value is not of the asked kind.
  const char* defaultValue;
  const char* expected;
  const char* logged = nullptr;  // the one error line expected, or none at all
};

// GoogleTest builds a new fixture for each TEST_F, so log lines cannot carry over from one test to
// another, only from one read to the next within a test.
class MapGetTest : public ::testing::Test {
 protected:
  // Runs the rows in order. An unexpected value is reported and the run goes on, but a wrong
  // number of log lines ends the table at that row.
  void run(const std::vector<GetCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Without this, a line logged by an earlier row would be counted against the current one.
      side_.sender().clear();
      const Json result =
          MapExtGetObject::get(Json::parse(c.map), c.key, c.kind, c.nullable, Json::parse(c.defaultValue));
      // The expected text is parsed and dumped again so that its spacing does not matter: {"a":
      // [1, "x"]} and {"a":[1,"x"]} give the same dump.
      EXPECT_EQ(result.dump(), Json::parse(c.expected).dump());
      const auto logs = side_.sender().logs();
      if (c.logged == nullptr) {
        // The message after << is evaluated only when the check fails, that is when logs has an
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(logs.empty()) << logs.front().dump();
        continue;
      }
      // An ASSERT, as the next two lines index logs[0]. It returns from run, not just from this
      // row.
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0]["message"], c.logged);
      EXPECT_EQ(logs[0]["level"], kErrorLevel);
    }
  }

  // Its sender collects the lines logged during a read; run relies on get reporting there.
  VirtualSide side_;
};

constexpr auto I = JsonKind::integer;
constexpr auto R = JsonKind::real;
constexpr auto B = JsonKind::boolean;
constexpr auto S = JsonKind::string;
constexpr auto M = JsonKind::map;
constexpr auto L = JsonKind::list;

// Covers reads that need no conversion, hence no log line. A missing key and a stored null are
// treated alike: null if the kind is nullable, otherwise the default. Nullable wins over the
// default, so {"x": null} with default 5 gives null, while a stored 4 is still returned as 4.
TEST_F(MapGetTest, ValueOfExpectedKindMissingOrNull) {
  run({
      {"integer as is", R"({"timer": 1500})", "timer", I, false, "0", "1500"},
      {"negative integer as is", R"({"x": -7})", "x", I, false, "0", "-7"},
      {"real as is", R"({"n": 2.5})", "n", R, false, "0.0", "2.5"},
      {"boolean as is", R"({"f": false})", "f", B, false, "true", "false"},
      {"string as is", R"({"s": "abc"})", "s", S, false, R"("")", R"("abc")"},
      {"map as is, elements unchecked", R"({"m": {"a": [1, "x"]}})", "m", M, false, "{}", R"({"a": [1, "x"]})"},
      {"list as is", R"({"l": [1, {}]})", "l", L, false, "[]", R"([1, {}])"},
      {"missing key gives default", "{}", "x", I, false, "0", "0"},
      {"missing key, nullable kind gives null", "{}", "x", I, true, "0", "null"},
      {"null value gives default", R"({"x": null})", "x", S, false, R"("")", R"("")"},
      {"null value, nullable kind gives null", R"({"x": null})", "x", I, true, "5", "null"},
      {"nullable kind still takes a value", R"({"x": 4})", "x", I, true, "0", "4"},
      {"not a map counts as empty", R"([1, 2])", "x", I, false, "7", "7"},
      {"a scalar as map counts as empty", R"("x")", "x", S, false, R"("d")", R"("d")"},
  });
}

// With an integer default, text loses its surrounding white space and is read as a decimal or 0x
// integer, else as a real cut toward zero: "-2.9" gives -2. Values too large for int64_t stop at
// its maximum, so "99999999999999999999" becomes 9223372036854775807, but "1e400" is not finite as
// a real and falls back to the default.
TEST_F(MapGetTest, IntegerDefaultReadsTextAndTruncates) {
  // Two ways to fail are told apart: text that holds no number gives the default silently, while a
  // boolean, list or map has no rule at all and also logs one line. In the last row the default 0
  // is returned, not null, although the kind is nullable.
  run({
      {"decimal text", R"({"timer": "1500"})", "timer", I, false, "0", "1500"},
      {"white space around", R"({"x": " \t12\n"})", "x", I, false, "0", "12"},
      {"signed text", R"({"x": "-40"})", "x", I, false, "0", "-40"},
      {"hexadecimal text", R"({"x": "0x1F"})", "x", I, false, "0", "31"},
      {"negative hexadecimal text", R"({"x": "-0x10"})", "x", I, false, "0", "-16"},
      {"real text truncated", R"({"x": "2.9"})", "x", I, false, "0", "2"},
      {"negative real text toward zero", R"({"x": "-2.9"})", "x", I, false, "0", "-2"},
      {"exponent text", R"({"x": "1e3"})", "x", I, false, "0", "1000"},
      {"real truncated", R"({"timer": 2.9})", "timer", I, false, "0", "2"},
      {"negative real toward zero", R"({"x": -2.9})", "x", I, false, "0", "-2"},
      {"huge real saturates", R"({"x": 1e300})", "x", I, false, "0", "9223372036854775807"},
      {"text beyond 64 bits read as real", R"({"x": "99999999999999999999"})", "x", I, false, "0",
       "9223372036854775807"},
      {"unsigned beyond 64-bit signed counts as real", R"({"x": 18446744073709551615})", "x", I, false, "0",
       "9223372036854775807"},
      {"not a number", R"({"timer": "abc"})", "timer", I, false, "0", "0"},
      {"empty text", R"({"x": ""})", "x", I, false, "3", "3"},
      {"number followed by text", R"({"x": "12px"})", "x", I, false, "3", "3"},
      {"text beyond the real range is not finite", R"({"x": "1e400"})", "x", I, false, "3", "3"},
      {"words for infinity are not numbers", R"({"x": "Infinity"})", "x", I, false, "3", "3"},
      {"boolean has no rule", R"({"timer": true})", "timer", I, false, "0", "0",
       "Unable to cast Map (Key: timer, int) value(bool)"},
      {"list has no rule", R"({"x": [1]})", "x", I, false, "0", "0",
       "Unable to cast Map (Key: x, int) value(List<dynamic>)"},
      {"map has no rule, nullable kind named so", R"({"x": {"a": 1}})", "x", I, true, "0", "0",
       "Unable to cast Map (Key: x, int?) value(Map<String, dynamic>)"},
  });
}

// Too small and too large differ: "1e-400" becomes 0.0 and counts as read, whereas "-1e400" has no
// finite value and yields the default 1.5. An integer changes kind on the way, 3 coming out as
// 3.0, which the dump comparison makes visible.
TEST_F(MapGetTest, RealDefaultReadsTextAndIntegers) {
  run({
      {"integer made real", R"({"n": 3})", "n", R, false, "0.0", "3.0"},
      {"real text", R"({"n": "2.5"})", "n", R, false, "0.0", "2.5"},
      {"integer text made real", R"({"n": " 7 "})", "n", R, false, "0.0", "7.0"},
      {"hexadecimal text made real", R"({"n": "0x10"})", "n", R, false, "0.0", "16.0"},
      {"leading point", R"({"n": "-.5"})", "n", R, false, "0.0", "-0.5"},
      {"tiny text underflows to zero", R"({"n": "1e-400"})", "n", R, false, "1.0", "0.0"},
      {"not a number", R"({"n": "x1"})", "n", R, false, "1.5", "1.5"},
      {"text beyond the real range", R"({"n": "-1e400"})", "n", R, false, "1.5", "1.5"},
      {"boolean has no rule", R"({"n": false})", "n", R, false, "0.0", "0.0",
       "Unable to cast Map (Key: n, double) value(bool)"},
  });
}

// Words are tried without regard to capitals or outer spaces, and numeric text counts as its
// number: " 0.0 " and "0x0" are false, "1" is true. In the rows that convert, the default is the
// opposite of the expected result, so falling back to it would show up as a failure.
TEST_F(MapGetTest, BooleanDefaultReadsWordsAndNumbers) {
  run({
      {"word in capitals", R"({"loop": "TRUE"})", "loop", B, false, "false", "true"},
      {"word with spaces around", R"({"f": "  false "})", "f", B, false, "true", "false"},
      {"zero", R"({"loop": 0})", "loop", B, false, "true", "false"},
      {"non-zero integer", R"({"loop": -3})", "loop", B, false, "false", "true"},
      {"real zero", R"({"loop": 0.0})", "loop", B, false, "true", "false"},
      {"non-zero real", R"({"loop": 0.25})", "loop", B, false, "false", "true"},
      {"text one", R"({"loop": "1"})", "loop", B, false, "false", "true"},
      {"text real zero", R"({"loop": " 0.0 "})", "loop", B, false, "true", "false"},
      {"hexadecimal zero text", R"({"loop": "0x0"})", "loop", B, false, "true", "false"},
      {"other word", R"({"f": "yes"})", "f", B, false, "true", "true"},
      {"empty text", R"({"f": ""})", "f", B, false, "true", "true"},
      {"list has no rule", R"({"f": []})", "f", B, false, "false", "false",
       "Unable to cast Map (Key: f, bool) value(List<dynamic>)"},
      {"map has no rule", R"({"f": {}})", "f", B, true, "false", "false",
       "Unable to cast Map (Key: f, bool?) value(Map<String, dynamic>)"},
  });
}

// Any stored kind in this table has a text form, so no row logs. Reals keep a point when whole
// (1.0 gives "1.0") and are written in full up to a limit: 1e20 has no exponent but 1.5e21 does,
// and 0.000001 is in full while 1e-7 is not. Inside maps and lists strings appear without quotes
// and keys stay in stored order, b before a.
TEST_F(MapGetTest, StringDefaultTakesTextForm) {
  run({
      {"integer", R"({"layer": 10000})", "layer", S, false, R"("")", R"("10000")"},
      {"negative integer", R"({"x": -5})", "x", S, false, R"("")", R"("-5")"},
      {"whole real keeps a point", R"({"x": 1.0})", "x", S, false, R"("")", R"("1.0")"},
      {"real", R"({"x": 2.5})", "x", S, false, R"("")", R"("2.5")"},
      {"real shortest round trip", R"({"x": 0.1})", "x", S, false, R"("")", R"("0.1")"},
      {"negative zero", R"({"x": -0.0})", "x", S, false, R"("")", R"("-0.0")"},
      {"large whole real in full", R"({"x": 1e20})", "x", S, false, R"("")", R"("100000000000000000000.0")"},
      {"huge real with exponent", R"({"x": 1.5e21})", "x", S, false, R"("")", R"("1.5e+21")"},
      {"small real in full", R"({"x": 0.000001})", "x", S, false, R"("")", R"("0.000001")"},
      {"tiny real with exponent", R"({"x": 1e-7})", "x", S, false, R"("")", R"("1e-7")"},
      {"boolean", R"({"x": true})", "x", S, false, R"("")", R"("true")"},
      {"empty map", R"({"x": {}})", "x", S, false, R"("")", R"("{}")"},
      {"empty list", R"({"x": []})", "x", S, false, R"("")", R"("[]")"},
      {"nested, strings raw, key order kept", R"({"x": {"b": [1, "two", null, 2.0], "a": {"k": false}}})", "x", S,
       false, R"("")", R"("{b: [1, two, null, 2.0], a: {k: false}}")"},
  });
}

// An empty container of the other kind passes silently and yields the default itself, not a new
// empty value: [] read with default {"d": 1} gives {"d": 1}. Once it has an element, [1] for
// instance, it is logged. Text is not parsed, so "{}" is no map either.
TEST_F(MapGetTest, MapAndListDefaults) {
  run({
      {"empty list for a map", R"({"settings": []})", "settings", M, false, "{}", "{}"},
      {"empty map for a list", R"({"list": {}})", "list", L, false, "[]", "[]"},
      {"empty list for a map keeps a non-empty default", R"({"m": []})", "m", M, false, R"({"d": 1})",
       R"({"d": 1})"},
      {"non-empty map for a list", R"({"list": {"a": 1}})", "list", L, false, "[]", "[]",
       "Unable to cast Map (Key: list, List<dynamic>) value(Map<String, dynamic>)"},
      {"non-empty list for a map", R"({"m": [1]})", "m", M, false, "{}", "{}",
       "Unable to cast Map (Key: m, Map<String, dynamic>) value(List<dynamic>)"},
      {"text for a map", R"({"m": "{}"})", "m", M, false, "{}", "{}",
       "Unable to cast Map (Key: m, Map<String, dynamic>) value(String)"},
      {"number for a list", R"({"l": 0})", "l", L, true, "[]", "[]",
       "Unable to cast Map (Key: l, List<dynamic>?) value(int)"},
  });
}

// The views read as getMap and getList do (same value, same log line), but a stored value of the
// asked kind is the stored value itself, not a copy.
TEST_F(MapGetTest, ViewsReadLikeGetWithTheEmptyDefault) {
  // Holds a stored map and list, an empty one of both kinds, text, a number and a null, so the
  // loop below reaches the direct, converted, logged and defaulted paths of a read.
  const Json map = Json::parse(
      R"({"m": {"a": [1, {"b": 2}]}, "l": [1, "x"], "emptyList": [], "emptyMap": {}, "text": "{}", "n": 3,
          "null": null})");
  for (const char* key : {"m", "l", "emptyList", "emptyMap", "text", "n", "null", "missing"}) {
    for (const JsonKind kind : {M, L}) {
      SCOPED_TRACE(std::string(key) + (kind == M ? " as map" : " as list"));
      // Passing the empty value of the asked kind makes the general get follow the same rule as
      // the view.
      const Json empty = kind == M ? Json::object() : Json::array();
      side_.sender().clear();
      const Json expected = MapExtGetObject::get(map, key, kind, false, empty);
      // A copy of the log lines, so that the clear on the next line cannot empty what the view's
      // lines are compared with.
      const auto expectedLogs = side_.sender().logs();
      side_.sender().clear();
      const Json& view = kind == M ? MapExtGetObject::mapView(map, key) : MapExtGetObject::listView(map, key);
      EXPECT_EQ(view.dump(), expected.dump());
      EXPECT_EQ(side_.sender().logs(), expectedLogs);
      const auto stored = map.find(key);
      if (stored != map.end() && (kind == M ? stored->is_object() : stored->is_array())) {
        // Equal addresses prove that the view refers into the map. Such a reference is valid only
        // while the map lives and its storage is not moved, for example by adding a key.
        EXPECT_EQ(&view, &*stored);
      }
    }
  }
  // Passing a list where a map is expected gives an empty view, as get gives its default.
  EXPECT_TRUE(MapExtGetObject::listView(Json::array({1}), "l").empty()) << "a list has no keys";
}

// The rule follows the default's kind; a result of another kind than asked for is unusable.
TEST_F(MapGetTest, DefaultOfAnotherKindThanExpected) {
  // Conversion and the check of the asked kind are separate steps. With a string default, "5"
  // stays the text "5", which is no integer, so "" is returned; with an integer default, 2.9
  // becomes 2, which is no string, so 0 is returned. Both are silent. A log line appears when the
  // default's kind has no rule for the value, and it names the asked kind: "int" even where the
  // default is 0.5.
  run({
      {"string default, integer asked", R"({"x": "5"})", "x", I, false, R"("")", R"("")"},
      {"integer default, string asked", R"({"x": 2.9})", "x", S, false, "0", "0"},
      {"integer default, boolean asked", R"({"x": "1"})", "x", B, false, "0", "0"},
      {"boolean default, integer asked", R"({"x": "true"})", "x", I, false, "false", "false"},
      {"string default turns a list into text, list not asked", R"({"x": [1]})", "x", M, false, R"("d")",
       R"("d")"},
      {"real default, boolean value has no rule whatever was asked", R"({"x": true})", "x", I, false, "0.5",
       "0.5", "Unable to cast Map (Key: x, int) value(bool)"},
      {"null default has no rule", R"({"x": "5"})", "x", I, true, "null", "null",
       "Unable to cast Map (Key: x, int?) value(String)"},
      {"huge unsigned is named a real", R"({"x": 18446744073709551615})", "x", I, false, "null", "null",
       "Unable to cast Map (Key: x, int) value(double)"},
  });
}

// The template argument stands in for both kind and nullability: std::optional<int64_t> reads as a
// nullable integer, and null comes back as std::nullopt.
TEST_F(MapGetTest, TypedFormsConvertAndAdmitNull) {
  const Json map = Json::parse(
      R"({"timer": "1500", "loop": "TRUE", "layer": 10000, "n": 3, "none": null, "id": 7, "big": 4000000000})");
  EXPECT_EQ(MapExtGetObject::get<int64_t>(map, "timer", 0), 1500);
  // 4000000000 is above 2147483647, the 32-bit maximum, so a read that passed through int on its
  // way would fail this.
  EXPECT_EQ(MapExtGetObject::get<int64_t>(map, "big", 0), 4000000000);
  EXPECT_EQ(MapExtGetObject::get<int>(map, "timer", 0), 1500);
  EXPECT_TRUE(MapExtGetObject::get<bool>(map, "loop", false));
  EXPECT_EQ(MapExtGetObject::get<std::string>(map, "layer", ""), "10000");
  EXPECT_EQ(MapExtGetObject::get<std::string>(map, "id", ""), "7");
  const double n = MapExtGetObject::get<double>(map, "n", 0.0);
  EXPECT_EQ(n, 3.0);
  // The default 5 is passed over for a missing key, and on the next line for a stored null,
  // because the type admits null.
  EXPECT_EQ(MapExtGetObject::get<std::optional<int64_t>>(map, "missing", 5), std::nullopt);
  EXPECT_EQ(MapExtGetObject::get<std::optional<int64_t>>(map, "none", 5), std::nullopt);
  EXPECT_EQ(MapExtGetObject::get<std::optional<int64_t>>(map, "timer", 5), 1500);
  EXPECT_EQ(MapExtGetObject::getMap(Json::parse(R"({"settings": []})"), "settings"), Json::object());
  EXPECT_EQ(MapExtGetObject::getList(Json::parse(R"({"l": [1]})"), "l"), Json::parse("[1]"));
  // Beyond showing that the conversions above are silent, this makes the count of one below
  // meaningful, since the log is not cleared in between.
  EXPECT_TRUE(side_.sender().logs().empty());

  // A missing default leaves no rule: the value is logged and none is returned.
  EXPECT_EQ(MapExtGetObject::get<std::optional<std::string>>(map, "id", std::nullopt), std::nullopt);
  const auto logs = side_.sender().logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["message"], "Unable to cast Map (Key: id, String?) value(int)");
}

// Text form walks with its own stack; recursion would overflow the thread's stack here.
TEST_F(MapGetTest, DeeplyNestedValueBecomesText) {
  // The innermost list is empty and prints as "[]", and lists of one element add no separators, so
  // the text form must equal the input, 400000 characters long.
  constexpr std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const Json map = Json::parse(R"({"x": )" + nested + "}");
  const std::string text = MapExtGetObject::get<std::string>(map, "x", "");
  // Comparing inside EXPECT_TRUE and printing just the length keeps a failure from writing out
  // both long texts.
  EXPECT_TRUE(text == nested) << "length " << text.size();
}

// Whatever the value, kind and default: no failure escapes, and the result is of the asked kind,
// the default, or null where null is admitted.
TEST_F(MapGetTest, ResultIsAlwaysAskedKindDefaultOrNull) {
  // Filled by assignment because JSON text cannot express NaN, infinity, binary data or invalid
  // UTF-8. Eleven values, six kinds, two nullabilities and eight defaults make 1056 reads.
  Json map = Json::object();
  map["nan"] = std::numeric_limits<double>::quiet_NaN();
  map["inf"] = -std::numeric_limits<double>::infinity();
  map["badText"] = std::string("\xff\xfe 1");
  map["binary"] = Json::binary({1, 2, 3});
  map["huge"] = std::numeric_limits<uint64_t>::max();
  map["min"] = std::numeric_limits<int64_t>::min();
  // The lowest int64_t written in hexadecimal. Its magnitude, 2 to the power 63, does not fit in
  // int64_t, so reading the digits as a signed number before applying the sign would overflow.
  map["word"] = " -0x8000000000000000 ";
  map["deep"] = Json::parse(R"({"a": [[{"b": null}], 1e308, "x"]})");
  map["emptyText"] = "";
  // This and the next entry look like the start of a number but lack digits: "." has none and "1e"
  // has no exponent.
  map["dot"] = ".";
  map["exp"] = "1e";
  const std::vector<Json> defaults = {Json(), Json(0), Json(1.5), Json(true), Json("d"), Json::object(),
                                      Json::array(), Json::binary({9})};
  const std::vector<JsonKind> kinds = {I, R, B, S, M, L};
  for (const auto& [key, value] : map.items()) {
    for (const auto kind : kinds) {
      for (const bool nullable : {false, true}) {
        for (const auto& defaultValue : defaults) {
          // Declared outside the macro so that the checks below can still use the result of the
          // call made inside it.
          Json result;
          ASSERT_NO_THROW(result = MapExtGetObject::get(map, key, kind, nullable, defaultValue)) << key;
          const bool ofKind = (kind == I && result.is_number_integer()) || (kind == R && result.is_number_float()) ||
                              (kind == B && result.is_boolean()) || (kind == S && result.is_string()) ||
                              (kind == M && result.is_object()) || (kind == L && result.is_array());
          // A null default is accepted through the comparison with defaultValue, even when the
          // kind is not nullable. The dump replaces invalid UTF-8, since a strict dump of badText
          // would throw while building the message.
          EXPECT_TRUE(ofKind || result == defaultValue || (nullable && result.is_null()))
              << key << " gave " << result.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
      }
    }
  }
  // Exact results for the extremes, which the loose condition in the loop would not pin: both the
  // text and the stored integer must arrive at the minimum without wrapping or being cut.
  EXPECT_EQ(MapExtGetObject::get<int64_t>(map, "word", 0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(MapExtGetObject::get<int64_t>(map, "min", 0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(MapExtGetObject::get<std::string>(map, "inf", ""), "-Infinity");
}

// A new key goes last and a known one keeps its place; values already in the map stay where they
// are rather than being copied to make room.
TEST(MapPutTest, AddsOrReplacesWithoutCopyingTheOtherValues) {
  // The JSON library reads a braced list of pairs that start with a string as an object, so this
  // is {"a": 1} and not a nested array.
  Json map = {{"a", 1}};
  // A thousand characters are too long to be stored inside the string object, so the text has its
  // own buffer, whose address can be followed.
  for (int i = 0; i < 5; ++i) map["big" + std::to_string(i)] = std::string(1000, 'x');
  map.get_ref<Json::object_t&>().shrink_to_fit();  // full: the next key needs new room
  // Moving the element to new storage keeps this buffer, while copying it would allocate another,
  // so the address tells the two apart.
  const char* text = map["big4"].get_ref<const std::string&>().data();
  MapExtGetObject::put(map, "added", true);
  MapExtGetObject::put(map, "a", "replaced");
  // Both sides are const char pointers, for which EXPECT_EQ compares addresses and not the
  // characters.
  EXPECT_EQ(map["big4"].get_ref<const std::string&>().data(), text) << "the long text was copied";
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "big0", "big1", "big2", "big3", "big4", "added"}));
  EXPECT_EQ(map["a"], "replaced");
  EXPECT_EQ(map["added"], true);
  // A null value becomes a map on the first put, so callers need not create an empty object
  // beforehand.
  Json none;
  MapExtGetObject::put(none, "k", 1);
  EXPECT_EQ(none, (Json{{"k", 1}}));
}

// The source mixes what a careless copy could alter: 2.0 beside integers, an unsigned value above
// the signed range, and z ahead of a. Both clone functions get this map, so cloneList must copy a
// value that is not a list too.
TEST(CloneTest, CopyKeepsKindsOrderAndIsIndependent) {
  const Json source =
      Json::parse(R"({"z": {"list": [1, 2.0, "x", null, true]}, "a": 18446744073709551615, "m": -1})");
  for (const Json& copy : {MapExtGetObject::cloneMap(source), ListExtGetIndex::cloneList(source)}) {
    EXPECT_EQ(copy.dump(), source.dump());
  }
  const Json list = Json::parse(R"([{"id": 1, "v": [1.5]}, [], "s"])");
  Json copy = ListExtGetIndex::cloneList(list);
  EXPECT_EQ(copy.dump(), list.dump());
  // Writes deep inside the copy; a clone that shared its inner lists would change the source from
  // 1.5 to 9 as well.
  copy[0]["v"][0] = 9;
  EXPECT_EQ(list[0]["v"][0], 1.5);
}

// Unlike get, which keeps failures from its caller, cloning throws when a value cannot be written
// as JSON. The three inputs are an infinity inside a list, text with a broken UTF-8 sequence, and
// a nested key with an invalid byte, so keys have to be checked as well as values.
TEST(CloneTest, ValueWithoutJsonFormFailsToCaller) {
  Json nonFinite = Json::object();
  nonFinite["n"] = Json::array({std::numeric_limits<double>::infinity()});
  Json badText = Json::object();
  badText["s"] = std::string("\xc3\x28");
  Json badKey = Json::object();
  badKey["ok"] = {{std::string("k\xff"), 1}};
  for (const Json& value : {nonFinite, badText, badKey}) {
    EXPECT_ANY_THROW(MapExtGetObject::cloneMap(value)) << value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Wrapping the value in a list puts the fault one level deeper, which must not hide it.
    EXPECT_ANY_THROW(ListExtGetIndex::cloneList(Json::array({value})));
  }
}

// Null comes back only for a null element that exists and is admitted, as at index 2. Bad
// positions differ from a missing map key: index -1 and index 0 of an empty list give an empty map
// even when nullable.
TEST(ListGetTest, ElementIfMapElseEmptyMap) {
  const Json list = Json::parse(R"([{"a": 1}, "x", null, [], 5])");
  struct Case {
    const char* name;
    Json list;
    int64_t index;
    bool nullable;
    Json expected;
  };
  // The shared list has five elements, so 4 is its last valid index and 5 the first one past the
  // end. The row that is not a list has a key "0", which must not be taken for index 0.
  const std::vector<Case> cases = {
      {"map element", list, 0, false, Json::parse(R"({"a": 1})")},
      {"string element", list, 1, false, Json::object()},
      {"null element", list, 2, false, Json::object()},
      {"null element, nullable", list, 2, true, Json()},
      {"list element", list, 3, true, Json::object()},
      {"number element", list, 4, false, Json::object()},
      {"past the end", list, 5, false, Json::object()},
      {"negative index", list, -1, true, Json::object()},
      {"not a list", Json::parse(R"({"0": {"a": 1}})"), 0, false, Json::object()},
      {"empty list", Json::array(), 0, true, Json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListExtGetIndex::get(c.list, c.index, c.nullable).dump(), c.expected.dump()) << c.name;
  }
}

// Ids match by value across number kinds but not across types: of 1, 1.0, "1", 1.5, 1.5 the
// records with 1, "1" and the first 1.5 remain. Elements that are no map, records without an id
// and records whose id is itself a map are kept even when repeated. 9007199254740993 must not
// match 9007199254740992.0, although converting it to double would round it to that number.
TEST(FilterDuplicationTest, KeepsFirstRecordOfEachId) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"([{"id": 1}, {"id": 2}, {"id": 1, "v": 2}, "x"])", R"([{"id": 1}, {"id": 2}, "x"])"},
      {R"([{"id": 1}, {"id": 1.0}, {"id": "1"}, {"id": 1.5}, {"id": 1.5}])", R"([{"id": 1}, {"id": "1"}, {"id": 1.5}])"},
      {R"([{"id": "a", "n": 1}, {"id": "b"}, {"id": "a", "n": 2}, {"id": "b"}, {"id": "c"}])",
       R"([{"id": "a", "n": 1}, {"id": "b"}, {"id": "c"}])"},
      {R"([{"v": 1}, {"v": 1}, 3, 3, null, {"id": 3}])", R"([{"v": 1}, {"v": 1}, 3, 3, null, {"id": 3}])"},
      {R"([{"id": 9007199254740993}, {"id": 9007199254740992.0}])",
       R"([{"id": 9007199254740993}, {"id": 9007199254740992.0}])"},
      {R"([{"id": {"k": 1}}, {"id": {"k": 1}}])", R"([{"id": {"k": 1}}, {"id": {"k": 1}}])"},
      {"[]", "[]"},
  };
  for (const auto& [input, expected] : cases) {
    Json list = Json::parse(input);
    Json& result = ListExtGetIndex::filterDuplicationBy(list);
    // The list is filtered in place and the same object is returned, so a caller who still needs
    // the unfiltered records has to copy them first.
    EXPECT_EQ(&result, &list) << input;
    EXPECT_EQ(list.dump(), Json::parse(expected).dump()) << input;
  }
}

}  // namespace
}  // namespace korvanta
