#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace korvanta::testing {

// A PNG file that names its size in its header and holds no pixels: a decoder learns the size
// from it without anything to decode, so a test can name pictures far too large to make.
QByteArray pngNamingSize(quint32 width, quint32 height);

}  // namespace korvanta::testing
