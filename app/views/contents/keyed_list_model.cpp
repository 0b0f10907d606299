/*
 * Brings the held rows to a new list through removals, moves and insertions matched by key, so
 * that a view can keep the delegates of rows that stay. setRows() first removes the keys that go,
 * then walks the new list and settles each position before the next, and at the end signals the
 * changed roles for all rows at once. Each structural step sits between the begin and end calls
 * that QAbstractListModel requires around a change of rows_.
 */
#include "views/contents/keyed_list_model.h"

#include <algorithm>
#include <map>
#include <set>

namespace korvanta {

KeyedListModel::KeyedListModel(QObject* parent) : QAbstractListModel(parent) {}

void KeyedListModel::uniqueKeys(std::vector<Row>& rows) {
  std::map<QString, int> seen;
  for (Row& row : rows) {
    const int repeat = seen[row.key]++;
    // Three rows with key "a" become "a", "a#1" and "a#2"; the first keeps its plain key.
    if (repeat > 0) row.key += QStringLiteral("#%1").arg(repeat);
  }
}

void KeyedListModel::setRows(std::vector<Row> rows) {
  const int before = count();
  // First, so that views made for new rows start with this generation: a later change would
  // rebuild them at once.
  ++generation_;
  std::set<QString> wanted;
  for (const Row& row : rows) wanted.insert(row.key);

  // Rows whose key goes, from the end so that the indexes stay valid.
  for (int i = count() - 1; i >= 0; --i) {
    if (wanted.count(rows_[i].key)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  // Then, position by position, the wanted row is already there, moves up from further down, or
  // is new.
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    Row& next = rows[i];
    if (i < count() && rows_[i].key == next.key) {
      rows_[i].value = std::move(next.value);
      rows_[i].box = next.box;
      continue;
    }
    auto found = std::find_if(rows_.begin() + i, rows_.end(), [&](const Row& row) { return row.key == next.key; });
    if (found != rows_.end()) {
      const int from = static_cast<int>(found - rows_.begin());
      // Positions before i are settled, so the row is found after i and moves up. Held A, B, C and
      // wanted C, A: B is removed, C moves from 1 to 0, and A already stands at 1.
      beginMoveRows({}, from, from, {}, i);
      Row moved = std::move(*found);
      rows_.erase(found);
      moved.value = std::move(next.value);
      moved.box = next.box;
      rows_.insert(rows_.begin() + i, std::move(moved));
      endMoveRows();
      continue;
    }
    beginInsertRows({}, i, i);
    rows_.insert(rows_.begin() + i, std::move(next));
    endInsertRows();
  }
  // The generation is new for every row, so the signal also covers rows whose value stayed the
  // same.
  if (!rows_.empty()) emit dataChanged(index(0), index(count() - 1), {ValueRole, GenerationRole, BoxRole});
  if (count() != before) emit countChanged();
}

void KeyedListModel::setDisplay(QObject* display) {
  if (display == display_) return;
  display_ = display;
  if (!rows_.empty()) emit dataChanged(index(0), index(count() - 1), {DisplayRole});
}

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case KeyRole:
      return row.key;
    case ValueRole:
      return row.value;
    case GenerationRole:
      return generation_;
    case BoxRole:
      return row.box;
    case DisplayRole:
      return QVariant::fromValue(display_.data());
    default:
      return {};
  }
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  return {{KeyRole, "key"}, {ValueRole, "value"}, {GenerationRole, "generation"}, {BoxRole, "box"},
          {DisplayRole, "display"}};
}

}  // namespace korvanta
