/*
 * Turns a list of contents into keyed rows, last content first, for the layer's model; anything
 * but an array hands over an empty set of rows.
 */
#include "views/contents/content_layer.h"

#include "views/contents/content_values.h"

namespace korvanta {

void showContents(KeyedListModel& layer, const Json& contents) {
  std::vector<KeyedListModel::Row> rows;
  if (contents.is_array()) {
    rows.reserve(contents.size());
    for (auto it = contents.rbegin(); it != contents.rend(); ++it) {
      ContentValue value = ContentValue::read(*it);
      // Taken before the value is moved into the row.
      QString key = QString::fromStdString(value.id);
      rows.push_back({std::move(key), QVariant::fromValue(std::move(value)), {}});
    }
  }
  KeyedListModel::uniqueKeys(rows);
  layer.setRows(std::move(rows));
}

}  // namespace korvanta
