/*
 * Exercises a persistent key-value box by comparing its file, byte for byte, with frames assembled
 * by separate helpers, so an encoder mistake cannot hide behind a matching decoder mistake. Most
 * tests follow one path: write through a box or place raw bytes on disk, close the box, reopen it
 * so that the file is replayed, then compare values, entry counts, file contents and captured
 * messages. A box locks its name while it is open, so the tests release one before opening the
 * same name again. Child processes and a lowered file-size limit supply the conflicts and failures
 * that ordinary calls would not produce.
 */
#include "utilities/settings_storage/box_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using Contents = std::map<std::string, std::string>;

// Frames built here independently of the store's encoder.
std::string u32(uint32_t value) {
  // The least significant byte comes first whatever the host's byte order: 70000 is 0x00011170 and
  // becomes 70 11 01 00.
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// Length field + `body` + CRC-32 of both.
std::string sealed(const std::string& body) {
  // The length counts the whole frame, so the 8 adds the four bytes of this field and the four of
  // the checksum. For "status" and "ready" the body is 8 + 10 = 18 bytes and the field holds 26.
  // The checksum is taken after the field is prepended, so damage to the length is covered too.
  std::string frame = u32(static_cast<uint32_t>(body.size() + 8)) + body;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(frame.data()), static_cast<uInt>(frame.size()));
  return frame + u32(static_cast<uint32_t>(crc));
}

// Kind byte 1, then the key's length in a single byte, then the key. The length counts bytes, not
// characters, and 255 is the largest that fits. The explicit count of 1 keeps the literal's length
// independent of its content, which matters for the kind byte 0 used elsewhere, where a plain C
// string would come out empty.
std::string textKey(const std::string& key) { return std::string("\x01", 1) + static_cast<char>(key.size()) + key; }
std::string textValue(const std::string& value) {
  return std::string("\x04", 1) + u32(static_cast<uint32_t>(value.size())) + value;
}
std::string textFrame(const std::string& key, const std::string& value) {
  return sealed(textKey(key) + textValue(value));
}
// A frame that ends after its key, with no value part, marks the key as deleted.
std::string deletionFrame(const std::string& key) { return sealed(textKey(key)); }

