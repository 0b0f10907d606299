#pragma once

#include "runtime/json.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

// The state of a layer's holder: its initial state, or the list of contents it shows.
struct ContentsState {
  enum class Kind { Initial, Show };
  Kind kind = Kind::Initial;
  Json contents = Json::array();

  // The number of contents (none when the list is not one).
  int count() const { return contents.is_array() ? static_cast<int>(contents.size()) : 0; }

  bool operator==(const ContentsState& other) const {
    return kind == other.kind && jsonDeepEquals(contents, other.contents);
  }
};

// The main layer's and the overlay layer's states have the same shape.
using ContentState = ContentsState;
using OverlayContentState = ContentsState;

}  // namespace korvanta
