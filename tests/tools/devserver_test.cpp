// The development server as users and other suites run it: the real executable on a free
// port over a temporary root folder, asked over HTTP.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace {

using Json = nlohmann::ordered_json;

QString devserverPath() { return QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-devserver"; }

const Json kDevice = {{"device_id", "dev-7"},   {"device_unique", "unique-7"}, {"device_name", "Lobby"},
                      {"check_in_interval", 60000}, {"schedules", Json::array()}, {"cloud_logging", false}};

struct Answer {
  int status = 0;
  QByteArray body;
  Json json() const { return Json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
};

class DevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    manager.setProxy(QNetworkProxy::NoProxy);
    writeFile("device.json", kDevice.dump(2));
    process.start(devserverPath(), {"--port", "0", "--root", root.path()});
    ASSERT_TRUE(process.waitForStarted(5000)) << devserverPath().toStdString();
    ASSERT_TRUE(korvanta::testing::waitUntil([&] { return process.canReadLine(); }));
    const QString first = QString::fromUtf8(process.readLine());
    const auto match = QRegularExpression(R"(^korvanta-devserver listening on (http://127\.0\.0\.1:(\d+))\n$)")
                           .match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    base = match.captured(1);
    port = match.captured(2).toInt();
    ASSERT_GT(port, 0);
  }

  void TearDown() override {
    process.kill();
    process.waitForFinished(5000);
  }

  void writeFile(const QString& name, const QByteArray& text) {
    QFile file(root.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }
  void writeFile(const QString& name, const std::string& text) { writeFile(name, QByteArray::fromStdString(text)); }

  Answer request(const QByteArray& method, const QString& url, const QByteArray& body = {}) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    EXPECT_TRUE(korvanta::testing::waitUntil([&] { return reply->isFinished(); })) << url.toStdString();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
  }
  Answer post(const QString& path, const Json& data = {{"device_id", "dev-7"}, {"ver", ""}}) {
    return request("POST", base + path, QByteArray::fromStdString(data.dump()));
  }

  // Waits for the log line of the request just answered; it follows the answer closely.
  QString nextLogLine() {
    const bool arrived = korvanta::testing::waitUntil([&] {
      process.setReadChannel(QProcess::StandardError);
      const bool ready = process.canReadLine();
      process.setReadChannel(QProcess::StandardOutput);
      return ready;
    });
    if (!arrived) return {};
    process.setReadChannel(QProcess::StandardError);
    const QString line = QString::fromUtf8(process.readLine());
    process.setReadChannel(QProcess::StandardOutput);
    return line;
  }

  QTemporaryDir root;
  QProcess process;
  QNetworkAccessManager manager;
  QString base;
  int port = 0;
};

TEST_F(DevServer, ServerListPointsAtItsOwnCheckIn) {
  const auto answer = post("/servers/");
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  Json json = answer.json();
  ASSERT_TRUE(json.is_object()) << answer.body.toStdString();
  EXPECT_FALSE(json.contains("settings"));
  Json server = json["server-settings"];
  ASSERT_TRUE(server["server_ver"].is_string());
  EXPECT_FALSE(server["server_ver"].get<std::string>().empty());
  EXPECT_EQ(server["endpoints"], Json::array({(base + "/check-in/").toStdString()}));

  // The advertised endpoint is the one that answers check-ins, with the same server settings.
  const auto checkIn = request("POST", QString::fromStdString(server["endpoints"][0].get<std::string>()), "{}");
  ASSERT_EQ(checkIn.status, 200);
  EXPECT_EQ(checkIn.json()["server-settings"], server);
}

TEST_F(DevServer, CheckInAnswersTheDeviceFile) {
  Json server = post("/servers/").json()["server-settings"];

  const auto answer = post("/check-in/");
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  Json json = answer.json();
  EXPECT_EQ(json["server-settings"], server);
  Json settings = json["settings"];
  ASSERT_TRUE(settings["ver"].is_string());
  EXPECT_FALSE(settings["ver"].get<std::string>().empty());
  EXPECT_EQ(settings["endpoints"], server["endpoints"]);
  EXPECT_EQ(settings["server_ver"], server["server_ver"]);
  for (const auto& [key, value] : kDevice.items()) EXPECT_EQ(settings[key], value) << key;
  for (const char* added : {"ver", "endpoints", "server_ver"}) settings.erase(added);
  EXPECT_EQ(settings.size(), kDevice.size()) << settings.dump();
}

TEST_F(DevServer, TheFileCanNameItsOwnEndpointsAndServerVersion) {
  Json device = kDevice;
  device["endpoints"] = {"http://127.0.0.1:1/elsewhere/", "http://127.0.0.1:2/other/"};
  device["server_ver"] = "pinned";
  writeFile("device.json", device.dump());
  Json settings = post("/check-in/").json()["settings"];
  EXPECT_EQ(settings["endpoints"], device["endpoints"]);
  EXPECT_EQ(settings["server_ver"], "pinned");
}

TEST_F(DevServer, TheDemoDeviceFileIsServed) {
  QFile demo(QStringLiteral(KORVANTA_SOURCE_DIR "/demo/device.json"));
  ASSERT_TRUE(demo.open(QIODevice::ReadOnly)) << demo.fileName().toStdString();
  writeFile("device.json", demo.readAll());
  const auto answer = post("/check-in/");
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  EXPECT_EQ(answer.json()["settings"]["device_id"], "demo-001");
}