std::string fromHex(std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time; an unpaired last digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string readFile(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so an empty result alone does not tell
  // a missing file from an empty one.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // Replaces the earlier content. The stream is flushed and closed when the function returns, so a
  // box opened next sees all the bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  // Mode 0 stands for a failed stat, so a missing file also fails a comparison with 0600 or 0700.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

Contents contentsOf(const Box& box, const std::vector<std::string>& keys) {
  Contents result;
  for (const auto& key : keys) {
    // Keys without a value are left out of the result. Comparing the whole map therefore also
    // checks that the other requested keys are absent, but says nothing about keys that were not
    // requested.
    if (auto value = box.get(key)) result[key] = *value;
  }
  return result;
}

class BoxStoreTest : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path().toStdString(); }
  fs::path boxFile(const std::string& name = "content") const { return dir() / (name + ".box"); }
  fs::path compactionFile(const std::string& name = "content") const { return dir() / (name + ".boxc"); }
  std::unique_ptr<Box> open(const std::string& name = "content") const { return Box::open(dir(), name); }

  // Opens the box and returns what it printed on stderr.
  std::string openCapturing(std::unique_ptr<Box>& box, const std::string& name = "content") const {
    ::testing::internal::CaptureStderr();
    // The assignment destroys the previous box only after the new one is open. A caller must reset
    // a box of the same name first, or its lock makes the open fail.
    try {
      box = open(name);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      // The capture has to be ended before the exception leaves, because GoogleTest allows only
      // one stderr capture at a time and the next one would abort the run.
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> logMessages() {
    std::vector<std::string> messages;
    for (const auto& log : side_.sender().logs()) messages.push_back(log.value("message", ""));
    return messages;
  }

  QTemporaryDir temp_;
  testing::VirtualSide side_;
};

// Anchors the layout to fixed bytes instead of the helpers above, so a mistake shared by the
// helpers and the encoder would still show up here.
TEST_F(BoxStoreTest, StatusReadyFrameIsTheDocumented26Bytes) {
  // Checksum computed independently (Python's zlib.crc32) over the first 22 bytes.
  const std::string expected = fromHex("1a000000010673746174757304050000007265616479308058b9");
  EXPECT_EQ(box_format::encodeFrame("status", "ready"), expected);

  auto box = open();
  box->put("status", "ready");
  EXPECT_EQ(readFile(boxFile()), expected);
  EXPECT_EQ(box->writePosition(), 26u);
}

TEST_F(BoxStoreTest, EncoderMatchesTheFrameLayout) {
  // The empty pair gives the smallest text frame, 15 bytes: 4 for the length, 2 before the key, 5
  // before the value and 4 for the checksum. Other frames add the byte counts of key and value to
  // that. The 255-byte key is the longest its length byte can hold, and the non-ASCII pair shows
  // that lengths are in bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {std::string(255, 'k'), "v"},
      {"schl\xc3\xbcssel", "wert \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"payload", std::string(70000, 'p')},  // a value length above 16 bits
  };
  for (const auto& [key, value] : cases) {
    const std::string frame = box_format::encodeFrame(key, value);
    EXPECT_EQ(frame, textFrame(key, value)) << key.substr(0, 20);
    EXPECT_EQ(frame.size(), box_format::frameLength(key.size(), value.size()));
  }
}

TEST_F(BoxStoreTest, RefusedPutsLeaveBoxUntouched) {
  auto box = open();
  box->put("status", "ready");
  const std::string before = readFile(boxFile());
  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::string(256, 'k'), "value"},    // key length does not fit its byte
      {"status", "\xc3\x28"},              // broken two-byte sequence
      {"status", "\xc0\xaf"},              // overlong '/'
      {"status", "\xed\xa0\x80"},          // surrogate
      {"status", "\xf4\x90\x80\x80"},      // above U+10FFFF
      {"status", "ends inside \xe2\x9c"},  // truncated sequence
      {"\xff", "value"},                   // invalid key
  };
  for (const auto& [key, value] : refused) {
    EXPECT_THROW(box->put(key, value), BoxStoreError) << value;
  }
  // A refused put must fail before anything reaches the file; the earlier value must also still be
  // readable from the open box.
  EXPECT_EQ(readFile(boxFile()), before);
  EXPECT_EQ(box->get("status"), "ready");

  // Boundary values on the accepted side still work.
  box->put("status", "\xf4\x8f\xbf\xbf \xef\xbf\xbf \xc2\x80");
  // Reopening sends the accepted boundary characters, U+10FFFF, U+FFFF and U+0080, through the
  // replay's own UTF-8 check, which would otherwise drop the frame as damaged.
  box.reset();
  box = open();
  EXPECT_EQ(box->get("status"), "\xf4\x8f\xbf\xbf \xef\xbf\xbf \xc2\x80");
}

TEST_F(BoxStoreTest, ValuesSurviveReopeningAndLaterFramesWin) {
  {
    auto box = open();
    box->put("settings", R"({"a":1})");
    box->put("status", "loading");
    box->put("settings", R"({"a":2})");
    EXPECT_EQ(box->liveEntries(), 2u);
    // Three frames were written for two keys; the first "settings" frame is superseded and counts
    // as deleted although its bytes are still in the file. Replay has to arrive at the same counts
    // from the file alone.
    EXPECT_EQ(box->deletedEntries(), 1u);
  }
  auto box = open();
  EXPECT_EQ(contentsOf(*box, {"settings", "status", "urls"}),
            (Contents{{"settings", R"({"a":2})"}, {"status", "loading"}}));
  EXPECT_EQ(box->liveEntries(), 2u);
  EXPECT_EQ(box->deletedEntries(), 1u);
  EXPECT_EQ(box->writePosition(), fs::file_size(boxFile()));

  // Appends continue at the end of the replayed file.
  box->put("urls", "[]");
  box.reset();
  box = open();
  EXPECT_EQ(box->get("urls"), "[]");
  EXPECT_EQ(box->get("status"), "loading");
}

