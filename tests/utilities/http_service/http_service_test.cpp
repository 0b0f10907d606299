/*
 * Runs HttpService with its real client provider against a small HTTP server inside the test
 * process. A test sets a route, begins a request with start() and ends it with finish(), which
 * runs the event loop in real time while the virtual clock stands still. The limits on stalled
 * transfers and on cancellation follow the virtual clock, which advance() moves. Failures arrive
 * in two ways: get and post write a log record, while downloads and content length requests call
 * the error callback, so the fixture collects logs and errors apart. Handlers that keep their
 * Exchange leave the answer open, so that a test can act in the middle of a transfer.
 */
#include "utilities/http_service/http_service.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_fixture.h"
#include "support/virtual_side.h"
#include "support/wait.h"
#include "utilities/http_service/providers/client_http_service_provider.h"

namespace korvanta {
namespace {

using testing::HttpFixture;
using Exchange = std::shared_ptr<HttpFixture::Exchange>;

// The outer optional tells whether the request has ended. The value inside can itself be an empty
// optional, as when get fails, and the two must not be confused.
template <class T>
struct Outcome {
  std::optional<T> value;
  bool done() const { return value.has_value(); }
};

template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  T value = co_await task;
  outcome->value.emplace(std::move(value));
}

// Starts a request; it runs on while the test drives the loop and the virtual clock.
template <class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T>&& task) {
  auto outcome = std::make_shared<Outcome<T>>();
  // The task runs to its first suspension within this call, so a request that is refused at once
  // is already done when start() returns. The cancellation test relies on that.
  collect(std::move(task), outcome);
  return outcome;
}

