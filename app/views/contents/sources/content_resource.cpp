/*
 * Resolves references to bytes or images. A file reference passes a check of its canonical path in
 * readFile and one of the opened file in readRegular, while a data: URL carries its own bytes.
 * loadImage hands either to decodeImage, which sends SVG documents through confineSvg before
 * drawing them. confineSvg calls loadImage again for the pictures it finds, one level deeper,
 * until kSvgDepth stops it. Refusals, nested ones included, add up in one list of the object, so
 * an instance must not be used by two threads at once.
 */
#include "views/contents/sources/content_resource.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

namespace korvanta {

namespace {

// Reads the regular file at `path` when it holds at most `limit` bytes (or only its first `head`
// bytes when `head` is positive), opened without following a last symlink and without blocking
// (a FIFO put there after the check would otherwise hang).
std::optional<QByteArray> readRegular(const QString& path, qint64 limit, QString& why, qint64 head = 0) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot be opened";
    return std::nullopt;
  }
  struct stat info {};
  std::optional<QByteArray> bytes;
  // Asked of the open descriptor, not of the path, so the file judged here is the one read below
  // even if the path is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "is not a regular file";
  } else if (head <= 0 && info.st_size > limit) {
    why = QStringLiteral("is larger than %1 bytes").arg(limit);
  } else {
    // With a head the limit plays no part: a head of 4096 takes 4096 bytes of a 100 MB file and
    // 300 bytes of a 300-byte one.
    const qint64 size = head > 0 ? std::min<qint64>(head, info.st_size) : info.st_size;
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    qsizetype done = 0;
    // One read may return less than asked, so it repeats until the size is reached or nothing more
    // comes. The size is fixed beforehand, so a file that grows meanwhile adds nothing.
    while (done < data.size()) {
      const ssize_t got = ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
      if (got <= 0) break;
      done += got;
    }
    // The array began uninitialised; if the file shrank since fstat, the tail never filled is cut
    // off here.
    data.truncate(done);
    bytes = std::move(data);
  }
  ::close(fd);
  return bytes;
}

// A gzip stream (an .svgz) inflated, or none when it is broken or inflates beyond `limit`.
std::optional<QByteArray> gunzip(const QByteArray& packed, qint64 limit) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer in place of its own
  // format.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
  stream.avail_in = static_cast<uInt>(packed.size());
  QByteArray out;
  char chunk[64 * 1024];
  int status = Z_OK;
  // The size is checked between chunks, so the output passes the limit by at most one chunk of 64
  // KiB before the loop ends and the result is rejected below.
  while (status == Z_OK && out.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  // A stream cut short never reaches Z_STREAM_END and gives nothing, not the part inflated so far.
  if (status != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

// The payload of a data: URL ("data:[type][;base64],payload").
std::optional<QByteArray> dataPayload(const QUrl& url) {
  const QByteArray text = url.toEncoded();
  const qsizetype comma = text.indexOf(',');
  if (comma < 0) return std::nullopt;
  // Skips the five characters of "data:". In "data:image/png;base64,AAAA" the comma is at 21, so
  // the 16 characters "image/png;base64" remain and the payload is taken as base64.
  const QByteArray header = text.mid(5, comma - 5);
  const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1));
  return header.endsWith(";base64") ? QByteArray::fromBase64(payload) : payload;
}

// Drops a namespace prefix: "xlink:href" gives "href", and "image" stays as it is.
QString localName(QStringView qualified) {
  const qsizetype colon = qualified.lastIndexOf(u':');
  return (colon < 0 ? qualified : qualified.mid(colon + 1)).toString();
}

}  // namespace

// A folder that does not exist gives an empty path, which makes readFile refuse every reference.
ContentResource::ContentResource(QString folder) : folder_(QFileInfo(folder).canonicalFilePath()) {}

void ContentResource::refuse(const QString& reference, const QString& why) {
  // The reference as text, cut: a data: URL can be long.
  refusals_ << QStringLiteral("\"%1\" %2").arg(reference.left(200), why);
}

std::optional<QByteArray> ContentResource::readFile(const QUrl& reference) {
  const QString shown = reference.toString();
  QString path;
  if (reference.scheme().isEmpty()) {
    path = reference.path();
  } else if (reference.scheme() == QLatin1String("file") && reference.host().isEmpty()) {
    path = reference.toLocalFile();
  } else {
    refuse(shown, "is not a file of the content folder");
    return std::nullopt;
  }
  if (folder_.isEmpty() || path.isEmpty()) {
    refuse(shown, "is not a file of the content folder");
    return std::nullopt;
  }
  // Symlinks are resolved before the check: a link inside may lead out.
  const QString canonical = QFileInfo(QDir(folder_).filePath(path)).canonicalFilePath();
  if (canonical.isEmpty()) {
    refuse(shown, "does not exist");
    return std::nullopt;
  }
  // The added slash matches the folder name whole: for /srv/content, /srv/content2/a.png is
  // outside. filePath leaves an absolute path unchanged, so that is judged here too.
  if (!canonical.startsWith(folder_ + QLatin1Char('/'))) {
    refuse(shown, "lies outside the content folder");
    return std::nullopt;
  }
  QString why;
  // The canonical path has its links resolved, so the open without following meets a last symlink
  // only if one was put there after the check.
  auto bytes = readRegular(canonical, kFileLimit, why);
  if (!bytes) refuse(shown, why);
  return bytes;
}

