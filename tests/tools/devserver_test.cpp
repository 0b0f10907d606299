// The development server as users and other suites run it: the real executable on a free
// port over a temporary root folder, asked over HTTP.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

#include "support/devserver_process.h"
#include "support/wait.h"

namespace {

using Json = nlohmann::ordered_json;

// The folder is read from KORVANTA_BIN_DIR at each call. With the variable unset the path becomes
// "/korvanta-devserver", and SetUp prints the path it tried when the process does not start.
QString devserverPath() { return QString::fromLocal8Bit(qgetenv("KORVANTA_BIN_DIR")) + "/korvanta-devserver"; }

// The baseline device file that SetUp writes. Tests that need another one change a copy, because
// CheckInAnswersTheDeviceFile compares the answer with these six members, name by name and in
// number.
const Json kDevice = {{"device_id", "dev-7"},   {"device_unique", "unique-7"}, {"device_name", "Lobby"},
                      {"check_in_interval", 60000}, {"schedules", Json::array()}, {"cloud_logging", false}};

// What both request() and raw() return, so a test can switch between the Qt client and a bare
// socket without changing its checks. A status of 0 means that no HTTP status was received.
struct Answer {
  int status = 0;
  QByteArray body;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  // Parsing runs with exceptions off. A body that is not JSON gives a discarded value, which the
  // "notjson" checks look for with is_discarded().
  Json json() const { return Json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
  // The name must be passed in lower case, as both fillers of the map store it. A missing header
  // and an empty one look the same here; hasHeader() tells them apart.
  QByteArray header(const QByteArray& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? QByteArray() : it->second;
  }
  bool hasHeader(const QByteArray& name) const { return headers.count(name) > 0; }
};

// The body of a chunked answer: what its chunks hold, up to the last chunk or as far as the
// bytes go.
QByteArray unchunk(const QByteArray& bytes) {
  QByteArray body;
  qsizetype at = 0;
  for (;;) {
    // Each round starts at a size line. For "5\r\nhello\r\n0\r\n\r\n" the line ends at 1, the data
    // is taken from 3, and the next size line starts at 1 + 2 + 5 + 2 = 10, where the size 0 ends
    // the loop.
    const qsizetype lineEnd = bytes.indexOf("\r\n", at);
    if (lineEnd < 0) break;
    bool ok = false;
    const qsizetype size = bytes.mid(at, lineEnd - at).toLongLong(&ok, 16);
    // The last chunk has size 0. A line that is not a plain hexadecimal number also stops the
    // loop, and what was gathered until then is returned.
    if (!ok || size == 0) break;
    // mid() stops at the end of the bytes, so a chunk that was cut off adds the part that arrived.
    // The next search then starts past the end, finds nothing and ends the loop.
    body += bytes.mid(lineEnd + 2, size);
    at = lineEnd + 2 + size + 2;
  }
  return body;
}

// Bytes that no text transformation leaves alone: every byte value, NULs included.
QByteArray binary(qsizetype size) {
  // The array may start uninitialised because the loop writes each of its bytes. The values are
  // drawn anew at every call, which the range test uses to rewrite a file with other content of
  // the same size. Size 0 gives an empty array.
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

// Each test gets its own server process, root folder and port, so files and faults never carry
// over. SetUp learns the address from the server's first output line; tests then ask through
// request() or raw() and read what was logged with nextLogLine(). Log lines queue up in the order
// they were written, so a test that checks them has to take one per request, also for requests it
// does not care about, or it falls out of step.
class DevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes the framework skip the test body, while TearDown still runs.
    ASSERT_TRUE(root.isValid());
    // A proxy configured on the machine must not get between the test and 127.0.0.1.
    manager.setProxy(QNetworkProxy::NoProxy);
    // The device file exists before the server starts. Tests rewrite it while the process runs and
    // expect the next answer to follow the new content.
    writeFile("device.json", kDevice.dump(2));
    // Port 0 lets the system pick a free port, so suites can run side by side. The number picked
    // is known only from the line the server prints.
    process.start(devserverPath(), {"--port", "0", "--root", root.path()});
    ASSERT_TRUE(process.waitForStarted(5000)) << devserverPath().toStdString();
    // Waits for a whole line, so the pattern below is never tried on half of one.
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
    // Waiting for the end means the server has let go of the root folder before the folder is
    // deleted.
    process.waitForFinished(5000);
  }

