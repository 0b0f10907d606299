/*
 * Supports resuming a partly received body: one function picks the header value a later
 * conditional request can quote, the other accepts a partial answer only if it starts at the
 * wanted byte and runs to the end.
 */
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
  const QByteArray span = value.mid(6).trimmed();
  const qsizetype dash = span.indexOf('-');
  const qsizetype slash = span.indexOf('/');
  if (dash <= 0 || slash <= dash) return std::nullopt;
  bool firstOk = false;
  bool lastOk = false;
  const qint64 first = span.left(dash).toLongLong(&firstOk);
  const qint64 last = span.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
  if (!firstOk || !lastOk || first != offset || last < first) return std::nullopt;
  const QByteArray size = span.mid(slash + 1);
  if (size == "*") return int64_t{-1};
  bool sizeOk = false;
  const qint64 whole = size.toLongLong(&sizeOk);
  // At offset 500, "bytes 500-999/1000" returns 1000, while "bytes 500-899/1000" stops short of
  // the end and gives none.
  if (!sizeOk || last != whole - 1) return std::nullopt;
  return whole;
}

}  // namespace korvanta
