/*
 * Finds the file that a request path names under the root folder and builds the reply for it. Path
 * checks come first and end in one canonical path, which is then used for opening, typing and
 * dating the file. JSON files are read into memory to have the server address filled in, while
 * other files are handed over as an open device.
 */
#include "file_source.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ranges.h"

namespace korvanta::devserver {

QByteArray fillServerAddress(QByteArray text, const QByteArray& base) {
  return text.replace("{{server}}", base);
}

FileSource::FileSource(QString root, QByteArray base) : root_(std::move(root)), base_(std::move(base)) {}

QString FileSource::resolve(const QString& decodedPath) const {
  if (decodedPath.contains(QChar(0))) return {};
  // Empty segments vanish, so "//media///a.jpg" reads as "media/a.jpg", and "/" alone leaves no
  // segment and names nothing.
  const QStringList segments = decodedPath.split('/', Qt::SkipEmptyParts);
  if (segments.isEmpty() || segments.contains(QStringLiteral(".."))) return {};
  // Links are followed, so the test is on where the path really leads.
  const QString canonical = QFileInfo(root_ + '/' + segments.join('/')).canonicalFilePath();
  // The canonical path is empty when nothing exists there. The slash after the root matters: with
  // a root of "/srv/cms", a bare prefix test would also accept "/srv/cms-old/a.jpg".
  if (canonical.isEmpty() || !canonical.startsWith(root_ + '/')) return {};
  return QFileInfo(canonical).isFile() ? canonical : QString();
}

Reply FileSource::reply(const QString& decodedPath) const {
  const QString path = resolve(decodedPath);
  if (path.isEmpty()) return Reply::text(404, "text/plain", "not found\n");

  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly)) {
    const QString error = path + ": cannot read: " + file->errorString();
    return Reply::text(500, "text/plain", error.toUtf8() + '\n', error);
  }
  const QByteArray type = contentType(path);
  // Documents are small; everything else streams.
  if (path.endsWith(QLatin1String(".json"))) return Reply::text(200, type, fillServerAddress(file->readAll(), base_));
  Reply reply;
  reply.contentType = type;
  reply.body = std::move(file);
  // With the error code the call reports failure instead of throwing; the file then goes out
  // without validators, and applyRange leaves it whole.
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path.toStdString(), error);
  if (!error) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
    const QDateTime utc = QFileInfo(path).lastModified().toUTC();
    // HTTP dates need English day and month names, whatever the system's locale.
    const QByteArray httpDate = QLocale::c().toString(utc, "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1();
    addValidators(reply, reply.length(), ns, httpDate);
  }
  return reply;
}

QByteArray FileSource::contentType(const QString& fileName) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".json", "application/json"}, {".jpg", "image/jpeg"}, {".png", "image/png"},
      {".mp4", "video/mp4"},          {".html", "text/html"}, {".js", "text/javascript"},
      {".css", "text/css"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (fileName.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvanta::devserver
