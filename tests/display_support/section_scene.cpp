/*
 * Sets up a window that shows one ContentLayer fed from `layer`, and fills that layer with a
 * single content whose section covers the window.
 */
#include "display_support/section_scene.h"

#include "views/contents/content_layer.h"

namespace korvanta::testing {

const QColor kMagenta(255, 0, 255);

Json magentaSource(int64_t shownMs) {
  return {{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", "#FF00FF"}, {"duration", shownMs}}}};
}

void SectionScene::SetUp() {
  // The window size and the layer's context are set before load(), so they are in place when the
  // ContentLayer is created.
  context.setWindowSize(QSizeF(1280, 720));
  layer.setDisplay(&context);
  ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nContentLayer {}",
                           {{"contents", QVariant::fromValue(&layer)}}));
}

void SectionScene::play(Json sources, int64_t fadeMs) {
  const Json section = {{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", std::move(sources)},
                        {"setting", {{"transition_timer", fadeMs}}}};
  showContents(layer, Json::array({{{"id", "c"}, {"width", 1280}, {"height", 720}, {"sections", Json::array({section})}}}));
  side.settle();
}

}  // namespace korvanta::testing
