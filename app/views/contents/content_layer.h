#pragma once

#include "runtime/json.h"
#include "views/contents/keyed_list_model.h"

namespace korvanta {

// Shows a list of content maps on a layer's model: one row per content keyed by its "id", in
// reverse order, so that the first content of the list is drawn on top.
void showContents(KeyedListModel& layer, const Json& contents);

}  // namespace korvanta
