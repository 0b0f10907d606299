/*
 * Builds replies whose body sits in memory; the buffer is filled before it is opened, because
 * QBuffer does not accept setData while open.
 */
#include "reply.h"

#include <QBuffer>

#include <utility>

namespace korvanta::devserver {

Reply Reply::text(int status, QByteArray contentType, const QByteArray& bytes, QString error) {
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(bytes);
  buffer->open(QIODevice::ReadOnly);
  Reply reply;
  reply.status = status;
  reply.contentType = std::move(contentType);
  reply.body = std::move(buffer);
  reply.error = std::move(error);
  return reply;
}

}  // namespace korvanta::devserver