  // Replaces the file if it exists and creates missing parent folders, so "media/a.jpg" needs no
  // preparation. The file is closed on return, so the next request sees its full content. A failed
  // ASSERT leaves just this helper: the test is marked as failed but goes on.
  void writeFile(const QString& name, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root.filePath(name)).absolutePath()));
    QFile file(root.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }
  // For the result of Json::dump(). A plain string literal would fit both overloads equally well
  // and not compile, so callers wrap literals in QByteArray.
  void writeFile(const QString& name, const std::string& text) { writeFile(name, QByteArray::fromStdString(text)); }

  // Takes a full URL rather than a path, so that an endpoint advertised by the server can be asked
  // exactly as given.
  Answer request(const QByteArray& method, const QString& url, const QByteArray& body = {}) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a timeout the status attribute is unset and the answer carries status 0, so the caller's own
    // check fails as well.
    EXPECT_TRUE(korvanta::testing::waitUntil([&] { return reply->isFinished(); })) << url.toStdString();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), {}};
    // HTTP header names are case-insensitive. Storing them in lower case gives lookups one
    // spelling, whichever the server uses.
    for (const auto& [name, value] : reply->rawHeaderPairs()) answer.headers[name.toLower()] = value;
    return answer;
  }
  Answer get(const QString& path) { return request("GET", base + path); }

  // One request on a connection of its own, written and read as bytes, so that the test
  // sees exactly what went over the wire and the client normalises nothing.
  // `headers`: further lines, each ending in CRLF.
  Answer raw(const QByteArray& method, const QByteArray& target, const QByteArray& headers = {}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // The write may come before the connection is up: the socket buffers it and sends it once
    // connected. "Connection: close" makes the end of the connection the end of the answer, so
    // cut-off bodies and bytes after a HEAD can be seen without trusting the announced length.
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    QByteArray bytes;
    // The state changes to unconnected when the server closes. Reading goes on inside the
    // condition so that a large body is collected while waiting.
    const bool closed = korvanta::testing::waitUntil([&] {
      bytes += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Takes what is still buffered when the wait ends, also if it ended by timeout, so the failure
    // messages below show as much as possible.
    bytes += socket.readAll();
    EXPECT_TRUE(closed) << "the server keeps the connection open: " << target.toStdString();

    Answer answer;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Without the blank line there is no head to interpret. The default answer with status 0 goes
    // back, and the failure shows the bytes that did arrive.
    if (end < 0) {
      ADD_FAILURE() << "no complete head: " << bytes.toStdString();
      return answer;
    }
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    // "HTTP/1.1 404 Not Found" splits at the spaces and its second part gives 404. value() yields
    // an empty array when that part is missing, which turns into 0 instead of an out-of-range
    // access.
    answer.status = lines.front().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      // Splits at the first colon, so a time such as 12:30:00 in Last-Modified stays whole. The
      // lines were split at "\n" alone, and trimmed() removes the "\r" that is left at their end.
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) answer.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    answer.body = bytes.mid(end + 4);
    // With the chunk framing taken off, a body sent without a length can be compared with the file
    // like any other. A HEAD answer has no bytes here and stays empty.
    if (answer.header("transfer-encoding") == "chunked") answer.body = unchunk(answer.body);
    return answer;
  }

  // The list sent replaces the one in force, so an empty array switches the faults off. This
  // request is logged like others, and tests that follow the log have to take its line too.
  Answer setFaults(const Json& rules) { return request("POST", base + "/_faults/", QByteArray::fromStdString(rules.dump())); }
  Answer post(const QString& path, const Json& data = {{"device_id", "dev-7"}, {"ver", ""}}) {
    return request("POST", base + path, QByteArray::fromStdString(data.dump()));
  }

  // Waits for the log line of the request just answered; it follows the answer closely.
  QString nextLogLine() {
    // canReadLine() and readLine() look at the current read channel. The log comes on standard
    // error, so the channel is switched for the check and put back at once, leaving standard
    // output current for other code.
    const bool arrived = korvanta::testing::waitUntil([&] {
      process.setReadChannel(QProcess::StandardError);
      const bool ready = process.canReadLine();
      process.setReadChannel(QProcess::StandardOutput);
      return ready;
    });
    // On a timeout the result is an empty string. The contains() checks of the callers then fail
    // with an ordinary message.
    if (!arrived) return {};
    process.setReadChannel(QProcess::StandardError);
    const QString line = QString::fromUtf8(process.readLine());
    process.setReadChannel(QProcess::StandardOutput);
    return line;
  }

  // Members are destroyed in reverse order, so the process object goes before the folder it was
  // serving. Keep `root` declared before `process`.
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
  // The server list carries no device settings; those come with a check-in.
  EXPECT_FALSE(json.contains("settings"));
  Json server = json["server-settings"];
  ASSERT_TRUE(server["server_ver"].is_string());
  EXPECT_FALSE(server["server_ver"].get<std::string>().empty());
  // The endpoint has to hold the real port, not the 0 given on the command line.
  EXPECT_EQ(server["endpoints"], Json::array({(base + "/check-in/").toStdString()}));

  // The advertised endpoint is the one that answers check-ins, with the same server settings.
  const auto checkIn = request("POST", QString::fromStdString(server["endpoints"][0].get<std::string>()), "{}");
  ASSERT_EQ(checkIn.status, 200);
  // The whole object is compared, so the server version and the endpoints have to be the same
  // whichever path is asked.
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
  // kDevice has none of these three names, so erasing them takes away just what the server added.
  // The answer has nine members before and six after; together with the loop above, the count
  // shows that nothing else was added or lost.
  for (const char* added : {"ver", "endpoints", "server_ver"}) settings.erase(added);
  EXPECT_EQ(settings.size(), kDevice.size()) << settings.dump();
}

TEST_F(DevServer, TheFileCanNameItsOwnEndpointsAndServerVersion) {
  Json device = kDevice;
  // Nothing connects to these addresses. They differ from the server's own endpoint, so the check
  // can tell that the values in the file win over the computed ones.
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
  // The demo file is copied into the temporary root and goes through the normal check-in, which
  // shows that the file kept in the source tree is usable as it stands.
  writeFile("device.json", demo.readAll());
  const auto answer = post("/check-in/");
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  EXPECT_EQ(answer.json()["settings"]["device_id"], "demo-001");
}

