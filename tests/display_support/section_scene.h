#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "display_support/display_window.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"
#include "views/contents/display_context.h"
#include "views/contents/keyed_list_model.h"

namespace korvanta::testing {

// A source that fills its box with magenta for `shownMs`.
Json magentaSource(int64_t shownMs);
extern const QColor kMagenta;

// One section filling a 1280x720 window, over a content folder of its own: the rotation's timers
// in virtual time, the renderers (players, pages) in real time.
class SectionScene : public ::testing::Test {
 protected:
  void SetUp() override;

  // Shows one content whose only section rotates through `sources`, fading over `fadeMs`.
  void play(Json sources, int64_t fadeMs);

  // The items of type T in the window, in tree order.
  template <typename T>
  std::vector<T*> itemsOf() {
    std::vector<T*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (auto* view = qobject_cast<T*>(item)) found.push_back(view);
      for (auto* child : item->childItems()) walk(child);
    };
    walk(display.window().contentItem());
    return found;
  }

  VirtualSide side;
  QTemporaryDir folder;
  std::shared_ptr<FileManager> files =
      std::make_shared<FileManager>(FileManager::fromJson({{"app_path", folder.path().toStdString()}}));
  DisplayContext context{files};
  KeyedListModel layer;
  DisplayWindow display;
};

}  // namespace korvanta::testing