// One way of damaging a file of three frames, with the keys that must still be readable
// afterwards. Survivors are a prefix of a, b, c, since the expected file size is derived from
// their number.
struct DamageCase {
  const char* name;
  // Changes the intact file; `offsets` are the starts of frames a, b and c.
  std::function<void(std::string& bytes, const std::vector<size_t>& offsets)> damage;
  std::vector<std::string> survivors;
  bool truncatedAtLastSurvivor;  // otherwise the whole intact file remains
};

TEST_F(BoxStoreTest, ReplayKeepsFramesBeforeTheFirstDamagedOne) {
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"a", "first value"}, {"b", "second value"}, {"c", "third value"}};
  std::string intact;
  std::vector<size_t> offsets;
  for (const auto& [key, value] : frames) {
    // The offset is taken before the frame is appended, so it is the frame's start. The frames are
    // 27, 28 and 27 bytes long, which puts the starts at 0, 27 and 55 and the end at 82.
    offsets.push_back(intact.size());
    intact += textFrame(key, value);
  }
  const auto flipBit = [](size_t at, int bit) {
    return [at, bit](std::string& bytes, const std::vector<size_t>&) { bytes[at] ^= static_cast<char>(1 << bit); };
  };
  // Replay does not search for a later good frame: a flipped bit in b also loses the intact c.
  // That flip turns the 'o' of "second" into 'O', which is still valid UTF-8, so only the checksum
  // reveals it. Raising c's length from 27 to 28 makes it reach one byte past the end.
  const std::vector<DamageCase> cases = {
      {"intact", [](std::string&, const std::vector<size_t>&) {}, {"a", "b", "c"}, false},
      {"last frame cut after its length field",
       [](std::string& bytes, const std::vector<size_t>& at) { bytes.resize(at[2] + 4 + 3); },
       {"a", "b"},
       true},
      {"last frame cut inside its length field",
       [](std::string& bytes, const std::vector<size_t>& at) { bytes.resize(at[2] + 2); },
       {"a", "b"},
       true},
      {"last frame missing its final checksum byte",
       [](std::string& bytes, const std::vector<size_t>&) { bytes.pop_back(); },
       {"a", "b"},
       true},
      {"trailing frame length below 8",
       [](std::string& bytes, const std::vector<size_t>&) { bytes += u32(7) + std::string(12, '\0'); },
       {"a", "b", "c"},
       true},
      {"trailing zero bytes",
       [](std::string& bytes, const std::vector<size_t>&) { bytes += std::string(64, '\0'); },
       {"a", "b", "c"},
       true},
      {"last frame length beyond the end of file",
       [](std::string& bytes, const std::vector<size_t>& at) { bytes[at[2]] += 1; },
       {"a", "b"},
       true},
      // Frame b's value starts at offset 4 + 1 + 1 + 1 + 1 + 4 = 12 within the frame.
      {"one flipped bit in the middle frame's value", flipBit(offsets[1] + 12 + 3, 5), {"a"}, true},
      {"one flipped bit in the first frame's checksum", flipBit(offsets[1] - 1, 0), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = intact;
    c.damage(bytes, offsets);
    writeFile(boxFile(), bytes);

    std::unique_ptr<Box> box;
    const std::string printed = openCapturing(box);
    // Derived from the bytes rather than from the case, so the recovery message is required for
    // each changed file and forbidden for the intact one.
    const bool damaged = bytes != intact;
    EXPECT_EQ(printed.find("Recovering corrupted box.") != std::string::npos, damaged) << printed;

    Contents expected;
    for (const auto& key : c.survivors) expected[key] = frames[key[0] - 'a'].second;
    EXPECT_EQ(contentsOf(*box, {"a", "b", "c"}), expected);
    // With fewer than three survivors the file must end where the first lost frame began: two
    // survivors give offset 55, none gives 0. With three survivors only appended garbage can have
    // been cut, so the full 82 bytes remain.
    const size_t kept = c.truncatedAtLastSurvivor
                            ? offsets.size() > c.survivors.size() ? offsets[c.survivors.size()] : intact.size()
                            : intact.size();
    EXPECT_EQ(fs::file_size(boxFile()), kept);
    EXPECT_EQ(readFile(boxFile()), intact.substr(0, kept));

    // The next write lands after the kept frames and is read back without another recovery.
    box->put("d", "fourth");
    box.reset();
    EXPECT_EQ(openCapturing(box), "");
    expected["d"] = "fourth";
    EXPECT_EQ(contentsOf(*box, {"a", "b", "c", "d"}), expected);
    // The lock has to be released before the next case opens the same box.
    box.reset();
  }
}