TEST_F(DevServer, VersionsFollowTheContentOfTheFiles) {
  // Asks anew at each call and returns the device version and the server version of the same
  // answer.
  const auto versions = [&] {
    Json json = post("/check-in/").json();
    return std::pair{json["settings"]["ver"], json["server-settings"]["server_ver"]};
  };
  const auto [ver, serverVer] = versions();
  // Equal versions for two requests rule out a version made from the time or a request counter.
  EXPECT_EQ(versions().first, ver) << "asked again";

  // The file was written with an indent of 2 and now gets 4. Its bytes and its modification time
  // change while the parsed content does not, so the version has to come from the content.
  writeFile("device.json", kDevice.dump(4));  // rewritten, same content
  EXPECT_EQ(versions().first, ver) << "same content, other layout";

  Json device = kDevice;
  device["check_in_interval"] = 30000;
  writeFile("device.json", device.dump());
  const auto [changedVer, sameServerVer] = versions();
  EXPECT_NE(changedVer, ver);
  // Changing the interval from 60000 to 30000 gives the device a new version and leaves the server
  // version alone.
  EXPECT_EQ(sameServerVer, serverVer);

  // A server file changes the server settings, and with them what the device should hold.
  writeFile("server.json", Json{{"motd", "hello"}}.dump());
  Json answer = post("/check-in/").json();
  EXPECT_NE(answer["server-settings"]["server_ver"], serverVer);
  EXPECT_EQ(answer["server-settings"]["motd"], "hello");
  // The server file names no endpoints, so the computed one is still filled in next to its own
  // members.
  EXPECT_EQ(answer["server-settings"]["endpoints"], Json::array({(base + "/check-in/").toStdString()}));
  EXPECT_EQ(answer["settings"]["server_ver"], answer["server-settings"]["server_ver"]);
  // device.json was not touched since `changedVer` was taken. The device version moves because the
  // device settings include the server version.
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
    // The same reason has to reach both the client, in the body, and the person watching the
    // server, in the log line checked below.
    EXPECT_TRUE(answer.body.contains(c.logged)) << answer.body.toStdString();
    const QString line = nextLogLine();
    EXPECT_TRUE(line.contains(QString(" %1 500 ").arg(c.path))) << line.toStdString();
    EXPECT_TRUE(line.contains(c.logged)) << line.toStdString();

    // Mended, the file is served again.
    QFile::remove(root.filePath("server.json"));
    // Each case starts from a good device file and no server file. The removal before this is
    // unchecked, since most cases never created a server.json.
    writeFile("device.json", kDevice.dump());
    EXPECT_EQ(post(c.path).status, 200);
    // Takes the line of the request that succeeded. Left in place, it would be read as the next
    // case's line.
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
  // The second case sends a JSON escape that decodes to a real line break; the log has to show it
  // escaped again, or one request would fill two lines. In the third, a member that is absent is
  // logged as a bare "-", without quotes.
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
    // The count is that of the body alone, without the head.
    EXPECT_TRUE(line.contains(QString(" %1 bytes").arg(answer.body.size()))) << line.toStdString();
    if (c.postData) {
      EXPECT_TRUE(line.contains(c.postData)) << line.toStdString();
    } else {
      // Requests without post data must not get a post data part in their line.
      EXPECT_FALSE(line.contains("device_id")) << line.toStdString();
    }
  }
  // Nothing else was written: the next line is the next request's.
  post("/servers/");
  // Had one of the requests above written an extra line, that line would still be queued and turn
  // up here in place of this one.
  EXPECT_TRUE(nextLogLine().contains(" POST /servers/ 200 "));
}

