/*
 * Checks that a section keeps rotating whatever its web page does: load, hang or fail. Each test
 * plays a web source followed by a plain magenta one, waits in real time for the page or its error
 * dialog, then moves the virtual clock by the page's 2000 ms. The next colour on screen and the
 * disappearance of the web view show that the rotation went on.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "display_support/display_window.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"
#include "views/content_layer.h"
#include "views/display_context.h"
#include "views/keyed_list_model.h"
#include "views/source_web.h"

namespace korvanta::testing {
namespace {

constexpr int kPageMs = 20000;  // a web engine's first page, in real time
const QColor kMagenta(255, 0, 255);

// With an empty text only the background is drawn, so the centre pixel shows plainly that this
// source has its turn.
Json magenta(int64_t shownMs) {
  return {{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", "#FF00FF"}, {"duration", shownMs}}}};
}

// Sections with web sources in a 1280x720 window: one section filling it, the rotation's timers
// in virtual time, the pages in real time.
class WebSection : public ::testing::Test {
 protected:
  // Order matters here: the file manager reads the folder's path and the context takes the file
  // manager. The window comes last, so it is destroyed before the model and context its view uses.
  VirtualSide side;
  QTemporaryDir folder;
  std::shared_ptr<FileManager> files =
      std::make_shared<FileManager>(FileManager::fromJson({{"app_path", folder.path().toStdString()}}));
  DisplayContext context{files};
  KeyedListModel layer;
  DisplayWindow display;

  void SetUp() override {
    context.setWindowSize(QSizeF(1280, 720));
    layer.setDisplay(&context);
    // A fatal failure in SetUp keeps the test body from running without a view.
    ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nContentLayer {}",
                             {{"contents", QVariant::fromValue(&layer)}}));
  }

  void play(Json sources) {
    const Json section = {{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"sources", std::move(sources)},
                          {"setting", {{"transition_timer", 0}}}};
    showContents(layer, Json::array({{{"id", "c"}, {"width", 1280}, {"height", 720}, {"sections", Json::array({section})}}}));
    side.settle();
  }

  // The long default allows for the engine's first page; the switch to magenta is given only 5 s.
  bool shows(const QColor& colour, int timeoutMs = kPageMs) {
    return DisplayWindow::waitUntil([&] { return nearColor(display.pixel(640, 360), colour, 12); }, timeoutMs);
  }

  WebSource* webView() {
    // Searches the tree of visual items depth first and returns the first match, or null once the
    // view is gone. A std::function is used because the lambda calls itself.
    std::function<WebSource*(QQuickItem*)> find = [&](QQuickItem* item) -> WebSource* {
      if (auto* view = qobject_cast<WebSource*>(item)) return view;
      for (auto* child : item->childItems()) {
        if (auto* view = find(child)) return view;
      }
      return nullptr;
    };
    return find(display.window().contentItem());
  }

  QObject* errorDialog() {
    for (auto* object : display.window().contentItem()->findChildren<QObject*>()) {
      // Goes by properties, not by type. An object without them yields invalid variants, which
      // read as an empty string and false.
      if (object->property("title").toString() == "Error" && object->property("opened").toBool()) return object;
    }
    return nullptr;
  }
};

TEST_F(WebSection, ShowsALocalPageAndRotatesOn) {
  play(Json::array({{{"id", "w1"}, {"type", "web"},
                     {"params", {{"duration", 2000}, {"weblocal", true},
                                 {"webbody", "<body style='background:#00ff00'></body>"}}}},
                    magenta(60000)}));
  ASSERT_TRUE(shows(QColor(0, 255, 0)));
  // The virtual clock stood still while the page loaded, so its 2000 ms cannot run out before it
  // is seen.
  side.advance(2000);
  EXPECT_TRUE(shows(kMagenta, 5000));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return webView() == nullptr; }));
}

TEST_F(WebSection, AHungPageDoesNotHoldTheSection) {
  play(Json::array({{{"id", "w3"}, {"type", "web"},
                     {"params", {{"duration", 2000}, {"weblocal", true},
                                 {"webbody", "<body style='background:#00ff00'>"
                                             "<script>setTimeout(function() { for (;;) {} }, 100);</script></body>"}}}},
                    magenta(60000)}));
  ASSERT_TRUE(shows(QColor(0, 255, 0)));
  // The script blocks 100 ms after it is set up, in real time. From then on the page cannot
  // respond, yet its view must still be removed.
  DisplayWindow::spin(500);  // the page's script is spinning by now
  side.advance(2000);
  EXPECT_TRUE(shows(kMagenta, 5000));
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return webView() == nullptr; }));
}

TEST_F(WebSection, AnUnreachablePageOpensTheDialogWhileTheSectionRotatesOn) {
  play(Json::array({{{"id", "w2"}, {"type", "web"}, {"params", {{"duration", 2000}, {"url", "http://127.0.0.1:1/"}}}},
                    magenta(60000)}));
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return errorDialog() != nullptr; }, kPageMs));
  // A QPointer becomes null if the dialog is destroyed, so the later assertion notices a dialog
  // that went away with its web view.
  QPointer<QObject> dialog = errorDialog();
  side.advance(2000);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return webView() == nullptr; }));
  // The dialog stays until it is closed, over the next source.
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->property("opened").toBool());
  // Closing the dialog clears the centre, where the next source can then be seen.
  QMetaObject::invokeMethod(dialog, "accept");
  EXPECT_TRUE(shows(kMagenta, 5000));
}

}  // namespace
}  // namespace korvanta::testing
