/*
 * Drives PlayJournal on a real temporary directory under a virtual clock, checking what survives
 * when a journal is reopened, damaged, filled to its bounds or compacted. Where contents matter,
 * numbered records from play() are appended and the numbers read back are compared with a range().
 * Inner blocks end the life of one journal before the same directory is opened again, because
 * opening it while another journal holds it throws. Warnings and elapsed time come from the
 * fixture's VirtualSide.
 */
#include "utilities/play_journal/play_journal.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

// Records with a one-digit n have equal length, which the byte-bound test relies on when it
// measures play(0) and multiplies.
Json play(int n) { return Json{{"id", "play-" + std::to_string(n)}, {"n", n}, {"name", std::string(40, 'x')}}; }

// Keeps the journal's order, so comparisons check order as well as content. A record without "n"
// becomes -1, which no expected range contains.
std::vector<int> numbers(const PlayJournal& journal) {
  std::vector<int> out;
  for (const Json& record : journal.all()) out.push_back(record.value("n", -1));
  return out;
}

// Half-open: range(2, 5) gives 2, 3, 4.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n < to; ++n) out.push_back(n);
  return out;
}

class PlayJournalTest : public ::testing::Test {
 protected:
  // A subdirectory, so a test can wipe the journal completely while the temporary directory itself
  // stays.
  std::filesystem::path dir() const { return std::filesystem::path(temp.path().toStdString()) / "plays"; }
  std::filesystem::path file() const { return dir() / PlayJournal::kFileName; }
  std::unique_ptr<PlayJournal> open(PlayJournal::Bounds bounds = {}) { return PlayJournal::open(dir(), bounds); }
  std::vector<std::string> warnings() const { return side.sender().messages(LogLevel::warning); }

  QTemporaryDir temp;
  VirtualSide side;
};

TEST_F(PlayJournalTest, RecordsOutliveTheProcessUntilDelivered) {
  {
    auto journal = open();
    for (int n = 0; n < 5; ++n) journal->append(play(n));
    const auto batch = journal->oldest(2);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].record["id"], "play-1");
    // Removal includes the given sequence: the batch ends at play 1, so plays 0 and 1 go and 2 to
    // 4 stay.
    journal->removeThrough(batch.back().sequence);
    EXPECT_EQ(numbers(*journal), range(2, 5));
  }
  auto journal = open();
  EXPECT_EQ(numbers(*journal), range(2, 5));
  // play-1 was removed and play-9 never appended, so of the three ids just one is held.
  EXPECT_EQ(journal->holding({"play-1", "play-3", "play-9"}), (std::set<std::string>{"play-3"}));
  journal->append(play(5));
  // Asks for ten when four remain (2 to 5); the shorter batch still ends at the newest record, so
  // this empties the journal.
  journal->removeThrough(journal->oldest(10).back().sequence);
  EXPECT_EQ(journal->records(), 0u);
  EXPECT_EQ(journal->bytes(), 0u);
}

TEST_F(PlayJournalTest, OnlyOneProcessHoldsTheJournal) {
  auto journal = open();
  // Both opens happen in this one process, so the exclusion must also hold between two journals of
  // the same process.
  EXPECT_THROW(open(), BoxStoreError);
}

// A crash mid-write, a bad sector or a stray write at the end: every whole record before the
// damage is kept, the rest cut off with a warning, and appending goes on after the cut.
TEST_F(PlayJournalTest, ATornOrDamagedTailIsCutOff) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<int> kept;
  };
  const auto size = [](const std::filesystem::path& path) { return std::filesystem::file_size(path); };
  const std::vector<Case> cases = {
      {"the last frame torn", [&](const auto& path) { std::filesystem::resize_file(path, size(path) - 7); },
       range(0, 3)},
      {"only the length of a new frame",
       [&](const auto& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "\x40\x00"; }, range(0, 4)},
      {"a byte of the last record changed",
       [&](const auto& path) {
         // Opened for reading and writing so that the existing content is not truncated. The file
         // keeps its length, so its size alone cannot reveal this damage.
         std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(size(path) - 12));
         out.put('#');
       },
       range(0, 3)},
      {"a length running past the end",
       [&](const auto& path) {
         // The explicit length of 11 is needed because the bytes include zeros; a plain C string
         // would end after the first two.
         std::ofstream(path, std::ios::app | std::ios::binary) << std::string("\xff\xff\x00\x00garbage", 11);
       },
       range(0, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    // Start each case without earlier warnings, so the single warning expected below belongs to
    // this damage.
    side.sender().clear();
    {
      auto journal = open();
      for (int n = 0; n < 4; ++n) journal->append(play(n));
    }
    c.damage(file());
    {
      auto journal = open();
      EXPECT_EQ(numbers(*journal), c.kept);
      EXPECT_EQ(warnings().size(), 1u);
      journal->append(play(10));
    }
    // A third opening shows that the append landed after the cut and not behind damaged bytes: a
    // torn last frame gives 0, 1, 2, 10.
    auto journal = open();
    auto expected = c.kept;
    expected.push_back(10);
    EXPECT_EQ(numbers(*journal), expected);
  }
}

