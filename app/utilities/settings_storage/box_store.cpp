#include "utilities/settings_storage/box_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/event.h"

namespace korvanta {

using box_detail::appendU32;
using box_detail::crcOf;
using box_detail::readFull;
using box_detail::readU32;
using box_detail::writeAll;

namespace {

// Replay reads the file in pieces of this size (a larger frame gets a larger piece).
constexpr size_t kReplayChunk = size_t{1} << 20;

std::string errnoText(int error = errno) { return std::strerror(error); }

bool pathExists(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  throw BoxStoreError("Could not inspect " + path.string() + ": " + errnoText());
}

}  // namespace

namespace box_detail {

uint32_t readU32(const char* bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void appendU32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                         static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
  out.append(bytes, 4);
}

uint32_t crcOf(const char* data, size_t length) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data), length));
}

// Writes all of `data` at `offset`; false with errno set when the file system refuses.
bool writeAll(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

// Reads up to `size` bytes at `offset`, fewer only at the end of the file; -1 on error.
ssize_t readFull(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

void createDirectories(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) < 0 && errno != EEXIST) {
      throw BoxStoreError("Could not create directory " + prefix.string() + ": " + errnoText());
    }
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) {
    throw BoxStoreError("Box store directory " + directory.string() + " is not a directory");
  }
}

}  // namespace box_detail

namespace {

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

namespace box_format {

void appendFrame(std::string& out, std::string_view key, std::string_view value) {
  if (key.size() > kMaxKeyLength) throw BoxStoreError("Box key is longer than 255 bytes");
  const uint64_t length = frameLength(key.size(), value.size());
  if (length > std::numeric_limits<uint32_t>::max()) throw BoxStoreError("Box value is too large for one frame");
  const size_t start = out.size();
  out.reserve(start + length);
  appendU32(out, static_cast<uint32_t>(length));
  out.push_back(static_cast<char>(kTextKey));
  out.push_back(static_cast<char>(key.size()));
  out.append(key);
  out.push_back(static_cast<char>(kTextValue));
  appendU32(out, static_cast<uint32_t>(value.size()));
  out.append(value);
  appendU32(out, crcOf(out.data() + start, out.size() - start));
}

std::string encodeFrame(std::string_view key, std::string_view value) {
  std::string frame;
  appendFrame(frame, key, value);
  return frame;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    // Stored values are mostly ASCII JSON: skip it eight bytes at a time.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    size_t continuation;
    uint32_t codePoint;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
      continuation = 1, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuation = 2, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuation = 3, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= continuation) return false;
    for (size_t i = 1; i <= continuation; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    p += continuation + 1;
  }
  return true;
}

}  // namespace box_format

