// The device record of a Linux machine: the application's id derived from the machine id, the
// maker's fields from the DMI table, and the machine id itself kept out of everything sent.
#include "host/platform/device_identity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <string>

#include "support/http_fixture.h"
#include "support/service_process.h"
#include "support/wait.h"

namespace korvanta::platform {
namespace {

using Json = nlohmann::ordered_json;

// Derived once outside this code, by the HMAC-SHA256 of the application's id keyed by the
// machine id, with the version and variant bits of a UUID v4 set on the first 16 bytes:
//   echo -n 4b9084a63ac39c9bee474a2af338e253 | xxd -r -p |
//     openssl dgst -sha256 -mac HMAC -macopt hexkey:4f1c2e8a9b7d46e5a1c3d5e7f9021436
//   = d0b3af5fd5b796799ea7d903ccb14550...  ->  d0b3af5f-d5b7-4679-9ea7-d903ccb14550
// (the same recipe gives what `systemd-id128 machine-id --app-specific=4b90...e253 -u` prints
// for a machine's own id).
constexpr const char* kMachineId = "4f1c2e8a9b7d46e5a1c3d5e7f9021436";
constexpr const char* kAppSpecificId = "d0b3af5f-d5b7-4679-9ea7-d903ccb14550";

class DeviceIdentityFiles : public ::testing::Test {
 protected:
  void write(const QString& name, const std::string& text) {
    QDir().mkpath(QFileInfo(dir.filePath(name)).path());
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::string path(const QString& name) const { return dir.filePath(name).toStdString(); }
  Json read() const { return DeviceIdentity::read(path("machine-id"), path("dmi")); }

  QTemporaryDir dir;
};

TEST_F(DeviceIdentityFiles, SerialNumberIsTheAppSpecificIdOfAValidMachineId) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    Json serial;
  };
  const std::string id = kMachineId;
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"with its line end", id + "\n", kAppSpecificId},
      {"without a line end", id, kAppSpecificId},
      {"in capitals", upper + "\n", kAppSpecificId},
      {"another machine", "0123456789abcdef0123456789abcdef\n", "ba79e051-fd69-46c2-94e2-b2c9c8c08ad2"},
      {"missing file", std::nullopt, nullptr},
      {"empty", "", nullptr},
      {"not yet set up", "uninitialized\n", nullptr},
      {"one digit short", id.substr(1) + "\n", nullptr},
      {"not hexadecimal", "4f1c2e8a9b7d46e5a1c3d5e7f902143g\n", nullptr},
      {"all zeros", std::string(32, '0') + "\n", nullptr},
      {"two lines", id + "\n" + id + "\n", nullptr},
  };
  for (const auto& c : cases) {
    QFile::remove(dir.filePath("machine-id"));
    if (c.file) write("machine-id", *c.file);
    const Json record = read();
    EXPECT_EQ(record["serialNumber"], c.serial) << c.name;
    // Stable: the same file always gives the same id.
    EXPECT_EQ(read(), record) << c.name;
  }
}

TEST_F(DeviceIdentityFiles, MakerFieldsComeFromTheDmiTableOrAreNull) {
  write("dmi/sys_vendor", "LENOVO\n");
  write("dmi/product_name", "  20XW0055GE \n");
  write("dmi/board_name", "\n");
  write("dmi/product_serial", "PF2X9ABC\n");  // never read: private to root and not ours to send
  const Json record = read();
  EXPECT_EQ(record["manufacturer"], "LENOVO");
  EXPECT_EQ(record["product"], "20XW0055GE");
  EXPECT_EQ(record["board"], nullptr);
  EXPECT_EQ(record.dump().find("PF2X9ABC"), std::string::npos);

  // A board name with bytes that are not printable ASCII stays valid text.
  write("dmi/board_name", "Board\xff\x01X\n");
  EXPECT_EQ(read()["board"], "Board??X");

  QDir(dir.filePath("dmi")).removeRecursively();
  const Json bare = read();
  for (const char* key : {"manufacturer", "product", "board"}) EXPECT_EQ(bare[key], nullptr) << key;
}

// The headless player with a machine id of its own, against a server that records what it is sent.
TEST(DeviceIdentityService, PostDataCarriesTheIdAndNothingSentOrLoggedHoldsTheMachineId) {
  testing::HttpFixture server;
  const Json serverList = {{"server-settings", {{"server_ver", "1"}, {"endpoints", {server.url("/check-in/")}}}}};
  server.route("/servers/", [&](const auto& exchange) {
    exchange->respond(200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(serverList.dump()));
  });
  server.route("/check-in/", [](const auto& exchange) { exchange->respond(500); });
  QTemporaryDir machine;
  QFile file(machine.filePath("machine-id"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(kMachineId) + "\n");
  file.close();
  QProcessEnvironment environment;
  environment.insert(DeviceIdentity::kMachineIdVariable, file.fileName());

  testing::ServiceProcess service;
  const std::string host = server.url("").substr(std::string("http://").size());
  ASSERT_TRUE(service.start("server_list_host = " + host + "\nconsole_log_level = debug\n", environment));
  const auto checkedIn = [&] {
    return std::any_of(server.requests().begin(), server.requests().end(),
                       [](const auto& request) { return request.path == "/check-in/"; });
  };
  ASSERT_TRUE(testing::waitUntil(checkedIn, 15000));
  for (const auto& request : server.requests()) {
    const Json post = Json::parse(request.body.toStdString(), nullptr, false);
    ASSERT_TRUE(post.is_object()) << request.path;
    EXPECT_EQ(post["serial_number"], kAppSpecificId) << request.path;
  }
  ASSERT_TRUE(service.stop());

  const std::string stderrText = service.process().readAllStandardError().toStdString();
  std::string everything = stderrText;
  for (const auto& request : server.requests()) everything += request.path + request.body.toStdString();
  for (const auto& event : service.events) everything += event.dump();
  EXPECT_NE(everything.find(kAppSpecificId), std::string::npos);
  EXPECT_EQ(everything.find(kMachineId), std::string::npos);
}

}  // namespace
}  // namespace korvanta::platform
