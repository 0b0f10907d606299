#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {

class Timer;

// How much the play journal keeps of undelivered records before it drops the oldest.
struct PlayJournalBounds {
  uint64_t maxBytes = 50ull * 1024 * 1024;
  uint64_t maxRecords = 200000;
};

// An append-only file of play records, kept until they are delivered.
//
// The file starts with a header (u32 magic, u32 version, u64 generation) and holds frames:
//   u32 frame length L (whole frame) | u8 K | K bytes record id | record JSON | u32 CRC-32
// every integer unsigned little-endian, the CRC over every byte before it. A small side file
// (".head", replaced atomically) tells where the undelivered records begin in which generation
// of the file, and how many records the bound has dropped. Delivered records are cut off the
// front by compaction, which writes the rest into a new generation.
//
// Records are written at once (a killed process loses nothing that was appended) and synced to
// the disk at most once a second, on the side's clock. Opening drops a torn or damaged tail
// with a warning. When a new record would pass the bound, the oldest are dropped and counted.
// Not thread-safe: a journal belongs to one thread and, by a file lock, to one process.
class PlayJournal {
 public:
  static constexpr std::string_view kFileName = "plays.journal";
  static constexpr std::string_view kHeadName = "plays.head";
  static constexpr uint32_t kMagic = 0x4a50564b;  // "KVPJ"
  static constexpr uint32_t kVersion = 1;
  static constexpr uint64_t kHeaderSize = 16;
  static constexpr int64_t kSyncIntervalMs = 1000;
  // Drops are told at most this often, with their count.
  static constexpr int64_t kDropLogIntervalMs = 3600000;

  using Bounds = PlayJournalBounds;

  // One undelivered record as read back: its place in the journal's order and its JSON.
  struct Stored {
    uint64_t sequence = 0;
    Json record;
  };

  // Opens (creating 0700/0600 when missing) the journal in `directory`. Fails with
  // BoxStoreError when another process holds it or the file system refuses.
  static std::unique_ptr<PlayJournal> open(const std::filesystem::path& directory, Bounds bounds = {});
  ~PlayJournal();
  PlayJournal(const PlayJournal&) = delete;
  PlayJournal& operator=(const PlayJournal&) = delete;

  // Writes one record (its "id" is its frame's id). Fails with BoxStoreError when the write
  // is refused, leaving the journal as it was.
  void append(const Json& record);
  // Up to `limit` of the oldest undelivered records, oldest first.
  std::vector<Stored> oldest(size_t limit) const;
  // Every undelivered record, oldest first.
  std::vector<Json> all() const;
  // Marks every record up to and including `sequence` delivered.
  void removeThrough(uint64_t sequence);
  // Those of `ids` that name an undelivered record (reads the frames' ids from the file).
  std::set<std::string> holding(const std::set<std::string>& ids) const;
  // Syncs what was appended now (a stop).
  void sync();
  void setBounds(Bounds bounds);

  size_t records() const { return index_.size(); }
  // Bytes of the undelivered records' frames.
  uint64_t bytes() const { return writePosition_ - headOffset_; }
  uint64_t fileSize() const { return writePosition_; }
  uint64_t dropped() const { return dropped_; }
  uint64_t syncs() const { return syncs_; }
  const std::filesystem::path& directory() const { return directory_; }

 private:
  struct Frame {
    uint64_t sequence = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
  };

  explicit PlayJournal(std::filesystem::path directory, Bounds bounds);
  void openFile();
  void readHead();
  void writeHead();
  void replay();
  void writeHeader(int fd, uint64_t generation);
  std::string readFrame(const Frame& frame) const;
  void dropOldest(const Frame& incoming);
  void compactIfDue();
  void scheduleSync();
  void logDrops();

  std::filesystem::path directory_;
  Bounds bounds_;
  box_detail::FileHandle file_;
  box_detail::FileHandle lock_;
  uint64_t generation_ = 0;
  uint64_t headOffset_ = kHeaderSize;
  uint64_t writePosition_ = kHeaderSize;
  uint64_t dropped_ = 0;
  uint64_t nextSequence_ = 1;
  uint64_t syncs_ = 0;
  std::deque<Frame> index_;
  std::shared_ptr<Timer> syncTimer_;
  int64_t lastSyncMs_ = -kSyncIntervalMs;
  bool unsynced_ = false;
  uint64_t droppedSinceLog_ = 0;
  int64_t lastDropLogMs_ = -1;
  std::shared_ptr<Timer> dropLogTimer_;
};

// Replaces `path` by `text` atomically (a synced temporary file renamed over it), 0600. Fails
// with BoxStoreError.
void replaceFile(const std::filesystem::path& path, const std::string& text);

}  // namespace korvanta