TEST_F(BoxStoreTest, DeletionAndIntegerKeyFramesAreReplayed) {
  // Kind byte 0 introduces an integer key of four bytes, with no length byte. These keys are
  // checked through the entry counts and the raw file, as the reads here use text keys.
  const std::string intFrame = sealed(std::string("\x00", 1) + u32(7) + textValue("seven"));
  const std::string intDeletion = sealed(std::string("\x00", 1) + u32(8));
  writeFile(boxFile(), textFrame("a", "1") + textFrame("b", "2") + intFrame + textFrame("a", "3") + deletionFrame("a") +
                           deletionFrame("never-written") +
                           sealed(std::string("\x00", 1) + u32(8) + textValue("eight")) + intDeletion);
  std::unique_ptr<Box> box;
  EXPECT_EQ(openCapturing(box), "");
  EXPECT_EQ(contentsOf(*box, {"a", "b", "never-written"}), (Contents{{"b", "2"}}));
  EXPECT_EQ(box->liveEntries(), 2u);     // "b" and integer key 7
  // Deleting "never-written" adds nothing, because no live entry is displaced, and the deletion
  // frames themselves are not counted.
  EXPECT_EQ(box->deletedEntries(), 3u);  // "a" replaced, "a" deleted, 8 deleted

  // 58 replacements reach 61 deleted entries; the compaction keeps the integer-key frame.
  for (int i = 0; i < 58; ++i) box->put("b", std::to_string(i));
  EXPECT_EQ(box->deletedEntries(), 0u);
  // The integer-key frame comes first because compaction keeps file order and the last "b" frame
  // was appended after it.
  EXPECT_EQ(readFile(boxFile()), intFrame + textFrame("b", "57"));
}

TEST_F(BoxStoreTest, FramesThatPassTheirChecksumButCannotBeDecodedAreDroppedLikeATornTail) {
  struct Case {
    const char* name;
    std::string frame;
    const char* reason;
  };
  // Each frame is sealed with a correct checksum, so the refusal has to come from decoding. In the
  // last case the key claims 9 bytes while one remains before the checksum; in the one before, the
  // value claims 10 bytes and has one.
  const std::vector<Case> cases = {
      {"key kind 2", sealed(std::string("\x02\x01k", 3) + textValue("v")), "unsupported key type 2"},
      {"value not UTF-8", textFrame("k", "\xff\xfe"), "not valid UTF-8"},
      {"key not UTF-8", textFrame("\xc0\x80", "v"), "not valid UTF-8"},
      {"value kind 5", sealed(textKey("k") + "\x05" + u32(1) + "v"), "unsupported value type 5"},
      {"value length disagrees with frame length", sealed(textKey("k") + "\x04" + u32(10) + "v"),
       "does not match its length"},
      {"key runs into the checksum", sealed(std::string("\x01\x09k", 3)), "does not match its length"},
  };
  const std::string good = textFrame("good", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops messages from earlier cases, since exactly one is expected below.
    side_.sender().clear();
    writeFile(boxFile(), good + c.frame + textFrame("later", "2"));

    std::unique_ptr<Box> box;
    EXPECT_NE(openCapturing(box).find("Recovering corrupted box."), std::string::npos);
    EXPECT_EQ(contentsOf(*box, {"good", "k", "later"}), (Contents{{"good", "1"}}));
    EXPECT_EQ(readFile(boxFile()), good);
    const auto messages = logMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The reported offset is the start of the refused frame. The good frame takes 15 + 4 + 1 = 20
    // bytes, so the message must name offset 20.
    EXPECT_NE(messages[0].find("from offset " + std::to_string(good.size())), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];

    // The box takes writes again and opens cleanly afterwards.
    box->put("status", "ready");
    box.reset();
    EXPECT_EQ(openCapturing(box), "");
    EXPECT_EQ(contentsOf(*box, {"good", "status"}), (Contents{{"good", "1"}, {"status", "ready"}}));
    box.reset();
  }
}

