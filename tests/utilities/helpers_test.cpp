#include "utilities/helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta {
namespace {

struct JoinCase {
  const char* name;
  // An empty optional and an empty string differ: none drops the part together with its separator,
  // while "" keeps its place, so "x" and "" give "x/".
  std::optional<std::string_view> part1;
  std::optional<std::string_view> part2;
  std::optional<std::string_view> part3;
  std::string expected;
};

TEST(JoinTest, JoinsGivenPartsLiterally) {
  const std::vector<JoinCase> cases = {
      {"two parts", "web", "korvanta.js", std::nullopt, "web/korvanta.js"},
      {"three parts", "/data", "content", "a.png", "/data/content/a.png"},
      {"none in the middle is left out", "web", std::nullopt, "korvanta.js", "web/korvanta.js"},
      {"none first is left out", std::nullopt, "web", "a", "web/a"},
      {"all none", std::nullopt, std::nullopt, std::nullopt, ""},
      {"empty first part stays", "", "x", std::nullopt, "/x"},
      {"empty last part stays", "x", "", std::nullopt, "x/"},
      {"trailing separator is not merged", "web/", "a", std::nullopt, "web//a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.part1, c.part2, c.part3), c.expected) << c.name;
  }
}

TEST(JoinTest, TwoPartFormEqualsThreePartFormWithNone) {
  EXPECT_EQ(join("web", "korvanta.js"), join("web", "korvanta.js", std::nullopt));
}

TEST(BasenameTest, TakesTextAfterLastSeparator) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"web/korvanta.js", "korvanta.js"},
      {"/a/b/c.mp4", "c.mp4"},
      {"plain.txt", "plain.txt"},
      {"folder/", ""},
      {"", ""},
      {"/", ""},
      {"a\\b.png", "a\\b.png"},  // a backslash is an ordinary character here
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(basename(path), expected) << path;
  }
}

TEST(BasenameTest, UndoesJoin) {
  EXPECT_EQ(basename(join("web", "korvanta.js")), "korvanta.js");
}

TEST(LogExcerptTest, CutsLongTextAfterAThousandCharactersAndGivesItsLength) {
  const std::string a999(999, 'a');
  const std::string a1000(1000, 'a');
  // These are 1000 characters in 2000 bytes. A limit counted in bytes would cut this text, but it
  // has to come back whole.
  const std::string umlauts1000 = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "\xC3\xA4";  // a two-byte character
    return text;
  }();
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // In the row with two-byte characters, 999 letters and two umlauts make 1001 characters in 1003
  // bytes. The cut falls after the first umlaut, so 1001 bytes are kept and none is split.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"short", "short", "short"},
      {"exactly the limit", a1000, a1000},
      {"one over", a1000 + "b", a1000 + "... [1001 bytes in all]"},
      {"ten megabytes", std::string(10 * 1024 * 1024, 'x'), std::string(1000, 'x') + "... [10485760 bytes in all]"},
      {"multi-byte characters at the limit", umlauts1000, umlauts1000},
      {"the cut after a whole two-byte character", a999 + "\xC3\xA4\xC3\xA4", a999 + "\xC3\xA4... [1003 bytes in all]"},
      {"a four-byte character after the cut", a1000 + "\xF0\x9F\x98\x80", a1000 + "... [1004 bytes in all]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logExcerpt(c.text), c.expected) << c.name;
  }
}

TEST(EscapeControlsTest, WritesControlCharactersAsEscapesAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "main-1", "main-1"},
      {"a forged record after a newline", "id\n2026-01-01 00:00:00 korvanta ERROR: x",
       "id\\n2026-01-01 00:00:00 korvanta ERROR: x"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"escape, NUL and DEL", std::string("\x1b[2J\0\x7f", 6), "\\x1b[2J\\x00\\x7f"},
      {"UTF-8 stays", "Caf\xC3\xA9 \xE2\x86\x92", "Caf\xC3\xA9 \xE2\x86\x92"},
      {"a backslash stays", "C:\\n", "C:\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace korvanta
