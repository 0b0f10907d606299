#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "display_support/display_window.h"
#include "services/file_manager.h"
#include "support/virtual_side.h"

namespace korvanta::testing {

// The whole root of the screen in a 1280x720 window, over a content folder of its own, fed with
// events as the service worker feeds it: the root's timers in virtual time, the renderers
// (players, pages, frames) in real time.
class RootScene : public ::testing::Test {
 protected:
  void SetUp() override;

  // Content documents of the window's size.
  static Json section(int x, int y, int w, int h, Json source);
  static Json textSource(const std::string& argb);
  static Json content(const std::string& id, int64_t layer, Json sections);
  // A file source of `type` ("image", "video") whose file is a copy of `file`.
  Json fileSource(const std::string& type, const QString& file, const std::string& saveName, int64_t durationMs);

  // Hands the root these active contents (CONTENT_READY), as the scheduler does.
  void showContents(const Json& actives);
  void send(EventType type, Json object = nullptr, Json response = nullptr);
  // The NOTIFICATION_RESPONSE objects the root sent so far.
  std::vector<Json> replies();
  bool awaitReplies(size_t count);

  VirtualSide side;
  QTemporaryDir folder;
  std::shared_ptr<FileManager> files =
      std::make_shared<FileManager>(FileManager::fromJson({{"app_path", folder.path().toStdString()}}));
  MyAppState state{files};
  DisplayWindow display;
};

}  // namespace korvanta::testing
