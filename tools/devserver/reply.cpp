#include "reply.h"

#include <QBuffer>

#include <utility>

namespace korvanta::devserver {

Reply Reply::text(int status, QByteArray contentType, const QByteArray& bytes, QString error) {
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(bytes);
  buffer->open(QIODevice::ReadOnly);
  return {status, std::move(contentType), std::move(buffer), std::move(error)};
}

}  // namespace korvanta::devserver
