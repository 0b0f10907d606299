// What the screen showed, as the player records it: a real player under X, its plays read back
// from its journal, the switches read from the X screen outside the player.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_support/display_window.h"
#include "display_support/player_rig.h"
#include "display_support/test_videos.h"
#include "services/proof_of_play/proof_of_play.h"
#include "utilities/play_journal/play_journal.h"

namespace korvanta::testing {
namespace {

using Json = nlohmann::ordered_json;

const QColor kWhite("#ffffff");
const QColor kMagenta("#ff00ff");

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// What the middle of the screen shows: "white", "magenta", "video" (a second of the colour
// video, or the black box of its view before its first frame) or "" (anything else).
std::string shown(const QColor& pixel) {
  if (near(pixel, kWhite)) return "white";
  if (near(pixel, kMagenta)) return "magenta";
  if (secondOfColourVideo(pixel) >= 0 || isBlack(pixel)) return "video";
  return "";
}

class ProofOfPlayScreen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.valid()); }

  Json image(const std::string& id, const QColor& colour, int ms) {
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(colour);
    const QString root = rig_.serverRoot();
    EXPECT_TRUE(QDir(root).mkpath("media"));
    EXPECT_TRUE(picture.save(root + "/media/" + QString::fromStdString(id) + ".png"));
    return {{"id", id},
            {"source_id", id + "-file"},
            {"name", id + ".png"},
            {"type", "image"},
            {"url", "{{server}}/media/" + id + ".png"},
            {"save_name", id + ".png"},
            {"params", {{"duration", ms}}}};
  }
  Json video() {
    const QString root = rig_.serverRoot();
    EXPECT_TRUE(QDir(root).mkpath("media"));
    QFile::remove(root + "/media/colours.mp4");
    EXPECT_TRUE(QFile::copy(colourVideo(), root + "/media/colours.mp4"));
    return {{"id", "colours"},        {"source_id", "colours-file"}, {"name", "Colours"}, {"type", "video"},
            {"url", "{{server}}/media/colours.mp4"}, {"save_name", "colours.mp4"}, {"duration", kColourVideoMs},
            {"params", {{"duration", kColourVideoMs}}}};
  }
  // One content filling the screen with one section of `sources`, switching without a fade.
  void serve(const Json& sources, bool tracked = true) {
    Json content = {{"id", "rotation"},
                    {"modified_time", "2025-01-01T00:00:00"},
                    {"name", "Rotation"},
                    {"width", 1920},
                    {"height", 1080},
                    {"sections",
                     {{{"id", "all"},
                       {"x", 0},
                       {"y", 0},
                       {"w", 1920},
                       {"h", 1080},
                       {"setting", {{"transition_timer", 0}}},
                       {"sources", sources}}}}};
    if (!tracked) content["setting"] = {{"ga_tracking", false}};
    rig_.serveContents(PlayerRig::alwaysShown(content));
    // Warnings on standard error: the recovery of plays cut by a kill is one.
    ASSERT_TRUE(rig_.startServer({}, "console_log_level = warning\n"));
  }
  std::filesystem::path journalFolder() const {
    return std::filesystem::path(rig_.homePath("data/korvanta-player/plays").toStdString());
  }
  // The records in the journal, read once the player has ended (it holds the journal meanwhile).
  std::vector<Json> records() {
    auto journal = PlayJournal::open(journalFolder());
    return journal->all();
  }
  static std::vector<Json> ofType(const std::vector<Json>& records, const std::string& type) {
    std::vector<Json> out;
    for (const auto& record : records) {
      if (record.value("type", "") == type) out.push_back(record);
    }
    return out;
  }

  PlayerRig rig_;
};

