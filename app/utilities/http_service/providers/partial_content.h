#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

class QNetworkReply;

namespace korvanta {

// The validator a later request can continue this answer under (If-Range): its ETag, else its
// Last-Modified; "" when it has neither or the ETag is weak (a weak one never matches If-Range).
std::string validatorOf(const QNetworkReply& reply);

// The full size a 206 answer's Content-Range ("bytes FIRST-LAST/SIZE") announces when it runs
// from `offset` to the end; none when it is anything else. A size of "*" gives -1 (not known).
std::optional<int64_t> continuedRange(const QByteArray& header, int64_t offset);

}  // namespace korvanta