TEST_F(BoxStoreTest, SixtySecondWriteOfOneKeyCompactsToOneFrame) {
  auto box = open();
  uint64_t expectedSize = 0;
  for (int i = 1; i <= 61; ++i) {
    box->put("status", "value " + std::to_string(i));
    expectedSize += box_format::frameLength(6, ("value " + std::to_string(i)).size());
  }
  // The first write replaces nothing, so 61 writes leave 60 deleted entries, which is not yet
  // enough to compact, and the file still holds all 61 frames.
  EXPECT_EQ(box->deletedEntries(), 60u);
  EXPECT_EQ(fs::file_size(boxFile()), expectedSize);

  box->put("status", "value 62");
  // The 62nd write brings the count to 61 and compacts within the same put, so the new value must
  // already be in the rewritten file.
  EXPECT_EQ(box->deletedEntries(), 0u);
  EXPECT_EQ(box->liveEntries(), 1u);
  EXPECT_EQ(readFile(boxFile()), textFrame("status", "value 62"));
  EXPECT_EQ(box->writePosition(), fs::file_size(boxFile()));
  EXPECT_FALSE(fs::exists(compactionFile()));
  EXPECT_EQ(modeOf(boxFile()), 0600u);

  // Writing goes on in the new file, and the next compaction comes 61 replacements later.
  for (int i = 63; i <= 122; ++i) box->put("status", "value " + std::to_string(i));
  // The compacted frame is live, so write 63 is the first replacement and write 122 the 60th. A
  // count that was not reset by compaction would trigger too early here.
  EXPECT_EQ(box->deletedEntries(), 60u);
  box->put("status", "value 123");
  EXPECT_EQ(readFile(boxFile()), textFrame("status", "value 123"));
  box.reset();
  box = open();
  EXPECT_EQ(box->get("status"), "value 123");
}

TEST_F(BoxStoreTest, CompactionWaitsForTheRatioAndKeepsEveryLiveFrameInOrder) {
  auto box = open();
  const std::string big(150000, 'B');  // spans several copy buffers
  box->put("big", big);
  // Distinct keys replace nothing, so this raises the live count to 500 without adding deleted
  // entries.
  for (int i = 0; i < 499; ++i) box->put("k" + std::to_string(i), "v" + std::to_string(i));
  // 500 live entries: compaction needs deleted / live > 0.15, i.e. 76 replacements.
  for (int i = 1; i <= 75; ++i) box->put("k0", "r" + std::to_string(i));
  // 75 is above the 60 that holds back a small box, but 75 / 500 is exactly 0.15 and the ratio
  // must be exceeded. One more replacement gives 0.152.
  EXPECT_EQ(box->deletedEntries(), 75u);
  box->put("k0", "r76");
  EXPECT_EQ(box->deletedEntries(), 0u);

  std::string expected = textFrame("big", big);
  // Starts at 1 because the original k0 frame is dead; its latest replacement was appended last
  // and so ends the compacted file.
  for (int i = 1; i < 499; ++i) expected += textFrame("k" + std::to_string(i), "v" + std::to_string(i));
  expected += textFrame("k0", "r76");
  EXPECT_EQ(readFile(boxFile()), expected);

  box.reset();
  box = open();
  EXPECT_EQ(box->get("big"), big);
  EXPECT_EQ(box->get("k0"), "r76");
  EXPECT_EQ(box->get("k498"), "v498");
  EXPECT_EQ(box->liveEntries(), 500u);
}

