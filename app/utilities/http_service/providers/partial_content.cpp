#include "utilities/http_service/providers/partial_content.h"

#include <QNetworkReply>

namespace korvanta {

std::string validatorOf(const QNetworkReply& reply) {
  const QByteArray etag = reply.rawHeader("ETag").trimmed();
  if (!etag.isEmpty()) return etag.startsWith("W/") ? std::string() : etag.toStdString();
  return reply.rawHeader("Last-Modified").trimmed().toStdString();
}

std::optional<int64_t> continuedRange(const QByteArray& header, int64_t offset) {
  const QByteArray value = header.trimmed();
  if (!value.startsWith("bytes ")) return std::nullopt;
  const QByteArray spec = value.mid(6).trimmed();
  const qsizetype dash = spec.indexOf('-');
  const qsizetype slash = spec.indexOf('/');
  if (dash <= 0 || slash <= dash) return std::nullopt;
  bool firstOk = false;
  bool lastOk = false;
  const qint64 first = spec.left(dash).toLongLong(&firstOk);
  const qint64 last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
  if (!firstOk || !lastOk || first != offset || last < first) return std::nullopt;
  const QByteArray size = spec.mid(slash + 1);
  if (size == "*") return int64_t{-1};
  bool sizeOk = false;
  const qint64 whole = size.toLongLong(&sizeOk);
  if (!sizeOk || last != whole - 1) return std::nullopt;
  return whole;
}

}  // namespace korvanta
