#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "views/content_values.h"

namespace korvanta {

// The content a "content" source shows: the known content whose "id" is the source's params
// "id", looked up when the source is set. A content that is not known logs one error line and
// leaves the box empty.
class NestedContent : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(korvanta::SourceValue source READ source WRITE setSource NOTIFY changed)
  Q_PROPERTY(bool found READ found NOTIFY changed)
  Q_PROPERTY(korvanta::ContentValue content READ content NOTIFY changed)

 public:
  explicit NestedContent(QObject* parent = nullptr);

  const SourceValue& source() const { return source_; }
  void setSource(const SourceValue& source);
  bool found() const { return found_; }
  const ContentValue& content() const { return content_; }

 signals:
  void changed();

 private:
  SourceValue source_;
  ContentValue content_;
  bool found_ = false;
};

}  // namespace korvanta
