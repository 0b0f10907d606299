#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <Qt>

namespace korvanta {

// Rich text laid out and drawn into a picture; pure work that runs on any thread.
struct LaidRichText {
  QImage picture;  // empty when there is nothing to draw
  double height = 0.0;  // of the whole text laid out
  QStringList refusals;  // the references ContentResource refused, each once
};

// Lays `html` out at `width` like a text item (no margin, wrapping at words or anywhere) and draws
// it into a picture no taller than `maxHeight` (0: the whole text), in device pixels of
// `pixelRatio`. Its pictures and stylesheets load from `folder` only, through ContentResource.
LaidRichText layOutRichText(const QString& html, double width, double maxHeight, Qt::Alignment alignment,
                            double pixelRatio, const QString& folder);

}  // namespace korvanta