// A missing file and an empty one both give an empty array, so a test that has to tell them apart
// uses exists() as well.
QByteArray contents(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

void writeFile(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  // Opening for writing alone also truncates, so the file holds exactly the given bytes. ASSERT is
  // possible because the function returns nothing.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray gzip(const QByteArray& data) {
  z_stream stream{};
  // The 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer in
  // place of its own format.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound needs the initialised stream. Its result is large enough for the single deflate
  // call with Z_FINISH below to write everything.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer had the size of the upper bound, so it is cut down to the bytes actually written.
  out.resize(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
  // Port 0 lets the system choose a free port. The probe stops listening when it goes out of
  // scope, so a connection to the returned port is refused.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class HttpServiceTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStepMs = 1000;

  HttpServiceTest() {
    Event::logListen([this](const LogRecord& record) { logs.push_back(record); });
  }

  // Drives the loop in real time (the virtual clock stands) until the request ends.
  template <class T>
  T finish(const std::shared_ptr<Outcome<T>>& outcome) {
    // ASSERT cannot be used in a function that returns a value. The exception ends the test
    // instead, and GoogleTest reports it as a failure.
    if (!testing::waitUntil([&] { return outcome->done(); }, 10000)) throw std::runtime_error("request did not end");
    return *outcome->value;
  }
  template <class T>
  T finish(QCoro::Task<T>&& task) {
    return finish(start(std::move(task)));
  }

  // Moves virtual time in small steps and lets the sockets work in between.
  void advance(int64_t ms) {
    // With 2500 ms this makes steps of 1000, 1000 and 500. One big jump would give the sockets no
    // chance to deliver waiting bytes before the time limits are reached.
    for (int64_t passed = 0; passed < ms; passed += kStepMs) {
      QCoreApplication::processEvents();
      side.advance(std::min(kStepMs, ms - passed));
    }
  }

  HttpErrorCallback recordError() {
    // The second argument is ignored, so the tests look at the error text and at how often the
    // callback was called.
    return [this](const std::string& error, const std::optional<std::string>&) { errors.push_back(error); };
  }

  std::string path(const std::string& name) const { return temp.filePath(QString::fromStdString(name)).toStdString(); }

  std::shared_ptr<Outcome<bool>> startDownload(const std::string& url, const std::string& target) {
    return start(service.download(url, target, nullptr, recordError()));
  }

  // Members are built in this order and destroyed in reverse, so the side exists before the
  // server, provider and service and outlasts them.
  testing::VirtualSide side;
  HttpFixture server;
  std::shared_ptr<ClientHttpServiceProvider> provider = std::make_shared<ClientHttpServiceProvider>();
  // The service shares the provider with the fixture, which lets a test look at the cancel token
  // behind it.
  HttpService service{provider};
  QTemporaryDir temp;
  std::vector<LogRecord> logs;
  std::vector<std::string> errors;
};

TEST_F(HttpServiceTest, GetDecodesTheBodyByItsContentType) {
  struct Case {
    const char* name;
    int status;
    std::string contentType;
    QByteArray body;
    std::optional<Json> expected;
    bool logged;
  };
  // Status 200 alone gives a value. 204 and 206 give none without a log record, while 404 and
  // unreadable JSON give none and log one. The content type decides whether a body is parsed, so
  // JSON text sent as HTML stays a string, and an empty JSON body becomes an empty string, which
  // is still a value.
  const std::vector<Case> cases = {
      {"json keeps key order", 200, "application/json; charset=utf-8", R"({"b":1,"a":[true,null]})",
       Json::parse(R"({"b":1,"a":[true,null]})"), false},
      {"json suffix type", 200, "application/vnd.korvanta+json", "[1,2]", Json::array({1, 2}), false},
      {"empty json body is text", 200, "application/json", "", Json(""), false},
      {"text with a malformed byte", 200, "text/plain", "caf\xc3\xa9 \xff!", Json("caf\xc3\xa9 \xef\xbf\xbd!"), false},
      {"json in a text type stays text", 200, "text/html", R"({"a":1})", Json(R"({"a":1})"), false},
      {"broken json fails", 200, "application/json", R"({"a":)", std::nullopt, true},
      {"204 is no success but no error", 204, "", "", std::nullopt, false},
      {"206 is no success but no error", 206, "text/plain", "part", std::nullopt, false},
      {"404 fails", 404, "text/plain", "gone", std::nullopt, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/get/" + std::to_string(i);
    server.route(route, [&item](const Exchange& exchange) {
      HttpFixture::Headers headers;
      if (!item.contentType.empty()) headers.emplace_back("Content-Type", item.contentType);
      exchange->respond(item.status, headers, item.body);
    });
    logs.clear();
    const std::optional<Json> value = finish(service.get(server.url(route)));
    ASSERT_EQ(value.has_value(), item.expected.has_value());
    if (value) {
      // Comparing the written form also checks the order of the keys, "b" before "a" in the first
      // case.
      EXPECT_EQ(value->dump(), item.expected->dump());
    }
    if (item.logged) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].level, LogLevel::error);
      // The line names the address and the cause.
      EXPECT_FALSE(logs[0].error.value_or("").empty());
      EXPECT_EQ(logs[0].message, "Fetching :" + server.url(route));
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
}

TEST_F(HttpServiceTest, GetFetchesOnlyWebAddressesAndLogsNoPassword) {
  EXPECT_EQ(finish(service.get("file:///etc/hostname")), std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "Fetching :file:///etc/hostname");
  EXPECT_EQ(logs[0].error, "Not an http or https URL: file:///etc/hostname");
  EXPECT_TRUE(server.requests().empty());

  logs.clear();
  std::string withPassword = server.url("/missing");
  // The user name and password go between the scheme and the host. The request has to fail,
  // because a failure is what writes the address into the log.
  withPassword.insert(std::string("http://").size(), "player:s3cret@");
  EXPECT_EQ(finish(service.get(withPassword)), std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  // A result of 0 from rfind with start position 0 means that the message begins with this text.
  // The user name stays in it and the password is taken out.
  EXPECT_EQ(logs[0].message.rfind("Fetching :http://player@127.0.0.1:", 0), 0u) << logs[0].message;
  EXPECT_EQ(logs[0].message.find("s3cret"), std::string::npos);
  EXPECT_EQ(logs[0].error.value_or("").find("s3cret"), std::string::npos);
}

TEST_F(HttpServiceTest, NoCookieOfOneAnswerGoesWithALaterRequest) {
  server.route("/login", [](const Exchange& exchange) {
    // With the path "/" the cookie would apply to the next address on this server too, so a client
    // that stored cookies would send it there.
    exchange->respond(200, {{"Set-Cookie", "session=abc; Path=/"}}, "ok");
  });
  server.route("/next", [](const Exchange& exchange) { exchange->respond(200, {}, "ok"); });
  ASSERT_EQ(finish(service.get(server.url("/login"))), Json("ok"));
  ASSERT_EQ(finish(service.get(server.url("/next"))), Json("ok"));
  EXPECT_EQ(server.requests().back().headers.count("cookie"), 0u);
}

TEST_F(HttpServiceTest, PostSendsJsonAndReturnsOnlyA200Answer) {
  struct Case {
    const char* name;
    int status;
    QByteArray answer;
    std::optional<Json> expected;
    bool logged;
  };
  // Unlike 500, a 204 is no failure: it gives no value and leaves the log empty.
  const std::vector<Case> cases = {
      {"200 with json", 200, R"({"settings":{"x":1}})", Json::parse(R"({"settings":{"x":1}})"), false},
      {"204 without body", 204, "", std::nullopt, false},
      {"500", 500, R"({"error":"down"})", std::nullopt, true},
  };
  // The accented letter checks that the text is sent as the same UTF-8 bytes that dump() gives.
  const Json body = {{"device_id", "d-1"}, {"name", "Lobby \xc3\xa9"}, {"count", 2}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/post/" + std::to_string(i);
    server.route(route, [&item](const Exchange& exchange) {
      exchange->respond(item.status, {{"Content-Type", "application/json"}}, item.answer);
    });
    logs.clear();
    const std::optional<Json> value = finish(service.post(server.url(route), body));

    const HttpFixture::Request& request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.body.toStdString(), body.dump());
    ASSERT_EQ(value.has_value(), item.expected.has_value());
    if (value) {
      EXPECT_EQ(value->dump(), item.expected->dump());
    }
    if (item.logged) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].level, LogLevel::error);
      EXPECT_NE(logs[0].message.find("500"), std::string::npos) << logs[0].message;
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
}

TEST_F(HttpServiceTest, ContentLengthComesFromTheHeadAnswer) {
  struct Case {
    const char* name;
    int status;
    HttpFixture::Headers headers;
    std::optional<int64_t> expected;
    bool reported;
  };
  // The first length does not fit in 32 bits. A missing header gives 0, which is a value, while a
  // status other than 200 gives none.
  const std::vector<Case> cases = {
      {"announced", 200, {{"Content-Length", "1234567890123"}}, int64_t{1234567890123}, false},
      {"missing counts as 0", 200, {}, int64_t{0}, false},
      {"404 fails", 404, {{"Content-Length", "0"}}, std::nullopt, true},
      {"204 is no success but no error", 204, {}, std::nullopt, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/head/" + std::to_string(i);
    server.route(route, [&item](const Exchange& exchange) {
      // Just the head is written, because an answer to HEAD carries no body whatever length it
      // names.
      exchange->write(HttpFixture::head(item.status, item.headers));
      exchange->close();
    });
    errors.clear();
    const std::optional<int64_t> length = finish(service.getContentLength(server.url(route), recordError()));
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(length, item.expected);
    EXPECT_EQ(errors.size(), item.reported ? 1u : 0u);
  }
  // Content length requests report through the callback, so even the 404 leaves no log record.
  EXPECT_TRUE(logs.empty());
}

TEST_F(HttpServiceTest, DownloadWritesTheBodyToTheFileWhileItArrives) {
  const QByteArray first(70000, 'a');
  const QByteArray rest(50000, 'b');
  Exchange held;
  server.route("/media/clip.mp4", [&](const Exchange& exchange) {
    // Keeping the exchange leaves the connection open after 70000 of the 120000 announced bytes,
    // until the test sends the rest.
    held = exchange;
    exchange->write(HttpFixture::head(200, {{"Content-Length", std::to_string(first.size() + rest.size())}}) + first);
  });
  const std::string target = path("content/videos/clip.mp4.tmp");  // parents do not exist yet
  std::vector<std::pair<int64_t, int64_t>> progress;
  auto outcome = start(service.download(
      server.url("/media/clip.mp4"), target,
      [&](int64_t received, int64_t total) { progress.emplace_back(received, total); }, recordError()));

  // The first part is on disk before the rest has been sent.
  ASSERT_TRUE(testing::waitUntil([&] { return QFileInfo(QString::fromStdString(target)).size() == first.size(); }));
  // Together with the file size just awaited, this shows that the bytes go to disk as they arrive
  // and are not collected until the end.
  EXPECT_FALSE(outcome->done());
  held->write(rest);
  held->close();

  EXPECT_TRUE(finish(outcome));
  EXPECT_EQ(contents(target), first + rest);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{first.size() + rest.size()}, int64_t{first.size() + rest.size()}));
  // Each report has to add bytes, so a repeated count fails here just as a falling one does.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
  for (const auto& step : progress) EXPECT_EQ(step.second, first.size() + rest.size());
  EXPECT_TRUE(errors.empty());
}

