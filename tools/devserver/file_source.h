#pragma once

#include <QByteArray>
#include <QString>

#include "reply.h"

namespace korvanta::devserver {

// `text` with every "{{server}}" replaced by `base` ("http://127.0.0.1:PORT"), so that
// documents and settings can name files on whatever port the server got.
QByteArray fillServerAddress(QByteArray text, const QByteArray& base);

// The files of the root folder by request path. Nothing outside the root is ever served:
// not by "..", nor by a link that points out of it.
class FileSource {
 public:
  // `root`: canonical path of the folder; `base`: this server's address.
  FileSource(QString root, QByteArray base);

  // The canonical path of the regular file that the decoded request path names inside the
  // root, or empty when there is none.
  QString resolve(const QString& decodedPath) const;

  // 200 with the file (streamed from disk, with its validators for range requests; a .json
  // file with its server address filled in),
  // 404 when `resolve` finds none, 500 when it cannot be read.
  Reply reply(const QString& decodedPath) const;

  static QByteArray contentType(const QString& fileName);

 private:
  QString root_;
  QByteArray base_;
};

}  // namespace korvanta::devserver
