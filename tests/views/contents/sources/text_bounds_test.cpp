/*
 * Checks how TextBounds measures the tag nesting of HTML and when it refuses a text for its size
 * or depth. Both tests walk a table of cases and name the running one with SCOPED_TRACE. The first
 * fixes how depth is counted, and the second uses that depth together with the byte limit, asking
 * for the reason of each refusal as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "views/contents/sources/text_bounds.h"

namespace korvanta::testing {
namespace {

std::string repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

TEST(TextBounds, NestingIsCountedAsAParserSeesIt) {
  struct Case {
    const char* name;
    std::string html;
    // The most elements open at once, not those left open at the end: two closed sibling
    // paragraphs give 1.
    int depth;
  };
  const Case cases[] = {
      {"plain words", "Korvanta", 0},
      {"closed siblings", "<p>a</p><p>b</p>", 1},
      {"nested and closed", "<div><p><b>a</b></p></div>", 3},
      {"void and self-closed elements hold nothing", "<p>a<br>b<img src='x.png'><span/></p>", 1},
      {"paragraphs left open end at the next", repeat("<p>line ", 500), 1},
      {"list items and cells left open", "<ul>" + repeat("<li>item", 300) + "</ul><table>" + repeat("<tr><td>a<td>b", 300) + "</table>", 3},
      {"a closing tag closes what it matches", "<div><b><i>a</div><div>b</div>", 3},
      {"a stray closing tag closes nothing", "<div></span><b>a</b></div>", 2},
      {"comments and declarations are no tags", "<!DOCTYPE html><!-- <b><b><b> --><p>a</p>", 1},
      {"a '>' inside a quoted value", "<p title='a>b'><b>c</b></p>", 2},
      {"an apostrophe in an unquoted value hides no tags", "<p class=it's>" + repeat("<b>", 10) + "'>", 11},
      {"upper case closes lower case", "<DIV><div>a</div></DIV>", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit passed, 1000, lies above every expected depth and above the 500 open paragraphs.
    EXPECT_EQ(TextBounds::nesting(c.html, 1000), c.depth);
  }
}

TEST(TextBounds, ATextIsRefusedForItsSizeOrItsNesting) {
  struct Case {
    const char* name;
    std::string text;
    bool html;
    const char* refusal;  // a word of the reason, or null when the text may be laid out
  };
  // Only 3001 bytes, so depth alone refuses it. The 100,000 tags below take 300,000 bytes and must
  // be refused for size, though they nest too deeply as well.
  const std::string deep = repeat("<b>", 1000) + "x";
  // The limit is inclusive: exactly kMaxNesting open elements pass, and one more is refused.
  const std::string atLimit = repeat("<div>", TextBounds::kMaxNesting) + "x";
  const Case cases[] = {
      {"a headline", "<h1 style='color:#ff0000'>Sale</h1>", true, nullptr},
      {"a thousand nested tags", deep, true, "nest"},
      {"100,000 nested tags", repeat("<b>", 100000), true, "bytes"},
      {"nested to the limit", atLimit, true, nullptr},
      {"one level past the limit", atLimit + "<div>", true, "nest"},
      {"nesting does not matter in plain text", deep, false, nullptr},
      {"a table of 60,000 rows", "<table>" + repeat("<tr><td>row</td><td>value</td></tr>", 60000) + "</table>", true, "bytes"},
      {"megabytes of plain paragraphs", repeat("Lorem ipsum dolor sit amet. ", 400000), false, "bytes"},
      {"text of the largest size", std::string(TextBounds::kMaxBytes, 'a'), false, nullptr},
      {"one byte more", std::string(TextBounds::kMaxBytes + 1, 'a'), true, "bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = TextBounds::refusal(c.text, c.html);
    // An assertion, because going on with an unexpected refusal would hand a null word to find().
    ASSERT_EQ(refusal.has_value(), c.refusal != nullptr) << refusal.value_or("");
    if (refusal) {
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace korvanta::testing