TEST_F(HttpServiceTest, DownloadKeepsAFileOnlyOnStatus200) {
  struct Case {
    const char* name;
    int status;
    bool ok;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"200 replaces an older, longer file", 200, true, false},
      {"206 is no success but no error", 206, false, false},
      {"404 fails", 404, false, true},
      {"500 fails", 500, false, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/file/" + std::to_string(i);
    server.route(route, [&item](const Exchange& exchange) { exchange->respond(item.status, {}, "fresh"); });
    const std::string target = path("file" + std::to_string(i));
    // The old file has 24 bytes and the new body 5, so anything left over after "fresh" would show
    // that the file was not truncated. In the failing cases the old file has to disappear as well.
    writeFile(target, "an older and longer file");
    errors.clear();

    EXPECT_EQ(finish(startDownload(server.url(route), target)), item.ok);
    EXPECT_EQ(errors.size(), item.reported ? 1u : 0u);
    if (item.ok) {
      EXPECT_EQ(contents(target), "fresh");
    } else {
      EXPECT_FALSE(exists(target));
    }
  }

  SCOPED_TRACE("nobody listens");
  errors.clear();
  const std::string target = path("refused");
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
  EXPECT_FALSE(finish(startDownload(refused, target)));
  // A refused connection has no status at all, yet it is reported once, just like a failing
  // status.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(exists(target));
  // Downloads leave reporting to their callers.
  EXPECT_TRUE(logs.empty());
}

