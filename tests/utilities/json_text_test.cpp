#include "utilities/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanta {
namespace {

// `depth` containers nested in one another, innermost holding `inner`; `shape` picks each
// level's kind in turn: 'a' an array, 'o' an object under the key "k".
std::string nested(int depth, const std::string& shape, const std::string& inner = "1") {
  std::string open;
  std::string close;
  for (int level = 0; level < depth; ++level) {
    const bool array = shape[static_cast<size_t>(level) % shape.size()] == 'a';
    open += array ? "[" : "{\"k\":";
    close.insert(0, array ? "]" : "}");
  }
  return open + inner + close;
}

int depthOf(const Json& value) {
  int depth = 0;
  for (const Json* at = &value; at->is_structured() && !at->empty(); at = &*at->begin()) ++depth;
  return depth;
}

TEST(ParseJson, NestingBeyondTheLimitIsInvalidJson) {
  struct Case {
    const char* name;
    std::string text;
    int depth;  // of the value read; 0 when refused
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(kMaxJsonDepth, "a"), kMaxJsonDepth},
      {"objects at the limit", nested(kMaxJsonDepth, "o"), kMaxJsonDepth},
      {"mixed one below", nested(kMaxJsonDepth - 1, "ao"), kMaxJsonDepth - 1},
      {"mixed at the limit", nested(kMaxJsonDepth, "oa"), kMaxJsonDepth},
      {"arrays one beyond", nested(kMaxJsonDepth + 1, "a"), 0},
      {"objects one beyond", nested(kMaxJsonDepth + 1, "o"), 0},
      {"mixed one beyond", nested(kMaxJsonDepth + 1, "aoo"), 0},
      {"empty container one beyond", nested(kMaxJsonDepth, "a", "{}"), 0},
      {"empty container at the limit", nested(kMaxJsonDepth - 1, "o", "[]"), kMaxJsonDepth - 1},
      {"deep branch after a shallow one", "[1,{\"a\":[]}," + nested(kMaxJsonDepth, "oa") + "]", 0},
      {"fifty thousand levels", nested(50000, "a"), 0},
      {"fifty thousand unclosed levels", std::string(50000, '['), 0},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const Json quiet = parseJson(item.text, /*allowExceptions=*/false);
    if (item.depth == 0) {
      EXPECT_TRUE(quiet.is_discarded());
      EXPECT_THROW(parseJson(item.text), Json::parse_error);
    } else {
      ASSERT_FALSE(quiet.is_discarded());
      EXPECT_EQ(depthOf(quiet), item.depth);
      EXPECT_EQ(parseJson(item.text), quiet);
    }
  }
}

TEST(ParseJson, ReadsLikeTheLibraryOtherwise) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,null,2.5,"x"],"c":{"d":-3}})", "[]", "{}", "\"text\"", "42", "null", " [1, 2] ",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const Json expected = Json::parse(text);
    const Json value = parseJson(text);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(value.dump(), expected.dump());  // key order kept
  }
  for (const std::string text : {"", "{", "[1,]", "nul", "{} {}", "\"\xff\""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseJson(text, false).is_discarded());
    EXPECT_THROW(parseJson(text), Json::parse_error);
  }
}

TEST(ParseJson, TheRefusalSaysWhy) {
  try {
    parseJson(nested(kMaxJsonDepth + 1, "o"));
    FAIL() << "no exception";
  } catch (const Json::parse_error& error) {
    EXPECT_NE(std::string(error.what()).find("nesting deeper than 512 levels"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace korvanta
