#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

namespace korvanta::devserver {

// One answer before it goes out: status, type and a body read from a device, so that a file
// streams from disk while a short text sits in memory.
struct Reply {
  int status = 200;
  QByteArray contentType;
  std::unique_ptr<QIODevice> body;  // open for reading at its start; none for an empty body
  QString error;                    // why the request failed, for the log

  qint64 length() const { return body ? body->size() : 0; }

  // A reply whose body is `bytes`.
  static Reply text(int status, QByteArray contentType, const QByteArray& bytes, QString error = {});
};

}  // namespace korvanta::devserver
