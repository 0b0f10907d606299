/*
 * Runs the QML Root item, bound to a real app state, from events built as JSON. A test describes
 * content with the static builders, copies any media into its temporary folder and hands the
 * result over through send(), which settles the virtual side before it returns. Answers are then
 * read from what the side's sender recorded.
 */
#include "display_support/root_scene.h"

#include <QDir>
#include <QFile>

namespace korvanta::testing {

void RootScene::SetUp() {
  ASSERT_TRUE(folder.isValid());
  state.display()->setWindowSize(QSizeF(1280, 720));
  ASSERT_TRUE(display.load("import QtQuick\nimport Korvanta.Display\nRoot {}", {{"appState", QVariant::fromValue(&state)}}));
}

Json RootScene::section(int x, int y, int w, int h, Json source) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"sources", Json::array({std::move(source)})}};
}

Json RootScene::textSource(const std::string& argb) {
  return {{"type", "text"}, {"params", {{"text", ""}, {"backgroundcolor", argb}, {"duration", 600000}}}};
}

Json RootScene::content(const std::string& id, int64_t layer, Json sections) {
  return {{"id", id}, {"layer", layer}, {"width", 1280}, {"height", 720}, {"sections", std::move(sections)}};
}

Json RootScene::fileSource(const std::string& type, const QString& file, const std::string& saveName,
                           int64_t durationMs) {
  // An "image" saved as "a.png" lands in contents/image/a.png. QFile::copy does not overwrite, so
  // a type and save name can be used once per test.
  const QString target = folder.filePath(QString::fromStdString("contents/" + type + "/" + saveName));
  EXPECT_TRUE(QDir().mkpath(QFileInfo(target).path()));
  EXPECT_TRUE(QFile::copy(file, target)) << file.toStdString();
  return {{"type", type},
          {"name", saveName},
          {"save_name", saveName},
          {"duration", durationMs},
          {"params", {{"duration", durationMs}}}};
}

void RootScene::showContents(const Json& actives) {
  // The same array serves as both lists, so all contents handed over are active.
  send(EventType::CONTENT_READY, Json{{"actives", actives}, {"contents", actives}});
}

void RootScene::send(EventType type, Json object, Json response) {
  state.handleEvent(std::make_shared<Event>(type, std::move(object), std::move(response)));
  side.settle();
}

std::vector<Json> RootScene::replies() {
  std::vector<Json> found;
  for (const auto& sent : side.sender().ofType(EventType::NOTIFICATION_RESPONSE)) found.push_back(sent.event->object);
  return found;
}

bool RootScene::awaitReplies(size_t count) {
  // `count` is compared with the whole list, not with replies arriving after the call.
  return DisplayWindow::waitUntil([&] { return replies().size() >= count; }, 10000);
}

}  // namespace korvanta::testing
