#include <gtest/gtest.h>

#include <QPointer>

#include "display_support/display_window.h"
#include "display_support/section_scene.h"
#include "views/contents/sources/source_web.h"

namespace korvanta::testing {
namespace {

constexpr int kPageMs = 20000;  // a web engine's first page, in real time
// Sections with web sources.
class WebSection : public SectionScene {
 protected:
  void play(Json sources) { SectionScene::play(std::move(sources), 0); }

  bool shows(const QColor& colour, int timeoutMs = kPageMs) {
    return DisplayWindow::waitUntil([&] { return nearColor(display.pixel(640, 360), colour, 12); }, timeoutMs);
  }

  WebSource* webView() {
    const auto found = itemsOf<WebSource>();
    return found.empty() ? nullptr : found.front();
  }

  // The window's error dialog while it is up.
  WebErrorDialogState* errorDialog() {
    WebErrorDialogState* dialog = context.webErrorDialog();
    return dialog->opened() ? dialog : nullptr;
  }
};

TEST_F(WebSection, ShowsALocalPageAndRotatesOn) {
  play(Json::array({{{"id", "w1"}, {"type", "web"},
                     {"params", {{"duration", 2000}, {"weblocal", true},
                                 {"webbody", "<body style='background:#00ff00'></body>"}}}},
                    magentaSource(60000)}));
  ASSERT_TRUE(shows(QColor(0, 255, 0)));
  side.advance(2000);
  EXPECT_TRUE(shows(kMagenta, 5000));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return webView() == nullptr; }));
}

TEST_F(WebSection, AHungPageDoesNotHoldTheSection) {
  play(Json::array({{{"id", "w3"}, {"type", "web"},
                     {"params", {{"duration", 2000}, {"weblocal", true},
                                 {"webbody", "<body style='background:#00ff00'></body>"}}}},
                    magentaSource(60000)}));
  ASSERT_TRUE(shows(QColor(0, 255, 0)));
  // Once it shows, the page's script spins for ever.
  ASSERT_NE(webView(), nullptr);
  ASSERT_NE(webView()->webView(), nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(webView()->webView(), "runJavaScript", Q_ARG(QString, "for (;;) {}")));
  DisplayWindow::spin(500);
  side.advance(2000);
  EXPECT_TRUE(shows(kMagenta, 5000));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return webView() == nullptr; }));
}

TEST_F(WebSection, AnUnreachablePageOpensTheDialogWhileTheSectionRotatesOn) {
  play(Json::array({{{"id", "w2"}, {"type", "web"}, {"params", {{"duration", 2000}, {"url", "http://127.0.0.1:1/"}}}},
                    magentaSource(60000)}));
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return errorDialog() != nullptr; }, kPageMs));
  side.advance(2000);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return webView() == nullptr; }));
  EXPECT_TRUE(shows(kMagenta, 5000));
  // The dialog outlives the page's view, until its time is up.
  EXPECT_NE(errorDialog(), nullptr);
  side.advance(WebErrorDialogState::kOpenMs - 2000);
  EXPECT_EQ(errorDialog(), nullptr);
}

}  // namespace
}  // namespace korvanta::testing