TEST_F(HttpServiceTest, CompressedDownloadHasNoKnownTotal) {
  QByteArray plain;
  for (int i = 0; i < 5000; ++i) plain += "line " + QByteArray::number(i) + "\n";
  const QByteArray packed = gzip(plain);
  ASSERT_FALSE(packed.isEmpty());
  server.route("/packed.txt", [&](const Exchange& exchange) {
    exchange->respond(200, {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}}, packed);
  });
  std::vector<std::pair<int64_t, int64_t>> progress;
  const std::string target = path("packed.txt");
  EXPECT_TRUE(finish(service.download(
      server.url("/packed.txt"), target,
      [&](int64_t received, int64_t total) { progress.emplace_back(received, total); }, recordError())));
  EXPECT_EQ(contents(target), plain);
  ASSERT_FALSE(progress.empty());
  // A Content-Length would count the packed bytes, while progress counts the unpacked ones written
  // to the file. The two cannot be compared, so the total is given as unknown, -1.
  for (const auto& step : progress) EXPECT_EQ(step.second, -1);
  EXPECT_EQ(progress.back().first, plain.size());
}

TEST_F(HttpServiceTest, RedirectsAreFollowedUpToFive) {
  // Each address leads to the one numbered one lower, so the number is also the count of
  // redirects: /hop/5 arrives after five, and /hop/6 would need a sixth.
  for (int hop = 1; hop <= 6; ++hop) {
    server.route("/hop/" + std::to_string(hop), [hop](const Exchange& exchange) {
      exchange->respond(302, {{"Location", "/hop/" + std::to_string(hop - 1)}}, "moved");
    });
  }
  server.route("/hop/0", [](const Exchange& exchange) { exchange->respond(200, {}, "arrived"); });

  struct Case {
    int hops;
    bool ok;
  };
  for (const Case item : {Case{5, true}, Case{6, false}}) {
    SCOPED_TRACE(item.hops);
    const std::string url = server.url("/hop/" + std::to_string(item.hops));
    const std::optional<Json> body = finish(service.get(url));
    EXPECT_EQ(body, item.ok ? std::optional<Json>("arrived") : std::nullopt);

    const std::string target = path("hop" + std::to_string(item.hops));
    EXPECT_EQ(finish(startDownload(url, target)), item.ok);
    // After the failed download contents() gives an empty array, because there is no file to read.
    EXPECT_EQ(contents(target), item.ok ? "arrived" : "");
  }
}

TEST_F(HttpServiceTest, CancelEndsRunningRequestsAndRefusesNewOnesFor200Seconds) {
  // The exchanges are kept so that neither answer is completed: the download has its head and 1000
  // bytes, the document nothing at all.
  std::vector<Exchange> held;
  server.route("/big.bin", [&](const Exchange& exchange) {
    held.push_back(exchange);
    exchange->write(HttpFixture::head(200, {{"Content-Length", "1000000"}}) + QByteArray(1000, 'x'));
  });
  server.route("/doc.json", [&](const Exchange& exchange) { held.push_back(exchange); });
  server.route("/small.bin", [](const Exchange& exchange) { exchange->respond(200, {}, "small"); });

  const std::string target = path("big.bin");
  auto download = startDownload(server.url("/big.bin"), target);
  auto document = start(service.get(server.url("/doc.json")));
  // Waiting for both requests and for the bytes on disk makes sure that the cancellation meets
  // running transfers and a partial file.
  ASSERT_TRUE(testing::waitUntil([&] { return held.size() == 2 && QFileInfo(QString::fromStdString(target)).size() == 1000; }));

  service.cancel();
  EXPECT_FALSE(download->done()) << "cancel returns before the requests end";
  EXPECT_FALSE(finish(download));
  EXPECT_FALSE(exists(target));
  // The cancelled download reports through its callback, and the cancelled get, further down,
  // through the log.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cancelled"), std::string::npos) << errors[0];
  EXPECT_EQ(finish(document), std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "Fetching :" + server.url("/doc.json"));
  EXPECT_FALSE(logs[0].error.value_or("").empty());
  EXPECT_NE(logs[0].error.value_or("").find("cancelled"), std::string::npos) << logs[0].message;

  // Later requests fail at once, without reaching the server.
  const size_t seen = server.requests().size();
  // The waits add up to 10 s and then 199 s after the cancellation, since finish() does not move
  // the virtual clock. Both are still inside the 200 s.
  for (const int64_t wait : {10000, 189000}) {
    advance(wait);
    SCOPED_TRACE(side.clock().elapsedMs());
    errors.clear();
    auto refused = startDownload(server.url("/small.bin"), path("small.bin"));
    // There is no finish() here on purpose: the refusal must be complete before start() returns,
    // without the event loop running.
    ASSERT_TRUE(refused->done());
    EXPECT_FALSE(*refused->value);
    EXPECT_EQ(errors.size(), 1u);
    auto length = start(service.getContentLength(server.url("/small.bin"), recordError()));
    ASSERT_TRUE(length->done());
    EXPECT_EQ(*length->value, std::nullopt);
    EXPECT_EQ(errors.size(), 2u);
  }
  // The server has seen no new request, so the refusals came from the client itself.
  EXPECT_EQ(server.requests().size(), seen);

  advance(1000);  // 200 s after the cancel
  EXPECT_TRUE(finish(startDownload(server.url("/small.bin"), path("small.bin"))));
  EXPECT_EQ(contents(path("small.bin")), "small");
}

