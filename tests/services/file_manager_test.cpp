/*
 * Exercises FileManager on real folders below a temporary directory: where content and partial
 * downloads are kept, how files are named, written and read, and which folders may be used or
 * deleted. The fixture builds one manager whose support directory is app and whose temporary
 * folder is systmp, and reads logged errors back from the virtual side's sender. The storage path
 * tests add a second manager that follows the choice of the first. There a marker file in the
 * content folder decides whether a folder that already holds files may be taken over or removed.
 */
#include "services/file_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/virtual_side.h"
#include "runtime/config.h"

namespace korvanta {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty
// text, so a missing file and an empty one look the same here.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileManagerTest : public ::testing::Test {
 protected:
  // Nothing is created below root yet: app and systmp are only paths until a test or the manager
  // makes them.
  FileManagerTest()
      : root(dir.path().toStdString()),
        manager(FileManager::fromJson({{"app_path", root + "/app"}, {"tmp_path", root + "/systmp"}})) {}

  // The list covers the whole test so far, not just the last call. A test that counts errors for
  // each case has to clear the sender first.
  std::vector<Json> errorLogs() const {
    std::vector<Json> errors;
    for (const auto& log : side.sender().logs()) {
      if (log["level"] == static_cast<int>(LogLevel::error)) errors.push_back(log);
    }
    return errors;
  }

  // Members are built in this order: root needs dir, and manager needs root. The directory is
  // removed with its contents when dir is destroyed.
  testing::VirtualSide side;
  QTemporaryDir dir;
  std::string root;
  FileManager manager;
};

TEST_F(FileManagerTest, SystemDirectories) {
  Json map = Json::object();
  FileManager::loadSystemDirectories(map);
  EXPECT_EQ(map["app_path"], supportDirectory().string());
  EXPECT_EQ(map["tmp_path"], QDir::tempPath().toStdString());
  EXPECT_EQ(map["external_storages"], Json::array());

  const auto fromMap = FileManager::fromJson(map);
  EXPECT_EQ(fromMap.contentPath(), supportDirectory().string() + "/contents");
  EXPECT_EQ(fromMap.tmpPath(), QDir::tempPath().toStdString());

  // Without a temporary directory the support directory holds one; a given content path wins.
  const auto bare = FileManager::fromJson({{"app_path", "/a"}, {"content_path", "/c"}});
  EXPECT_EQ(bare.contentPath(), "/c");
  EXPECT_EQ(bare.tmpPath(), "/a/tmp");
  // No support directory: the folders sit at the root.
  EXPECT_EQ(FileManager::fromJson({{"app_path", ""}}).contentPath(), "/contents");
}

TEST_F(FileManagerTest, SetContentPath) {
  EXPECT_EQ(manager.contentPath(), root + "/app/contents");
  // The result tells whether the path changed. An empty path means the support directory, which is
  // already in use, so nothing changes and the temporary folder stays systmp.
  EXPECT_FALSE(manager.setContentPath(""));
  EXPECT_EQ(manager.tmpPath(), root + "/systmp");  // partial downloads stay in the system's folder

  EXPECT_TRUE(manager.setContentPath(root + "/usb"));
  EXPECT_EQ(manager.contentPath(), root + "/usb/contents");
  EXPECT_EQ(manager.tmpPath(), root + "/usb/tmp");
  EXPECT_FALSE(manager.setContentPath(root + "/usb"));

  // Back to the support directory: its own tmp folder from now on.
  EXPECT_TRUE(manager.setContentPath(""));
  // The content folder is the same as at the start, but the temporary folder is not: once the path
  // has been switched, it sits beside the content folder instead of in systmp.
  EXPECT_EQ(manager.contentPath(), root + "/app/contents");
  EXPECT_EQ(manager.tmpPath(), root + "/app/tmp");
}