namespace box_detail {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void FileHandle::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace box_detail

namespace {

// Puts one frame into an index; returns how many entries it made dead (0 or 1).
template <class Index, class Key>
size_t record(Index& index, const Key& key, std::optional<std::string_view> value, uint64_t offset, uint32_t length) {
  auto it = index.find(key);
  if (!value) {
    if (it == index.end()) return 0;
    index.erase(it);
    return 1;
  }
  if (it == index.end()) {
    auto& entry = index[typename Index::key_type(key)];
    entry.value.assign(*value);
    entry.offset = offset;
    entry.length = length;
    return 0;
  }
  it->second.value.assign(*value);
  it->second.offset = offset;
  it->second.length = length;
  return 1;
}

}  // namespace

std::string Box::canonicalName(std::string_view name) {
  const std::string lower = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
  if (lower.empty() || lower == "." || lower == ".." || lower.find('/') != std::string::npos ||
      lower.find('\0') != std::string::npos) {
    throw BoxStoreError("Invalid box name \"" + std::string(name) + "\"");
  }
  return lower;
}

Box::Box(std::filesystem::path directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {}

Box::~Box() { close(); }

std::filesystem::path Box::pathWith(std::string_view extension) const {
  return directory_ / (name_ + std::string(extension));
}

std::unique_ptr<Box> Box::open(const std::filesystem::path& directory, std::string_view name) {
  const std::filesystem::path home = withoutTrailingSeparator(directory);
  if (home.empty()) throw BoxStoreError("Box store has no home directory");
  std::unique_ptr<Box> box(new Box(home, canonicalName(name)));
  box_detail::createDirectories(home);
  // The lock comes before the compaction-file recovery: that recovery deletes or renames files
  // that a running holder of the box may be writing.
  box->lock();
  box->recoverCompaction();

  const auto path = box->filePath();
  box->file_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!box->file_) throw BoxStoreError("Could not open box file " + path.string() + ": " + errnoText());
  struct stat info {};
  if (::fstat(box->file_.get(), &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(box->file_.get(), 0600);
  box->replay();
  return box;
}

void Box::lock() {
  const auto path = lockPath();
  // A closing holder deletes the lock file before it lets go; a lock won on that deleted file
  // would exclude nobody, so it is taken again on the file now at the path.
  for (int attempt = 0; attempt < 8; ++attempt) {
    box_detail::FileHandle handle(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!handle) throw BoxStoreError("Could not open lock file " + path.string() + ": " + errnoText());
    int result;
    do {
      result = ::flock(handle.get(), LOCK_EX | LOCK_NB);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      if (errno == EWOULDBLOCK) {
        throw BoxStoreError("Box \"" + name_ + "\" is already open in another process (" + path.string() +
                            " is locked)");
      }
      throw BoxStoreError("Could not lock " + path.string() + ": " + errnoText());
    }
    struct stat held {};
    struct stat current {};
    if (::fstat(handle.get(), &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
        held.st_ino == current.st_ino) {
      lock_ = std::move(handle);
      return;
    }
  }
  throw BoxStoreError("Could not lock " + path.string() + ": the lock file keeps being replaced");
}

void Box::recoverCompaction() {
  const auto boxPath = filePath();
  const auto compacted = compactionPath();
  if (pathExists(boxPath)) {
    // The box file is whole; a compaction file beside it is an unfinished copy.
    if (pathExists(compacted) && ::unlink(compacted.c_str()) < 0 && errno != ENOENT) {
      Event::log().warning("Could not delete " + compacted.string() + ": " + errnoText());
    }
  } else if (pathExists(compacted)) {
    std::fputs("Restoring compacted file.\n", stderr);
    if (::rename(compacted.c_str(), boxPath.c_str()) < 0) {
      throw BoxStoreError("Could not restore " + compacted.string() + ": " + errnoText());
    }
  }
}

void Box::replay() {
  const int fd = file_.get();
  struct stat info {};
  if (::fstat(fd, &info) < 0)
    throw BoxStoreError("Could not read box file " + filePath().string() + ": " + errnoText());
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReplayChunk)));
  uint64_t bufferStart = 0;  // file offset of buffer[0]
  size_t filled = 0;
  uint64_t position = 0;
  // Makes the bytes [position, position + count) available; false if the file ends first.
  auto ensure = [&](size_t count) {
    if (position + count <= bufferStart + filled) return true;
    const size_t kept = static_cast<size_t>(bufferStart + filled - position);
    std::memmove(buffer.data(), buffer.data() + (position - bufferStart), kept);
    bufferStart = position;
    filled = kept;
    if (buffer.size() < count) buffer.resize(std::max(count, kReplayChunk));
    const ssize_t got = readFull(fd, buffer.data() + filled, buffer.size() - filled, bufferStart + filled);
    if (got < 0) throw BoxStoreError("Could not read box file " + filePath().string() + ": " + errnoText());
    filled += static_cast<size_t>(got);
    return count <= filled;
  };

  // Why replay stopped before the end of the file; the frames from there on are dropped.
  std::optional<std::string> damage;
  while (position < size) {
    const uint64_t remaining = size - position;
    if (remaining < 4 || !ensure(4)) {
      damage = "the file ends inside a frame's length";
      break;
    }
    const uint32_t length = readU32(buffer.data() + (position - bufferStart));
    if (length < box_format::kMinFrameLength || length > remaining || !ensure(length)) {
      damage = "frame length " + std::to_string(length) + " does not fit the " + std::to_string(remaining) +
               " bytes left";
      break;
    }
    const char* frame = buffer.data() + (position - bufferStart);
    if (crcOf(frame, length - 4) != readU32(frame + length - 4)) {
      damage = "checksum mismatch";
      break;
    }
    // A frame that passes its checksum but cannot be decoded was written damaged (by another
    // writer or a fault below the file system); it is dropped like a torn tail, or the box
    // would fail every opening and its earlier values would never be read again.
    damage = apply(frame, length, position);
    if (damage) break;
    position += length;
  }
  writePosition_ = position;

  if (damage) {
    std::fputs("Recovering corrupted box.\n", stderr);
    Event::log().warning("Box \"" + name_ + "\": dropped " + std::to_string(size - position) +
                         " bytes of damaged frames from offset " + std::to_string(position) + ": " + *damage);
    int result;
    do {
      result = ::ftruncate(fd, static_cast<off_t>(position));
    } while (result < 0 && errno == EINTR);
    // Writes go to the write position regardless, so an untruncated tail only costs space.
    if (result < 0) Event::log().error("Could not truncate box \"" + name_ + "\": " + errnoText());
  }
}

std::optional<std::string> Box::apply(const char* frame, uint32_t length, uint64_t offset) {
  const auto malformed = [] { return std::string("the frame does not match its length"); };
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame);
  const uint32_t body = length - 4;  // bytes before the checksum
  if (body < 5) return malformed();

