/*
 * Keeps a durable first-in, first-out queue of JSON records in one append-only file, with a small
 * head file marking where the undelivered part begins. Opening takes a lock, reads the header and
 * head, then scans the frames into an in-memory index of offsets; record bodies stay on disk until
 * asked for. A reader takes the oldest records, then removes through the last sequence it handled,
 * which only moves the head forward. Appends past the bounds drop from the same end. Once the dead
 * front is large, the live tail is copied to a new file under a higher generation, which makes the
 * old head void.
 */
#include "utilities/play_journal/play_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"
#include "utilities/map_json_helper.h"

namespace korvanta {

using box_detail::appendU32;
using box_detail::crcOf;
using box_detail::readFull;
using box_detail::readU32;
using box_detail::writeAll;

namespace {

// The lock has its own file because compaction replaces the journal file by rename, and a lock on
// the journal itself would stay with the replaced one.
constexpr std::string_view kLockName = "plays.lock";
constexpr std::string_view kCompactionName = "plays.journalc";
// Compaction waits until the delivered front is worth a copy.
constexpr uint64_t kCompactionMinBytes = 1 << 20;
// Frame overhead: length, id length, CRC.
constexpr uint32_t kFrameOverhead = 9;

std::string errnoText() { return std::strerror(errno); }

// The low half comes first; openFile reads the generation back in the same order.
void appendU64(std::string& out, uint64_t value) {
  appendU32(out, static_cast<uint32_t>(value & 0xffffffffu));
  appendU32(out, static_cast<uint32_t>(value >> 32));
}

// A signal can interrupt the flush, so it is repeated. fdatasync also flushes a changed file size,
// which appended frames need to be readable after a power loss.
void syncFd(int fd) {
  while (::fdatasync(fd) < 0 && errno == EINTR) {
  }
}

// Layout: total length (4 bytes), id length (1), id, JSON, CRC (4) over all that precedes it. Id
// "ab" with JSON "{}" gives 9 + 2 + 2 = 13 bytes. The id sits in front so that holding can read it
// without parsing the JSON.
std::string encodeFrame(const std::string& id, const std::string& json) {
  std::string frame;
  const size_t length = kFrameOverhead + id.size() + json.size();
  frame.reserve(length);
  appendU32(frame, static_cast<uint32_t>(length));
  // One byte holds the id length, so the caller must have cut the id to 255 bytes.
  frame.push_back(static_cast<char>(id.size()));
  frame += id;
  frame += json;
  appendU32(frame, crcOf(frame.data(), frame.size()));
  return frame;
}

}  // namespace

// The text goes to a temporary file beside the target and is renamed over it, so a reader finds
// either the old text or the new one, not a part.
void replaceFile(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = std::filesystem::path(path.string() + ".tmp");
  box_detail::FileHandle out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out || !writeAll(out.get(), text.data(), text.size(), 0)) {
    throw BoxStoreError("Could not write " + temporary.string() + ": " + errnoText());
  }
  // The data must reach the disk before the rename; otherwise a power loss could leave the new
  // name on an empty or partial file.
  syncFd(out.get());
  out.reset();
  if (::rename(temporary.c_str(), path.c_str()) < 0) {
    throw BoxStoreError("Could not replace " + path.string() + ": " + errnoText());
  }
}

PlayJournal::PlayJournal(std::filesystem::path directory, Bounds bounds)
    : directory_(std::move(directory)), bounds_(bounds) {}

// Both timers call back into this object, so they are cancelled before it goes away. Appends still
// waiting for the sync timer are flushed here instead.
PlayJournal::~PlayJournal() {
  if (syncTimer_) syncTimer_->cancel();
  if (dropLogTimer_) dropLogTimer_->cancel();
  if (file_ && unsynced_) syncFd(file_.get());
}

std::unique_ptr<PlayJournal> PlayJournal::open(const std::filesystem::path& directory, Bounds bounds) {
  std::unique_ptr<PlayJournal> journal(new PlayJournal(directory, bounds));
  box_detail::createDirectories(directory);
  const auto lockPath = directory / kLockName;
  journal->lock_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!journal->lock_) throw BoxStoreError("Could not open " + lockPath.string() + ": " + errnoText());
  // The attempt does not wait: a second opener fails at once. The lock comes before any change to
  // the journal files and lasts as long as lock_ stays open.
  if (::flock(journal->lock_.get(), LOCK_EX | LOCK_NB) < 0) {
    throw BoxStoreError("The play journal in " + directory.string() + " is held by another process");
  }
  // A compaction file is an unfinished copy: the journal beside it is whole.
  ::unlink((directory / kCompactionName).c_str());
  // The order matters: openFile sets the generation that readHead compares with, and readHead sets
  // the offset where replay starts.
  journal->openFile();
  journal->readHead();
  journal->replay();
  return journal;
}