// Each switch as the screen shows it, against the plays recorded for it: a record begins when
// its source comes on screen and ends when the next one does, within 100 ms.
TEST_F(ProofOfPlayScreen, RecordsMatchTheSwitchesOnTheScreen) {
  serve(Json::array({image("white", kWhite, 2000), video(), image("magenta", kMagenta, 2000)}));
  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kWhite, 60000)) << "the first picture never showed";

  // The screen sampled for two rounds of the rotation (longer on a loaded machine, whose video
  // can take a while to open): when each source came on.
  struct Switch {
    std::string what;
    int64_t atMs;
  };
  std::vector<Switch> switches;
  std::string last = "white";
  const int64_t until = QDateTime::currentMSecsSinceEpoch() + 60000;
  while (QDateTime::currentMSecsSinceEpoch() < until && switches.size() < 6) {
    const std::string now = shown(PlayerRig::screenPixel(640, 360));
    const int64_t at = QDateTime::currentMSecsSinceEpoch();
    if (!now.empty() && now != last) switches.push_back({now, at});
    if (!now.empty()) last = now;
  }
  rig_.stop();
  ASSERT_GE(switches.size(), 6u);

  const auto all = records();
  std::map<std::string, std::string> typeOf = {{"white", "image"}, {"magenta", "image"}, {"video", "video"}};
  size_t matched = 0;
  for (const auto& change : switches) {
    SCOPED_TRACE(change.what + " at " + isoUtcMs(change.atMs));
    std::optional<int64_t> best;
    const std::string source = change.what == "video" ? "colours" : change.what;
    for (const auto& record : all) {
      if (record.value("source", "") != source) continue;
      const int64_t start = msFromIso(record.value("start", "")).value_or(0);
      if (!best || std::abs(start - change.atMs) < std::abs(*best - change.atMs)) best = start;
    }
    ASSERT_TRUE(best) << "no record of " << source;
    EXPECT_LE(std::abs(*best - change.atMs), 100) << "recorded start " << isoUtcMs(*best);
    ++matched;
  }
  EXPECT_EQ(matched, switches.size());

  // Played through: complete, each ending where the next began, with the section's identity;
  // the last cut by the stop.
  std::vector<Json> section;
  for (const auto& record : all) {
    if (record.value("type", "") != "content") section.push_back(record);
  }
  std::sort(section.begin(), section.end(),
            [](const Json& a, const Json& b) { return a.value("start", "") < b.value("start", ""); });
  ASSERT_GE(section.size(), 4u);
  for (size_t i = 0; i < section.size(); ++i) {
    const Json& record = section[i];
    SCOPED_TRACE(record.dump());
    EXPECT_EQ(record["content_id"], "rotation");
    EXPECT_EQ(record["section_id"], "all");
    EXPECT_EQ(record["section_index"], 0);
    EXPECT_EQ(record["device_id"], "demo-001");
    const int64_t start = msFromIso(record.value("start", "")).value_or(0);
    const int64_t end = msFromIso(record.value("end", "")).value_or(0);
    EXPECT_EQ(record.value("duration", int64_t{-1}), end - start);
    EXPECT_EQ(record["complete"], i + 1 < section.size());
    if (i + 1 < section.size()) {
      EXPECT_LE(std::abs(msFromIso(section[i + 1].value("start", "")).value_or(0) - end), 20);
    }
  }
  const auto videos = ofType(all, "video");
  ASSERT_FALSE(videos.empty());
  EXPECT_EQ(videos[0]["source_id"], "colours-file");
  EXPECT_EQ(videos[0]["complete"], true) << "a video played to its end";
  // The content's own play, cut by the stop.
  const auto contents = ofType(all, "content");
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0]["content_id"], "rotation");
}

TEST_F(ProofOfPlayScreen, AContentWithoutTrackingRecordsNothing) {
  serve(Json::array({image("white", kWhite, 1000), image("magenta", kMagenta, 1000)}), false);
  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kWhite, 60000));
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kMagenta, 5000));
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kWhite, 5000));
  rig_.stop();
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(std::filesystem::exists(journalFolder() / ProofOfPlay::kOpenName));
}

// Killed in the middle of a play: the next start records it, ending at the last heartbeat.
TEST_F(ProofOfPlayScreen, APlayCutBySigkillEndsAtItsLastHeartbeat) {
  serve(Json::array({image("white", kWhite, 0)}));
  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(PlayerRig::screenShows(640, 360, kWhite, 60000));
  DisplayWindow::waitUntil([] { return false; }, static_cast<int>(ProofOfPlay::kHeartbeatMs) + 3000);
  rig_.kill();
  QFile openFile(QString::fromStdString((journalFolder() / ProofOfPlay::kOpenName).string()));
  ASSERT_TRUE(openFile.open(QIODevice::ReadOnly)) << "no open plays were written";
  const Json open = Json::parse(openFile.readAll().toStdString());
  openFile.close();
  std::map<std::string, std::string> cut;  // id -> type
  for (const auto& play : open["plays"]) cut[play["id"]] = play["type"];
  ASSERT_EQ(cut.size(), 2u) << open.dump() << ": the content's play and its source's";
  const std::string heartbeat = open["heartbeat"];
  const int64_t killedAt = QDateTime::currentMSecsSinceEpoch();
  EXPECT_GT(msFromIso(heartbeat).value_or(0), killedAt - ProofOfPlay::kHeartbeatMs - 2000);

  ASSERT_TRUE(rig_.startPlayer());
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return rig_.log().contains("plays cut by the last stop recorded"); }, 60000))
      << rig_.log().toStdString();
  rig_.stop();
  size_t found = 0;
  for (const auto& record : records()) {
    if (!cut.count(record.value("id", ""))) continue;
    ++found;
    EXPECT_EQ(record["end"], heartbeat) << record.dump();
    EXPECT_EQ(record["complete"], false);
    EXPECT_GE(record.value("duration", int64_t{0}), ProofOfPlay::kHeartbeatMs - 1000);
  }
  EXPECT_EQ(found, 2u);
}

}  // namespace
}  // namespace korvanta::testing
