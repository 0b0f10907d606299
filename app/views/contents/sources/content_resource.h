#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace korvanta {

// What rich text and SVG pictures may load: only regular files inside the content folder, read
// with a size limit, and pictures inlined as data: URLs. Never a device, a FIFO, a socket, a
// symlink that leads out, a remote host or any other scheme. Safe to call off the UI thread.
class ContentResource {
 public:
  // A picture or a stylesheet of a signage text is far below this; a device or a bomb is not.
  static constexpr qint64 kFileLimit = 32 * 1024 * 1024;
  // An SVG may inline a picture that is an SVG again; deeper nesting is refused.
  static constexpr int kSvgDepth = 2;

  // Where `folder` (the content folder) and the references are read from; refused references
  // are collected in refusals(), one text each naming the reference and why.
  explicit ContentResource(QString folder);

  // The bytes of the file `reference` names (relative ones inside the content folder); none
  // when it is refused.
  std::optional<QByteArray> readFile(const QUrl& reference);
  // The picture `reference` names: a file as readFile allows, or a data: URL; an SVG has its own
  // references confined the same way. A null image when it is refused or cannot be decoded.
  QImage loadImage(const QUrl& reference, int depth = 0);
  // Decodes `bytes` as a picture; an SVG is confined first (see confineSvg).
  QImage decodeImage(const QByteArray& bytes, int depth = 0);
  // The SVG document with each <image> reference replaced by the confined picture inlined as a
  // PNG data: URL, or removed when refused. None when it is not well-formed XML.
  std::optional<QByteArray> confineSvg(const QByteArray& svg, int depth = 0);

  // Whether the file at `path` is an SVG picture, by its name or its first bytes.
  static bool isSvgFile(const QString& path);

  const QStringList& refusals() const { return refusals_; }

 private:
  void refuse(const QString& reference, const QString& why);

  QString folder_;  // canonical, empty when it does not exist
  QStringList refusals_;
};

}  // namespace korvanta