TEST_F(DevServer, ServesTheFilesOfItsRootWithLengthAndType) {
  struct Case {
    const char* path;
    qsizetype size;
    const char* type;
  };
  // The sizes include the edges 0 and 1. The file names ending in ".gz" and without an extension
  // show the fallback type, and the last name has characters that must be encoded in a URL.
  const Case cases[] = {
      {"/media/photo.jpg", 5000, "image/jpeg"},
      {"/media/logo.png", 700, "image/png"},
      {"/video/clip.mp4", 3 * 1024 * 1024 + 17, "video/mp4"},  // more than one chunk and buffer
      {"/web/clock.html", 300, "text/html"},
      {"/web/clock.js", 300, "text/javascript"},
      {"/web/clock.css", 300, "text/css"},
      {"/files/archive.tar.gz", 1, "application/octet-stream"},
      {"/files/empty", 0, "application/octet-stream"},
      {"/files/with space+plus.jpg", 64, "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Even the text types get random bytes. The type therefore has to follow from the file name,
    // and any conversion of the content would show.
    const QByteArray content = binary(c.size);
    writeFile(QString(c.path).mid(1), content);
    // Slashes are kept and the rest is encoded as needed: "/files/with space+plus.jpg" becomes
    // "/files/with%20space%2Bplus.jpg". The log is expected to show this encoded form.
    const QByteArray encoded = QUrl::toPercentEncoding(c.path, "/");

    const auto got = request("GET", base + encoded);
    EXPECT_EQ(got.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints a size and not megabytes of binary
    // data.
    EXPECT_TRUE(got.body == content) << got.body.size() << " bytes";
    EXPECT_EQ(got.header("content-length"), QByteArray::number(c.size));
    EXPECT_EQ(got.header("content-type"), c.type);
    EXPECT_TRUE(nextLogLine().contains(QString(" GET %1 200 ").arg(encoded)));

    // HEAD goes over the bare socket, because an HTTP client may quietly drop body bytes that
    // should not have been sent.
    const auto head = raw("HEAD", encoded);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty()) << head.body.size() << " body bytes after a HEAD";
    EXPECT_EQ(head.header("content-length"), QByteArray::number(c.size));
    EXPECT_EQ(head.header("content-type"), c.type);
    const QString line = nextLogLine();
    // The space before the 0 matters: "700 bytes" contains "0 bytes" but not " 0 bytes".
    EXPECT_TRUE(line.contains(QString(" HEAD %1 200 ").arg(encoded)) && line.contains(" 0 bytes")) << line.toStdString();
  }
}

TEST_F(DevServer, JsonFilesNameThisServer) {
  writeFile("contents/main.json", QByteArray(R"({"url": "{{server}}/media/a.jpg", "both": "{{server}} {{server}}"})"));
  const auto document = get("/contents/main.json");
  ASSERT_EQ(document.status, 200);
  EXPECT_EQ(document.header("content-type"), "application/json");
  EXPECT_EQ(document.header("content-length"), QByteArray::number(document.body.size()));
  EXPECT_EQ(document.json()["url"], (base + "/media/a.jpg").toStdString());
  EXPECT_EQ(document.json()["both"], (base + " " + base).toStdString());
  // HEAD must announce the length after replacement too, although it sends no body.
  EXPECT_EQ(raw("HEAD", "/contents/main.json").header("content-length"), QByteArray::number(document.body.size()));

  // The settings files too: the device's document list names this server.
  Json device = kDevice;
  // The outer braces make an array holding one object, which is read back as urls[0].
  device["urls"] = {{{"url", "{{server}}/contents/main.json"}, {"ver", "1"}}};
  writeFile("device.json", device.dump());
  EXPECT_EQ(post("/check-in/").json()["settings"]["urls"][0]["url"], (base + "/contents/main.json").toStdString());
  writeFile("server.json", Json{{"media", "{{server}}/media/"}}.dump());
  EXPECT_EQ(post("/servers/").json()["server-settings"]["media"], (base + "/media/").toStdString());

  // Other files are served as they are.
  writeFile("web/page.html", QByteArray("<a href=\"{{server}}/x\">"));
  EXPECT_EQ(get("/web/page.html").body, "<a href=\"{{server}}/x\">");
}

TEST_F(DevServer, ServesNothingOutsideItsRoot) {
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  QFile secret(outside.filePath("secret.txt"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("secret outside the root");
  secret.close();
  writeFile("inside.txt", QByteArray("inside"));
  writeFile("media/a.jpg", QByteArray("jpeg"));
  // The first argument is the target and the second the link. Two links lead out of the root, one
  // to a file and one to a folder; the third points to a file inside it.
  ASSERT_TRUE(QFile::link(secret.fileName(), root.filePath("link.txt")));
  ASSERT_TRUE(QFile::link(outside.path(), root.filePath("out")));
  ASSERT_TRUE(QFile::link(root.filePath("inside.txt"), root.filePath("media/inner-link.txt")));

  // The outside folder seen from the root: a sibling in the same temporary folder.
  const QByteArray sibling = QFileInfo(outside.path()).fileName().toUtf8();
  struct Case {
    QByteArray target;
    int status;
  };
  // Dots and slashes come plain and percent-encoded, since a check made before decoding would miss
  // the encoded ones. From /media it takes two steps up to leave the root. Folders answer 404 and
  // are not listed. In the last case media/a.jpg exists, so a path cut at the NUL would wrongly
  // find it.
  const Case cases[] = {
      {"/inside.txt", 200},
      {"/media/inner-link.txt", 200},  // a link that stays inside
      {"/../" + sibling + "/secret.txt", 404},
      {"/%2e%2e/" + sibling + "/secret.txt", 404},
      {"/media/%2E%2E/%2E%2E/" + sibling + "/secret.txt", 404},
      {"/..%2f" + sibling + "%2fsecret.txt", 404},
      {"/media/../inside.txt", 404},  // ".." is refused outright, even where it stays inside
      {"/link.txt", 404},
      {"/out/secret.txt", 404},
      {"/", 404},
      {"/media", 404},
      {"/media/", 404},
      {"/missing.jpg", 404},
      {"/media/a.jpg%00.txt", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    // The bare socket sends the target unchanged. A URL class may resolve ".." before sending, and
    // the server would never see it.
    const auto answer = raw("GET", c.target);
    EXPECT_EQ(answer.status, c.status);
    // The word is in the outside file's text and in its name, so an error body that repeats the
    // requested path would fail here as well.
    EXPECT_FALSE(answer.body.contains("secret")) << answer.body.toStdString();
    if (c.status == 200) {
      EXPECT_EQ(answer.body, "inside");
    }
    nextLogLine();
  }
}

TEST_F(DevServer, FaultsShapeTheAnswersOfTheirPath) {
  const QByteArray content = binary(4000);
  writeFile("media/f.bin", content);
  writeFile("media/other.bin", content);
  struct Case {
    const char* fault;
    QByteArray method;
    QByteArray path;
    int status;
    const char* length;  // the Content-Length header; nullptr: none, the body goes in chunks
    qsizetype bodySize;
    bool bodyIsContent;  // the body is the file's first bodySize bytes
  };
  // A drop keeps the announced length and cuts the body: 4000 announced, 1500 sent. A count above
  // the file size sends the whole file. HEAD keeps the head of the matching GET and sends no body.
  // The lengths 19, 10 and 36 are those of the fixed texts sent by fail, missing and notjson, so
  // changing a text means changing them here.
  const Case cases[] = {
      {"fail:/media/f.bin", "GET", "/media/f.bin", 500, "19", 19, false},
      {"fail:/media/f.bin", "HEAD", "/media/f.bin", 500, "19", 0, false},
      {"fail:/check-in/", "POST", "/check-in/", 500, "19", 19, false},
      {"missing:/media/f.bin", "GET", "/media/f.bin", 404, "10", 10, false},
      {"missing:/media/f.bin", "HEAD", "/media/f.bin", 404, "10", 0, false},
      {"drop:/media/f.bin:1500", "GET", "/media/f.bin", 200, "4000", 1500, true},
      {"drop:/media/f.bin:0", "GET", "/media/f.bin", 200, "4000", 0, true},
      {"drop:/media/f.bin:9000", "GET", "/media/f.bin", 200, "4000", 4000, true},  // more than there is
      {"drop:/media/f.bin:1500", "HEAD", "/media/f.bin", 200, "4000", 0, true},
      {"nolength:/media/f.bin", "GET", "/media/f.bin", 200, nullptr, 4000, true},
      {"nolength:/media/f.bin", "HEAD", "/media/f.bin", 200, nullptr, 0, true},
      {"notjson:/media/f.bin", "GET", "/media/f.bin", 200, "36", 36, false},
      {"fail:/media/f.bin", "GET", "/media/other.bin", 200, "4000", 4000, true},  // only its own path
      {"fail:/media", "GET", "/media/f.bin", 200, "4000", 4000, true},            // no prefix match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.method.toStdString() + " " + c.path.toStdString());
    // The braces make an array of one rule, which also removes the rule of the case before.
    ASSERT_EQ(setFaults({c.fault}).status, 200);
    nextLogLine();
    const auto answer = raw(c.method, c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.hasHeader("content-length"), c.length != nullptr);
    if (c.length) {
      EXPECT_EQ(answer.header("content-length"), c.length);
    } else {
      EXPECT_EQ(answer.header("transfer-encoding"), "chunked");
    }
    EXPECT_EQ(answer.body.size(), c.bodySize);
    if (c.bodyIsContent) {
      EXPECT_TRUE(answer.body == content.left(c.bodySize));
    }
    const QString line = nextLogLine();
    // The log counts the body bytes really sent: 1500 for the drop that announces 4000, and 4000
    // for the chunked answer, without its framing.
    EXPECT_TRUE(line.contains(QString(" %1 bytes").arg(c.bodySize))) << line.toStdString();
    // The path is the part between the first and second colon: "drop:/media/f.bin:1500" gives
    // "/media/f.bin". For the last two cases it differs from the path asked, and the line must
    // then not mention the fault.
    const bool applies = c.path == QString(c.fault).section(':', 1, 1).toUtf8();
    EXPECT_EQ(line.contains(QString(" fault: ") + c.fault), applies) << line.toStdString();
  }

  // What a client sees of each: a "not JSON" answer that JSON readers refuse, a check-in that
  // is not JSON, a cut-off body that the client notices.
  ASSERT_EQ(setFaults({"notjson:/media/f.bin", "notjson:/check-in/", "drop:/media/other.bin:100"}).status, 200);
  const auto notJson = get("/media/f.bin");
  EXPECT_EQ(notJson.header("content-type"), "text/plain");
  EXPECT_TRUE(notJson.json().is_discarded()) << notJson.body.toStdString();
  const auto checkIn = post("/check-in/");
  EXPECT_EQ(checkIn.status, 200);
  EXPECT_TRUE(checkIn.json().is_discarded()) << checkIn.body.toStdString();

  QNetworkRequest cutRequest{QUrl(base + "/media/other.bin")};
  // Asked directly through the manager, since the error of the reply is needed and Answer does not
  // carry it.
  std::unique_ptr<QNetworkReply> cut(manager.get(cutRequest));
  ASSERT_TRUE(korvanta::testing::waitUntil([&] { return cut->isFinished(); }));
  EXPECT_NE(cut->error(), QNetworkReply::NoError);
  EXPECT_LT(cut->readAll().size(), content.size());
}

TEST_F(DevServer, RangesAreServedUnderTheFilesValidators) {
  const QByteArray content = binary(4000);
  writeFile("media/f.bin", content);
  // The full answer supplies the ETag and the date that the If-Range cases send back.
  const Answer whole = raw("GET", "/media/f.bin");
  nextLogLine();
  const QByteArray etag = whole.header("etag");
  const QByteArray modified = whole.header("last-modified");
  // The quotes belong to the ETag. Starting with one also rules out the weak form W/"...", which
  // may not be used with If-Range.
  ASSERT_TRUE(etag.startsWith('"') && etag.endsWith('"')) << etag.toStdString();
  ASSERT_TRUE(modified.endsWith(" GMT")) << modified.toStdString();
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");

  struct Case {
    const char* name;
    const char* fault;  // nullptr: none
    QByteArray headers;
    int status;
    const char* contentRange;  // nullptr: none
    qsizetype first;           // the body is content.mid(first, size)
    qsizetype size;
    // -1 leaves the length, the body and the logged byte count unchecked, as for the 416 answer.
    qsizetype length;  // announced
    bool acceptRanges;
  };
  // Both ends of a range count: 10-19 is 10 bytes, and 3990-9999 is cut to 3990-3999. Position
  // 4000 is one past the last byte, hence 416 with the size alone. An If-Range that does not
  // match, several ranges and a suffix range all get the whole file with 200. A drop of 500 counts
  // from the start of the part, so bytes 1000 to 1499 arrive while 3000 are announced.
  const Case cases[] = {
      {"open range", nullptr, "Range: bytes=1000-\r\n", 206, "bytes 1000-3999/4000", 1000, 3000, 3000, true},
      {"closed range", nullptr, "Range: bytes=10-19\r\n", 206, "bytes 10-19/4000", 10, 10, 10, true},
      {"range beyond the end", nullptr, "Range: bytes=3990-9999\r\n", 206, "bytes 3990-3999/4000", 3990, 10, 10, true},
      {"If-Range with the ETag", nullptr, "Range: bytes=1000-\r\nIf-Range: " + etag + "\r\n", 206,
       "bytes 1000-3999/4000", 1000, 3000, 3000, true},
      {"If-Range with the Last-Modified", nullptr, "Range: bytes=1000-\r\nIf-Range: " + modified + "\r\n", 206,
       "bytes 1000-3999/4000", 1000, 3000, 3000, true},
      {"If-Range naming another version", nullptr, "Range: bytes=1000-\r\nIf-Range: \"other\"\r\n", 200, nullptr,
       0, 4000, 4000, true},
      {"several ranges", nullptr, "Range: bytes=0-1,5-6\r\n", 200, nullptr, 0, 4000, 4000, true},
      {"suffix range", nullptr, "Range: bytes=-100\r\n", 200, nullptr, 0, 4000, 4000, true},
      {"a start past the end", nullptr, "Range: bytes=4000-\r\n", 416, "bytes */4000", 0, 0, -1, false},
      {"drop counts the part's own body", "drop:/media/f.bin:500", "Range: bytes=1000-\r\n", 206,
       "bytes 1000-3999/4000", 1000, 500, 3000, true},
      {"a server without ranges", "norange:/media/f.bin", "Range: bytes=1000-\r\n", 200, nullptr, 0, 4000, 4000,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a fault sends an empty array, which clears what an earlier case may have set.
    ASSERT_EQ(setFaults(c.fault ? Json::array({c.fault}) : Json::array()).status, 200);
    nextLogLine();
    const auto answer = raw("GET", "/media/f.bin", c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("content-range"), c.contentRange ? QByteArray(c.contentRange) : QByteArray());
    if (c.length >= 0) {
      EXPECT_EQ(answer.header("content-length").toLongLong(), c.length);
      EXPECT_TRUE(answer.body == content.mid(c.first, c.size)) << answer.body.size() << " bytes";
    }
    EXPECT_EQ(answer.hasHeader("accept-ranges"), c.acceptRanges);
    const QString line = nextLogLine();
    EXPECT_TRUE(line.contains(QString(" GET /media/f.bin %1 ").arg(c.status))) << line.toStdString();
    if (c.length >= 0) {
      EXPECT_TRUE(line.contains(QString(" %1 bytes").arg(c.size))) << line.toStdString();
    }
  }

  // Any rewrite makes another version, also one of the same size.
  writeFile("media/f.bin", binary(4000));
  // The last case leaves its norange fault on; it is cleared so that the new ETag comes from an
  // ordinary answer.
  ASSERT_EQ(setFaults(Json::array()).status, 200);
  nextLogLine();
  // The new file has 4000 bytes like the old one, so an ETag made from the size alone would fail
  // here.
  EXPECT_NE(raw("GET", "/media/f.bin").header("etag"), etag);
  nextLogLine();
}

TEST_F(DevServer, SlowFaultStretchesTheTransferToItsRate) {
  const QByteArray content = binary(3000);
  writeFile("media/s.bin", content);
  // The clock covers the request and the reading of the whole body. The content is checked in each
  // run, because slowing must change the pace and nothing else.
  const auto timed = [&] {
    QElapsedTimer clock;
    clock.start();
    const auto answer = get("/media/s.bin");
    EXPECT_TRUE(answer.body == content);
    EXPECT_EQ(answer.header("content-length"), "3000");
    return clock.elapsed();
  };
  const qint64 normal = timed();
  ASSERT_EQ(setFaults({"slow:/media/s.bin:5000"}).status, 200);
  const qint64 slowed = timed();  // 3000 bytes at 5000 per second: 0.6 s
  // The lower limit is a little below the computed 600 ms to allow for timer inaccuracy, and the
  // upper one leaves room for a busy machine. The comparison with the normal run shows that the
  // delay comes from the fault.
  EXPECT_GE(slowed, 550);
  EXPECT_LT(slowed, 1500);
  EXPECT_GT(slowed, normal + 400) << "without the fault: " << normal << " ms";

  // Slowed and cut off together.
  ASSERT_EQ(setFaults({"slow:/media/s.bin:5000", "drop:/media/s.bin:1000"}).status, 200);
  QElapsedTimer clock;
  clock.start();
  const auto cut = raw("GET", "/media/s.bin");
  // 1000 bytes at 5000 per second take about 200 ms; the limit of 150 leaves some tolerance. The
  // rate applies to what is sent, not to the 3000 bytes announced.
  EXPECT_GE(clock.elapsed(), 150);
  EXPECT_EQ(cut.header("content-length"), "3000");
  EXPECT_TRUE(cut.body == content.left(1000));

  // Slowed without a length: many chunks, the whole body.
  ASSERT_EQ(setFaults({"slow:/media/s.bin:10000", "nolength:/media/s.bin"}).status, 200);
  // The Qt client joins the chunks itself, so the body can be compared directly.
  const auto chunked = get("/media/s.bin");
  EXPECT_TRUE(chunked.body == content);
  EXPECT_FALSE(chunked.hasHeader("content-length"));
}

TEST_F(DevServer, FaultsAreSwitchedAtRunTime) {
  writeFile("a.json", QByteArray("{}"));
  EXPECT_EQ(get("/_faults/").json(), Json::array());

  // One rule has a colon inside its path: for "slow:/media/with:colon.mp4:250" the number is what
  // follows the last colon.
  const Json rules = {"fail:/a.json", "slow:/media/with:colon.mp4:250", "drop:/b:0", "notjson:/c", "nolength:/d"};
  const auto set = setFaults(rules);
  EXPECT_EQ(set.status, 200);
  // The server returns the rules in the same order and spelling, so a list that was read can be
  // sent back later to restore it.
  EXPECT_EQ(set.json(), rules);
  EXPECT_EQ(get("/_faults/").json(), rules);
  EXPECT_EQ(get("/a.json").status, 500);

  // A refused list changes nothing.
  struct Case {
    const char* name;
    QByteArray body;
    const char* reason;
  };
  // In the third case the first item is a valid rule and the second is not a text. The whole list
  // has to be refused, not just the bad item.
  const Case refused[] = {
      {"not JSON", "fail:/a.json", "JSON array"},
      {"not an array", R"({"fault": "fail:/a.json"})", "JSON array"},
      {"not a text", R"(["fail:/x", 3])", "JSON array"},
      {"unknown kind", R"(["explode:/a.json"])", "explode"},
      {"no path", R"(["fail"])", "KIND:PATH"},
      {"relative path", R"(["fail:a.json"])", "start with /"},
      {"no rate", R"(["slow:/a.json"])", "NUMBER"},
      {"zero rate", R"(["slow:/a.json:0"])", "at least 1"},
      {"negative drop", R"(["drop:/a.json:-1"])", "at least 0"},
      {"rate not a number", R"(["slow:/a.json:fast"])", "whole number"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto answer = request("POST", base + "/_faults/", c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.body.contains(c.reason)) << answer.body.toStdString();
    EXPECT_EQ(get("/_faults/").json(), rules);
  }
  // The old rules are not merely listed after the refusals, they still work.
  EXPECT_EQ(get("/a.json").status, 500);

  // A fault on the switch board itself is ignored, so it can always be cleared.
  EXPECT_EQ(setFaults({"fail:/_faults/"}).status, 200);
  EXPECT_EQ(get("/_faults/").status, 200);
  // The accepted list replaced the earlier one, so the fault on /a.json is gone.
  EXPECT_EQ(get("/a.json").status, 200);

  EXPECT_EQ(setFaults(Json::array()).json(), Json::array());
  EXPECT_EQ(get("/_faults/").json(), Json::array());
}

// Remote logging for development: a token for any assertion, and the entries it is sent, each
// kept once per insertId however often a batch comes.
TEST_F(DevServer, KeepsTheCloudLogEntriesOncePerInsertId) {
  const auto token = post("/token", Json::object());
  ASSERT_EQ(token.status, 200);
  EXPECT_FALSE(token.json().value("access_token", "").empty());

  // Two entries with the insertIds "a" and "b". The same batch is sent twice to stand for a client
  // that repeats it.
  const Json batch = {{"entries", {{{"insertId", "a"}, {"jsonPayload", {{"n", 1}}}},
                                   {{"insertId", "b"}, {"jsonPayload", {{"n", 2}}}}}}};
  EXPECT_EQ(post("/v2/entries:write", batch).status, 200);
  EXPECT_EQ(post("/v2/entries:write", batch).status, 200) << "a batch sent again";
  // An entry without an insertId cannot be recognised as a repeat, and it is stored.
  EXPECT_EQ(post("/v2/entries:write", Json{{"entries", {{{"jsonPayload", {{"n", 3}}}}}}}).status, 200);
  EXPECT_EQ(post("/v2/entries:write", Json{{"entries", "none"}}).status, 400);
  EXPECT_EQ(get("/v2/entries:write").status, 405);

  const Json held = get("/_entries/").json();
  // Received is 2 + 2 + 1 = 5, of which the second batch gives 2 duplicates, leaving 3 stored. The
  // batch refused with 400 is not counted.
  EXPECT_EQ(held["received"], 5);
  EXPECT_EQ(held["stored"], 3);
  EXPECT_EQ(held["duplicates"], 2);
  ASSERT_EQ(held["entries"].size(), 3u);
  // Entries keep the order of arrival, so index 1 is "b" from the first batch.
  EXPECT_EQ(held["entries"][1]["jsonPayload"]["n"], 2);
  EXPECT_FALSE(get("/_entries/?summary").json().contains("entries"));

  // An outage of the endpoint is a fault like any other.
  ASSERT_EQ(setFaults({"fail:/v2/entries:write"}).status, 200);
  EXPECT_EQ(post("/v2/entries:write", batch).status, 500);
  // The batch that met the fault was not taken in: the count is still 5.
  EXPECT_EQ(get("/_entries/?summary").json()["received"], 5);
}

TEST(DevServerCommandLine, FaultsCanBeOnFromTheStart) {
  korvanta::testing::DevServerProcess server;
  // The option may be given more than once, and each use adds a rule.
  ASSERT_TRUE(server.start({"--fault", "fail:/contents/main.json", "--fault", "nolength:/device.json"}));
  server.writeFile("contents/main.json", "{}");
  server.writeFile("device.json", R"({"here": "{{server}}"})");

  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  // Returns the status, the body and whether a Content-Length was sent. The body is read before
  // the reply is destroyed at the end of the lambda.
  const auto fetch = [&](const std::string& path) {
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QString::fromStdString(server.url(path))))));
    EXPECT_TRUE(korvanta::testing::waitUntil([&] { return reply->isFinished(); }));
    return std::tuple{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->hasRawHeader("Content-Length")};
  };
  EXPECT_EQ(std::get<0>(fetch("/contents/main.json")), 500);
  const auto [status, body, hasLength] = fetch("/device.json");
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(hasLength);
  // Fetched as a plain file, device.json gets its placeholder replaced too, and the fault changes
  // the framing without touching the content.
  EXPECT_EQ(Json::parse(body.toStdString(), nullptr, false)["here"], server.base());

  server.setFaults({});
  EXPECT_EQ(std::get<0>(fetch("/contents/main.json")), 200);
  EXPECT_TRUE(QFileInfo(server.rootPath() + "/contents/main.json").isFile());
  const QStringList lines = server.requests();
  // The four lines are two fetches, the request that clears the faults and the last fetch. That
  // request is therefore at index 2.
  ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains(" GET /contents/main.json 500 ") && lines[0].contains(" fault: fail:/contents/main.json"))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[2].contains(" POST /_faults/ 200 ")) << lines[2].toStdString();
}