TEST_F(HttpServiceTest, ResumeLiftsTheCancellationAtOnce) {
  server.route("/small.bin", [](const Exchange& exchange) { exchange->respond(200, {}, "small"); });
  service.resume();  // a live token stays as it is
  // The token is read after the first resume() and compared after a download, so both have to
  // leave a live token in place.
  const std::shared_ptr<CancelToken> live = provider->cancelToken();
  EXPECT_TRUE(finish(startDownload(server.url("/small.bin"), path("a"))));
  EXPECT_EQ(provider->cancelToken(), live);

  service.cancel();
  EXPECT_FALSE(finish(startDownload(server.url("/small.bin"), path("b"))));
  // No virtual time passes between the cancellation and this call, so the download that follows
  // succeeds because of resume() and not because the 200 s are over.
  service.resume();
  EXPECT_TRUE(finish(startDownload(server.url("/small.bin"), path("c"))));
  EXPECT_EQ(contents(path("c")), "small");
}

TEST_F(HttpServiceTest, CancelLeavesAPostRunning) {
  Exchange held;
  server.route("/checkin", [&](const Exchange& exchange) { held = exchange; });
  auto answer = start(service.post(server.url("/checkin"), Json{{"device_id", "d-1"}}));
  ASSERT_TRUE(testing::waitUntil([&] { return held != nullptr; }));

  service.cancel();
  // This gives a cancellation time to take effect, so the check below would notice a post that had
  // been ended by mistake.
  advance(kStepMs);
  EXPECT_FALSE(answer->done());
  held->respond(200, {{"Content-Type", "application/json"}}, R"({"ok":true})");
  EXPECT_EQ(finish(answer), Json({{"ok", true}}));
  EXPECT_TRUE(logs.empty());
}