TEST_F(PlayJournalTest, AFullJournalDropsTheOldestAndCountsThem) {
  struct Case {
    const char* name;
    PlayJournal::Bounds bounds;
  };
  // Measures one record's size. The lambda's journal closes on return, leaving the directory free
  // for the cases.
  const uint64_t frame = [&] {
    auto journal = open();
    journal->append(play(0));
    const uint64_t bytes = journal->bytes();
    journal->removeThrough(journal->oldest(1).back().sequence);
    return bytes;
  }();
  // Each bound leaves room for three records. The second allows three and a half frames, so a
  // fourth does not fit, while its limit of 1000 records is never reached. Five appends therefore
  // drop plays 0 and 1.
  const std::vector<Case> cases = {
      {"by records", {1u << 30, 3}},
      {"by bytes", {frame * 3 + frame / 2, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    {
      auto journal = open(c.bounds);
      for (int n = 0; n < 5; ++n) journal->append(play(n));
      EXPECT_EQ(numbers(*journal), range(2, 5));
      EXPECT_EQ(journal->dropped(), 2u);
    }
    auto journal = open(c.bounds);
    EXPECT_EQ(numbers(*journal), range(2, 5));
    // The count of drops must survive reopening too.
    EXPECT_EQ(journal->dropped(), 2u);
  }
}

TEST_F(PlayJournalTest, DropsAreLoggedOncePerHourWithTheirCount) {
  auto journal = open({1u << 30, 2});
  const auto dropLogs = [&] {
    std::vector<std::string> out;
    for (const auto& message : warnings()) {
      if (message.find("Play journal full") != std::string::npos) out.push_back(message);
    }
    return out;
  };
  // The third append exceeds the bound of two and drops play 0, which is logged immediately with a
  // count of 1.
  for (int n = 0; n < 3; ++n) journal->append(play(n));
  ASSERT_EQ(dropLogs().size(), 1u);
  EXPECT_NE(dropLogs()[0].find(": 1 of"), std::string::npos) << dropLogs()[0];
  // Seven more appends drop one record each. The clock has not moved, so they are held back for
  // the next message.
  for (int n = 3; n < 10; ++n) journal->append(play(n));
  side.advance(PlayJournal::kDropLogIntervalMs - 1000);
  EXPECT_EQ(dropLogs().size(), 1u);
  // Reaching the interval is enough to log the held count; no further append is needed.
  side.advance(1000);
  ASSERT_EQ(dropLogs().size(), 2u);
  EXPECT_NE(dropLogs()[1].find(": 7 of"), std::string::npos) << dropLogs()[1];
  side.advance(2 * PlayJournal::kDropLogIntervalMs);
  EXPECT_EQ(dropLogs().size(), 2u) << "nothing dropped since";
}

// A record is written at once, so a killed process keeps it; the disk is asked to sync at
// most once a second however many records come.
TEST_F(PlayJournalTest, RecordsAreWrittenAtOnceAndSyncedAtMostOnceASecond) {
  auto journal = open();
  for (int n = 0; n < 30; ++n) {
    journal->append(play(n));
    // Compared while the journal is still open, so bytes waiting in a buffer of the process would
    // show as a difference.
    EXPECT_EQ(std::filesystem::file_size(file()), journal->fileSize());
    side.advance(100);
  }
  // 3 s of records: the first sync at once, then one per second.
  EXPECT_GE(journal->syncs(), 3u);
  EXPECT_LE(journal->syncs(), 4u);
  side.advance(5000);
  EXPECT_LE(journal->syncs(), 4u) << "nothing new to sync";
}

// Delivered records leave the file by a copy into a new generation; a crash between the copy
// and its head (an old head beside the new file) reads the new file from its start.
TEST_F(PlayJournalTest, CompactionKeepsTheUndeliveredThroughACrash) {
  const int total = 30000;
  uint64_t oldOffset = 0;
  {
    auto journal = open();
    for (int n = 0; n < total; ++n) journal->append(play(n));
    const uint64_t full = journal->fileSize();
    // full / total is the average frame size, so this offset lies about ten frames before the end
    // of the old file.
    oldOffset = full - 10 * (full / total);
    journal->removeThrough(journal->oldest(total - 10).back().sequence);
    // The file itself must shrink, not just the count of records. It ends up far shorter than
    // oldOffset.
    EXPECT_LT(journal->fileSize(), full / 100);
    EXPECT_EQ(numbers(*journal), range(total - 10, total));
  }
  {
    auto journal = open();
    EXPECT_EQ(numbers(*journal), range(total - 10, total));
  }
  // The head written just before the compaction: the earlier generation's offset.
  replaceFile(dir() / PlayJournal::kHeadName,
              Json{{"generation", 1}, {"offset", oldOffset}, {"dropped", 0}}.dump());
  // Applied to the compacted file, the old offset would point past its end and lose all ten
  // records, so it must be ignored for this generation.
  auto journal = open();
  EXPECT_EQ(numbers(*journal), range(total - 10, total));
}

}  // namespace
}  // namespace korvanta
