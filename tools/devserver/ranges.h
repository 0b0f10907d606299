#pragma once

#include <QByteArray>

#include "reply.h"

namespace korvanta::devserver {

// The header lines that let a client continue a file later: its ETag (size and modification
// time, so that any rewrite changes it), its Last-Modified and Accept-Ranges.
void addValidators(Reply& reply, qint64 size, qint64 modifiedNs, const QByteArray& lastModified);

// Narrows a 200 reply of a file to the one range a GET asks for ("bytes=N-" or "bytes=N-M"):
// 206 with Content-Range, or 416 when the range starts past the end. The reply stays whole
// when the request has no Range this server reads (several ranges, suffix ranges), when the
// reply has no validators, or when If-Range names another version of the file.
Reply applyRange(Reply reply, const QByteArray& range, const QByteArray& ifRange);

}  // namespace korvanta::devserver