TEST_F(BoxStoreTest, FailedCompactionKeepsTheBoxAndTheWrittenValue) {
  auto box = open();
  fs::create_directory(compactionFile());  // the compaction file cannot be created
  // The 62nd put attempts the compaction. Its failure is logged and not thrown, because the value
  // has already been written to the old file.
  for (int i = 1; i <= 62; ++i) box->put("status", "value " + std::to_string(i));
  EXPECT_EQ(box->get("status"), "value 62");
  EXPECT_EQ(box->deletedEntries(), 61u);
  const auto logs = logMessages();
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("Could not compact box"), std::string::npos) << logs.back();
  EXPECT_TRUE(fs::is_directory(compactionFile()));  // not ours: left alone

  box.reset();
  box = open();
  EXPECT_EQ(box->get("status"), "value 62");
  // The superseded frames are still in the box file, so replay counts the same 61.
  EXPECT_EQ(box->deletedEntries(), 61u);
}

TEST_F(BoxStoreTest, ClearLeavesAnEmptyFile) {
  auto box = open("device");
  box->put("settings", "{}");
  box->put("server-settings", "{}");
  box->put("settings", R"({"x":1})");
  box->clear();
  EXPECT_EQ(fs::file_size(boxFile("device")), 0u);
  EXPECT_EQ(box->get("settings"), std::nullopt);
  EXPECT_EQ(box->liveEntries(), 0u);
  EXPECT_EQ(box->deletedEntries(), 0u);

  // Writing after a clear must start at the beginning of the file. The reopen then shows that
  // neither the old "settings" value nor "server-settings" returns.
  box->put("settings", "new");
  box.reset();
  box = open("device");
  EXPECT_EQ(contentsOf(*box, {"settings", "server-settings"}), (Contents{{"settings", "new"}}));
}

TEST_F(BoxStoreTest, CompactionFileRecovery) {
  const std::string compacted = textFrame("status", "ready") + textFrame("urls", "[]");

  // A crash between removing the box file and renaming the compaction file.
  writeFile(compactionFile(), compacted);
  std::unique_ptr<Box> box;
  // No box file exists at this point, so the compaction file is the sole copy of the data and has
  // to become the box file.
  EXPECT_EQ(openCapturing(box), "Restoring compacted file.\n");
  EXPECT_EQ(contentsOf(*box, {"status", "urls"}), (Contents{{"status", "ready"}, {"urls", "[]"}}));
  EXPECT_FALSE(fs::exists(compactionFile()));
  EXPECT_EQ(readFile(boxFile()), compacted);
  box.reset();

  // A crash while the compaction file was being written: the box file still counts.
  writeFile(compactionFile(), textFrame("status", "loading").substr(0, 9));
  // Nine bytes hold the length field, two key bytes and "sta". Because a box file exists, this
  // remnant is removed without a recovery message and "ready" stays.
  EXPECT_EQ(openCapturing(box), "");
  EXPECT_EQ(box->get("status"), "ready");
  EXPECT_FALSE(fs::exists(compactionFile()));
}

// Runs `child` in a forked process and returns its exit status (-1 if it did not exit).
int inChildProcess(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  // The child must leave through _exit. Returning would let it unwind its copy of the test, whose
  // destructors would remove the temporary folder the parent is still using.
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BoxStoreTest, LockKeepsOtherProcessesOut) {
  // The result doubles as the child's exit status: 0 for success, 10 for the expected lock refusal
  // and 11 for another store error, so a failure for the wrong reason does not pass.
  const auto tryOpen = [this] {
    try {
      // The temporary box is destroyed at the end of this statement, which releases the lock
      // before the child exits.
      open()->put("from", "child");
      return 0;
    } catch (const BoxStoreError& failure) {
      return std::string(failure.what()).find("already open in another process") != std::string::npos ? 10 : 11;
    }
  };
  auto box = open();
  box->put("status", "ready");
  EXPECT_TRUE(fs::exists(dir() / "content.lock"));
  EXPECT_EQ(inChildProcess(tryOpen), 10);
  EXPECT_THROW(open(), BoxStoreError);  // also within this process
  EXPECT_EQ(box->get("from"), std::nullopt);

  box.reset();
  EXPECT_FALSE(fs::exists(dir() / "content.lock"));
  EXPECT_EQ(inChildProcess(tryOpen), 0);
  box = open();
  EXPECT_EQ(box->get("from"), "child");
}

