/*
 * Exercises the download run of FileManager: content JSON goes in, the manager works out the
 * wanted files, fetches the absent ones into a temporary folder and moves them below the content
 * folder, and the tests check files, requests, progress events and log lines. The first tests look
 * at the lists alone, the next ones use a provider with scripted answers, the rest a development
 * server over HTTP. They share a fixture with a temporary folder, a manager and a record of what
 * the callbacks saw. An HttpService has to be registered before a run, which the derived fixtures
 * do. The disk budget is also checked by itself.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <cstring>
#include <random>
#include <sstream>

#include "services/downloads/disk_budget.h"
#include "services/file_manager.h"
#include "services/downloads/partial_download.h"
#include "support/devserver_process.h"
#include "support/run_task.h"
#include "support/virtual_side.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using testing::runTask;

// Creates the parent folders first, since a file stream does not. An existing file is replaced,
// and the temporary stream closes at the end of its statement, so the bytes can be read back as
// soon as this returns.
void writeBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, just like an empty one, so tests that care about
// absence check fs::exists instead.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keys in `extra` are copied last and win over `type` and `url`. With {"save_name": "a.jpg"} the
// result has three keys.
Json source(const std::string& type, const std::string& url, Json extra = Json::object()) {
  Json result{{"type", type}, {"url", url}};
  for (auto it = extra.begin(); it != extra.end(); ++it) result[it.key()] = it.value();
  return result;
}

// Content data with one content of one section holding `sources`.
Json contentData(Json sources) {
  // The lists are built with Json::array because bare braces full of key and value pairs would
  // become an object.
  return {{"contents", Json::array({{{"id", "c1"}, {"sections", Json::array({{{"sources", std::move(sources)}}})}}})}};
}

// Keeps the order of the list, so a comparison with the result checks order as well as content.
std::vector<std::string> filesOf(const std::vector<DownloadFile>& list) {
  std::vector<std::string> files;
  for (const auto& entry : list) files.push_back(entry.file);
  return files;
}

// A worker side with a file manager over temporary folders: content below app/, partial
// downloads in systmp/.
class EngineFixture : public ::testing::Test {
 protected:
  // The initialisers depend on each other: the folder gives `root`, `root` gives the manager its
  // paths, and the manager gives `contents`. They run in the order in which the members are
  // declared, not in the order written here.
  EngineFixture()
      : root(dir.path().toStdString()),
        manager(FileManager::fromJson({{"app_path", root + "/app"}, {"tmp_path", root + "/systmp"}})),
        contents(manager.contentPath()) {
    manager.loadDirectories();
    // The path is relative to the content folder. That is why the same reservation still holds
    // after a test moves the content path elsewhere.
    manager.addReserveFile("web/korvanta.js");
  }

  // Returns the payloads in the order they were sent, over all runs since the sender was last
  // cleared. The tests expect percentages and a closing -1.
  std::vector<Json> progress() const {
    std::vector<Json> values;
    for (const auto& sent : side.sender().ofType(EventType::DOWNLOAD_PROGRESS)) values.push_back(sent.event->object);
    return values;
  }
  // Log lines add up over the runs of a test. A test with several runs must therefore compare
  // counts before and after, or clear the sender in between.
  std::vector<std::string> logMessages(LogLevel level) const {
    std::vector<std::string> messages;
    for (const auto& log : side.sender().logs()) {
      if (log["level"] == static_cast<int>(level)) messages.push_back(log["message"]);
    }
    return messages;
  }

  // One run; what the callbacks saw is kept.
  bool run(const Json& data, int timeoutMs = 10000) {
    // Reset first, so that a run which ends before its completion callback leaves `completed`
    // empty instead of showing the previous list. `errors` is not reset and grows from run to run.
    completed.reset();
    return runTask(manager.downloadContentFiles(
        data,
        [this](const DownloadFile& file, const std::string& error, const std::optional<std::string>&) {
          errors.emplace_back(file.file, error);
        },
        [this](std::vector<DownloadFile>& list) {
          // The hook gets the manager's own list by reference and runs before the copy is taken.
          // Its changes thus reach both the manager's clean-up and `completed`.
          if (onComplete) onComplete(list);
          completed = list;
        }),
        timeoutMs);
  }

  // Declaration order matters from here to `contents`: each of the path members is initialised
  // from the one before it.
  testing::VirtualSide side;
  QTemporaryDir dir;
  std::string root;
  FileManager manager;
  // A copy taken at construction. After setContentPath it still names the old folder until the
  // test assigns it again.
  std::string contents;
  // Pairs of target path and error text, one for each call of the error callback.
  std::vector<std::pair<std::string, std::string>> errors;
  // Empty when the last run did not reach its completion callback, which is how tests tell a
  // failed run from a finished one.
  std::optional<std::vector<DownloadFile>> completed;
  // Optional hook with which a test can inspect the list, or change an entry's status, before
  // unneeded files are deleted.
  std::function<void(std::vector<DownloadFile>&)> onComplete;
};

// ---------------------------------------------------------------------------------------------
// The wanted list, the listing and the merge: no network.

using WantedFiles = EngineFixture;

// Nine sources give six files. The repeated address, the empty address, the text source and the
// source without an address drop out, and the web source adds two of its three assets because
// a.jpg was already seen.
TEST_F(WantedFiles, NamingDuplicatesAndLengths) {
  const Json data = contentData(Json::array({
      source("image", "http://h/m/a.jpg", {{"save_name", "a1.jpg"}, {"size", 10}}),
      source("image", "http://h/m/a.jpg", {{"save_name", "other.jpg"}}),  // same address: once
      source("video", "http://h/m/v.mp4", {{"save_name", "v.mp4"}, {"size", 25}}),
      source("video", "http://h/x/a/b.jpg?t=1", {{"is_remote", true}, {"size", 99}}),
      source("audio", "http://h/m/s.mp3", {{"save_name", "s.mp3"}, {"size", nullptr}}),
      // A web page's assets are fetched; its own address is not.
      source("web", "http://h/page", {{"asset", {"http://h/m/a.jpg", "http://h/m/style.css", "plain.js"}}}),
      source("image", "", {{"save_name", "empty.jpg"}}),
      source("text", "http://h/t", {{"save_name", "t.txt"}}),
      Json{{"type", "image"}, {"save_name", "nourl.jpg"}},
  }));
  const auto wanted = manager.findDownloadFileFromContent(data);
  ASSERT_EQ(filesOf(wanted), (std::vector<std::string>{contents + "/image/a1.jpg", contents + "/video/v.mp4",
                                                       contents + "/video/b.jpg?t=1", contents + "/audio/s.mp3",
                                                       contents + "/web/style.css", contents + "/web/plain.js"}));
  EXPECT_EQ(wanted[0].contentLength, 10);
  EXPECT_EQ(wanted[1].contentLength, 25);
  // The given size of 99 is ignored here.
  EXPECT_EQ(wanted[2].contentLength, 0);  // remote files are never measured
  // No value means unknown, which differs from 0: a run asks the server for the length of such a
  // file. A null size and an asset without a size both end up here.
  EXPECT_EQ(wanted[3].contentLength, std::nullopt);
  EXPECT_EQ(wanted[4].contentLength, std::nullopt);
  EXPECT_EQ(wanted[4].url, "http://h/m/style.css");
  for (const auto& entry : wanted) {
    EXPECT_EQ(entry.status, FileStatus::NEW);
    EXPECT_EQ(entry.downloadedBytes, 0);
  }
}

// The first use of an address decides folder and name. The later image source adds nothing,
// neither its own save_name nor its size of 5.
TEST_F(WantedFiles, AnAddressFirstSeenAsAssetIsNotFetchedAgain) {
  const Json data = contentData(Json::array({
      source("web", "http://h/page", {{"asset", {"http://h/m/a.jpg"}}}),
      source("image", "http://h/m/a.jpg", {{"save_name", "a.jpg"}, {"size", 5}}),
  }));
  const auto wanted = manager.findDownloadFileFromContent(data);
  ASSERT_EQ(filesOf(wanted), std::vector<std::string>{contents + "/web/a.jpg"});
}

TEST_F(WantedFiles, NamesThatWouldLeaveTheFolderAreSkipped) {
  struct Case {
    const char* what;
    Json source;
    std::string address;  // named in the error log
  };
  // Both the type and the file name become one component of a path below the content folder, so a
  // separator, a dot name, an empty name or a NUL in either would point elsewhere or nowhere. The
  // explicit length 6 in the NUL case keeps the characters behind the NUL in the string. 256 bytes
  // is one more than allowed; a name of 255 is fetched in a later test.
  const std::vector<Case> cases{
      {"type ..", source("..", "http://h/p", {{"asset", {"http://h/a.js"}}}), "http://h/a.js"},
      {"type with separator", source("web/../..", "http://h/p", {{"asset", {"http://h/b.js"}}}), "http://h/b.js"},
      {"empty type", source("", "http://h/p", {{"asset", {"http://h/c.js"}}}), "http://h/c.js"},
      {"save_name ../x", source("image", "http://h/1", {{"save_name", "../x"}}), "http://h/1"},
      {"save_name a/b", source("image", "http://h/2", {{"save_name", "a/b"}}), "http://h/2"},
      {"save_name backslash", source("image", "http://h/3", {{"save_name", "a\\b"}}), "http://h/3"},
      {"save_name empty", source("image", "http://h/4", {{"save_name", ""}}), "http://h/4"},
      {"save_name missing", source("image", "http://h/5"), "http://h/5"},
      {"save_name .", source("image", "http://h/6", {{"save_name", "."}}), "http://h/6"},
      {"save_name NUL", source("image", "http://h/7", {{"save_name", std::string("x\0.jpg", 6)}}), "http://h/7"},
      {"remote ..", source("video", "http://h/a/..", {{"is_remote", true}}), "http://h/a/.."},
      {"remote ending /", source("video", "http://h/a/", {{"is_remote", true}}), "http://h/a/"},
      {"asset ending /", source("web", "http://h/p", {{"asset", {"http://h/dir/"}}}), "http://h/dir/"},
      {"asset ..", source("web", "http://h/p", {{"asset", {"http://h/dir/.."}}}), "http://h/dir/.."},
      {"asset .", source("web", "http://h/p", {{"asset", {"."}}}), "."},
      // No file system takes a name longer than 255 bytes.
      {"save_name of 256 bytes", source("image", "http://h/8", {{"save_name", std::string(256, 's')}}), "http://h/8"},
      {"type of 256 bytes", source(std::string(256, 't'), "http://h/p", {{"asset", {"http://h/d.js"}}}),
       "http://h/d.js"},
      {"remote name of 256 bytes", source("video", "http://h/" + std::string(256, 'r'), {{"is_remote", true}}),
       "http://h/" + std::string(256, 'r')},
      {"asset name of 256 bytes", source("web", "http://h/p", {{"asset", {"http://h/" + std::string(256, 'a')}}}),
       "http://h/" + std::string(256, 'a')},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty log, so that the count of exactly one error below belongs to
    // this case.
    side.sender().clear();
    // Each bad source between two good ones: only it is left out.
    const Json data = contentData(Json::array({
        source("image", "http://h/good1", {{"save_name", "good1.jpg"}}),
        c.source,
        source("image", "http://h/good2", {{"save_name", "good2.jpg"}}),
    }));
    EXPECT_EQ(filesOf(manager.findDownloadFileFromContent(data)),
              (std::vector<std::string>{contents + "/image/good1.jpg", contents + "/image/good2.jpg"}))
        << c.what;
    // This local hides the fixture's `errors`, which holds callback failures rather than log
    // lines.
    const auto errors = logMessages(LogLevel::error);
    ASSERT_EQ(errors.size(), 1u) << c.what;
    // The dumped string includes its quotes, so the log must name the whole address and not just a
    // longer one that contains it.
    EXPECT_NE(errors[0].find(Json(c.address).dump()), std::string::npos) << c.what << ": " << errors[0];
    // A report that reads the list again leaves the same file out and logs nothing new.
    EXPECT_EQ(manager.findDownloadFileFromContent(data, true).size(), 2u) << c.what;
    EXPECT_EQ(logMessages(LogLevel::error).size(), 1u) << c.what;
  }
}

TEST_F(WantedFiles, ContentsThatAreNotObjectsAreSkipped) {
  Json data = contentData(Json::array({source("image", "http://h/a", {{"save_name", "a.jpg"}})}));
  data["contents"].push_back("not a content");
  data["contents"].push_back(Json{{"id", "no sections"}});
  // Puts a number among the assets of an image source. The number is skipped while the asset next
  // to it is still taken.
  data["contents"][0]["sections"][0]["sources"][0]["asset"] = {42, "http://h/b.js"};
  const auto wanted = manager.findDownloadFileFromContent(data);
  // Assets work for other types than web too: b.js lands in the image folder, and a source's
  // assets come before its own file.
  EXPECT_EQ(filesOf(wanted), (std::vector<std::string>{contents + "/image/b.js", contents + "/image/a.jpg"}));
  // Three items are malformed or incomplete, yet two errors are expected, so not each of them logs
  // a line of its own.
  EXPECT_EQ(logMessages(LogLevel::error).size(), 2u);
}

TEST_F(WantedFiles, ListingTakesRegularFilesOnly) {
  writeBytes(contents + "/image/a.jpg", "aaa");
  writeBytes(contents + "/deep/er/b.bin", "bb");
  writeBytes(contents + "/web/korvanta.js", "k");
  writeBytes(root + "/outside/secret.txt", "s");
  // One link to a file and one to a folder, both leading out of the content folder. Neither may be
  // listed, because listed files that nobody wants are deleted after a successful run.
  fs::create_symlink(root + "/outside/secret.txt", contents + "/image/link.jpg");
  fs::create_directory_symlink(root + "/outside", contents + "/linked");

  auto listed = manager.getFilesFromDirectory(contents, {});
  // Directory iteration has no fixed order, so the list is sorted before it is compared by index.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  // The folder's marker is a file on disk like the others; a run leaves it out as it does reserved files.
  const std::string marker = contents + "/" + FileManager::kContentMarker;
  ASSERT_EQ(filesOf(listed), (std::vector<std::string>{marker, contents + "/deep/er/b.bin", contents + "/image/a.jpg",
                                                       contents + "/web/korvanta.js"}));
  // For a file on disk the byte count is its size: "bb" gives 2.
  EXPECT_EQ(listed[1].downloadedBytes, 2);
  EXPECT_EQ(listed[2].downloadedBytes, 3);
  EXPECT_EQ(listed[2].status, FileStatus::EXISTED);
  EXPECT_EQ(listed[2].url, std::nullopt);

  DownloadFile reserved;
  reserved.file = contents + "/web/korvanta.js";
  // Files passed as the second argument are left out by their path: four entries become three.
  EXPECT_EQ(manager.getFilesFromDirectory(contents, {reserved}).size(), 3u);
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(manager.getFilesFromDirectory(root + "/missing", {}).empty());
}

TEST_F(WantedFiles, MergeFlagsAndSums) {
  // Builds an entry without an address. The one test entry that needs an address gets it
  // afterwards.
  auto entry = [](std::string file, FileStatus status, std::optional<int64_t> length, int64_t bytes) {
    DownloadFile result;
    result.file = std::move(file);
    result.status = status;
    result.contentLength = length;
    result.downloadedBytes = bytes;
    return result;
  };
  // One file that nobody wants any more and one that is also in the wanted list below. Together
  // with /c/new this covers the three outcomes of the merge.
  std::vector<DownloadFile> existing{entry("/c/old", FileStatus::EXISTED, std::nullopt, 7),
                                     entry("/c/kept", FileStatus::EXISTED, std::nullopt, 3)};
  std::vector<DownloadFile> wanted{entry("/c/new", FileStatus::NEW, std::nullopt, 0),
                                   entry("/c/kept", FileStatus::NEW, 4, 0)};
  wanted[1].url = "http://h/kept";

  // Existing files come first in their own order, then the wanted ones not yet on disk. /c/kept
  // appears in both lists but once in the result.
  const auto list = FileManager::mergeAndFlagStatus(existing, wanted);
  ASSERT_EQ(filesOf(list), (std::vector<std::string>{"/c/old", "/c/kept", "/c/new"}));
  EXPECT_EQ(list[0].status, FileStatus::DELETE);
  // A file present on both sides takes address and length from the wanted entry, but status and
  // byte count from the one on disk.
  EXPECT_EQ(list[1].status, FileStatus::EXISTED);
  EXPECT_EQ(list[1].url, "http://h/kept");
  EXPECT_EQ(list[1].contentLength, 4);
  EXPECT_EQ(list[1].downloadedBytes, 3);  // sizes are not compared
  EXPECT_EQ(list[2].status, FileStatus::NEW);

  // Entries flagged for deletion count for nothing.
  EXPECT_EQ(FileManager::getTotalBytesToDownload(list), 4);
  // The 7 bytes of /c/old are ignored, which leaves 3 from /c/kept and 0 from /c/new. In the total
  // above, the unknown length of /c/new adds nothing to the 4 of /c/kept.
  EXPECT_EQ(FileManager::getDownloadedBytes(list), 3);
}

// ---------------------------------------------------------------------------------------------
// Runs against a provider whose answers the test scripts: exact progress and file-system
// failures, without a network.

class ScriptedProvider final : public HttpServiceProvider {
 public:
  // One scripted answer. The length reported for the file is the size of `body`, while `progress`
  // may hold whatever sequence the test needs.
  struct File {
    std::string body;
    std::vector<int64_t> progress;  // "received" values reported before the body is written
  };

  QCoro::Task<std::optional<Json>> get(std::string) override { co_return std::nullopt; }
  QCoro::Task<std::optional<Json>> post(std::string, Json) override { co_return std::nullopt; }
  // An address the test did not script makes at() throw std::out_of_range, so an unexpected
  // request cannot pass unnoticed.
  QCoro::Task<std::optional<int64_t>> getContentLength(std::string url, HttpErrorCallback) override {
    requests.push_back("HEAD " + url);
    co_return static_cast<int64_t>(files.at(url).body.size());
  }
  QCoro::Task<bool> download(std::string url, std::string path, HttpProgressCallback onReceiveProgress,
                             HttpErrorCallback, DownloadResume) override {
    requests.push_back("GET " + url);
    const auto& file = files.at(url);
    // Reports before writing, with the body size as the total. The values are passed on unchanged,
    // repeats included, so that the engine's own filtering is what gets tested.
    for (const auto received : file.progress) onReceiveProgress(received, static_cast<int64_t>(file.body.size()));
    writeBytes(path, file.body);
    co_return true;
  }
  void cancel() override {}
  void resume() override {}

  // Answers by full address. Tests fill this before calling run().
  std::map<std::string, File> files;
  std::vector<std::string> requests;
};

class ScriptedRun : public EngineFixture {
 protected:
  // Registers the service in the constructor, so it is in place before a test body calls run().
  // The fixture keeps its own pointer to the provider because tests script the answers afterwards.
  ScriptedRun() : provider(std::make_shared<ScriptedProvider>()) {
    side.side().locator().registerSingleton<HttpService>(std::make_shared<HttpService>(provider));
  }
  std::shared_ptr<ScriptedProvider> provider;
};

TEST_F(ScriptedRun, ProgressCountsPresentBytesRoundsHalvesUpAndNeverRepeats) {
  // Six bytes are already there and two are to come, so the run works towards 8 in total. It still
  // opens with 0 and not with 75 %.
  writeBytes(contents + "/image/have.jpg", "123456");
  provider->files["http://h/new.jpg"] = {"ab", {1, 1, 2}};
  const Json data = contentData(Json::array({
      source("image", "http://h/have.jpg", {{"save_name", "have.jpg"}, {"size", 6}}),
      source("image", "http://h/new.jpg", {{"save_name", "new.jpg"}, {"size", 2}}),
  }));
  ASSERT_TRUE(run(data));
  // 7 of 8 bytes is 87.5 %; the repeated 7 sends nothing, 8 of 8 waits for the end.
  EXPECT_EQ(progress(), (std::vector<Json>{0, 88, 100}));
  EXPECT_EQ(readBytes(contents + "/image/new.jpg"), "ab");
  // The download went to the temporary folder first, and nothing of it stays behind after success.
  EXPECT_TRUE(fs::is_empty(root + "/systmp"));

  // The closing -1 is sent 5000 ms after the end of the run. Virtual time lets the test stop one
  // millisecond short of it.
  side.advance(4999);
  EXPECT_EQ(progress().size(), 3u);
  side.advance(1);
  EXPECT_EQ(progress().back(), -1);
}

TEST_F(ScriptedRun, ARenameThatFailsEndsTheRunWithItsErrorAndClosesTheProgress) {
  fs::create_directories(contents + "/image/a.jpg/blocker");  // a folder where the file goes
  // The folder in the way is not a regular file, so the listing does not count it as present and
  // a.jpg is still fetched.
  provider->files["http://h/a.jpg"] = {"a", {}};
  const Json data = contentData(Json::array({source("image", "http://h/a.jpg", {{"save_name", "a.jpg"}})}));
  // The download itself succeeds; moving the file over a non-empty folder fails. The exception
  // passes through the task and out of run().
  EXPECT_THROW(run(data), fs::filesystem_error);
  side.advance(4999);
  EXPECT_EQ(progress(), std::vector<Json>{0});
  side.advance(1);
  EXPECT_EQ(progress(), (std::vector<Json>{0, -1}));  // no 100, but the indicator is not left behind
  // The exception ends the run before the completion callback, so no clean-up list is handed out.
  EXPECT_FALSE(completed);
}

TEST_F(ScriptedRun, TemporaryFolderOnAnotherFileSystem) {
  // On Linux /dev/shm is a tmpfs: a rename from there into the content folder cannot work.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  QTemporaryDir tmp("/dev/shm/korvanta-test-XXXXXX");
  ASSERT_TRUE(tmp.isValid());
  // Replaces the fixture's manager. `contents` still names the folder of the old one, so the
  // checks below spell out the new path, and the new manager has to load its directories itself.
  manager = FileManager::fromJson({{"app_path", root + "/store"}, {"tmp_path", tmp.path().toStdString()}});
  manager.loadDirectories();
  provider->files["http://h/a.jpg"] = {"bytes", {}};
  // The copy beside the target must not need a name longer than the target's.
  const std::string longest(255, 'n');
  // With 255 bytes the name is already as long as allowed, so any suffix added for an intermediate
  // copy would make writing it fail.
  provider->files["http://h/long"] = {"long", {}};
  ASSERT_TRUE(run(contentData(Json::array({source("image", "http://h/a.jpg", {{"save_name", "a.jpg"}}),
                                           source("image", "http://h/long", {{"save_name", longest}})}))));
  EXPECT_EQ(readBytes(root + "/store/contents/image/a.jpg"), "bytes");
  EXPECT_EQ(readBytes(root + "/store/contents/image/" + longest), "long");
  EXPECT_TRUE(fs::is_empty(tmp.path().toStdString()));
  // Exactly the two targets are in the folder, so no intermediate copy was left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/store/contents/image"), fs::directory_iterator()), 2);
}

// ---------------------------------------------------------------------------------------------
// Runs against the development server over real HTTP.

class ServerRun : public EngineFixture {
 protected:
  // The start happens here and not in the constructor because ASSERT macros need a function that
  // returns void. If it fails, GoogleTest does not run the test body.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    side.side().locator().registerSingleton<HttpService>(
        std::make_shared<HttpService>(std::make_shared<ClientHttpServiceProvider>()));
  }

  // "GET /a.jpg", "HEAD /b.jpg", ... in the order the server saw them.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    for (const auto& line : server.requests()) {
      const auto parts = line.split(' ', Qt::SkipEmptyParts);
      // Looks for the method word instead of relying on a fixed column, and the bound keeps a word
      // after it in range. A line containing "GET /a.jpg 200" gives "GET /a.jpg".
      for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "GET" || parts[i] == "HEAD") {
          lines.push_back((parts[i] + " " + parts[i + 1]).toStdString());
          break;
        }
      }
    }
    return lines;
  }
  // Uses one name for both the address on the server and the saved file. Without a size in
  // `extra`, the run has to ask for the length.
  Json image(const std::string& name, Json extra = Json::object()) {
    extra["save_name"] = name;
    return source("image", server.url("/" + name), std::move(extra));
  }
  // Valid after a run that completed, since `completed` is read without a check. The reference
  // points into that list and ends with the next run.
  const DownloadFile& completedEntry(const std::string& file) const {
    for (const auto& entry : *completed) {
      if (entry.file == file) return entry;
    }
    throw std::runtime_error("not in the run list: " + file);
  }

  testing::DevServerProcess server;
};

TEST_F(ServerRun, FilesAlreadyPresentAreNotRequested) {
  writeBytes(contents + "/image/a.jpg", "abc");
  // The file is present, so neither a HEAD nor a GET is needed, although the run still reports 0
  // and 100.
  ASSERT_TRUE(run(contentData(Json::array({image("a.jpg", {{"size", 3}})}))));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(progress(), (std::vector<Json>{0, 100}));
  side.advance(5000);
  EXPECT_EQ(progress(), (std::vector<Json>{0, 100, -1}));
  // The count includes the file that was already on disk.
  EXPECT_EQ(logMessages(LogLevel::info), std::vector<std::string>{"Downloading 1 Files"});
}

TEST_F(ServerRun, LengthsAreAskedOnlyWhenNotGiven) {
  server.writeFile("a.jpg", "aaaa");
  server.writeFile("b.jpg", "bbbbbb");
  server.writeFile("c.jpg", "cc");
  // The server leaves out the length for c.jpg, so neither the HEAD nor the GET can tell how big
  // it is.
  server.setFaults({"nolength:/c.jpg"});
  ASSERT_TRUE(run(contentData(Json::array({image("a.jpg", {{"size", 4}}), image("b.jpg"), image("c.jpg")}))));

  // Qt's HTTP client may send a GET again by itself after a body that ends with the close of
  // a reused connection (the nolength answer): the same request twice in a row counts once.
  auto seen = requests();
  // std::unique removes neighbours only. A repeat at another place, or a wrong order, still fails
  // the comparison below.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // Both HEAD requests come before the first GET, so the known lengths are in the total before any
  // bytes count as progress. a.jpg came with a size and is not asked about.
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /b.jpg", "HEAD /c.jpg", "GET /a.jpg", "GET /b.jpg", "GET /c.jpg"}));
  EXPECT_EQ(completedEntry(contents + "/image/b.jpg").contentLength, 6);
  EXPECT_EQ(completedEntry(contents + "/image/c.jpg").contentLength, 0);  // no content-length
  // The bytes received are counted even though the length stayed unknown.
  EXPECT_EQ(completedEntry(contents + "/image/c.jpg").downloadedBytes, 2);
  EXPECT_EQ(readBytes(contents + "/image/a.jpg"), "aaaa");
  EXPECT_EQ(readBytes(contents + "/image/b.jpg"), "bbbbbb");
  EXPECT_EQ(readBytes(contents + "/image/c.jpg"), "cc");
  EXPECT_TRUE(fs::is_empty(root + "/systmp"));
  EXPECT_EQ(logMessages(LogLevel::info), (std::vector<std::string>{"Downloading 3 Files", "Downloaded a.jpg",
                                                                   "Downloaded b.jpg", "Downloaded c.jpg"}));
  const auto sent = progress();
  EXPECT_EQ(sent.front(), 0);
  EXPECT_EQ(sent.back(), 100);
  // The steps in between depend on how the data arrives, so only the rule is checked: each value
  // is higher than the one before, and 100 is kept for the end.
  for (size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_GT(sent[i], sent[i - 1]);
    EXPECT_LT(sent[i], 100);
  }
}

TEST_F(ServerRun, RemoteFilesAndSharedAddresses) {
  server.writeFile("media/a/b.jpg", "remote");
  server.writeFile("media/shared.jpg", "shared");
  const std::string shared = server.url("/media/shared.jpg");
  // Three sources share one address. The web source comes first, so its asset is the one that is
  // fetched, and the image and video sources that follow add no file.
  ASSERT_TRUE(run(contentData(Json::array({
      source("image", server.url("/media/a/b.jpg"), {{"is_remote", true}}),
      source("web", server.url("/page"), {{"asset", {shared}}}),
      source("image", shared, {{"save_name", "s.jpg"}}),
      source("video", shared, {{"save_name", "s.mp4"}}),
  }))));
  // The asset has no size: it is measured; the remote file never is.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"HEAD /media/shared.jpg", "GET /media/a/b.jpg", "GET /media/shared.jpg"}));
  EXPECT_EQ(readBytes(contents + "/image/b.jpg"), "remote");
  EXPECT_EQ(completedEntry(contents + "/image/b.jpg").contentLength, 0);
  EXPECT_EQ(readBytes(contents + "/web/shared.jpg"), "shared");
  EXPECT_FALSE(fs::exists(contents + "/image/s.jpg"));
}

TEST_F(ServerRun, AFailedFileLeavesTheOthersFetchedAndKeepsEverything) {
  server.writeFile("b.jpg", "b");
  server.writeFile("c.jpg", "c");
  server.setFaults({"fail:/a.jpg"});
  writeBytes(contents + "/video/unneeded.mp4", "old");
  // Left by a killed run: discarded before any download, also of files never reached.
  writeBytes(root + "/systmp/c.jpg", "stale");
  // Matches no wanted file, so the run has to leave it alone, unlike the stale c.jpg.
  writeBytes(root + "/systmp/unrelated.bin", "other");

  EXPECT_FALSE(run(contentData(
      Json::array({image("a.jpg", {{"size", 1}}), image("b.jpg", {{"size", 1}}), image("c.jpg", {{"size", 1}})}))));
  // The files after the failed one are still fetched, so that the next run needs only it.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /a.jpg", "GET /b.jpg", "GET /c.jpg"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, contents + "/image/a.jpg");
  EXPECT_EQ(logMessages(LogLevel::warning), std::vector<std::string>{"Downloading a.jpg failed!"});
  // A single failed file is enough to keep the completion callback from being called, and with it
  // the deletion of unneeded files.
  EXPECT_FALSE(completed);
  EXPECT_EQ(readBytes(contents + "/image/b.jpg"), "b");
  EXPECT_EQ(readBytes(contents + "/image/c.jpg"), "c");
  EXPECT_FALSE(fs::exists(contents + "/image/a.jpg"));
  EXPECT_EQ(readBytes(contents + "/video/unneeded.mp4"), "old") << "a failed run deletes nothing";
  EXPECT_TRUE(fs::exists(root + "/systmp/unrelated.bin"));
  EXPECT_FALSE(fs::exists(root + "/systmp/a.jpg"));
  // The failed file stays in the total of 3 bytes: 1 of 3 gives 33, 2 of 3 gives 67, and 100 is
  // not reached.
  EXPECT_EQ(progress(), (std::vector<Json>{0, 33, 67}));
  side.advance(5000);
  EXPECT_EQ(progress(), (std::vector<Json>{0, 33, 67, -1}));

  // The next run asks only for what is missing.
  server.setFaults({});
  server.writeFile("a.jpg", "a");
  // The server's request list keeps growing, so the second run is judged by what comes after this
  // position.
  const auto before = requests().size();
  EXPECT_TRUE(run(contentData(
      Json::array({image("a.jpg", {{"size", 1}}), image("b.jpg", {{"size", 1}}), image("c.jpg", {{"size", 1}})}))));
  const auto seen = requests();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
            std::vector<std::string>{"GET /a.jpg"});
  // Now that a run has succeeded, the unneeded file goes.
  EXPECT_FALSE(fs::exists(contents + "/video/unneeded.mp4"));
}

TEST_F(ServerRun, UnneededFilesGoAfterSuccessExceptReservedAndRescued) {
  server.writeFile("s.mp3", "sound");
  writeBytes(contents + "/image/old.jpg", "old");
  writeBytes(contents + "/video/v.png", "thumbnail");
  writeBytes(contents + "/web/korvanta.js", "script");
  // Acts as a caller that still needs a file the content data does not mention.
  onComplete = [this](std::vector<DownloadFile>& list) {
    // Nothing is deleted before the completion callback has had its say.
    EXPECT_TRUE(fs::exists(contents + "/image/old.jpg"));
    for (auto& entry : list) {
      // The entry arrives marked for deletion. Setting it back to EXISTED is what saves the file
      // on disk.
      if (entry.file == contents + "/video/v.png") entry.status = FileStatus::EXISTED;
    }
  };
  // A source type without a folder of its own: the folder is made for it.
  ASSERT_FALSE(fs::exists(contents + "/audio"));
  ASSERT_TRUE(run(contentData(Json::array({source("audio", server.url("/s.mp3"), {{"save_name", "s.mp3"}})}))));

  EXPECT_EQ(readBytes(contents + "/audio/s.mp3"), "sound");
  EXPECT_FALSE(fs::exists(contents + "/image/old.jpg"));
  EXPECT_TRUE(fs::exists(contents + "/video/v.png"));
  EXPECT_TRUE(fs::exists(contents + "/web/korvanta.js"));

  // The reserved script stays reserved in a new storage place too.
  ASSERT_TRUE(manager.setContentPath(root + "/usb"));
  // Without this call the new folder would not get the marker, and the run below would refuse to
  // clean it.
  manager.loadDirectories();
  // The helper paths below must follow the manager to the new folder.
  contents = manager.contentPath();
  writeBytes(contents + "/web/korvanta.js", "script");
  writeBytes(contents + "/web/stray.html", "x");
  // The hook expects old.jpg below `contents`, which is no longer true in the new folder.
  onComplete = nullptr;
  // An empty list of sources is a valid run: it fetches nothing, and whatever is neither reserved
  // nor the marker is removed.
  ASSERT_TRUE(run(contentData(Json::array())));
  EXPECT_TRUE(fs::exists(contents + "/web/korvanta.js"));
  EXPECT_FALSE(fs::exists(contents + "/web/stray.html"));
  EXPECT_TRUE(fs::exists(contents + "/" + FileManager::kContentMarker)) << "the folder stays marked";
}

TEST_F(ServerRun, AFolderWithoutTheMarkerIsNeverCleaned) {
  // loadDirectories is left out on purpose here, so the folder has no marker and counts as someone
  // else's.
  ASSERT_TRUE(manager.setContentPath(root + "/foreign"));
  contents = manager.contentPath();
  writeBytes(contents + "/image/decoy.jpg", "decoy");
  writeBytes(contents + "/notes.txt", "notes");
  // Refusing to clean is logged as an error but does not make the run fail.
  ASSERT_TRUE(run(contentData(Json::array())));
  EXPECT_EQ(readBytes(contents + "/image/decoy.jpg"), "decoy");
  EXPECT_EQ(readBytes(contents + "/notes.txt"), "notes");
  const auto errors = logMessages(LogLevel::error);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 matches at the very start only, so this tests for a prefix.
  EXPECT_EQ(errors[0].rfind("Not cleaning " + contents + ":", 0), 0u) << errors[0];
}

TEST_F(ServerRun, AnUnsafeNameSkipsOnlyThatFile) {
  server.writeFile("a.jpg", "a");
  server.writeFile("x.jpg", "x");
  ASSERT_TRUE(run(contentData(Json::array({image("a.jpg"), source("image", server.url("/x.jpg"), {{"save_name", "../../x.jpg"}})}))));
  // The skipped source causes no request at all, not even for its length.
  EXPECT_EQ(requests(), (std::vector<std::string>{"HEAD /a.jpg", "GET /a.jpg"}));
  EXPECT_EQ(readBytes(contents + "/image/a.jpg"), "a");
  // From the image folder, "../../x.jpg" leads two levels up, past the content folder and into
  // app/.
  EXPECT_FALSE(fs::exists(root + "/app/x.jpg"));
  EXPECT_EQ(logMessages(LogLevel::error).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Broken transfers continue where they broke; the disk budget.

// `size` bytes that no layer could shorten, different for each seed.
std::string randomBytes(size_t size, uint64_t seed) {
  // Fills whole groups of 8 bytes; a remainder of up to 7 would stay zero. The sizes used here, 64
  // MiB and 200000, divide evenly. The same seed gives the same bytes every time.
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  return bytes;
}

// Returns an empty array if the file cannot be read. That equals no digest, so a missing file
// fails the comparison instead of passing it.
QByteArray sha256(const std::string& path) {
  QFile file(QString::fromStdString(path));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return {};
  return hash.result().toHex();
}

// The view hands over the string's bytes without copying them, and the length is explicit because
// random data contains zero bytes.
QByteArray sha256Of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
      .toHex();
}

// Adds what a continued download needs to be judged by: the status and the number of body bytes of
// each answer, not just the order of requests.
class BrokenTransfer : public ServerRun {
 protected:
  struct Answer {
    int status;
    int64_t bytes;
  };
  // The server's GET answers for `path` so far: status and body bytes that went out.
  std::vector<Answer> answers(const std::string& path) {
    // Captures path, status and byte count of a GET line. HEAD lines do not match, so they do not
    // count as transfers. The pattern is compiled once for all calls.
    static const QRegularExpression line(" GET (\\S+) (\\d+) \\S+ (\\d+) bytes");
    std::vector<Answer> found;
    for (const auto& text : server.requests()) {
      const auto match = line.match(text);
      if (match.hasMatch() && match.captured(1).toStdString() == path) {
        found.push_back({match.captured(2).toInt(), match.captured(3).toLongLong()});
      }
    }
    return found;
  }
  // Adds up bytes over all answers, repeated and broken ones included, which shows whether a
  // transfer was really continued or quietly sent again.
  static int64_t sent(const std::vector<Answer>& answers) {
    int64_t total = 0;
    for (const auto& answer : answers) total += answer.bytes;
    return total;
  }
};

TEST_F(BrokenTransfer, TheNextRunContinuesOrStartsOverAsTheServerAllows) {
  constexpr size_t kSize = 64 * 1024 * 1024;
  // 33554432 + 12345 = 33566777, a little past the middle and not on a round boundary, so an
  // offset that was rounded would damage the file.
  constexpr int64_t kBreak = kSize / 2 + 12345;
  struct Case {
    const char* name;  // also the file's name
    bool changedBetweenRuns;
    const char* secondRunFault;  // nullptr: none
    int secondStatus;
    double mostSentPerByte;  // all body bytes the server sent, against the file's size
  };
  // A continued download costs about one file size in total, hence the limit of 1.1. Starting over
  // costs the first half plus the whole file, about 1.5, hence 1.6. Status 206 marks a partial
  // answer, 200 a full one.
  const Case cases[] = {
      {"continued", false, nullptr, 206, 1.1},
      {"changed", true, nullptr, 200, 1.6},
      {"norange", false, "norange:/media/norange.mp4", 200, 1.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".mp4";
    const std::string path = "/media/" + name;
    const std::string temp = root + "/systmp/" + name;
    std::string bytes = randomBytes(kSize, 1);
    server.writeFile(QString::fromStdString(path.substr(1)), bytes);
    // The server closes the connection after kBreak body bytes of this path.
    server.setFaults({"drop:" + path + ":" + std::to_string(kBreak)});
    const Json data =
        contentData(Json::array({source("video", server.url(path), {{"save_name", name}, {"size", kSize}})}));

    EXPECT_FALSE(run(data, 60000));
    // The part that arrived waits in the temporary folder, with its note. (The client may lose
    // the last bytes before the close, never more than were sent.)
    const auto kept = int64_t(fs::file_size(temp));
    // A lower bound as well, because an almost empty remainder would let the second run pass
    // without showing that it continued.
    EXPECT_GT(kept, kBreak / 2);
    EXPECT_LE(kept, kBreak);
    ASSERT_TRUE(fs::exists(PartialDownload::notePath(temp)));
    const std::string note = readBytes(PartialDownload::notePath(temp));
    EXPECT_EQ(note.find(path), std::string::npos) << "an address may carry a secret: " << note;
    EXPECT_FALSE(fs::exists(contents + "/video/" + name));

    if (c.changedBetweenRuns) {
      // The new content has the same length as the old one, so the size alone cannot reveal the
      // change. Joining the two halves would give a wrong digest.
      bytes = randomBytes(kSize, 2);
      server.writeFile(QString::fromStdString(path.substr(1)), bytes);
    }
    // Replaces the fault list, so the break of the first run is gone and at most the fault of this
    // case remains.
    server.setFaults(c.secondRunFault ? std::vector<std::string>{c.secondRunFault} : std::vector<std::string>{});
    ASSERT_TRUE(run(data, 60000));
    EXPECT_EQ(sha256(contents + "/video/" + name), sha256Of(bytes));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(PartialDownload::notePath(temp)));

    const auto seen = answers(path);
    // At least two and not exactly two, since the HTTP client may repeat a request by itself.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().status, c.secondStatus);
    // When continued, the last answer holds just the missing rest. Had all 33566777 bytes been
    // kept, that would be 33542087.
    EXPECT_EQ(seen.back().bytes, c.secondStatus == 206 ? int64_t(kSize) - kept : int64_t(kSize));
    EXPECT_LE(double(sent(seen)), c.mostSentPerByte * double(kSize)) << server.requests().join('\n').toStdString();
  }
}

TEST_F(BrokenTransfer, ANoteThatCannotBeTrustedStartsOver) {
  struct Case {
    const char* name;
    // Takes the note the engine wrote and returns the text to put in its place, so that each case
    // spoils one thing and leaves the rest valid.
    std::function<std::string(const std::string& goodNote)> note;
  };
  // A note that cannot be parsed, one that belongs to another address, and one that has nothing to
  // compare the server's present file with. In each case the kept bytes must not be used.
  const Case cases[] = {
      {"not JSON", [](const std::string&) { return std::string("{\"url\": "); }},
      {"another address",
       [](const std::string& good) {
         Json note = Json::parse(good);
         note["address"] = std::string(64, '0');
         return note.dump();
       }},
      {"no validator",
       [](const std::string& good) {
         Json note = Json::parse(good);
         note.erase("validator");
         return note.dump();
       }},
  };
  const std::string bytes = randomBytes(200000, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the array gives note-0.jpg, note-1.jpg and note-2.jpg. Separate names keep a
    // case from finding the file the previous one completed.
    const std::string name = std::string("note-") + std::to_string(&c - cases) + ".jpg";
    const std::string temp = root + "/systmp/" + name;
    server.writeFile(QString::fromStdString(name), bytes);
    // Breaks after 70000 of 200000 bytes, which leaves a partial file and its note to tamper with.
    server.setFaults({"drop:/" + name + ":70000"});
    const Json data = contentData(Json::array({image(name, {{"size", bytes.size()}})}));
    ASSERT_FALSE(run(data));
    const std::string note = PartialDownload::notePath(temp);
    ASSERT_TRUE(fs::exists(note));
    // Bytes that a faulty engine would keep show up in the file.
    writeBytes(temp, std::string(70000, 'x'));
    // The good note is read before the call opens the file for writing, so the replacement can be
    // derived from it.
    writeBytes(note, c.note(readBytes(note)));

    server.setFaults({});
    // The broken first run has logged warnings already, so the reason for starting over is counted
    // from here.
    const auto warningsBefore = logMessages(LogLevel::warning).size();
    ASSERT_TRUE(run(data));
    EXPECT_EQ(sha256(contents + "/image/" + name), sha256Of(bytes));
    const auto warnings = logMessages(LogLevel::warning);
    ASSERT_EQ(warnings.size(), warningsBefore + 1);
    EXPECT_EQ(warnings.back().rfind("Partial download " + name + " starts over: ", 0), 0u) << warnings.back();
    const auto seen = answers("/" + name);
    ASSERT_FALSE(seen.empty());
    // A 200 with all 200000 bytes shows that the run asked for the whole file and not for the part
    // after 70000.
    EXPECT_EQ(seen.back().status, 200);
    EXPECT_EQ(seen.back().bytes, int64_t(bytes.size()));
  }
}

TEST_F(BrokenTransfer, APartialDownloadNoLongerWantedIsDiscarded) {
  const std::string bytes = randomBytes(200000, 4);
  server.writeFile("gone.jpg", bytes);
  server.setFaults({"drop:/gone.jpg:70000"});
  // Breaks off on purpose, to leave a partial file with its note for the next run to judge.
  ASSERT_FALSE(run(contentData(Json::array({image("gone.jpg", {{"size", bytes.size()}})}))));
  const std::string temp = root + "/systmp/gone.jpg";
  ASSERT_TRUE(fs::exists(temp));
  ASSERT_TRUE(fs::exists(PartialDownload::notePath(temp)));
  // Not ours: without a note, or with a note that names another file than its own name gives.
  writeBytes(root + "/systmp/other.bin", "other");
  writeBytes(root + "/systmp/.partial-0000.json", R"({"file": "other.bin"})");

  // Nothing is wanted now, so the partial file can no longer be continued and goes together with
  // its note.
  ASSERT_TRUE(run(contentData(Json::array())));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(PartialDownload::notePath(temp)));
  EXPECT_EQ(readBytes(root + "/systmp/other.bin"), "other");
}

// The reserve is the larger of 5 % of the disk and 200 MB, and a file fits if the reserve is still
// free after it.
TEST(DiskBudget, KeepsTheLargerOfFivePercentAnd200MB) {
  constexpr int64_t MB = DiskBudget::kMB;
  struct Case {
    int64_t totalMb;
    int64_t availableMb;
    int64_t bytes;
    const char* refusal;  // nullptr: it fits
  };
  // On 1024 MB, 5 % is about 51 MB, so 200 MB counts and 300 free leave exactly 100. One byte more
  // is refused, and the message rounds up to 301. On 102400 MB the reserve is 5120 MB, so a file
  // of 100 MB needs 5220. With less free than the reserve, even 0 bytes are refused.
  const Case cases[] = {
      {1024, 300, 100 * MB, nullptr},  // 200 MB kept: exactly enough
      {1024, 300, 100 * MB + 1, "not enough disk space for f.mp4: need 301 MB, free 300 MB"},
      {102400, 5220, 100 * MB, nullptr},  // 5 % is 5120 MB
      {102400, 5219, 100 * MB, "not enough disk space for f.mp4: need 5220 MB, free 5219 MB"},
      {1024, 150, 0, "not enough disk space for f.mp4: need 200 MB, free 150 MB"},  // already short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.totalMb) + " MB, " + std::to_string(c.availableMb) + " MB free");
    const auto refusal = DiskBudget::refusal("f.mp4", c.bytes, {c.totalMb * MB, c.availableMb * MB});
    if (c.refusal) {
      EXPECT_EQ(refusal, c.refusal);
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
  }
}

TEST_F(ServerRun, AFileThatDoesNotFitIsNotStartedAndNothingIsDeleted) {
  constexpr int64_t MB = DiskBudget::kMB;
  // 5 % is 512 MB, more than the 200 MB minimum. With 562 MB free, 50 MB remain to be used.
  DiskSpace space{10240 * MB, 512 * MB + 50 * MB};  // 5 % of 10 GB kept: 50 MB to use
  // Holds `space` by reference, so raising the free space further down takes effect in the next
  // run. It must not be called after the test body has ended.
  manager.setDiskSpaceProbe([&space, this](const std::string& folder) -> std::optional<DiskSpace> {
    EXPECT_EQ(folder, contents);
    return space;
  });
  server.writeFile("a.jpg", "aaaa");
  // The real file is tiny. The decision rests on the 60 MB given in the content data, before
  // anything is requested.
  server.writeFile("big.mp4", "not as big as announced");
  writeBytes(contents + "/image/have.jpg", "have");
  writeBytes(contents + "/image/unneeded.jpg", "old");
  // The file that does not fit comes first: the smaller one after it is still fetched.
  const Json data = contentData(Json::array({
      image("have.jpg", {{"size", 4}}),
      source("video", server.url("/big.mp4"), {{"save_name", "big.mp4"}, {"size", 60 * MB}}),
      image("a.jpg", {{"size", 4}}),
  }));

  EXPECT_FALSE(run(data));
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /a.jpg"});
  // 512 MB of reserve and 60 MB for the file make 572, which is 10 MB more than there is.
  EXPECT_EQ(logMessages(LogLevel::error),
            std::vector<std::string>{"not enough disk space for big.mp4: need 572 MB, free 562 MB"});
  // A refusal logs an error and not also the warning of a broken download.
  EXPECT_TRUE(logMessages(LogLevel::warning).empty());
  ASSERT_EQ(errors.size(), 1u) << "the refusal is reported as the file's failure";
  EXPECT_EQ(errors[0].first, contents + "/video/big.mp4");
  EXPECT_FALSE(completed);
  EXPECT_EQ(readBytes(contents + "/image/a.jpg"), "aaaa");
  EXPECT_EQ(readBytes(contents + "/image/have.jpg"), "have");
  EXPECT_EQ(readBytes(contents + "/image/unneeded.jpg"), "old");
  EXPECT_FALSE(fs::exists(contents + "/video/big.mp4"));
  side.advance(5000);
  EXPECT_EQ(progress().back(), -1);

  // Once there is room, the next run fetches it.
  space.available += 20 * MB;
  // 582 MB are free now, enough for the 572 needed. The file now has the announced size, so the
  // result can be checked against it.
  server.writeFile("big.mp4", std::string(60 * MB, 'v'));
  ASSERT_TRUE(run(data));
  EXPECT_EQ(fs::file_size(contents + "/video/big.mp4"), uint64_t(60 * MB));
  // The deletion held back by the refusal happens after the run that succeeds.
  EXPECT_FALSE(fs::exists(contents + "/image/unneeded.jpg"));
}

}  // namespace
}  // namespace korvanta
