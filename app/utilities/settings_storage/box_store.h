#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvanta {

// A failure of the box store that reaches the caller: a box that cannot be opened (locked by
// another process, a file-system error) or a write that the file system refused.
class BoxStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The frame encoding of a box file. Every integer is unsigned little-endian:
//   u32 frame length L (whole frame) | u8 key kind | key | [u8 value kind | u32 V | value] | u32 CRC-32
// A text key is u8 K followed by K bytes; a 32-bit integer key is its u32. A frame without
// the bracketed part deletes its key. The CRC covers every byte before it.
namespace box_format {
inline constexpr uint8_t kIntKey = 0;
inline constexpr uint8_t kTextKey = 1;
inline constexpr uint8_t kTextValue = 4;
inline constexpr size_t kMaxKeyLength = 255;
inline constexpr uint32_t kMinFrameLength = 8;

// Size of the frame that stores a text value under a text key.
constexpr uint64_t frameLength(size_t keyLength, size_t valueLength) { return 15 + keyLength + valueLength; }

// Appends the frame for `value` under text key `key` to `out`. Fails for a key longer than
// 255 bytes or a frame beyond the 32-bit length field; does not check UTF-8.
void appendFrame(std::string& out, std::string_view key, std::string_view value);
std::string encodeFrame(std::string_view key, std::string_view value);

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8(std::string_view text);
}  // namespace box_format

namespace box_detail {
// mkdir -p with 0700 for every folder it creates (the boxes hold credentials); fails when a
// folder cannot be made or the path is not a folder.
void createDirectories(const std::filesystem::path& directory);

uint32_t readU32(const char* bytes);
void appendU32(std::string& out, uint32_t value);
// zlib's CRC-32 of `length` bytes.
uint32_t crcOf(const char* data, size_t length);
// Writes all of `data` at `offset`; false with errno set when the file system refuses.
bool writeAll(int fd, const char* data, size_t size, uint64_t offset);
// Reads up to `size` bytes at `offset`, fewer only at the end of the file; -1 on error.
ssize_t readFull(int fd, char* data, size_t size, uint64_t offset);

// Owns a POSIX file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};
}  // namespace box_detail

// One open box: an append-only file of checksummed frames, replayed into an in-memory index
// at opening. Held under an exclusive file lock from opening to closing, so only one process
// uses a box at a time. Not thread-safe: a box belongs to one thread.
class Box {
 public:
  static constexpr std::string_view kFileExtension = ".box";
  static constexpr std::string_view kCompactionExtension = ".boxc";
  static constexpr std::string_view kLockExtension = ".lock";
  // Compaction copies through buffers of this size.
  static constexpr size_t kCopyBufferSize = 64000;

  // Opens box `name` (taken in lower case) in `directory`, creating the directory (0700) and
  // the box file (0600) when missing. Damaged frames (torn, failing their checksum, or passing
  // it but undecodable) are dropped from the first of them on, with a warning. Fails with
  // BoxStoreError when another process holds the box or on a file-system error.
  static std::unique_ptr<Box> open(const std::filesystem::path& directory, std::string_view name);
  // The name under which box `name` is stored: lower case. Fails for a name that is empty,
  // "." or "..", or holds a separator or NUL.
  static std::string canonicalName(std::string_view name);

  ~Box();
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  const std::string& name() const { return name_; }
  bool isOpen() const { return static_cast<bool>(file_); }

  std::optional<std::string> get(std::string_view key) const;
  // Appends one frame and returns once it is written; may compact afterwards. Fails with
  // BoxStoreError, leaving the box as it was, when the key or value is not valid UTF-8, the
  // key is longer than 255 bytes, or the write fails.
  void put(std::string_view key, std::string_view value);
  // Truncates the box file to nothing.
  void clear();
  // Releases the handles, the lock and the lock file. Later calls do nothing.
  void close();

  // Keys that count now.
  size_t liveEntries() const { return textIndex_.size() + intIndex_.size(); }
  // Frames in the file that a later frame replaced or deleted.
  size_t deletedEntries() const { return deleted_; }
  uint64_t writePosition() const { return writePosition_; }

  std::filesystem::path filePath() const { return pathWith(kFileExtension); }
  std::filesystem::path compactionPath() const { return pathWith(kCompactionExtension); }
  std::filesystem::path lockPath() const { return pathWith(kLockExtension); }

 private:
  struct Entry {
    std::string value;
    uint64_t offset = 0;
    uint32_t length = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  Box(std::filesystem::path directory, std::string name);
  std::filesystem::path pathWith(std::string_view extension) const;
  void lock();
  void recoverCompaction();
  void replay();
  // Applies one frame that passed its checksum. For a frame it cannot decode, leaves the index
  // as it was and returns why.
  std::optional<std::string> apply(const char* frame, uint32_t length, uint64_t offset);
  void requireOpen() const;
  bool compactionDue() const;
  void compact();

  std::filesystem::path directory_;
  std::string name_;
  box_detail::FileHandle file_;
  box_detail::FileHandle lock_;
  uint64_t writePosition_ = 0;
  size_t deleted_ = 0;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> textIndex_;
  // Integer keys are never written here but a box file may hold them; they are kept so that
  // compaction preserves them.
  std::unordered_map<uint32_t, Entry> intIndex_;
  std::string frameBuffer_;
};

// Named boxes that live as files in one home directory.
class BoxStore {
 public:
  // Sets the home directory; a trailing separator is ignored.
  void init(std::string homeDirectory);
  bool isInitialized() const { return home_.has_value(); }
  // Fails with BoxStoreError before init().
  std::unique_ptr<Box> openBox(std::string_view name) const;

 private:
  std::optional<std::filesystem::path> home_;
};

}  // namespace korvanta