  size_t keyEnd;
  std::string_view textKey;
  uint32_t intKey = 0;
  const uint8_t keyKind = bytes[4];
  if (keyKind == box_format::kTextKey) {
    if (body < 6) return malformed();
    keyEnd = 6 + size_t{bytes[5]};
    if (keyEnd > body) return malformed();
    textKey = std::string_view(frame + 6, bytes[5]);
  } else if (keyKind == box_format::kIntKey) {
    keyEnd = 9;
    if (keyEnd > body) return malformed();
    intKey = readU32(frame + 5);
  } else {
    return "unsupported key type " + std::to_string(keyKind);
  }

  std::optional<std::string_view> value;
  if (keyEnd < body) {
    if (body - keyEnd < 5) return malformed();
    if (bytes[keyEnd] != box_format::kTextValue) return "unsupported value type " + std::to_string(bytes[keyEnd]);
    const uint32_t valueLength = readU32(frame + keyEnd + 1);
    if (valueLength != body - keyEnd - 5) return malformed();
    value = std::string_view(frame + keyEnd + 5, valueLength);
  }
  if ((value && !box_format::isValidUtf8(*value)) || !box_format::isValidUtf8(textKey)) {
    return std::string("the frame holds text that is not valid UTF-8");
  }
  deleted_ += keyKind == box_format::kTextKey ? record(textIndex_, textKey, value, offset, length)
                                              : record(intIndex_, intKey, value, offset, length);
  return std::nullopt;
}

void Box::requireOpen() const {
  if (!file_) throw BoxStoreError("Box \"" + name_ + "\" is closed");
}

std::optional<std::string> Box::get(std::string_view key) const {
  requireOpen();
  const auto it = textIndex_.find(key);
  if (it == textIndex_.end()) return std::nullopt;
  return it->second.value;
}