void PlayJournal::openFile() {
  const auto path = directory_ / kFileName;
  file_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file_) throw BoxStoreError("Could not open " + path.string() + ": " + errnoText());
  char header[kHeaderSize];
  const ssize_t got = readFull(file_.get(), header, sizeof header, 0);
  if (got == static_cast<ssize_t>(kHeaderSize) && readU32(header) == kMagic && readU32(header + 4) == kVersion) {
    generation_ = uint64_t{readU32(header + 8)} | (uint64_t{readU32(header + 12)} << 32);
    return;
  }
  if (got > 0) {
    Event::log().warning("Play journal " + path.string() + " has no valid header; it starts again empty");
  }
  // A new file arrives here with nothing read, hence without the warning. Numbering starts at 1,
  // so a head without a generation, which reads as 0, does not match it.
  generation_ = 1;
  if (::ftruncate(file_.get(), 0) < 0) throw BoxStoreError("Could not reset " + path.string() + ": " + errnoText());
  writeHeader(file_.get(), generation_);
}

void PlayJournal::writeHeader(int fd, uint64_t generation) {
  std::string header;
  appendU32(header, kMagic);
  appendU32(header, kVersion);
  appendU64(header, generation);
  if (!writeAll(fd, header.data(), header.size(), 0)) {
    throw BoxStoreError("Could not write the play journal's header: " + errnoText());
  }
}

