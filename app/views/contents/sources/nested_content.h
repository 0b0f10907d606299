#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <string>
#include <vector>

#include "views/contents/content_values.h"
#include "views/contents/display_context.h"
#include "views/contents/keyed_list_model.h"

namespace korvanta {

// The content a "content" source shows: the known content whose "id" is the source's params
// "id", looked up when the source is set, as a layer of one content (none when it is not known,
// which logs one error line and leaves the box empty). A content that is already shown around
// this source (a content nesting itself, or A in B in A) is refused the same way.
class NestedContent : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::SourceValue source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(korvanta::DisplayContext* display READ display WRITE setDisplay NOTIFY displayChanged)
  Q_PROPERTY(korvanta::KeyedListModel* contents READ contents CONSTANT)

 public:
  explicit NestedContent(QObject* parent = nullptr);

  const SourceValue& source() const { return source_; }
  void setSource(const SourceValue& source);
  DisplayContext* display() const { return display_; }
  void setDisplay(DisplayContext* display);
  KeyedListModel* contents() { return &contents_; }

 signals:
  void sourceChanged();
  void displayChanged();

 private:
  // The ids of the contents whose views hold this one, innermost first.
  std::vector<std::string> enclosingContents() const;

  SourceValue source_;
  bool hasSource_ = false;
  QPointer<DisplayContext> display_;
  KeyedListModel contents_;
};

}  // namespace korvanta
