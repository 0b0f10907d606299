#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/json.h"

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

// A section of a content: its box on the design canvas, its sources and its cross-fade time.
struct SectionValue {
  Q_GADGET
  QML_VALUE_TYPE(sectionValue)
  Q_PROPERTY(int x READ qmlX)
  Q_PROPERTY(int y READ qmlY)
  Q_PROPERTY(int w READ qmlW)
  Q_PROPERTY(int h READ qmlH)

 public:
  Json map = Json::object();
  int64_t x = 0, y = 0, w = 0, h = 0;
  std::vector<SourceValue> sources;
  int64_t transitionMs = 2000;  // "setting" -> "transition_timer"; negative or absent: 2000
  // Where the section stands, for the records of its plays: its content's "id", its place in
  // the content's "sections", and whether the content's plays are recorded ("ga_tracking").
  std::string contentId;
  int64_t index = -1;
  bool tracked = true;

  static SectionValue read(const Json& section);
  bool operator==(const SectionValue& other) const { return map == other.map; }

  int qmlX() const { return static_cast<int>(x); }
  int qmlY() const { return static_cast<int>(y); }
  int qmlW() const { return static_cast<int>(w); }
  int qmlH() const { return static_cast<int>(h); }
};

// A content: its identity, its design canvas and its sections (those with sources, in order).
struct ContentValue {
  Q_GADGET
  QML_VALUE_TYPE(contentValue)
  Q_PROPERTY(QString id READ qmlId)
  Q_PROPERTY(int width READ qmlWidth)
  Q_PROPERTY(int height READ qmlHeight)

 public:
  Json map = Json::object();
  std::string id;  // "id", default ""
  bool tracked = true;  // "setting" -> "ga_tracking", default true
  int64_t width = 0, height = 0;
  std::vector<SectionValue> sections;

  static ContentValue read(const Json& content);
  bool operator==(const ContentValue& other) const { return map == other.map; }

  QString qmlId() const { return QString::fromStdString(id); }
  int qmlWidth() const { return static_cast<int>(width); }
  int qmlHeight() const { return static_cast<int>(height); }
};

}  // namespace korvanta