void Box::put(std::string_view key, std::string_view value) {
  requireOpen();
  // A frame with bad UTF-8 passes its checksum and then fails every later opening of the box.
  if (!box_format::isValidUtf8(key) || !box_format::isValidUtf8(value)) {
    throw BoxStoreError("Key or value for box \"" + name_ + "\" is not valid UTF-8");
  }
  frameBuffer_.clear();
  box_format::appendFrame(frameBuffer_, key, value);
  const uint64_t offset = writePosition_;
  const auto length = static_cast<uint32_t>(frameBuffer_.size());
  const bool written = writeAll(file_.get(), frameBuffer_.data(), frameBuffer_.size(), offset);
  const int error = written ? 0 : errno;
  // The buffer of a large value is not kept for the next put: a content document would stay in
  // memory a second time beside the index's copy.
  if (frameBuffer_.capacity() > kCopyBufferSize) std::string().swap(frameBuffer_);
  if (!written) {
    // A partial frame left in place would end every later replay before the frames that the
    // next writes put after it.
    while (::ftruncate(file_.get(), static_cast<off_t>(offset)) < 0 && errno == EINTR) {
    }
    throw BoxStoreError("Could not write to box \"" + name_ + "\": " + errnoText(error));
  }
  writePosition_ = offset + length;
  deleted_ += record(textIndex_, key, value, offset, length);

  if (compactionDue()) {
    // The value is written; a failed compaction leaves a longer but intact box file.
    try {
      compact();
    } catch (const BoxStoreError& failure) {
      Event::log().error(std::string(failure.what()) + " (box \"" + name_ + "\")");
    }
  }
}

void Box::clear() {
  requireOpen();
  int result;
  do {
    result = ::ftruncate(file_.get(), 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) throw BoxStoreError("Could not clear box \"" + name_ + "\": " + errnoText());
  writePosition_ = 0;
  textIndex_.clear();
  intIndex_.clear();
  deleted_ = 0;
}

void Box::close() {
  file_.reset();
  if (lock_) {
    // Deleted while still held, so that nobody locks this file after we let go of it.
    ::unlink(lockPath().c_str());
    lock_.reset();
  }
}

bool Box::compactionDue() const {
  // deleted / live > 0.15 in exact arithmetic; an all-dead file (live 0) qualifies.
  return deleted_ > 60 && 20 * static_cast<uint64_t>(deleted_) > 3 * static_cast<uint64_t>(liveEntries());
}

void Box::compact() {
  std::vector<Entry*> live;
  live.reserve(liveEntries());
  for (auto& [key, entry] : textIndex_) live.push_back(&entry);
  for (auto& [key, entry] : intIndex_) live.push_back(&entry);
  std::sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });

  const auto target = compactionPath();
  box_detail::FileHandle out(::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) throw BoxStoreError("Could not compact box: " + errnoText());
  uint64_t written = 0;
  try {
    std::vector<char> buffer(kCopyBufferSize);
    for (size_t first = 0; first < live.size();) {
      // Frames that lie back to back are copied as one run.
      const uint64_t start = live[first]->offset;
      uint64_t end = start + live[first]->length;
      size_t next = first + 1;
      while (next < live.size() && live[next]->offset == end) end += live[next++]->length;
      for (uint64_t at = start; at < end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
        const ssize_t got = readFull(file_.get(), buffer.data(), want, at);
        if (got < 0) throw BoxStoreError("Could not compact box: " + errnoText());
        if (static_cast<size_t>(got) < want) throw BoxStoreError("Could not compact box: Unexpected EOF.");
        if (!writeAll(out.get(), buffer.data(), want, written)) {
          throw BoxStoreError("Could not compact box: " + errnoText());
        }
        at += want;
        written += want;
      }
      first = next;
    }
    // Like the puts, compaction does not sync: ext4 (the default) flushes a file that a rename
    // puts in place of another before the rename itself is committed.
    // Atomic: a crash leaves either the old box file or the new one under the box file's name.
    if (::rename(target.c_str(), filePath().c_str()) < 0) throw BoxStoreError("Could not compact box: " + errnoText());
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
  // The compaction file's handle is now the box file's: no reopening that could fail.
  file_ = std::move(out);
  uint64_t offset = 0;
  for (Entry* entry : live) {
    entry->offset = offset;
    offset += entry->length;
  }
  writePosition_ = written;
  deleted_ = 0;
}

void BoxStore::init(std::string homeDirectory) { home_ = withoutTrailingSeparator(homeDirectory); }

std::unique_ptr<Box> BoxStore::openBox(std::string_view name) const {
  if (!home_) throw BoxStoreError("Box store is not initialised: no home directory");
  return Box::open(*home_, name);
}

}  // namespace korvanta