TEST_F(HttpServiceTest, TransferThatReceivesNothingFor120SecondsFails) {
  std::vector<Exchange> held;
  server.route("/stuck.bin", [&](const Exchange& exchange) {
    held.push_back(exchange);
    // This answer stops after its head and 10 bytes, while the other one does not even begin. The
    // limit has to cover both.
    exchange->write(HttpFixture::head(200, {{"Content-Length", "100"}}) + QByteArray(10, 'x'));
  });
  server.route("/silent.json", [&](const Exchange& exchange) { held.push_back(exchange); });

  const std::string target = path("stuck.bin");
  auto download = startDownload(server.url("/stuck.bin"), target);
  auto document = start(service.get(server.url("/silent.json")));
  ASSERT_TRUE(testing::waitUntil([&] { return held.size() == 2 && QFileInfo(QString::fromStdString(target)).size() == 10; }));

  // One step before the limit, at 119 s, both requests must still be running; the next step
  // reaches exactly 120 s.
  advance(ClientHttpServiceProvider::stallTimeoutMs - kStepMs);
  EXPECT_FALSE(download->done());
  EXPECT_FALSE(document->done());

  advance(kStepMs);
  // The time limit ends the request inside advance(), so the result is there without waiting in
  // real time.
  ASSERT_TRUE(download->done());
  EXPECT_FALSE(*download->value);
  EXPECT_FALSE(exists(target));
  EXPECT_EQ(errors.size(), 1u);
  ASSERT_TRUE(document->done());
  EXPECT_EQ(*document->value, std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_FALSE(logs[0].error.value_or("").empty());
  EXPECT_EQ(logs[0].message, "Fetching :" + server.url("/silent.json"));
  EXPECT_FALSE(logs[0].error.value_or("").empty());
}

TEST_F(HttpServiceTest, SlowTransferThatKeepsReceivingDoesNotStall) {
  // Pauses of 100 s, each followed by just enough bytes for the window of 120 s around it.
  const QByteArray part(ClientHttpServiceProvider::stallBytes, 'p');
  Exchange held;
  server.route("/slow.txt", [&](const Exchange& exchange) {
    held = exchange;
    exchange->write(HttpFixture::head(200, {{"Content-Length", std::to_string(4 * part.size())}}) + part);
  });
  int64_t received = 0;
  const std::string target = path("slow.txt");
  auto download = start(service.download(
      server.url("/slow.txt"), target, [&](int64_t bytes, int64_t) { received = bytes; }, recordError()));
  // The virtual clock may move only after the bytes have been counted, otherwise they would be
  // credited to a later moment than intended.
  ASSERT_TRUE(testing::waitUntil([&] { return received == part.size(); }));

  // The parts arrive at 0, 100, 200 and 300 s. The transfer takes far longer than 120 s in all,
  // which shows that the limit is not on the total duration.
  for (int parts = 2; parts <= 4; ++parts) {
    advance(100000);
    ASSERT_FALSE(download->done()) << "at " << side.clock().elapsedMs() << " ms";
    held->write(part);
    ASSERT_TRUE(testing::waitUntil([&] { return received == parts * part.size(); }));
  }
  held->close();
  EXPECT_TRUE(finish(download));
  EXPECT_EQ(contents(target), part + part + part + part);
  EXPECT_TRUE(errors.empty());
}

TEST_F(HttpServiceTest, TransferThatTricklesFailsLikeAStalledOne) {
  const int64_t window = ClientHttpServiceProvider::stallTimeoutMs;
  const int64_t least = ClientHttpServiceProvider::stallBytes;
  struct Write {
    int64_t atMs;  // after the request started
    int64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    int64_t stalledAtMs;  // when it must have failed (it is still running one step before)
  };
  // What counts is the bytes received within the last 120 s. In the second row the 1023 bytes sent
  // at 0 have left that window at 120 s, and one byte is in it. In the last row 1024 bytes are in
  // the window at 120 s, from 50 and 100 s; at 170 s the half from 50 s drops out and 532 remain.
  const std::vector<Case> cases = {
      {"a byte every 30 s", {{0, 1}, {30000, 1}, {60000, 1}, {90000, 1}, {120000, 1}, {150000, 1}}, window},
      {"one byte short in the first window", {{0, least - 1}, {60000, 1}}, window},
      {"a burst, then a byte every 30 s", {{0, least}, {30000, 1}, {60000, 1}, {90000, 1}, {120000, 1}}, window},
      {"enough in halves, then too little",
       {{0, least / 2}, {50000, least / 2}, {100000, least / 2}, {130000, 10}, {160000, 10}},
       50000 + window},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/trickle/" + std::to_string(i);
    Exchange held;
    server.route(route, [&held](const Exchange& exchange) {
      held = exchange;
      exchange->write(HttpFixture::head(200, {{"Content-Length", "100000"}}));
    });
    errors.clear();
    const std::string target = path("trickle" + std::to_string(i));
    int64_t received = 0;
    auto download = start(service.download(
        server.url(route), target, [&](int64_t bytes, int64_t) { received = bytes; }, recordError()));
    ASSERT_TRUE(testing::waitUntil([&] { return held != nullptr; }));
    // The virtual clock runs on from case to case, so the times in the table are taken relative to
    // this moment.
    const int64_t startMs = side.clock().elapsedMs();
    int64_t sent = 0;
    for (const Write& write : item.writes) {
      // Writes due at or after the failure are skipped. In the first row these are the ones at 120
      // s and 150 s, since the request has to be over by then.
      if (write.atMs >= item.stalledAtMs) break;
      // The step is worked out from the absolute time, so the waits between writes do not add up
      // to a drift.
      advance(startMs + write.atMs - side.clock().elapsedMs());
      ASSERT_FALSE(download->done()) << "at " << write.atMs << " ms";
      held->write(QByteArray(static_cast<qsizetype>(write.bytes), 't'));
      sent += write.bytes;
      // The bytes must be received before the clock moves on, so that they count at the time given
      // in the table.
      ASSERT_TRUE(testing::waitUntil([&] { return received == sent; }));
    }
    // In the last row the clock stands at 160 s after the final write, so this advances 9 s to 169
    // s, where the request must still be running.
    advance(startMs + item.stalledAtMs - kStepMs - side.clock().elapsedMs());
    EXPECT_FALSE(download->done()) << "one step before";
    advance(kStepMs);
    ASSERT_TRUE(download->done());
    EXPECT_FALSE(*download->value);
    EXPECT_FALSE(exists(target));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Fewer than 1024 bytes received in 120 seconds"), std::string::npos) << errors[0];
  }
}

TEST_F(HttpServiceTest, BodyKeptInMemoryIsLimitedWhileItArrives) {
  const int64_t limit = ClientHttpServiceProvider::maxBodyBytes;
  struct Case {
    const char* name;
    bool post;
    bool announced;    // a content-length is sent
    int64_t size;      // announced, or sent without a length
    bool sendsBody;    // the body follows the head
    std::string refusal;  // in the error text; empty when the body is taken
  };
  // The two sides of the limit are one byte apart: exactly the limit is taken and one more is
  // refused. The third case shows that answers to a post have the same limit.
  const std::vector<Case> cases = {
      {"announced above the limit refuses before any body", false, true, limit + 1, false,
       std::to_string(limit + 1) + " bytes announced"},
      {"unannounced body refused once it passes the limit", false, false, limit + 1, true, "bytes received"},
      {"check-in answer above the limit", true, false, limit + 1, true, "bytes received"},
      {"a body of exactly the limit is taken", false, true, limit, true, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/big/" + std::to_string(i);
    server.route(route, [&item](const Exchange& exchange) {
      HttpFixture::Headers headers = {{"Content-Type", "text/plain"}};
      if (item.announced) headers.emplace_back("Content-Length", std::to_string(item.size));
      // When a length above the limit is announced, nothing follows this head and the connection
      // stays open, so the request can end in time only if the client refuses on the header alone.
      exchange->write(HttpFixture::head(200, headers));
      // Without a length the body never ends: only the count can end the request. Nothing closes
      // the connection unless the whole body was announced.
      if (item.sendsBody) exchange->write(QByteArray(static_cast<qsizetype>(item.size), 'b'));
      if (item.announced && item.sendsBody) exchange->close();
    });
    logs.clear();
    const std::string url = server.url(route);
    const std::optional<Json> value = finish(item.post ? service.post(url, Json::object()) : service.get(url));
    if (item.refusal.empty()) {
      ASSERT_TRUE(value.has_value());
      // The body is sent as plain text, so the value is a JSON string, and its length shows that
      // nothing was cut off.
      EXPECT_EQ(value->get_ref<const std::string&>().size(), static_cast<size_t>(limit));
      EXPECT_TRUE(logs.empty());
      continue;
    }
    EXPECT_EQ(value, std::nullopt);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, LogLevel::error);
    const std::string text = logs[0].message + " " + logs[0].error.value_or("");
    EXPECT_NE(text.find("Response of " + url + " refused: "), std::string::npos) << text;
    EXPECT_NE(text.find(item.refusal), std::string::npos) << text;
    EXPECT_NE(text.find("more than the limit of " + std::to_string(limit) + " bytes"), std::string::npos) << text;
  }
}

TEST_F(HttpServiceTest, DownloadToAFileHasNoSizeLimit) {
  // The same limit would refuse this body in a get. A download writes to disk and so must take it.
  const QByteArray body(static_cast<qsizetype>(ClientHttpServiceProvider::maxBodyBytes + 100), 'd');
  server.route("/large.bin", [&](const Exchange& exchange) { exchange->respond(200, {}, body); });
  const std::string target = path("large.bin");
  EXPECT_TRUE(finish(startDownload(server.url("/large.bin"), target)));
  EXPECT_EQ(QFileInfo(QString::fromStdString(target)).size(), body.size());
  EXPECT_TRUE(errors.empty());
}

TEST_F(HttpServiceTest, BodyShorterThanItsContentLengthFails) {
  server.route("/short", [](const Exchange& exchange) {
    exchange->write(HttpFixture::head(200, {{"Content-Length", "100"}, {"Content-Type", "text/plain"}}) +
                    QByteArray(50, 'x'));
    // Half of the announced 100 bytes are missing when the connection closes. Status 200 is not
    // enough then: the partial file has to go, as there is no validator to continue it by.
    exchange->close();
  });
  const std::string target = path("short");
  EXPECT_FALSE(finish(startDownload(server.url("/short"), target)));
  EXPECT_FALSE(exists(target));
  ASSERT_EQ(errors.size(), 1u);

  EXPECT_EQ(finish(service.get(server.url("/short"))), std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_FALSE(logs[0].error.value_or("").empty());
  EXPECT_EQ(logs[0].message, "Fetching :" + server.url("/short"));
  EXPECT_FALSE(logs[0].error.value_or("").empty());
}

TEST_F(HttpServiceTest, ADownloadContinuesOnlyAnAnswerThatContinuesItsBytes) {
  const QByteArray kept = "0123456789";
  struct Case {
    const char* name;
    // The bytes kept are offered with a range request on the condition that the content still
    // matches this validator.
    bool resuming;  // the bytes kept are offered under the validator "v1"
    int status;
    HttpFixture::Headers headers;
    QByteArray body;
    bool cutShort;  // the connection closes after half the body
    bool ok;
    std::optional<QByteArray> file;  // what stays at the path; none: nothing
    // An empty text means that the answer was accepted but has nothing to continue it by: no
    // validator, or a weak ETag, which does not promise identical bytes. When the answer is
    // refused the callback is not called.
    const char* validatorHeard;  // what onValidator heard; nullptr: it was not called
  };
  // A 206 is appended when it starts at byte 10, the number of bytes kept, and reaches the end of
  // the content: "10-19/20" does, while "10-19/25" lacks bytes 20 to 24 and "5-19/20" starts too
  // early. A 200 brings the whole content and replaces the bytes kept. The 416 says that the
  // content has 8 bytes, fewer than were kept.
  const std::vector<Case> cases = {
      {"206 from the offset appends", true, 206, {{"Content-Range", "bytes 10-19/20"}, {"ETag", "\"v1\""}},
       "ABCDEFGHIJ", false, true, kept + "ABCDEFGHIJ", "\"v1\""},
      {"200 (changed, or no ranges) starts over", true, 200, {{"ETag", "\"v2\""}}, "abcdefghijklmnopqrst", false,
       true, "abcdefghijklmnopqrst", "\"v2\""},
      {"206 from another offset is refused", true, 206, {{"Content-Range", "bytes 5-19/20"}, {"ETag", "\"v1\""}},
       "56789ABCDEFGHIJ", false, false, std::nullopt, nullptr},
      {"206 that stops before the end is refused", true, 206,
       {{"Content-Range", "bytes 10-19/25"}, {"ETag", "\"v1\""}}, "ABCDEFGHIJ", false, false, std::nullopt, nullptr},
      {"416 drops the bytes kept", true, 416, {{"Content-Range", "bytes */8"}}, "", false, false, std::nullopt,
       nullptr},
      {"a broken 206 keeps what came", true, 206, {{"Content-Range", "bytes 10-19/20"}, {"ETag", "\"v1\""}},
       "ABCDEFGHIJ", true, false, kept + "ABCDE", "\"v1\""},
      {"a broken answer with a Last-Modified keeps what came", false, 200,
       {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, "abcdefghij", true, false, "abcde",
       "Tue, 15 Dec 2026 10:00:00 GMT"},
      {"a broken answer without a validator keeps nothing", false, 200, {}, "abcdefghij", true, false, std::nullopt,
       ""},
      {"a weak ETag cannot be continued", false, 200, {{"ETag", "W/\"w\""}}, "abcdefghij", true, false, std::nullopt,
       ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& item = cases[i];
    SCOPED_TRACE(item.name);
    const std::string route = "/part/" + std::to_string(i);
    server.route(route, [&item](const Exchange& exchange) {
      auto headers = item.headers;
      // The full length is announced even when half the body is sent, which is how the client can
      // tell that the answer broke off. Ten bytes cut to five make the file "0123456789ABCDE" when
      // it was being continued.
      headers.emplace_back("Content-Length", std::to_string(item.body.size()));
      exchange->write(HttpFixture::head(item.status, headers) +
                      (item.cutShort ? item.body.left(item.body.size() / 2) : item.body));
      exchange->close();
    });
    const std::string target = path("part" + std::to_string(i));
    // When nothing is resumed an empty file is still there, so the cases that expect no file also
    // check that it is removed.
    writeFile(target, item.resuming ? kept : QByteArray());
    // The optional keeps "not called" apart from "called with an empty text", which the table
    // expects in different cases.
    std::optional<std::string> heard;
    DownloadResume resume;
    if (item.resuming) {
      resume.offset = kept.size();
      resume.validator = "\"v1\"";
    }
    resume.onValidator = [&heard](const std::string& validator) { heard = validator; };
    int64_t lastReceived = 0;
    const size_t requestsBefore = server.requests().size();

    EXPECT_EQ(finish(service.download(
                  server.url(route), target, [&](int64_t received, int64_t) { lastReceived = received; },
                  recordError(), resume)),
              item.ok);
    // A refused partial answer ends the download. It must not lead to a second request within the
    // same call.
    ASSERT_EQ(server.requests().size(), requestsBefore + 1);
    const auto& headers = server.requests().back().headers;
    // The open range asks for everything from byte 10 on. With If-Range a server sends that part
    // if the validator still matches, and otherwise the whole content with status 200. Without
    // kept bytes neither header may be sent.
    EXPECT_EQ(headers.count("range") ? headers.at("range") : "", item.resuming ? "bytes=10-" : "");
    EXPECT_EQ(headers.count("if-range") ? headers.at("if-range") : "", item.resuming ? "\"v1\"" : "");
    if (item.file) {
      EXPECT_EQ(contents(target), *item.file);
      EXPECT_EQ(lastReceived, item.file->size()) << "progress counts every byte at the path";
    } else {
      EXPECT_FALSE(exists(target));
    }
    EXPECT_EQ(heard, item.validatorHeard ? std::optional<std::string>(item.validatorHeard) : std::nullopt);
  }
}

}  // namespace
}  // namespace korvanta