TEST_F(BoxStoreTest, LockFileLeftByACrashIsTakenAgain) {
  // The mere presence of a lock file must not block opening, or a crashed process would shut the
  // box for good.
  writeFile(dir() / "content.lock", "");
  auto box = open();
  box->put("status", "ready");
  EXPECT_EQ(box->get("status"), "ready");
}

TEST_F(BoxStoreTest, FoldersAndFilesArePrivate) {
  const fs::path nested = dir() / "one" / "two";
  auto box = Box::open(nested.string() + "/", "Device");
  // The name is lowercased before the file names are formed, and the folder is accepted with a
  // trailing slash.
  EXPECT_EQ(box->name(), "device");
  EXPECT_TRUE(fs::exists(nested / "device.box"));
  // The intermediate folder did not exist either, so each folder created on the way must be
  // private, not just the innermost.
  EXPECT_EQ(modeOf(dir() / "one"), 0700u);
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(nested / "device.box"), 0600u);
  EXPECT_EQ(modeOf(nested / "device.lock"), 0600u);

  // A box file made readable by others is tightened when opened.
  writeFile(boxFile(), "");
  ::chmod(boxFile().c_str(), 0644);
  auto content = open();
  EXPECT_EQ(modeOf(boxFile()), 0600u);

  // Names that are empty, refer to a folder or contain a separator are refused, which keeps the
  // box's files directly inside its folder.
  for (const char* name : {"", ".", "..", "a/b", "../content"}) {
    EXPECT_THROW(open(name), BoxStoreError) << name;
  }
}

// Lowers the file-size limit for its lifetime, so that a write fails part-way through.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignoring it first
    // makes the write report an error that the store can handle.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered; with the hard limit unchanged, an unprivileged process may
    // raise it again in the destructor. The limit covers the whole process, so the object's scope
    // should hold nothing but the write under test.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(BoxStoreTest, FailedWriteLeavesNoPartialFrame) {
  auto box = open();
  box->put("status", "ready");
  const uint64_t before = fs::file_size(boxFile());
  {
    // The frame needs 15 + 7 + 100 = 122 bytes. The file already holds 26, so the limit of 66 lets
    // part of the frame through before the write fails.
    FileSizeLimit limit(before + 40);  // the write stops 40 bytes into a 122-byte frame
    EXPECT_THROW(box->put("payload", std::string(100, 'p')), BoxStoreError);
  }
  EXPECT_EQ(fs::file_size(boxFile()), before);
  EXPECT_EQ(box->get("payload"), std::nullopt);
  EXPECT_EQ(box->writePosition(), before);

  // Had the 40 partial bytes stayed, this frame would cover 21 of them and leave 19 stray bytes
  // behind it, and the reopen below would print a recovery message.
  box->put("urls", "[]");  // 21 bytes: shorter than the failed part
  box.reset();
  std::unique_ptr<Box> reopened;
  EXPECT_EQ(openCapturing(reopened), "");
  EXPECT_EQ(contentsOf(*reopened, {"status", "payload", "urls"}), (Contents{{"status", "ready"}, {"urls", "[]"}}));
}

TEST_F(BoxStoreTest, StoreNeedsAHomeDirectory) {
  BoxStore store;
  // A new store has no folder and refuses to open boxes until init() supplies one.
  EXPECT_FALSE(store.isInitialized());
  EXPECT_THROW(store.openBox("content"), BoxStoreError);
  store.init(dir().string() + "/store/");
  auto box = store.openBox("content");
  box->put("status", "ready");
  EXPECT_TRUE(fs::exists(dir() / "store" / "content.box"));
}

}  // namespace
}  // namespace korvanta
