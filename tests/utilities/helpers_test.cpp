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

}  // namespace
}  // namespace korvanta
