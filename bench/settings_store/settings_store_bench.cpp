// Compares the box store with SQLite for the settings store's workload and measures replay
// against the floor of reading and checksumming the same file.
//
//   settings_store_bench [--puts N] [--frames N] [--runs N] [--dir PATH] [--only put|replay]
//
// Every figure is the median of --runs runs; files live in a fresh folder under --dir
// (default: the system's temporary folder), so both stores write to the same file system.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utilities/settings_storage/box_store.h"

namespace fs = std::filesystem;
using korvanta::Box;

namespace {

// Times the same puts through a box and through an SQLite table, then times opening a prepared box
// file against a plain read and checksum of its bytes. Keys and values come from the running index
// alone, so both stores get identical data and every run repeats the same work. putRow and
// replayRow repeat the timed functions, take medians and print one line with a verdict. The timed
// functions build their input before the clock starts and signal failure by throwing, which main
// turns into a cleanup and exit code 1.
constexpr size_t kValueSize = 2048;

// puts sizes the put half and frames the replay half; runs applies to both.
struct Options {
  int puts = 20000;
  int frames = 100000;
  int runs = 5;
  fs::path dir = fs::temp_directory_path();
  std::string only;  // "put" or "replay": run just that half
};

// The steady clock does not jump when the system time is set, so a run cannot come out negative.
double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty, which main
// ensures by keeping runs at 1 or more. An even count gives the upper middle: of four values, the
// third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Distinct 2 KB values: a running number in front of a fixed filler.
std::string valueFor(int n, size_t size) {
  // For n = 27 this is "27:" followed by 'b' (27 % 26 = 1) up to `size`, which counts the prefix
  // too.
  std::string value = std::to_string(n) + ":";
  value.resize(size, static_cast<char>('a' + n % 26));
  return value;
}

// Cycles through the keys: with 5 keys, put 7 rewrites key-2. With keyCount equal to the number of
// puts, no key repeats.
std::string keyFor(int n, int keyCount) { return "key-" + std::to_string(n % keyCount); }

void check(int code, sqlite3* db, const char* what) {
  // One check serves opening, exec, prepare and step, so the success codes of step (a row, or
  // done) pass as well.
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Clearing the folder keeps entries of an earlier run out of this one. Making the values and
// opening the box stay outside the measured time, while building each key is inside it, as on the
// SQLite side.
double boxPutSeconds(const fs::path& dir, int puts, int keyCount) {
  fs::remove_all(dir);
  std::vector<std::string> values;
  for (int i = 0; i < puts; ++i) values.push_back(valueFor(i, kValueSize));
  auto box = Box::open(dir, "bench");
  return seconds([&] {
    for (int i = 0; i < puts; ++i) box->put(keyFor(i, keyCount), values[i]);
  });
}

double sqlitePutSeconds(const fs::path& dir, int puts, int keyCount) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> values;
  for (int i = 0; i < puts; ++i) values.push_back(valueFor(i, kValueSize));
  sqlite3* db = nullptr;
  check(sqlite3_open((dir / "bench.sqlite").c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "WAL");
  check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db, "synchronous");
  check(sqlite3_exec(db, "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr), db, "create");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", -1, &insert, nullptr), db,
        "prepare");
  // No transaction is opened around the loop, so each insert commits by itself, and every put is
  // complete before the next.
  const double elapsed = seconds([&] {
    for (int i = 0; i < puts; ++i) {
      const std::string key = keyFor(i, keyCount);
      // SQLITE_STATIC makes SQLite use these bytes without copying them, so key and value must
      // stay alive and unchanged until the step is done.
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, values[i].data(), static_cast<int>(values[i].size()), SQLITE_STATIC);
      check(sqlite3_step(insert), db, "insert");
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
  });
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return elapsed;
}

// Writes `frames` frames straight to a box file (no compaction on the way).
uint64_t writeBoxFile(const fs::path& dir, int frames, int keyCount, size_t valueSize) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The name must match the "replay" box that replaySeconds opens.
  const auto path = dir / "replay.box";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path.string());
  std::string frame;
  for (int i = 0; i < frames; ++i) {
    // appendFrame adds to the end, so without this each write would repeat all earlier frames.
    frame.clear();
    korvanta::box_format::appendFrame(frame, keyFor(i, keyCount), valueFor(i, valueSize));
    std::fwrite(frame.data(), 1, frame.size(), file);
  }
  // Closing flushes the buffered tail, so the size read next covers the whole file.
  std::fclose(file);
  return fs::file_size(path);
}

double replaySeconds(const fs::path& dir, size_t expectedLive) {
  // Declared outside the timed work, so the box can be checked afterwards and its destruction is
  // not measured.
  std::unique_ptr<Box> box;
  const double elapsed = seconds([&] { box = Box::open(dir, "replay"); });
  if (box->liveEntries() != expectedLive) throw std::runtime_error("replay lost entries");
  return elapsed;
}

