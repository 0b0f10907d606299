#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta {

// What a text source may cost before it is laid out. A signage text (a headline, a price list,
// a few paragraphs from an editor) is a few kilobytes nested a dozen levels at most; the bounds
// lie far above that and far below what stalls a layout (megabytes of rows, thousands of levels).
class TextBounds {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024;
  static constexpr int kMaxNesting = 64;

  // Why `text` is not laid out (its size, or the nesting of its elements when it is `html`),
  // or none when it may be.
  static std::optional<std::string> refusal(std::string_view text, bool html);

  // How deep the elements of `html` nest, as an HTML parser sees them: void and self-closed
  // elements hold nothing, a closing tag closes what it matches, and a paragraph, list item or
  // table cell ends where the next of its kind starts. Counting stops past `stopAt`.
  static int nesting(std::string_view html, int stopAt = kMaxNesting);
};

}  // namespace korvanta
