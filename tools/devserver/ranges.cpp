/*
 * Gives file replies the headers that allow a later continuation, and cuts such a reply down to
 * one byte range. The validators have to be added before applyRange runs, because it takes a reply
 * without an ETag as one to be sent whole. No bytes are read or moved here: a range only sets the
 * first and last position in the reply, from which its length follows.
 */
#include "ranges.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace korvanta::devserver {

namespace {

QByteArray headerValue(const Reply& reply, const QByteArray& name) {
  for (const auto& [key, value] : reply.headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

void addHeader(Reply& reply, const QByteArray& name, const QByteArray& value) { reply.headers.append({name, value}); }

struct Range {
  qint64 first = 0;
  std::optional<qint64> last;
};

// No result means a form that is not served as a range, and the caller then keeps the whole reply.
// "bytes=100-199" gives 100 and 199, "bytes=100-" leaves the last byte open.
std::optional<Range> parseRange(const QByteArray& text) {
  const QByteArray value = text.trimmed();
  if (!value.startsWith("bytes=") || value.contains(',')) return std::nullopt;
  const QByteArray span = value.mid(6).trimmed();
  const qsizetype dash = span.indexOf('-');
  if (dash <= 0) return std::nullopt;  // no dash, or a suffix range ("-N")
  bool ok = false;
  Range range;
  range.first = span.left(dash).trimmed().toLongLong(&ok);
  if (!ok || range.first < 0) return std::nullopt;
  const QByteArray end = span.mid(dash + 1).trimmed();
  if (!end.isEmpty()) {
    range.last = end.toLongLong(&ok);
    if (!ok || *range.last < range.first) return std::nullopt;
  }
  return range;
}

}  // namespace

void addValidators(Reply& reply, qint64 size, qint64 modifiedNs, const QByteArray& lastModified) {
  addHeader(reply, "ETag", '"' + QByteArray::number(size, 16) + '-' + QByteArray::number(modifiedNs, 16) + '"');
  addHeader(reply, "Last-Modified", lastModified);
  addHeader(reply, "Accept-Ranges", "bytes");
}

Reply applyRange(Reply reply, const QByteArray& rangeHeader, const QByteArray& ifRange) {
  const QByteArray etag = headerValue(reply, "ETag");
  if (reply.status != 200 || !reply.body || etag.isEmpty() || rangeHeader.isEmpty()) return reply;
  const auto range = parseRange(rangeHeader);
  if (!range) return reply;
  const QByteArray validator = ifRange.trimmed();
  // If-Range may carry either the ETag or the date, compared byte for byte. On a mismatch the
  // client holds part of another version, so it needs the whole file.
  if (!validator.isEmpty() && validator != etag && validator != headerValue(reply, "Last-Modified")) return reply;

  const qint64 size = reply.body->size();
  if (range->first >= size) {
    Reply refused = Reply::text(416, "text/plain", "range not satisfiable\n");
    addHeader(refused, "Content-Range", "bytes */" + QByteArray::number(size));
    return refused;
  }
  reply.status = 206;
  reply.start = range->first;
  // The end is inclusive and cut to the file: for 1000 bytes, "bytes=900-5000" becomes 900-999, a
  // body of 100 bytes.
  reply.last = std::min(range->last.value_or(size - 1), size - 1);
  addHeader(reply, "Content-Range",
            "bytes " + QByteArray::number(reply.start) + '-' + QByteArray::number(*reply.last) + '/' +
                QByteArray::number(size));
  return reply;
}

}  // namespace korvanta::devserver
