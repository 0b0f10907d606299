#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace korvanta {

// A list of values keyed by a string, for a Repeater: a new list inserts, removes and moves rows
// by key, so the view of a row whose key stays is kept with its state (its value is updated), and
// the views of the other rows are never rebuilt. Every new list is a rebuild: each row's
// "generation" changes, which the views use to derive their children's keys again. Roles: key,
// value, generation, box and display.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("filled from C++")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { KeyRole = Qt::UserRole + 1, ValueRole, GenerationRole, BoxRole, DisplayRole };
  struct Row {
    QString key;
    QVariant value;
    QRectF box;  // where the row's view goes, for rows that are placed
  };

  explicit KeyedListModel(QObject* parent = nullptr);

  // Keys must be unique (see uniqueKeys()).
  void setRows(std::vector<Row> rows);
  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<Row>& rows() const { return rows_; }
  int generation() const { return generation_; }
  // Handed to every row's view as its "display" (delegates cannot reach outer objects).
  void setDisplay(QObject* display);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Makes repeated keys unique by appending "#n" to the n-th repeat, so that rows with the same
  // key keep their order among themselves.
  static void uniqueKeys(std::vector<Row>& rows);

 signals:
  void countChanged();

 private:
  std::vector<Row> rows_;
  int generation_ = 0;
  QPointer<QObject> display_;
};

}  // namespace korvanta
