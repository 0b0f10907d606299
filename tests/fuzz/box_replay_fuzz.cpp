// Arbitrary bytes as a box file: opening must either replay what is sound or fail cleanly.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utilities/settings_storage/box_store.h"

namespace {

const std::filesystem::path& directory() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/korvanta-box-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return std::filesystem::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = directory() / "fuzz.box";
  std::filesystem::remove(directory() / "fuzz.boxc");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    auto box = korvanta::Box::open(directory(), "fuzz");
    (void)box->get("status");
    (void)box->get("settings");
    // Whatever survived, the box takes a write after it.
    box->put("status", "ready");
    if (box->get("status") != "ready") std::abort();
    box->close();
  } catch (const korvanta::BoxStoreError&) {
  }
  return 0;
}