TEST(DevServerCommandLine, BrokerIsNamedInDeviceSettingsThatHaveNoneOfTheirOwn) {
  korvanta::testing::DevServerProcess server;
  ASSERT_TRUE(server.start({"--broker", "127.0.0.1:18830"}));
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  const auto checkIn = [&] {
    QNetworkRequest request(QUrl(QString::fromStdString(server.url("/check-in/"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray("{}")));
    EXPECT_TRUE(korvanta::testing::waitUntil([&] { return reply->isFinished(); }));
    return Json::parse(reply->readAll().toStdString(), nullptr, false)["settings"];
  };

  // Differs from the command line in host, port and topic and has one member more, so any mixing
  // of the two would show.
  const Json own = {{"host", "mqtt.example.com"}, {"port", 8883}, {"secure", true}, {"subscribes", {"site/1"}}};
  Json withOwn = kDevice;
  withOwn["notification"] = own;
  Json withoutId = kDevice;
  withoutId.erase("device_id");
  const struct {
    const char* name;
    Json device;
    Json notification;  // null: none in the answer
  } cases[] = {
      {"named", kDevice, {{"host", "127.0.0.1"}, {"port", 18830}, {"subscribes", {"korvanta/dev-7"}}}},
      {"its own", withOwn, own},
      {"no device_id", withoutId, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.writeFile("device.json", c.device.dump());
    const Json settings = checkIn();
    ASSERT_TRUE(settings.is_object());
    // Json is the ordered kind, so members are compared in order: host, port and subscribes must
    // come in the sequence given in the table. value() gives null when the member is absent, which
    // matches the case without a device_id, where no topic can be formed.
    EXPECT_EQ(settings.value("notification", Json()), c.notification) << settings.dump();
  }
}

TEST(DevServerCommandLine, PerPlayerIdentityComesFromTheSerialNumberInThePostData) {
  korvanta::testing::DevServerProcess server;
  ASSERT_TRUE(server.start({"--broker", "127.0.0.1:18830", "--per-player"}));
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  const auto checkIn = [&](const QByteArray& postData) {
    QNetworkRequest request(QUrl(QString::fromStdString(server.url("/check-in/"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(manager.post(request, postData));
    EXPECT_TRUE(korvanta::testing::waitUntil([&] { return reply->isFinished(); }));
    return Json::parse(reply->readAll().toStdString(), nullptr, false)["settings"];
  };
  // Given nullptr, this sends "serial_number": null, which has to count as no serial number.
  const auto post = [](Json serial) { return QByteArray::fromStdString(Json{{"serial_number", serial}}.dump()); };
  Json unnamed = kDevice;
  unnamed.erase("device_id");
  const struct {
    const char* name;
    Json device;
    QByteArray postData;
    Json deviceId;  // null: absent from the answer
    Json deviceUnique;
  } cases[] = {
      {"a UUID", kDevice, post("d0b3af5f-d5b7-4679-9ea7-d903ccb14550"), "dev-7-d0b3af5fd5b7",
       "d0b3af5fd5b746799ea7d903ccb14550"},
      {"plain digits in capitals", kDevice, post("0123456789ABCDEF0123456789ABCDEF"), "dev-7-0123456789ab",
       "0123456789abcdef0123456789abcdef"},
      {"no device_id in the file", unnamed, post("d0b3af5f-d5b7-4679-9ea7-d903ccb14550"), "player-d0b3af5fd5b7",
       "d0b3af5fd5b746799ea7d903ccb14550"},
      {"no serial number", kDevice, post(nullptr), "dev-7", kDevice.value("device_unique", Json())},
      {"a topic in disguise", kDevice, post("d0b3af5f-d5b7-4679-9ea7-d903ccb1455/#"), "dev-7",
       kDevice.value("device_unique", Json())},
      {"too short", kDevice, post("d0b3af5f"), "dev-7", kDevice.value("device_unique", Json())},
      {"not JSON", kDevice, "serial_number=1", "dev-7", kDevice.value("device_unique", Json())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.writeFile("device.json", c.device.dump());
    const Json settings = checkIn(c.postData);
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("device_id", Json()), c.deviceId) << settings.dump();
    EXPECT_EQ(settings.value("device_unique", Json()), c.deviceUnique) << settings.dump();
    // The topic is built from the id in the answer, not the one in the file, so two players
    // sharing a device file listen on different topics.
    const Json topics = c.deviceId.is_null() ? Json() : Json{"korvanta/" + c.deviceId.get<std::string>()};
    EXPECT_EQ(settings["notification"].value("subscribes", Json()), topics) << settings.dump();
  }
}

TEST(DevServerCommandLine, RefusesBadOptionsAndAnswersHelpAndVersion) {
  struct Case {
    QStringList arguments;
    int exitCode;
    const char* output;  // pattern expected in stdout for exit 0, in stderr otherwise
  };
  // 65536 is the first number above the port range. For the server's own port 0 means "pick one",
  // but a broker port of 0 or an empty one is refused, since clients have to connect to it. When
  // one of two faults is bad, the message has to name that one.
  const Case cases[] = {
      {{"--version"}, 0, R"(^korvanta-devserver \d+\.\d+\.\d+\n$)"},
      {{"--help"}, 0, "--port"},
      {{"--port", "eighty"}, 2, "--port"},
      {{"--port", "65536"}, 2, "--port"},
      {{"--port", "-1"}, 2, "--port"},
      {{"--root", "/nonexistent/korvanta-devserver-root"}, 2, "--root"},
      {{"--port", "0", "stray"}, 2, "stray"},
      {{"--bogus"}, 2, "bogus"},
      {{"--fault", "explode:/a.json"}, 2, "--fault.*explode"},
      {{"--fault", "fail:/a.json", "--fault", "slow:/b:0"}, 2, "slow:/b:0"},
      {{"--help"}, 0, "slow:PATH:BYTES_PER_SECOND"},
      {{"--broker", "127.0.0.1:0"}, 2, "--broker"},
      {{"--broker", "127.0.0.1:"}, 2, "--broker"},
      {{"--help"}, 0, "--broker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess process;
    process.start(devserverPath(), c.arguments);
    // Also catches a server that accepts bad options and starts serving: it would not finish in
    // time.
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    // Help and version are the requested output and belong on standard output; complaints belong
    // on standard error. The other stream is printed as well when the check fails.
    const QString shown = QString::fromUtf8(c.exitCode == 0 ? out : err);
    EXPECT_TRUE(shown.contains(QRegularExpression(c.output))) << out.toStdString() << err.toStdString();
    if (c.exitCode != 0) {
      EXPECT_TRUE(out.isEmpty()) << "no listening line for scripts to misread";
    }
  }
}

}  // namespace