TEST_F(FileManagerTest, ExtensionRules) {
  struct Case {
    std::string path, extension, withoutExtension;
  };
  // The split comes right after the last dot, and the dot stays with the first part:
  // /x/clip.part.mp4 gives mp4 and /x/clip.part. with its final dot. Without a dot the whole path
  // counts as the extension and nothing is left over, so callers cannot take an empty extension as
  // the sign of a missing one.
  for (const auto& c : std::vector<Case>{{"/x/clip.part.mp4", "mp4", "/x/clip.part."},
                                         {"/x/clip", "/x/clip", ""},
                                         {"a.", "", "a."},
                                         {".hidden", "hidden", "."}}) {
    EXPECT_EQ(FileManager::getExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(FileManager::getPathExcludeExt(c.path), c.withoutExtension) << c.path;
  }
}

TEST_F(FileManagerTest, NamingAndFolders) {
  const std::string contents = root + "/app/contents";
  EXPECT_EQ(manager.getFileFromSource({{"type", "image"}, {"save_name", "n.jpg"}}), contents + "/image/n.jpg");
  // A source without a type leaves the folder segment empty, hence the double slash; the file then
  // lies directly in the content folder.
  EXPECT_EQ(manager.getFileFromSource({{"save_name", "n.jpg"}}), contents + "//n.jpg");
  EXPECT_EQ(manager.getFileSourceType({{"type", "video"}}, "v.mp4"), contents + "/video/v.mp4");
  EXPECT_EQ(manager.getSourceDirectory(), contents + "/web");

  manager.loadDirectories();
  for (const auto& folder : {contents, contents + "/image", contents + "/video", contents + "/web",
                             root + "/systmp"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  manager.loadDirectories();  // existing folders are no error

  FileManager::deleteFolder(contents);
  EXPECT_FALSE(fs::exists(contents));
  FileManager::deleteFolder(contents);  // nor is a missing one
  EXPECT_TRUE(errorLogs().empty());
}

TEST_F(FileManagerTest, FolderThatCannotBeCreatedFailsLoadDirectories) {
  // The stream is a temporary that closes at the end of the statement, so the file is on disk
  // before the manager meets it. A regular file in place of the support directory makes it
  // impossible to create folders below it.
  std::ofstream(root + "/blocker") << "x";
  auto blocked = FileManager::fromJson({{"app_path", root + "/blocker"}});
  EXPECT_THROW(blocked.loadDirectories(), fs::filesystem_error);
}

TEST_F(FileManagerTest, Write) {
  const std::string folder = root + "/new/deeper";
  // Neither new nor deeper exists beforehand; write makes the whole chain of folders.
  EXPECT_EQ(manager.write("k.js", "first", folder), folder + "/k.js");
  EXPECT_EQ(readText(folder + "/k.js"), "first");
  manager.write("k.js", "2", folder);
  EXPECT_EQ(readText(folder + "/k.js"), "2");  // replaced, not appended

  // Without a folder the name is the path.
  EXPECT_EQ(manager.write(root + "/plain.txt", "p", ""), root + "/plain.txt");
  EXPECT_EQ(readText(root + "/plain.txt"), "p");
  EXPECT_TRUE(errorLogs().empty());

  // A file where the folder should be: logged, the path still returned.
  std::ofstream(root + "/file") << "x";
  // The returned path is no proof of success: it is the same as for a written file, and only the
  // log tells of the failure.
  EXPECT_EQ(manager.write("k.js", "t", root + "/file"), root + "/file/k.js");
  ASSERT_EQ(errorLogs().size(), 1u);
  const std::string message = errorLogs()[0]["message"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the prefix comes from the system.
  EXPECT_EQ(message.rfind("Writing file: k.js: ", 0), 0u) << message;
  EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
}

TEST_F(FileManagerTest, ReadAsset) {
  const std::string script = FileManager::readAsset("korvanta.js");
  EXPECT_NE(script.find("window.korvanta"), std::string::npos);
  EXPECT_TRUE(errorLogs().empty());

  EXPECT_EQ(FileManager::readAsset("missing.js"), "");
  // Only files of the assets folder are assets, not other packaged files.
  EXPECT_EQ(FileManager::readAsset("../assets/korvanta.js"), "");
  const auto errors = errorLogs();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["message"].get<std::string>().rfind("readAsset: assets/missing.js: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1]["message"], "readAsset: assets/../assets/korvanta.js: not an asset name");
}

TEST(FileManagerNames, SafeNames) {
  // Dots matter only when they are the whole name, and percent escapes are not decoded, so %2e%2e
  // is an ordinary name.
  for (const char* name : {"a.jpg", "b.jpg?x=1", "..a", "a..", "%2e%2e", " "}) {
    EXPECT_TRUE(FileManager::isSafeName(name)) << name;
  }
  // The explicit length of 3 keeps the NUL inside the last name; built from a plain literal, the
  // string would end after the a and pass as safe.
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("/"), std::string("a\\b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(FileManager::isSafeName(name)) << name;
  }
}

TEST_F(FileManagerTest, InsideOwnFolders) {
  // From here two places count as own: the support directory app, and the contents folder below
  // usb, but not usb itself.
  ASSERT_TRUE(manager.setContentPath(root + "/usb"));
  fs::create_directories(root + "/usb/contents/web");
  fs::create_directories(root + "/outside");
  fs::create_directory_symlink(root + "/outside", root + "/usb/contents/link");

  // A path need not exist to be inside: app/nested/new is never made. Dot segments are resolved
  // first, so web/../image becomes the image folder within contents.
  for (const auto& path : {root + "/app", root + "/app/", root + "/app/nested/new", root + "/usb/contents",
                           root + "/usb/contents/web", root + "/usb/contents/./web/../image"}) {
    EXPECT_TRUE(manager.isInsideOwnFolders(path)) << path;
  }
  // The comparison goes by whole path segments, so app2 is outside although its text starts with
  // app. Links are resolved too: contents/link leads to outside, and so does everything below it.
  for (const auto& path : {std::string(), std::string("/etc"), root, root + "/app2", root + "/usb",
                           root + "/usb/tmp", root + "/app/../outside", root + "/usb/contents/link",
                           root + "/usb/contents/link/web", std::string("relative")}) {
    EXPECT_FALSE(manager.isInsideOwnFolders(path)) << path;
  }
}

// Both sides' managers over the same folders: the worker decides, the UI side follows.
class StoragePathTest : public FileManagerTest {
 protected:
  // Starts from the same two paths as the fixture's manager but shares no state with it, so it
  // learns of a new place only through followStoragePath.
  FileManager uiSide() const {
    return FileManager::fromJson({{"app_path", root + "/app"}, {"tmp_path", root + "/systmp"}});
  }
  static Json setting(Json value) { return Json{{"device_id", "d"}, {"storage_path", std::move(value)}}; }
  std::string marker(const std::string& contents) const { return contents + "/" + FileManager::kContentMarker; }
};

TEST_F(StoragePathTest, RefusedPathsLeaveTheContentWhereItIs) {
  std::ofstream(root + "/blocker") << "x";
  // A contents folder with files in it but no marker stands for one that belongs to somebody else.
  fs::create_directories(root + "/foreign/contents/image");
  std::ofstream(root + "/foreign/contents/image/decoy.jpg") << "decoy";
  struct Case {
    const char* name;
    Json value;
    const char* reason;
  };
  // Each reason is the start of the text that must follow the refused value. The NUL case passes
  // its length, 7, because the literal would otherwise be cut to /tmp, a usable path.
  const std::vector<Case> cases = {
      {"parent folder", "..", "is not an absolute path"},
      {"relative folder", "relative/dir", "is not an absolute path"},
      {"number", 5, "is not text"},
      {"map", {{"path", root}}, "is not text"},
      {"NUL inside", std::string("/tmp\0/x", 7), "is not a path"},
      {"below a file", root + "/blocker/x", "is not usable"},
      {"below /proc", "/proc/korvanta/storage", "is not usable"},
      {"someone else's folder", root + "/foreign", "is not usable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    side.sender().clear();
    // An empty result also means that the place is unchanged, so the single logged error is what
    // tells a refusal apart.
    EXPECT_EQ(manager.useStoragePath(setting(c.value)), std::nullopt);
    EXPECT_EQ(manager.contentPath(), root + "/app/contents");
    EXPECT_EQ(manager.tmpPath(), root + "/systmp");
    const auto errors = errorLogs();
    ASSERT_EQ(errors.size(), 1u);
    const std::string message = errors[0]["message"];
    // The value is logged as JSON, so text appears in quotes and a map in braces: the first case
    // starts with storage_path refused: ".." is not an absolute path.
    EXPECT_EQ(message.rfind("storage_path refused: " + c.value.dump() + " " + c.reason, 0), 0u) << message;

    auto ui = uiSide();
    EXPECT_FALSE(ui.followStoragePath(setting(c.value)));
    EXPECT_EQ(ui.contentPath(), root + "/app/contents");
  }
  // Nothing was made in, or taken from, the other folder.
  EXPECT_EQ(readText(root + "/foreign/contents/image/decoy.jpg"), "decoy");
  // A refusal must come before any change: no marker, media folder or temporary folder may be left
  // behind in a folder that was not accepted.
  EXPECT_FALSE(fs::exists(marker(root + "/foreign/contents")));
  EXPECT_FALSE(fs::exists(root + "/foreign/contents/video"));
  EXPECT_FALSE(fs::exists(root + "/foreign/tmp"));
}

TEST_F(StoragePathTest, UsablePathsAreMadeMarkedAndFollowed) {
  // Unset, empty or null: the support directory, where the content already is.
  for (const Json& settings : {Json::object(), setting(""), setting(nullptr)}) {
    EXPECT_EQ(manager.useStoragePath(settings), std::nullopt) << settings.dump();
  }
  // Two existing folders that are accepted for different reasons: the first holds nothing, the
  // second holds a file but carries the marker. Without the marker it would be refused like the
  // foreign folder in the test above.
  fs::create_directories(root + "/empty/contents");
  fs::create_directories(root + "/ours/contents/image");
  std::ofstream(root + "/ours/contents/image/kept.jpg") << "kept";
  std::ofstream(marker(root + "/ours/contents")) << "";

  auto ui = uiSide();
  // A new folder, an empty one, one of the player's with files in it, and back.
  for (const std::string& base : {root + "/usb", root + "/empty", root + "/ours", std::string()}) {
    SCOPED_TRACE(base);
    // An empty setting leads back to the support directory, and the result of useStoragePath then
    // names that directory rather than the empty text.
    const std::string place = base.empty() ? root + "/app" : base;
    EXPECT_EQ(manager.useStoragePath(setting(base)), place);
    EXPECT_EQ(manager.contentPath(), place + "/contents");
    EXPECT_EQ(manager.tmpPath(), place + "/tmp");
    for (const char* folder : {"image", "video", "web"}) EXPECT_TRUE(fs::is_directory(place + "/contents/" + folder));
    EXPECT_TRUE(fs::is_directory(place + "/tmp"));
    EXPECT_TRUE(fs::is_regular_file(marker(place + "/contents")));

    // The UI side is asked after useStoragePath has made and marked the folders, and must arrive
    // at the same two paths by itself.
    EXPECT_TRUE(ui.followStoragePath(setting(base)));
    EXPECT_EQ(ui.contentPath(), manager.contentPath());
    EXPECT_EQ(ui.tmpPath(), manager.tmpPath());
    EXPECT_EQ(manager.useStoragePath(setting(base)), std::nullopt) << "the same place again";
  }
  EXPECT_EQ(readText(root + "/ours/contents/image/kept.jpg"), "kept");
  EXPECT_TRUE(errorLogs().empty());
}

TEST_F(StoragePathTest, OnlyThePlayersContentFoldersAreDeleted) {
  // The support directory's content folder from before folders were marked: adopted as it is.
  fs::create_directories(root + "/app/contents/image");
  std::ofstream(root + "/app/contents/image/old.jpg") << "old";
  // In the support directory a content folder with files but no marker is not refused:
  // loadDirectories keeps its files and adds the marker.
  manager.loadDirectories();
  EXPECT_EQ(readText(root + "/app/contents/image/old.jpg"), "old");
  EXPECT_TRUE(fs::is_regular_file(marker(root + "/app/contents")));
  // Taken away again so that the second case below shows that the support directory's content
  // folder counts as own even without a marker.
  fs::remove(marker(root + "/app/contents"));

  // Returns the path it was given so that the case table can make its folders in place. The image
  // inside keeps an unmarked folder from counting as empty.
  const auto folderWith = [&](const std::string& contents, bool marked) {
    fs::create_directories(contents + "/image");
    std::ofstream(contents + "/image/a.jpg") << "a";
    if (marked) std::ofstream(marker(contents)) << "";
    return contents;
  };
  fs::create_directories(root + "/elsewhere");
  std::ofstream(root + "/elsewhere/file") << "x";
  struct Case {
    const char* name;
    std::string folder;
    bool own;
  };
  const std::vector<Case> cases = {
      {"marked", folderWith(root + "/marked/contents", true), true},
      {"support directory's, unmarked", root + "/app/contents", true},
      {"unmarked", folderWith(root + "/foreign/contents", false), false},
      {"marker is a link", folderWith(root + "/linked/contents", false), false},
  };
  // The link leads to a regular file, so a check that followed links would take it for a marker.
  // Only a real file at that place makes the folder the player's own.
  fs::create_symlink(root + "/elsewhere/file", marker(root + "/linked/contents"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    side.sender().clear();
    EXPECT_EQ(manager.isOwnContentFolder(c.folder), c.own);
    // Called for folders of both kinds without a check beforehand: deleteContentFolder itself
    // refuses what is not the player's and logs one error.
    manager.deleteContentFolder(c.folder);
    EXPECT_EQ(fs::exists(c.folder), !c.own);
    const auto errors = errorLogs();
    ASSERT_EQ(errors.size(), c.own ? 0u : 1u);
    if (!c.own) {
      EXPECT_EQ(errors[0]["message"].get<std::string>().rfind("Not deleting " + c.folder + ":", 0), 0u);
    }
  }
  // The target of the linked marker is still there after the refusal.
  EXPECT_TRUE(fs::exists(root + "/elsewhere/file"));
  side.sender().clear();
  manager.deleteContentFolder(root + "/missing/contents");  // a missing folder is no error
  EXPECT_TRUE(errorLogs().empty());

  // A storage path inside the content folder: the old folder holds the new one and stays.
  ASSERT_TRUE(manager.useStoragePath(setting(root + "/usb")));
  const std::string old = manager.contentPath();
  // The old content folder, usb/contents, becomes the new base, so the content now lies in
  // usb/contents/contents. Deleting the old folder would take the one in use with it, which is why
  // it stays although it carries the marker.
  ASSERT_TRUE(manager.useStoragePath(setting(old)));
  manager.deleteContentFolder(old);
  EXPECT_TRUE(fs::is_directory(manager.contentPath() + "/web"));
  ASSERT_EQ(errorLogs().size(), 1u);
  EXPECT_EQ(errorLogs()[0]["message"], "Not deleting " + old + ": the content folder in use is inside it");
}

TEST(DownloadFileText, TextForms) {
  EXPECT_EQ(toString(FileStatus::NEW), "FileStatus.NEW");
  EXPECT_EQ(toString(FileStatus::DELETE), "FileStatus.DELETE");
  EXPECT_EQ(toString(ContentDownloadStatus::READY), "ContentDownloadStatus.READY");
  EXPECT_EQ(toString(ContentDownloadStatus::SAME_VERSION_RUNNING), "ContentDownloadStatus.SAME_VERSION_RUNNING");

  DownloadFile file;
  file.file = "/c/image/a.jpg";
  file.status = FileStatus::EXISTED;
  // Parsed before comparing, so the order of keys in the text does not matter. The status appears
  // here without the FileStatus prefix that toString puts before it.
  EXPECT_EQ(Json::parse(file.toString()), (Json{{"file", "/c/image/a.jpg"}, {"status", "EXISTED"}}));

  // Fixed on first use, whatever the temporary folder is later.
  EXPECT_EQ(file.getTempFile("/t"), "/t/a.jpg");
  EXPECT_EQ(file.getTempFile("/other"), "/t/a.jpg");
}

}  // namespace
}  // namespace korvanta