// The floor for replay: read the whole file in the same 1 MiB pieces and CRC all of it.
double readAndCrcSeconds(const fs::path& dir, uLong* crcOut) {
  return seconds([&] {
    const int fd = ::open((dir / "replay.box").c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<unsigned char> buffer(size_t{1} << 20);
    // The start value of the checksum; each piece continues from the last, so the result does not
    // depend on where reads split the file.
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got <= 0) break;
      crc = crc32_z(crc, buffer.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    *crcOut = crc;
  });
}

void putRow(const Options& options, const fs::path& root, const char* label, int keyCount) {
  std::vector<double> box, sqlite;
  // The stores take turns, so a slow spell of the machine tends to hit both rather than one.
  for (int run = 0; run < options.runs; ++run) {
    box.push_back(boxPutSeconds(root / "box", options.puts, keyCount));
    sqlite.push_back(sqlitePutSeconds(root / "sqlite", options.puts, keyCount));
  }
  // Puts per second: 20000 puts in a median of 0.5 s give 40000.
  const double boxRate = options.puts / median(box);
  const double sqliteRate = options.puts / median(sqlite);
  std::printf("  %-28s %12.0f %12.0f %9.2fx   %s\n", label, boxRate, sqliteRate, boxRate / sqliteRate,
              boxRate >= 3 * sqliteRate ? "met" : "NOT MET");
}

void replayRow(const Options& options, const fs::path& root, const char* label, int keyCount, size_t valueSize) {
  const uint64_t size = writeBoxFile(root / "replay", options.frames, keyCount, valueSize);
  uLong crc = 0;
  readAndCrcSeconds(root / "replay", &crc);  // warm the page cache for both
  std::vector<double> replay, plain;
  for (int run = 0; run < options.runs; ++run) {
    // Later frames replace earlier ones of the same key, so 100000 frames over 1000 keys leave
    // 1000 live entries; with fewer frames than keys, only the frames count.
    replay.push_back(replaySeconds(root / "replay", static_cast<size_t>(std::min(keyCount, options.frames))));
    plain.push_back(readAndCrcSeconds(root / "replay", &crc));
  }
  const double replayMs = median(replay) * 1000, plainMs = median(plain) * 1000;
  std::printf("  %-28s %9.1f MB %10.1f %10.1f %9.2fx   %s\n", label, size / 1e6, replayMs, plainMs, replayMs / plainMs,
              replayMs <= 2 * plainMs ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--puts")
      options.puts = std::atoi(argv[i + 1]);
    else if (flag == "--frames")
      options.frames = std::atoi(argv[i + 1]);
    else if (flag == "--runs")
      options.runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dir")
      options.dir = argv[i + 1];
    else if (flag == "--only")
      options.only = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  char pattern[] = "settings_store_bench_XXXXXX";
  const fs::path root = options.dir / pattern;
  // mkdtemp writes the real name into this string, while `root` keeps the XXXXXX pattern;
  // everything below must use rootText.
  std::string rootText = root.string();
  if (!::mkdtemp(rootText.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  try {
    std::printf("Settings store benchmark (median of %d runs, files in %s)\n\n", options.runs, rootText.c_str());
    // A half is skipped only when the other is named, so an empty choice runs both.
    if (options.only != "replay") {
      std::printf("Put rate, %d puts of %zu-byte values (SQLite: WAL, synchronous=OFF, INSERT OR REPLACE)\n",
                  options.puts, kValueSize);
      std::printf("Neither side syncs to disk.\n");
      std::printf("  %-28s %12s %12s %10s   %s\n", "keys", "box put/s", "SQLite put/s", "box/SQLite", "goal >= 3x");
      putRow(options, rootText, "5 keys rewritten", 5);
      putRow(options, rootText, "100 keys rewritten", 100);
      putRow(options, rootText, "every put a new key", options.puts);
    }
    if (options.only != "put") {
      std::printf("\nReplay of a %d-frame box against read + CRC-32 of the same file (page cache warm)\n",
                  options.frames);
      std::printf("  %-28s %12s %10s %10s %10s   %s\n", "frames", "file", "replay ms", "read+CRC ms", "ratio",
                  "goal <= 2x");
      replayRow(options, rootText, "2 KB values, 5 keys", 5, kValueSize);
      // As many keys as frames: nothing is replaced and every entry stays live.
      replayRow(options, rootText, "2 KB values, 100000 keys", options.frames, kValueSize);
      replayRow(options, rootText, "100 B values, 1000 keys", 1000, 100);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    fs::remove_all(rootText);
    return 1;
  }
  fs::remove_all(rootText);
  return 0;
}
