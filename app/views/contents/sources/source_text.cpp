#include "views/contents/sources/source_text.h"

#include <algorithm>
#include <cmath>

#include "utilities/map_json_helper.h"
#include "views/contents/sources/hex_color.h"
#include "views/contents/sources/source_refusals.h"
#include "views/contents/sources/text_bounds.h"

namespace korvanta {

namespace {

Qt::Alignment alignmentOf(const std::string& fontalign) {
  if (fontalign == "right") return Qt::AlignRight | Qt::AlignVCenter;
  if (fontalign == "center") return Qt::AlignHCenter | Qt::AlignVCenter;
  if (fontalign == "topCenter") return Qt::AlignHCenter | Qt::AlignTop;
  if (fontalign == "bottomCenter") return Qt::AlignHCenter | Qt::AlignBottom;
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

TextSourceStyle::TextSourceStyle(QObject* parent) : QObject(parent) {}

void TextSourceStyle::setSource(const SourceValue& source) {
  if (source == source_) return;
  source_ = source;
  const Json& params = source_.params;
  using Get = MapExtGetObject;

  auto text = Get::get<std::string>(params, "text", "");
  html_ = Get::get<bool>(params, "html", false);
  // Refused before anything lays it out: the box shows its background only.
  if (const auto refusal = TextBounds::refusal(text, html_)) {
    logSourceRefusal(source_, "its text is not shown: " + *refusal);
    text.clear();
  }
  text_ = QString::fromStdString(text);
  alignment_ = alignmentOf(Get::get<std::string>(params, "fontalign", ""));
  size_ = Get::get<double>(params, "size", 0.0);
  // Rich text keeps its own colours, size, weight, slant and no shadow. An absent "fontcolor"
  // still gives plain glyphs a colour: the transparent one.
  const bool plain = !html_ && !text.empty();
  color_ = plain ? hexColor(Get::get<std::string>(params, "fontcolor", "")) : QColor::fromRgba(0);
  const auto background = Get::get<std::string>(params, "backgroundcolor", "");
  hasBackground_ = !background.empty();
  background_ = hasBackground_ ? hexColor(background) : QColor::fromRgba(0);
  bold_ = Get::get<std::string>(params, "fontweight", "normal") == "bold";
  italic_ = Get::get<std::string>(params, "fontitalic", "normal") == "italic";
  shadow_ = plain && Get::get<bool>(params, "hasshadow", false);
  shadowDx_ = Get::get<double>(params, "shadowdx", 0.0);
  shadowDy_ = Get::get<double>(params, "shadowdy", 0.0);
  shadowRadius_ = Get::get<double>(params, "shadowradius", 0.0);
  shadowColor_ = shadow_ ? hexColor(Get::get<std::string>(params, "shadowcolor", "")) : QColor::fromRgba(0);
  emit sourceChanged();
}

int TextSourceStyle::shadowPad() const {
  // Below a pixel a blur would not show; twice the radius holds the visible part of the spread.
  return shadowRadius_ > 1.0 ? static_cast<int>(std::ceil(2.0 * shadowRadius_)) : 0;
}

QSize TextSourceStyle::shadowTextureSize(QSizeF box) const {
  const double scale = std::max(1.0, shadowRadius_);
  return QSize(std::max(1, static_cast<int>(std::ceil(box.width() / scale))),
               std::max(1, static_cast<int>(std::ceil(box.height() / scale))));
}

}  // namespace korvanta