TEST_F(DevServer, VersionsFollowTheContentOfTheFiles) {
  const auto versions = [&] {
    Json json = post("/check-in/").json();
    return std::pair{json["settings"]["ver"], json["server-settings"]["server_ver"]};
  };
  const auto [ver, serverVer] = versions();
  EXPECT_EQ(versions().first, ver) << "asked again";

  writeFile("device.json", kDevice.dump(4));  // rewritten, same content
  EXPECT_EQ(versions().first, ver) << "same content, other layout";

  Json device = kDevice;
  device["check_in_interval"] = 30000;
  writeFile("device.json", device.dump());
  const auto [changedVer, sameServerVer] = versions();
  EXPECT_NE(changedVer, ver);
  EXPECT_EQ(sameServerVer, serverVer);

  // A server file changes the server settings, and with them what the device should hold.
  writeFile("server.json", Json{{"motd", "hello"}}.dump());
  Json answer = post("/check-in/").json();
  EXPECT_NE(answer["server-settings"]["server_ver"], serverVer);
  EXPECT_EQ(answer["server-settings"]["motd"], "hello");
  EXPECT_EQ(answer["server-settings"]["endpoints"], Json::array({(base + "/check-in/").toStdString()}));
  EXPECT_EQ(answer["settings"]["server_ver"], answer["server-settings"]["server_ver"]);
  EXPECT_NE(answer["settings"]["ver"], changedVer);
}

TEST_F(DevServer, UnusableSettingsFilesAnswer500AndSayWhy) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;  // nullptr: the file is removed
    const char* path;
    const char* logged;
  };
  const Case cases[] = {
      {"device file missing", "device.json", nullptr, "/check-in/", "device.json: missing"},
      {"device file not JSON", "device.json", "{\"device_id\": ", "/check-in/", "device.json: not valid JSON"},
      {"device file not an object", "device.json", "[1, 2]", "/check-in/", "device.json: must hold a JSON object"},
      {"server file not JSON", "server.json", "server_ver=3", "/servers/", "server.json: not valid JSON"},
      {"server file breaks check-in", "server.json", "server_ver=3", "/check-in/", "server.json: not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text) {
      writeFile(c.file, QByteArray(c.text));
    } else {
      ASSERT_TRUE(QFile::remove(root.filePath(c.file)));
    }
    const auto answer = post(c.path);
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(answer.body.contains(c.logged)) << answer.body.toStdString();
    const QString line = nextLogLine();
    EXPECT_TRUE(line.contains(QString(" %1 500 ").arg(c.path))) << line.toStdString();
    EXPECT_TRUE(line.contains(c.logged)) << line.toStdString();

    // Mended, the file is served again.
    QFile::remove(root.filePath("server.json"));
    writeFile("device.json", kDevice.dump());
    EXPECT_EQ(post(c.path).status, 200);
    nextLogLine();
  }
}

TEST_F(DevServer, LogsEachRequestOnOneLine) {
  struct Case {
    QByteArray method;
    const char* path;
    QByteArray body;
    int status;
    const char* postData;  // what the line says about the post data
  };
  const Case cases[] = {
      {"POST", "/servers/", R"({"device_id":"dev-7","ver":"","storage_path":""})", 200, R"(device_id="dev-7" ver="")"},
      {"POST", "/check-in/", R"({"device_id":"dev-7","ver":"ab\nc"})", 200, R"(device_id="dev-7" ver="ab\nc")"},
      {"POST", "/check-in/", R"({"ver":"1"})", 200, R"(device_id=- ver="1")"},
      {"POST", "/check-in/", "not json", 200, "post data: not a JSON object"},
      {"GET", "/check-in/", "", 200, nullptr},
      {"GET", "/nowhere", "", 404, nullptr},
      {"DELETE", "/check-in/", "", 405, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method.toStdString() + " " + c.path);
    const auto answer = request(c.method, base + c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    const QString line = nextLogLine();
    const QString expected =
        QString(" %1 %2 %3 127.0.0.1:").arg(QString::fromUtf8(c.method), c.path).arg(c.status);
    EXPECT_TRUE(line.contains(expected)) << line.toStdString();
    EXPECT_TRUE(line.contains(QString(" %1 bytes").arg(answer.body.size()))) << line.toStdString();
    if (c.postData) {
      EXPECT_TRUE(line.contains(c.postData)) << line.toStdString();
    } else {
      EXPECT_FALSE(line.contains("device_id")) << line.toStdString();
    }
  }
  // Nothing else was written: the next line is the next request's.
  post("/servers/");
  EXPECT_TRUE(nextLogLine().contains(" POST /servers/ 200 "));
}

TEST(DevServerCommandLine, RefusesBadOptionsAndAnswersHelpAndVersion) {
  struct Case {
    QStringList arguments;
    int exitCode;
    const char* output;  // pattern expected in stdout for exit 0, in stderr otherwise
  };
  const Case cases[] = {
      {{"--version"}, 0, R"(^korvanta-devserver \d+\.\d+\.\d+\n$)"},
      {{"--help"}, 0, "--port"},
      {{"--port", "eighty"}, 2, "--port"},
      {{"--port", "65536"}, 2, "--port"},
      {{"--port", "-1"}, 2, "--port"},
      {{"--root", "/nonexistent/korvanta-devserver-root"}, 2, "--root"},
      {{"--port", "0", "stray"}, 2, "stray"},
      {{"--bogus"}, 2, "bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess process;
    process.start(devserverPath(), c.arguments);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    const QString shown = QString::fromUtf8(c.exitCode == 0 ? out : err);
    EXPECT_TRUE(shown.contains(QRegularExpression(c.output))) << out.toStdString() << err.toStdString();
    if (c.exitCode != 0) {
      EXPECT_TRUE(out.isEmpty()) << "no listening line for scripts to misread";
    }
  }
}

}  // namespace