bool ContentResource::isSvgFile(const QString& path) {
  // The image view picks its decoder by the name first: a name that says SVG is one.
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("svg") || suffix == QLatin1String("svgz")) return true;
  QString why;
  // The first 4096 bytes are enough for the format test, so a large file is not read whole. A path
  // that cannot be opened or is not a regular file counts as no SVG.
  const auto head = readRegular(path, kFileLimit, why, 4096);
  if (!head) return false;
  QBuffer buffer;
  buffer.setData(*head);
  buffer.open(QIODevice::ReadOnly);
  const QByteArray format = QImageReader::imageFormat(&buffer);
  return format == "svg" || format == "svgz";
}

QImage ContentResource::loadImage(const QUrl& reference, int depth) {
  if (reference.scheme() == QLatin1String("data")) {
    const auto payload = dataPayload(reference);
    if (!payload) {
      refuse(reference.toString(), "is not a data: URL that can be read");
      return {};
    }
    return decodeImage(*payload, depth);
  }
  const auto bytes = readFile(reference);
  return bytes ? decodeImage(*bytes, depth) : QImage();
}

QImage ContentResource::decodeImage(const QByteArray& bytes, int depth) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // imageFormat only peeks, so the buffer still stands at its start when the reader below takes it
  // over.
  const QByteArray format = QImageReader::imageFormat(&buffer);
  if (format != "svg" && format != "svgz") {
    QImageReader reader(&buffer, format);
    return reader.read();
  }
  // Stays empty once inflating or confining fails, which ends in a null image without a refusal
  // for the document itself.
  std::optional<QByteArray> svg = bytes;
  if (format == "svgz") svg = gunzip(bytes, kFileLimit);
  if (svg) svg = confineSvg(*svg, depth);
  if (!svg) return {};
  QBuffer confined;
  confined.setData(*svg);
  confined.open(QIODevice::ReadOnly);
  QImageReader reader(&confined, "svg");
  return reader.read();
}

std::optional<QByteArray> ContentResource::confineSvg(const QByteArray& svg, int depth) {
  QXmlStreamReader reader(svg);
  // Names are copied as written, prefixes and namespace declarations included.
  reader.setNamespaceProcessing(false);
  QByteArray out;
  QXmlStreamWriter writer(&out);
  // atEnd also turns true after a parse error, so malformed input ends the loop; hasError then
  // discards what was written.
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartDocument:
        writer.writeStartDocument();
        break;
      case QXmlStreamReader::StartElement: {
        writer.writeStartElement(reader.qualifiedName().toString());
        const QString element = localName(reader.qualifiedName());
        const bool picture = element == QLatin1String("image") || element == QLatin1String("feImage");
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          // Compared without the prefix, so both href and xlink:href of a picture are caught.
          if (!picture || localName(attribute.qualifiedName()) != QLatin1String("href")) {
            writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            continue;
          }
          const QString href = attribute.value().toString();
          if (href.startsWith(u'#')) continue;  // a fragment of this document is no picture
          // The outer document has depth 0, its pictures load at 1 and theirs at 2. An SVG at
          // depth 2 has its picture references refused, whether they name an SVG or a bitmap.
          if (depth >= kSvgDepth) {
            refuse(href, "is a picture nested too deep in SVG pictures");
            continue;
          }
          const QImage image = loadImage(QUrl(href), depth + 1);
          if (image.isNull()) continue;  // drawn as nothing
          // Written back as PNG pixels whatever the source was, so a nested SVG leaves no
          // references of its own in the output.
          QBuffer png;
          png.open(QIODevice::WriteOnly);
          image.save(&png, "PNG");
          writer.writeAttribute(attribute.qualifiedName().toString(),
                                QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.data().toBase64()));
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        writer.writeEndElement();
        break;
      case QXmlStreamReader::Characters:
        if (reader.isCDATA()) {
          writer.writeCDATA(reader.text().toString());
        } else {
          writer.writeCharacters(reader.text().toString());
        }
        break;
      case QXmlStreamReader::Comment:
        writer.writeComment(reader.text().toString());
        break;
      case QXmlStreamReader::ProcessingInstruction:
        writer.writeProcessingInstruction(reader.processingInstructionTarget().toString(),
                                          reader.processingInstructionData().toString());
        break;
      default:
        // The document type and entities it leaves unresolved are dropped: an external entity
        // is a reference too.
        break;
    }
  }
  if (reader.hasError()) return std::nullopt;
  writer.writeEndDocument();
  return out;
}

}  // namespace korvanta
