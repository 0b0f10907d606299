/*
 * Bounds the cost of a text before layout. refusal takes the cheap byte count first and scans
 * markup only when that passes, so nesting never runs from there on an oversized text. nesting is
 * a single forward scan without a tree: it keeps a stack of open element names, pops what a tag
 * closes outright or by implication, and remembers the greatest height the stack reached.
 */
#include "views/contents/sources/text_bounds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace korvanta {

namespace {

constexpr std::array kVoidElements = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "param", "source", "track", "wbr"};

bool isVoid(const std::string& name) {
  return std::find(kVoidElements.begin(), kVoidElements.end(), name) != kVoidElements.end();
}

bool isCell(const std::string& name) { return name == "td" || name == "th"; }
bool isTerm(const std::string& name) { return name == "dt" || name == "dd"; }

// Closes what an opening `name` ends implicitly.
void closeImplied(std::vector<std::string>& open, const std::string& name) {
  // Looks at the innermost open element only: with p and then b open, a new p closes nothing,
  // because b is on top.
  const auto topIs = [&](auto&& matches) { return !open.empty() && matches(open.back()); };
  if (name == "tr") {
    while (topIs(isCell)) open.pop_back();
    // Cells go before the row, since the row is on top only once they are popped: with table, tr,
    // td open, a new tr leaves just table.
    if (topIs([](const std::string& top) { return top == "tr"; })) open.pop_back();
  } else if (isCell(name)) {
    if (topIs(isCell)) open.pop_back();
  } else if (isTerm(name)) {
    if (topIs(isTerm)) open.pop_back();
  } else if (name == "p" || name == "li" || name == "option") {
    if (topIs([&](const std::string& top) { return top == name; })) open.pop_back();
  }
}

}  // namespace

std::optional<std::string> TextBounds::refusal(std::string_view text, bool html) {
  if (text.size() > kMaxBytes) {
    return "its text of " + std::to_string(text.size()) + " bytes is longer than " + std::to_string(kMaxBytes);
  }
  if (html && nesting(text) > kMaxNesting) {
    return "its elements nest deeper than " + std::to_string(kMaxNesting) + " levels";
  }
  return std::nullopt;
}

int TextBounds::nesting(std::string_view html, int stopAt) {
  // Lowercased names of the open elements, outermost first; its size is the current depth.
  std::vector<std::string> open;
  int deepest = 0;
  const std::size_t n = html.size();
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos && i + 1 < n) {
    if (html.substr(i, 4) == "<!--") {
      i = html.find("-->", i + 4);
      if (i == std::string_view::npos) break;
      continue;
    }
    const bool closing = html[i + 1] == '/';
    std::size_t end = i + 1 + (closing ? 1 : 0);
    std::string name;
    while (end < n && std::isalnum(static_cast<unsigned char>(html[end]))) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[end])));
      ++end;
    }
    if (name.empty()) {  // "<!DOCTYPE", "<?", or a "<" in the text
      ++i;
      continue;
    }
    // To the tag's end; only a value after "=" may be quoted (an apostrophe elsewhere is text).
    while (end < n && html[end] != '>') {
      if (html[end] == '=') {
        std::size_t value = end + 1;
        while (value < n && std::isspace(static_cast<unsigned char>(html[value]))) ++value;
        if (value < n && (html[value] == '"' || html[value] == '\'')) {
          const std::size_t quoteEnd = html.find(html[value], value + 1);
          // Jumping past the closing quote keeps a ">" inside a value from ending the tag. A quote
          // that never closes runs to the end of the text.
          end = quoteEnd == std::string_view::npos ? n : quoteEnd + 1;
          continue;
        }
      }
      ++end;
    }
    const bool selfClosed = end < n && end > i + 1 && html[end - 1] == '/';
    i = end;
    if (closing) {
      const auto match = std::find(open.rbegin(), open.rend(), name);
      // Everything opened inside the match goes with it: with div, p, b open, a closing div
      // empties the stack. A closing tag that matches nothing is ignored.
      if (match != open.rend()) open.erase(std::prev(match.base()), open.end());
      continue;
    }
    if (selfClosed || isVoid(name)) continue;
    closeImplied(open, name);
    open.push_back(std::move(name));
    deepest = std::max(deepest, static_cast<int>(open.size()));
    // The exact depth beyond the limit does not matter to refusal, so the result is at most stopAt
    // + 1, here 65 for the default of 64.
    if (deepest > stopAt) break;
  }
  return deepest;
}

}  // namespace korvanta
