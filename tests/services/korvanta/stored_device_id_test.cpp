// The device id read from the settings store without a running service.
#include "services/korvanta/stored_device_id.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>
#include <string>

#include "utilities/settings_storage/box_store.h"

namespace korvanta {
namespace {

TEST(StoredDeviceIdTest, TheDeviceSettingsWinOverTheServerSettings) {
  const struct {
    const char* name;
    std::optional<std::string> settings;
    std::optional<std::string> serverSettings;
    std::string deviceId;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, ""},
      {"device settings", R"({"device_id":"hall-7"})", std::nullopt, "hall-7"},
      {"server settings only", R"({"other":1})", R"({"device_id":"srv-1"})", "srv-1"},
      {"both", R"({"device_id":"hall-7"})", R"({"device_id":"srv-1"})", "hall-7"},
      {"damaged device settings", "{not json", R"({"device_id":"srv-1"})", "srv-1"},
      {"an id that is no text", R"({"device_id":42})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path folder = home.filePath("korvanta-player").toStdString();
    {
      BoxStore store;
      store.init(folder.string());
      auto box = store.openBox("device");
      if (c.settings) box->put("settings", *c.settings);
      if (c.serverSettings) box->put("server-settings", *c.serverSettings);
    }
    const auto read = readStoredDeviceId(folder);
    EXPECT_EQ(read.deviceId, c.deviceId);
    EXPECT_EQ(read.problem, "");
  }
}

TEST(StoredDeviceIdTest, AStoreHeldElsewhereOrMissingIsToldApart) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::filesystem::path folder = home.filePath("korvanta-player").toStdString();
  // None yet: nothing is made by reading.
  EXPECT_EQ(readStoredDeviceId(folder).problem, "");
  EXPECT_FALSE(std::filesystem::exists(folder));

  BoxStore store;
  store.init(folder.string());
  auto held = store.openBox("device");
  held->put("settings", R"({"device_id":"hall-7"})");
  // A box is locked per open file, so a second open in this process meets the lock too.
  const auto read = readStoredDeviceId(folder);
  EXPECT_EQ(read.deviceId, "");
  EXPECT_NE(read.problem, "");
  held.reset();
  EXPECT_EQ(readStoredDeviceId(folder).deviceId, "hall-7");
}

}  // namespace
}  // namespace korvanta
