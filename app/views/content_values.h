#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <string>
#include <vector>

#include "utilities/json.h"

namespace korvanta {

// A source of a section, read once from its map with the lenient readers; what the renderers
// are handed. Equal when the maps are equal.
struct SourceValue {
  Q_GADGET
  QML_VALUE_TYPE(sourceValue)
  Q_PROPERTY(QString type READ qmlType)
  Q_PROPERTY(QString name READ qmlName)
  Q_PROPERTY(qint64 duration READ qmlDuration)

 public:
  Json map = Json::object();    // the source map as the content gives it
  std::string type;             // "type", default ""
  Json params = Json::object(); // "params" as a map, default empty
  int64_t duration = 0;         // params "duration" in milliseconds, default 0
  int64_t ownDuration = 0;      // the source's own "duration", default 0

  static SourceValue read(const Json& source);
  bool operator==(const SourceValue& other) const { return map == other.map; }

  QString qmlType() const { return QString::fromStdString(type); }
  QString qmlName() const;
  qint64 qmlDuration() const { return duration; }
};

}  // namespace korvanta
