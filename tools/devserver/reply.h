#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace korvanta::devserver {

// One answer before it goes out: status, type and a body read from a device, so that a file
// streams from disk while a short text sits in memory.
struct Reply {
  int status = 200;
  QByteArray contentType;
  std::unique_ptr<QIODevice> body;  // open for reading at its start; none for an empty body
  QString error;                    // why the request failed, for the log
  QList<QPair<QByteArray, QByteArray>> headers;  // further header lines, name and value
  qint64 start = 0;                 // the body goes out from this byte of the device
  std::optional<qint64> last;       // ... up to this one, inclusive; none: to the end

  qint64 length() const { return body ? (last ? *last + 1 : body->size()) - start : 0; }

  // A reply whose body is `bytes`.
  static Reply text(int status, QByteArray contentType, const QByteArray& bytes, QString error = {});
};

}  // namespace korvanta::devserver