void PlayJournal::readHead() {
  const auto path = directory_ / kHeadName;
  headOffset_ = kHeaderSize;
  box_detail::FileHandle in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return;
  std::string text(4096, '\0');
  const ssize_t got = readFull(in.get(), text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // Parsing does not throw here; broken text gives a value that is no map, so the reads below take
  // their defaults and the queue starts right after the header.
  const Json head = Json::parse(text, nullptr, false);
  dropped_ = static_cast<uint64_t>(MapExtGetObject::get<int64_t>(head, "dropped", 0));
  // A head of another generation belongs to the file before a compaction, whose front it cut.
  if (static_cast<uint64_t>(MapExtGetObject::get<int64_t>(head, "generation", 0)) == generation_) {
    headOffset_ = std::max<uint64_t>(kHeaderSize, static_cast<uint64_t>(MapExtGetObject::get<int64_t>(head, "offset", kHeaderSize)));
  }
}

void PlayJournal::writeHead() {
  replaceFile(directory_ / kHeadName,
                      Json{{"generation", generation_}, {"offset", headOffset_}, {"dropped", dropped_}}.dump());
}

void PlayJournal::replay() {
  struct stat info {};
  if (::fstat(file_.get(), &info) < 0) throw BoxStoreError("Could not read the play journal: " + errnoText());
  const auto size = static_cast<uint64_t>(info.st_size);
  // The head is synced when written but appends are synced later, so after a power loss the head
  // may point past the end of the journal.
  if (headOffset_ > size) headOffset_ = size;
  uint64_t position = headOffset_;
  std::string reason;
  std::string frame;
  char lengthBytes[4];
  while (position < size) {
    if (size - position < kFrameOverhead) {
      reason = "a torn frame";
      break;
    }
    if (readFull(file_.get(), lengthBytes, 4, position) != 4) {
      reason = "a read failure";
      break;
    }
    const uint32_t length = readU32(lengthBytes);
    // Comparing with the bytes left, rather than adding to the position, cannot overflow. The
    // lower limit also keeps the CRC arithmetic below from wrapping around.
    if (length < kFrameOverhead || length > size - position) {
      reason = "a torn frame";
      break;
    }
    frame.resize(length);
    // The id length is checked against the frame too, because readFrame subtracts it from the
    // frame length without a further check.
    if (readFull(file_.get(), frame.data(), length, position) != static_cast<ssize_t>(length) ||
        crcOf(frame.data(), length - 4) != readU32(frame.data() + length - 4) ||
        static_cast<unsigned char>(frame[4]) + kFrameOverhead > length) {
      reason = "a frame failing its checksum";
      break;
    }
    // Sequences are not stored in the file; they are handed out anew at each opening, so one kept
    // from an earlier run means nothing here.
    index_.push_back({nextSequence_++, position, length});
    position += length;
  }
  // Frames are found only through the length of the one before, so nothing after the first bad
  // frame can be located. The file is cut there and the next append continues from that point.
  writePosition_ = position;
  if (position < size) {
    Event::log().warning("Play journal: " + std::to_string(size - position) + " bytes cut off its end after " +
                         reason);
    if (::ftruncate(file_.get(), static_cast<off_t>(position)) < 0) {
      throw BoxStoreError("Could not cut the play journal's torn end: " + errnoText());
    }
  }
}

void PlayJournal::append(const Json& record) {
  std::string id = MapExtGetObject::get<std::string>(record, "id", "");
  if (id.size() > 255) id.resize(255);
  const std::string frame = encodeFrame(id, record.dump(-1, ' ', false, Json::error_handler_t::replace));
  // Room is made before the write position is used, since dropping can trigger a compaction that
  // moves it. Only the length of this frame matters to the call.
  dropOldest({0, 0, static_cast<uint32_t>(frame.size())});
  if (!writeAll(file_.get(), frame.data(), frame.size(), writePosition_)) {
    // The reason is saved first, because a failing ftruncate would overwrite errno.
    const std::string why = errnoText();
    // A partial frame left behind would end every later replay before the frames after it.
    if (::ftruncate(file_.get(), static_cast<off_t>(writePosition_)) < 0) {
      Event::log().warning("Play journal: could not cut a failed append: " + errnoText());
    }
    throw BoxStoreError("Could not append to the play journal: " + why);
  }
  // The index and write position change only after a full write, so after a failure the next
  // append reuses the same offset.
  index_.push_back({nextSequence_++, writePosition_, static_cast<uint32_t>(frame.size())});
  writePosition_ += frame.size();
  unsynced_ = true;
  scheduleSync();
}

void PlayJournal::dropOldest(const Frame& incoming) {
  uint64_t dropped = 0;
  // With maxRecords 3 and three records held, 3 + 1 exceeds 3 and one is dropped; 2 + 1 then fits.
  // The loop also ends on an empty index, so a single record larger than maxBytes is still
  // accepted.
  while (!index_.empty() &&
         (index_.size() + 1 > bounds_.maxRecords || bytes() + incoming.length > bounds_.maxBytes)) {
    headOffset_ = index_.front().offset + index_.front().length;
    index_.pop_front();
    ++dropped;
  }
  if (dropped == 0) return;
  dropped_ += dropped;
  droppedSinceLog_ += dropped;
  logDrops();
  if (index_.empty()) headOffset_ = writePosition_;
  writeHead();
  compactIfDue();
}

// The first drop is logged at once. Later ones within the interval only add to the count, and one
// timer reports them together when it ends. A negative last time means nothing was logged yet.
void PlayJournal::logDrops() {
  if (droppedSinceLog_ == 0 || (dropLogTimer_ && dropLogTimer_->isActive())) return;
  auto& clock = Side::current().clock();
  const int64_t wait = lastDropLogMs_ + kDropLogIntervalMs - clock.elapsedMs();
  if (lastDropLogMs_ < 0 || wait <= 0) {
    Event::log().warning("Play journal full: " + std::to_string(droppedSinceLog_) +
                         " of the oldest undelivered records dropped (" + std::to_string(dropped_) + " in all)");
    droppedSinceLog_ = 0;
    lastDropLogMs_ = clock.elapsedMs();
    return;
  }
  dropLogTimer_ = clock.singleShot(wait, [this] { logDrops(); });
}

// New bounds take effect at the next append; records already held are not trimmed here.
void PlayJournal::setBounds(Bounds bounds) { bounds_ = bounds; }

// Syncs are at least an interval apart: an append after a quiet spell is synced at once, while a
// burst shares one timer. A power loss can therefore cost the appends since the last sync.
void PlayJournal::scheduleSync() {
  if (syncTimer_ && syncTimer_->isActive()) return;
  const int64_t now = Side::current().clock().elapsedMs();
  const int64_t wait = lastSyncMs_ + kSyncIntervalMs - now;
  if (wait <= 0) {
    sync();
    return;
  }
  syncTimer_ = Side::current().clock().singleShot(wait, [this] { sync(); });
}

void PlayJournal::sync() {
  if (!unsynced_ || !file_) return;
  syncFd(file_.get());
  unsynced_ = false;
  ++syncs_;
  lastSyncMs_ = Side::current().clock().elapsedMs();
}

std::string PlayJournal::readFrame(const Frame& frame) const {
  std::string bytes(frame.length, '\0');
  if (readFull(file_.get(), bytes.data(), frame.length, frame.offset) != static_cast<ssize_t>(frame.length)) {
    return {};
  }
  const size_t idLength = static_cast<unsigned char>(bytes[4]);
  // For the 13-byte frame with id "ab", the JSON starts at 5 + 2 = 7 and is 13 - 9 - 2 = 2 bytes
  // long.
  return bytes.substr(5 + idLength, frame.length - kFrameOverhead - idLength);
}

std::vector<PlayJournal::Stored> PlayJournal::oldest(size_t limit) const {
  std::vector<Stored> out;
  for (size_t i = 0; i < index_.size() && out.size() < limit; ++i) {
    Json record = Json::parse(readFrame(index_[i]), nullptr, false);
    // A frame that passed its checksum but is no record still takes its turn, so that it is
    // removed with its batch instead of blocking every later record.
    if (!record.is_object()) record = Json::object();
    out.push_back({index_[i].sequence, std::move(record)});
  }
  return out;
}

std::vector<Json> PlayJournal::all() const {
  std::vector<Json> out;
  out.reserve(index_.size());
  for (auto& stored : oldest(index_.size())) out.push_back(std::move(stored.record));
  return out;
}

// Reads at most 260 bytes per frame, enough for the longest id, and skips a frame it cannot read.
// Ids compare as stored, cut to 255 bytes.
std::set<std::string> PlayJournal::holding(const std::set<std::string>& ids) const {
  std::set<std::string> found;
  if (ids.empty()) return found;
  char head[5 + 255];
  for (const Frame& frame : index_) {
    const size_t want = std::min<size_t>(sizeof head, frame.length);
    if (readFull(file_.get(), head, want, frame.offset) != static_cast<ssize_t>(want)) continue;
    const size_t idLength = std::min<size_t>(static_cast<unsigned char>(head[4]), want - 5);
    std::string id(head + 5, idLength);
    if (ids.count(id)) found.insert(std::move(id));
  }
  return found;
}

// Sequences rise from front to back, so removal is cumulative. A sequence below the front removes
// nothing and writes nothing.
void PlayJournal::removeThrough(uint64_t sequence) {
  bool removed = false;
  while (!index_.empty() && index_.front().sequence <= sequence) {
    headOffset_ = index_.front().offset + index_.front().length;
    index_.pop_front();
    removed = true;
  }
  if (!removed) return;
  writeHead();
  compactIfDue();
}

void PlayJournal::compactIfDue() {
  const uint64_t delivered = headOffset_ - kHeaderSize;
  // Both tests must pass: with a dead front of 1,500,000 bytes, past the 1,048,576 minimum, a
  // bytes() of 2,000,000 still postpones the copy. This keeps the copying in proportion to the
  // space gained.
  if (delivered < kCompactionMinBytes || delivered < bytes()) return;
  const auto target = directory_ / kFileName;
  const auto copy = directory_ / kCompactionName;
  box_detail::FileHandle out(::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) {
    Event::log().warning("Play journal: could not compact: " + errnoText());
    return;
  }
  // Until the rename succeeds no member changes, so a copy that is given up leaves the journal
  // working on its old file.
  const uint64_t generation = generation_ + 1;
  writeHeader(out.get(), generation);
  std::string buffer(64000, '\0');
  uint64_t from = headOffset_;
  uint64_t to = kHeaderSize;
  // Frames are copied as raw bytes; neither their lengths nor their CRCs depend on their offset.
  while (from < writePosition_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), writePosition_ - from));
    if (readFull(file_.get(), buffer.data(), want, from) != static_cast<ssize_t>(want) ||
        !writeAll(out.get(), buffer.data(), want, to)) {
      Event::log().warning("Play journal: could not compact: " + errnoText());
      ::unlink(copy.c_str());
      return;
    }
    from += want;
    to += want;
  }
  // The copy is whole on disk before it replaces the journal; a crash before the new head is
  // written finds a head of the old generation and so reads the new file from its start.
  syncFd(out.get());
  if (::rename(copy.c_str(), target.c_str()) < 0) {
    Event::log().warning("Play journal: could not compact: " + errnoText());
    ::unlink(copy.c_str());
    return;
  }
  const uint64_t shift = headOffset_ - kHeaderSize;
  // With the head 2,000,000 bytes past the header, a frame 2,000,300 past it moves to 300 past it.
  for (Frame& frame : index_) frame.offset -= shift;
  // The old descriptor now refers to a file without a name; appends through it would be lost.
  file_ = std::move(out);
  generation_ = generation;
  writePosition_ -= shift;
  headOffset_ = kHeaderSize;
  // The copy was synced with every appended frame in it, so a sync timer still pending finds
  // nothing to do.
  unsynced_ = false;
  writeHead();
}

}  // namespace korvanta
