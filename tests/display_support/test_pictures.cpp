#include "display_support/test_pictures.h"

#include <zlib.h>

#include <QtEndian>

namespace korvanta::testing {
namespace {

void appendChunk(QByteArray& file, const QByteArray& type, const QByteArray& data) {
  const quint32 length = qToBigEndian<quint32>(data.size());
  file.append(reinterpret_cast<const char*>(&length), 4);
  const QByteArray body = type + data;
  file.append(body);
  const quint32 crc = qToBigEndian<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size()));
  file.append(reinterpret_cast<const char*>(&crc), 4);
}

}  // namespace

QByteArray pngNamingSize(quint32 width, quint32 height) {
  QByteArray header;
  const quint32 size[] = {qToBigEndian(width), qToBigEndian(height)};
  header.append(reinterpret_cast<const char*>(size), 8);
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  QByteArray file("\x89PNG\r\n\x1a\n", 8);
  appendChunk(file, "IHDR", header);
  // The header is read up to the first pixel data: an empty IDAT, then the end.
  appendChunk(file, "IDAT", {});
  appendChunk(file, "IEND", {});
  return file;
}

}  // namespace korvanta::testing
