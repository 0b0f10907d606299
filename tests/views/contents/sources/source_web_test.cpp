/*
 * Runs WebSource against a real web engine and checks what a page shows, what it may read, and how
 * the view deals with a crash, a dialog or a failed load. Local pages are written by the view into
 * contents/web from the source's body; remote ones come from an HttpFixture. Many pages report
 * their results by setting their title, which waitForTitle polls in real time, while the start,
 * reload and dialog timers move when side_.advance is called. The two tests ahead of the fixture
 * check the escaping and the file rule alone, without a page.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QWebEngineLoadingInfo>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>

#include "blocs/device_cubit.h"
#include "display_support/display_window.h"
#include "display_support/render_processes.h"
#include "services/file_manager.h"
#include "support/http_fixture.h"
#include "support/virtual_side.h"
#include "views/contents/content_values.h"
#include "views/contents/display_context.h"
#include "views/contents/sources/source_web.h"
#include "views/contents/sources/web_confinement.h"

namespace korvanta::testing {
namespace {

constexpr int kPageMs = 20000;  // a web engine's first page, in real time

// The render processes of the web engine started by this process.
int renderProcesses() { return static_cast<int>(renderProcessesBelow(getpid()).size()); }

// The JSON text gets a second layer of escaping: each backslash is doubled and each apostrophe
// gets a backslash before it. The value a\b is written as a\\b by the JSON writer and comes out as
// a\\\\b; a quote, already \" in JSON, becomes \\" here.
TEST(WebSourceText, JsonWithSlashes) {
  const struct {
    Json map;
    std::string text;
  } cases[] = {
      {Json::object(), "{}"},
      {{{"name", "plain"}}, R"({"name":"plain"})"},
      {{{"name", "it's"}}, R"({"name":"it\'s"})"},
      // The writer's own escape of a backslash is doubled again.
      {{{"path", "a\\b"}}, R"({"path":"a\\\\b"})"},
      {{{"quote", "say \"hi\""}}, R"({"quote":"say \\"hi\\""})"},
      {{{"both", "\\'"}}, R"({"both":"\\\\\'"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebSource::getJsonStrWithSlashes(c.map), c.text) << c.map.dump();
}

TEST(WebConfinementRule, FilesOnlyInsideTheFolderWithLinksFollowed) {
  // T/contents/web is the page's folder; T holds what it must not read, as the stored settings.
  QTemporaryDir top;
  ASSERT_TRUE(top.isValid());
  const QString root = top.path();
  const QString folder = root + "/contents/web";
  ASSERT_TRUE(QDir().mkpath(folder + "/pkg"));
  // A neighbour whose name begins with the allowed folder's name, which a bare comparison of path
  // beginnings would let in.
  ASSERT_TRUE(QDir().mkpath(root + "/contents/webx"));
  for (const QString& name : {folder + "/page_local.html", folder + "/pkg/app.js", root + "/secret.txt",
                              root + "/contents/webx/page.html"}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
  }
  const struct {
    const char* link;
    QString target;
  } links[] = {
      {"/contents/web/settings.txt", root + "/secret.txt"},  // a file link out
      {"/contents/web/up", root},                            // a folder link out
      {"/contents/web/own.js", folder + "/pkg/app.js"},      // a link that stays inside
      {"/contents/web/gone.js", root + "/nothing.js"},       // a link to nothing
      {"/linked-web", folder},                               // the folder reached through a link
  };
  for (const auto& link : links) {
    ASSERT_TRUE(QFile::link(link.target, root + link.link)) << link.link;
  }
  const QString url = QUrl::fromLocalFile(root).toString();
  // What counts is where a path ends once its links are resolved. So
  // web/up/contents/web/pkg/app.js is allowed, as it leaves through the link and ends inside
  // again, while web/up/secret.txt ends outside. Refused as well are the folder itself, a file
  // that does not exist, a file address that names another host, and, when the folder is empty, a
  // file that would otherwise pass. The two web addresses pass, with a folder and without.
  const struct {
    QString url;
    QString folder;
    bool allowed;
  } cases[] = {
      {url + "/contents/web/page_local.html", folder, true},
      {url + "/contents/web/pkg/app.js", folder, true},
      {url + "/contents/web/../secret.txt", folder, false},
      {url + "/contents/web%2F..%2F..%2Fsecret.txt", folder, false},
      {url + "/contents/webx/page.html", folder, false},
      {url + "/contents/web", folder, false},
      {"file:///etc/passwd", folder, false},
      {"file://other" + root + "/contents/web/pkg/app.js", folder, false},
      {url + "/contents/web/pkg/app.js", QString(), false},
      {url + "/contents/web/missing.js", folder, false},
      {url + "/contents/web/settings.txt", folder, false},
      {url + "/contents/web/up/secret.txt", folder, false},
      {url + "/contents/web/up/contents/web/pkg/app.js", folder, true},
      {url + "/contents/web/own.js", folder, true},
      {url + "/contents/web/gone.js", folder, false},
      {url + "/linked-web/pkg/app.js", folder, true},
      {url + "/contents/web/pkg/app.js", root + "/linked-web", true},
      {url + "/linked-web/settings.txt", root + "/linked-web", false},
      {"https://example.com/a.js", QString(), true},
      {"http://127.0.0.1/x", folder, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebConfinement::allows(QUrl(c.url), c.folder), c.allowed)
        << c.url.toStdString() << " in " << c.folder.toStdString();
  }
}

// Web views over a content folder of their own, filling a 1280x720 window over a blue box.
class SourceWebTest : public ::testing::Test {
 protected:
  // files_ reads the path of folder_ and context_ takes files_, so the three must stay declared in
  // this order.
  SourceWebTest()
      : files_(std::make_shared<FileManager>(FileManager::fromJson({{"app_path", folder_.path().toStdString()}}))),
        context_(files_) {}

  QString webFolder() const { return folder_.filePath("contents/web"); }

  // Creates the folders on the way, so tests can write into contents/web before a view has made
  // it. A failed ASSERT ends this helper but not the test that called it.
  void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // The id does more than name the source: the page is written to a file called after it, ending
  // in _local.html, and a later source with the same id keeps the page that is loaded. The two
  // keys set here replace the same keys in params.
  static Json localSource(const std::string& id, const std::string& body, Json params = Json::object()) {
    params["weblocal"] = true;
    params["webbody"] = body;
    return {{"id", id}, {"type", "web"}, {"params", params}};
  }
  static Json remoteSource(const std::string& url, Json params = Json::object()) {
    params["url"] = url;
    return {{"id", "remote"}, {"type", "web"}, {"params", params}};
  }

  // The view inside a blue box, which shows wherever the page is transparent.
  WebSource* load(const Json& source) {
    // The source and the context go in as required properties of the box, which hands them on to
    // the web view inside it. That view is then found by its objectName; a box that failed to load
    // gives null.
    auto* box = window_.load(
        "import QtQuick\nimport Korvanta.Display\n"
        "Rectangle {\n"
        "  id: box\n"
        "  required property sourceValue shown\n"
        "  required property DisplayContext context\n"
        "  color: 'blue'\n"
        "  SourceWebviewWindow { objectName: 'web'; anchors.fill: parent; source: box.shown; display: box.context }\n"
        "}",
        {{"shown", QVariant::fromValue(SourceValue::read(source))}, {"context", QVariant::fromValue(&context_)}});
    return box ? box->findChild<WebSource*>("web") : nullptr;
  }

  static QString title(WebSource* view) {
    auto* page = view->webView();
    return page ? page->property("title").toString() : QString();
  }
  // Waits for the page to set its title to one starting with `prefix`; the title then.
  QString waitForTitle(WebSource* view, const QString& prefix) {
    // The outcome of the wait is dropped: on a timeout the caller gets the title as it stands, and
    // its own check then fails with that text.
    DisplayWindow::waitUntil([&] { return title(view).startsWith(prefix); }, kPageMs);
    return title(view);
  }
  bool waitForColour(int x, int y, const QColor& colour) {
    return DisplayWindow::waitUntil([&] { return nearColor(window_.pixel(x, y), colour, 12); }, kPageMs);
  }

  // The window's error dialog while it is up.
  WebErrorDialogState* errorDialog() {
    // The dialog state belongs to the context and exists whether the dialog is open or not, so
    // null here means closed.
    return context_.webErrorDialog()->opened() ? context_.webErrorDialog() : nullptr;
  }

  std::vector<std::string> logLines(LogLevel level) const { return side_.sender().messages(level); }

  VirtualSide side_;
  QTemporaryDir folder_;
  std::shared_ptr<FileManager> files_;
  DisplayContext context_;
  DisplayWindow window_;
};

// The web engine starts a while after the window's first frame: a window not yet shown makes no
// web view, and makes it once it has shown a frame and the wait has passed.
TEST_F(SourceWebTest, AWindowYetToBeShownMakesItsWebViewAfterItsFirstFrame) {
  window_.window().hide();
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return !window_.window().isExposed(); }));
  auto* view = load(localSource("late", "<body style='margin:0;background:#00ff00'></body>"));
  ASSERT_NE(view, nullptr);
  DisplayWindow::spin(300);
  EXPECT_FALSE(view->live());
  EXPECT_EQ(view->webView(), nullptr);

  window_.window().show();
  // The frame is drawn in real time but the wait after it runs on the virtual clock, so the view
  // stays without a page until advance is called. The pause is needed as well: the wait starts at
  // the first frame, which has to come before the clock moves.
  DisplayWindow::spin(300);
  EXPECT_FALSE(view->live());
  side_.advance(WebSource::kAfterFirstFrameMs);
  EXPECT_TRUE(DisplayWindow::waitUntil([&] { return view->live(); }, kPageMs));
  EXPECT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
}

TEST_F(SourceWebTest, LocalPageShowsItsBodyAndReadsTheDevice) {
  // The value under notification must not reach the page; the end of the test looks for it in the
  // written file.
  DeviceCubit::setDeviceLoad({{"app-spec", {{"model", "k1"}}},
                              {"settings", {{"place", "hall 2"}, {"notification", {{"secret", 1}}}}}});
  // The script can parse the attribute directly, as these values hold no apostrophe or backslash
  // that would have been escaped.
  const std::string body =
      "<body style='margin:0;background:#00ff00'><script>"
      "document.title = 'device:' + JSON.stringify(JSON.parse("
      "document.getElementById('devicebase').getAttribute('data-device')));"
      "</script></body>";
  auto* view = load(localSource("abc", body));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
  const QString title = waitForTitle(view, "device:");
  ASSERT_TRUE(title.startsWith("device:")) << title.toStdString();
  EXPECT_EQ(Json::parse(title.mid(7).toStdString()), DeviceCubit::getWebData());

  const QString page = webFolder() + "/abc_local.html";
  EXPECT_EQ(view->url(), QUrl::fromLocalFile(page));
  QFile file(page);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  // The view puts one base element with the id and the device text ahead of the body and leaves
  // the body as given. The attribute stands in single quotes, which is why an apostrophe in the
  // data needs care.
  EXPECT_EQ(text, "<base id='devicebase' data-id='abc' data-device='" +
                      WebSource::getJsonStrWithSlashes(DeviceCubit::getWebData()) + "' href='./' />\n" + body);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(SourceWebTest, DeviceTextWithApostrophesAndBackslashesReachesThePageWhole) {
  DeviceCubit::setDeviceLoad(
      {{"app-spec", Json::object()}, {"settings", {{"name", "Bob's \\ screen"}, {"note", "a &amp; b"}}}});
  // The page's script, as the service leaves it beside the pages.
  const std::string script = FileManager::readAsset("korvanta.js");
  ASSERT_FALSE(script.empty());
  writeFile(webFolder() + "/korvanta.js", QByteArray::fromStdString(script));
  const std::string body =
      "<script src='korvanta.js'></script><script>"
      "document.title = 'raw:' + document.getElementById('devicebase').getAttribute('data-device') +"
      "  '|device:' + JSON.stringify(window.korvanta.device) + '|id:' + window.korvanta.sourceId;"
      "</script>";
  auto* view = load(localSource("it's", body));
  ASSERT_NE(view, nullptr);
  const QString title = waitForTitle(view, "raw:");
  const QStringList parts = title.split('|');
  // The title is one string of three parts split at |, so neither the device text nor the id may
  // hold that character.
  ASSERT_EQ(parts.size(), 3) << title.toStdString();
  // The attribute holds the escaped text exactly; the script undoes the escaping.
  EXPECT_EQ(parts[0].mid(4).toStdString(), WebSource::getJsonStrWithSlashes(DeviceCubit::getWebData()));
  EXPECT_EQ(Json::parse(parts[1].mid(7).toStdString()), DeviceCubit::getWebData());
  EXPECT_EQ(parts[2].toStdString(), "id:it's");

  QFile file(webFolder() + "/it's_local.html");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string first = file.readLine().toStdString();
  EXPECT_NE(first.find(R"("name":"Bob\&#39;s \\\\ screen")"), std::string::npos) << first;
  EXPECT_NE(first.find("data-id='it&#39;s'"), std::string::npos) << first;
}

TEST_F(SourceWebTest, KeepsItsPageForAnotherSourceOfTheSameKey) {
  auto* view = load(localSource("kept", "<body style='margin:0;background:#00ff00'></body>"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
  EXPECT_TRUE(view->webView()->hasActiveFocus());
  // QPointer turns null if the item is deleted, so a replaced page cannot pass as the same one
  // even if a new item gets the old address.
  QPointer<QQuickItem> page = view->webView();
  // Deleting the written file shows whether the view writes the page again: if it did, the file
  // would be back.
  QFile::remove(webFolder() + "/kept_local.html");
  // Same id, other body and params: the loaded page stays, so the changed body is not shown here.
  view->setSource(SourceValue::read(localSource("kept", "<body style='background:red'></body>", {{"duration", 5}})));
  DisplayWindow::spin(500);
  EXPECT_EQ(view->webView(), page.data());
  EXPECT_FALSE(QFile::exists(webFolder() + "/kept_local.html"));
  EXPECT_TRUE(nearColor(window_.pixel(640, 360), QColor(0, 255, 0)));
}

// After a crash a page is no longer kept for the same id: setSource replaces it at once and shows
// the new body, without the reload timer having to run out first.
TEST_F(SourceWebTest, EndedRenderProcessIsLoggedAndTheNextShowingGetsAFreshPage) {
  auto* view = load(localSource("crash", "<body style='margin:0;background:#00ff00'></body>"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
  QPointer<QQuickItem> page = view->webView();
  // The engine's own way to end the page's process: the address that crashes it.
  page->setProperty("url", QUrl("chrome://crash"));
  ASSERT_TRUE(DisplayWindow::waitUntil([&] {
    const auto errors = logLines(LogLevel::error);
    return std::any_of(errors.begin(), errors.end(),
                       [](const std::string& line) { return line.find("render process") != std::string::npos; });
  }, kPageMs));
  view->setSource(SourceValue::read(localSource("crash", "<body style='margin:0;background:#ff00ff'></body>")));
  EXPECT_NE(view->webView(), page.data());
  EXPECT_TRUE(waitForColour(640, 360, QColor(255, 0, 255)));
}

TEST_F(SourceWebTest, AKilledPageIsLoadedAgainAfterAShortWait) {
  // A section of one source never shows it again: the view itself must.
  auto* view = load(localSource("again", "<body style='margin:0;background:#00ff00'></body>"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
  QPointer<QQuickItem> page = view->webView();
  page->setProperty("url", QUrl("chrome://crash"));
  // A delay above zero means a reload is pending; it goes back to 0 when the page is made again.
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return view->reloadDelayMs() > 0; }, kPageMs));
  EXPECT_EQ(view->reloadDelayMs(), WebSource::kFirstReloadMs);
  const auto errors = logLines(LogLevel::error);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
    return line.find("render process") != std::string::npos && line.find("loading it again in 2 s") != std::string::npos;
  }));
  side_.advance(WebSource::kFirstReloadMs - 1);
  EXPECT_EQ(view->webView(), page.data());
  side_.advance(1);
  EXPECT_NE(view->webView(), page.data());
  EXPECT_EQ(view->reloadDelayMs(), 0);
  EXPECT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
}

// reportRenderEnded is called directly in place of a real crash, so eight rounds take little real
// time and the delays can be checked exactly. The wait goes 2000, 4000 and on to 64000; the next
// doubling would be 128000 and is held at 120000, where it stays.
TEST_F(SourceWebTest, TheWaitDoublesWhileThePageKeepsEndingAndStartsOverAfterASteadyRun) {
  auto* view = load(localSource("ends", "<body style='margin:0;background:#00ff00'></body>"));
  ASSERT_NE(view, nullptr);
  // Each end soon after its load waits twice as long as the one before, up to the longest wait.
  const int64_t waits[] = {2000, 4000, 8000, 16000, 32000, 64000, 120000, 120000};
  for (const int64_t wait : waits) {
    ASSERT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
    QPointer<QQuickItem> page = view->webView();
    view->reportRenderEnded(2, 0);
    EXPECT_EQ(view->reloadDelayMs(), wait);
    side_.advance(wait);
    EXPECT_EQ(view->reloadDelayMs(), 0) << "not loaded again after " << wait << " ms";
    EXPECT_NE(view->webView(), page.data());
  }
  // A page that ran a minute before it ended is back at the first wait.
  side_.advance(WebSource::kSteadyMs);
  // Without the steady run this end would have waited 120000 ms again.
  view->reportRenderEnded(3, 0);
  EXPECT_EQ(view->reloadDelayMs(), WebSource::kFirstReloadMs);
  // A view that leaves the scene loads nothing any more.
  view->setParentItem(nullptr);
  EXPECT_EQ(view->reloadDelayMs(), 0);
  // No timer at all may be left on the virtual clock, which also catches one that reloadDelayMs
  // would not show.
  EXPECT_EQ(side_.clock().activeTimers(), 0u);
}

// The page makes 40 rounds of three dialogs, so 120 refusals are counted while just one line is
// logged. The title is set after the last of them, so a dialog that held the page up would show as
// a title that never starts with done.
TEST_F(SourceWebTest, DialogsAreRefusedWithOneLine) {
  // Each dialog answers as a refusal does: an alert returns, a confirmation is false, a prompt null.
  const std::string body =
      "<script>var c, p;"
      "for (var i = 0; i < 40; ++i) { alert('a' + i); c = confirm('c' + i); p = prompt('p' + i, 'd'); }"
      "document.title = 'done ' + c + ' ' + p;</script>";
  auto* view = load(localSource("dialogs", body));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(waitForTitle(view, "done").toStdString(), "done false null");
  EXPECT_EQ(view->dialogsRefused(), 120);
  const auto warnings = logLines(LogLevel::warning);
  const auto lines = std::count_if(warnings.begin(), warnings.end(),
                                   [](const std::string& line) { return line.find("dialog") != std::string::npos; });
  EXPECT_EQ(lines, 1) << (warnings.empty() ? std::string() : warnings.front());
  // The window holds no dialog either.
  EXPECT_EQ(errorDialog(), nullptr);
}

// The server counts its requests: a second one would mean the challenge had been answered. The
// refusal is counted together with the dialogs, and the body of the 401 answer is shown like an
// ordinary page.
TEST_F(SourceWebTest, AServerAskingForCredentialsGetsNoneAndThePageShowsItsAnswer) {
  int asked = 0;
  HttpFixture server;
  server.route("/private", [&](const auto& exchange) {
    ++asked;
    exchange->respond(401, {{"Content-Type", "text/html"}, {"WWW-Authenticate", "Basic realm=\"screens\""}},
                      QByteArray("<html><head><title>refused</title></head></html>"));
  });
  auto* view = load(remoteSource(server.url("/private")));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(waitForTitle(view, "refused").toStdString(), "refused");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(view->dialogsRefused(), 1);
  const auto warnings = logLines(LogLevel::warning);
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const std::string& line) { return line.find("dialog (authentication)") != std::string::npos; }));
}

// The box edge lies at 100 unzoomed and at 200 when doubled. The pixel at 150 is therefore red
// just when the zoom is 2, and the one at 250 is white either way, which rules out a page that is
// red all over or zoomed further.
TEST_F(SourceWebTest, ZoomScalesThePage) {
  // A 100 x 100 red box at the top left of a white page: at 2.0 it reaches past 150.
  const std::string body =
      "<body style='margin:0;background:white'><div style='width:100px;height:100px;background:red'></div></body>";
  const struct {
    const char* name;
    Json params;
    Json settings;
    bool doubled;
  } cases[] = {
      {"params zoom", {{"zoom", 2.0}}, Json::object(), true},
      {"device web_zoom", Json::object(), {{"web_zoom", 2}}, true},
      {"params over device", {{"zoom", 1.0}}, {{"web_zoom", 2}}, false},
      {"no zoom", Json::object(), Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, with empty settings too, so that a web_zoom from the round before
    // does not linger.
    DeviceCubit::setDeviceLoad({{"app-spec", Json::object()}, {"settings", c.settings}});
    auto* view = load(localSource(std::string("zoom") + (c.doubled ? "2" : "1"), body, c.params));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitForColour(50, 50, Qt::red));
    EXPECT_TRUE(waitForColour(150, 150, c.doubled ? QColor(Qt::red) : QColor(Qt::white)));
    EXPECT_TRUE(nearColor(window_.pixel(250, 250), Qt::white));
  }
}

// The number is read as ARGB: 0xFF00FF00 has alpha FF and green FF, so the page is green. In 0 the
// alpha is 0 as well, so it leaves the blue box visible just as no colour does.
TEST_F(SourceWebTest, BackgroundColour) {
  const std::string body = "<body style='margin:0'><div style='width:50px;height:50px;background:red'></div></body>";
  const struct {
    const char* name;
    Json params;
    QColor shown;
  } cases[] = {
      {"none: transparent over the section", Json::object(), QColor(Qt::blue)},
      {"opaque ARGB", {{"background-colour", 0xFF00FF00}}, QColor(Qt::green)},
      {"zero", {{"background-colour", 0}}, QColor(Qt::blue)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* view = load(localSource("bg", body, c.params));
    ASSERT_NE(view, nullptr);
    // Red in the corner proves the page is painted; blue in the middle then means a transparent
    // page and not a missing one.
    ASSERT_TRUE(waitForColour(25, 25, Qt::red));
    EXPECT_TRUE(nearColor(window_.pixel(640, 360), c.shown)) << window_.pixel(640, 360).name().toStdString();
  }
}

TEST_F(SourceWebTest, RemotePageShowsItsColour) {
  HttpFixture server;
  server.route("/page", [](const auto& exchange) {
    exchange->respond(200, {{"Content-Type", "text/html"}},
                      "<html><body style='margin:0;background:#ff00ff'>remote</body></html>");
  });
  auto* view = load(remoteSource(server.url("/page")));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(waitForColour(640, 360, QColor(255, 0, 255)));
  EXPECT_EQ(errorDialog(), nullptr);
}

TEST_F(SourceWebTest, NoUrlLoadsAnEmptyAddress) {
  // weblocal is false and no url is given, so there is nothing to load. The view still makes its
  // web view and goes live, and the empty page lets the blue box through.
  auto* view = load({{"id", "empty"}, {"type", "web"}, {"params", {{"weblocal", false}}}});
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->webView(), nullptr);
  DisplayWindow::spin(1500);
  EXPECT_TRUE(view->live());
  EXPECT_TRUE(view->url().isEmpty());
  EXPECT_EQ(errorDialog(), nullptr);
  EXPECT_TRUE(nearColor(window_.pixel(640, 360), Qt::blue));
}

TEST_F(SourceWebTest, LocalPageReadsOnlyItsOwnFolder) {
  // Outside the page's folder: each would tell the page it was read.
  writeFile(folder_.filePath("secret.js"), "window.leaks.push('script');");
  writeFile(folder_.filePath("secret.txt"), "secret");
  writeFile(folder_.filePath("secret.html"), "<script>parent.leaks.push('frame');</script>");
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(folder_.filePath("secret.png")));
  // Inside: the page's own assets.
  writeFile(webFolder() + "/pkg/own.js", "window.own = true;");
  ASSERT_TRUE(picture.save(webFolder() + "/pkg/own.png"));
  // Links planted inside that lead out.
  ASSERT_TRUE(QFile::link(folder_.filePath("secret.js"), webFolder() + "/pkg/linked.js"));
  ASSERT_TRUE(QFile::link(folder_.filePath("secret.txt"), webFolder() + "/pkg/linked.txt"));

  const QString outside = QUrl::fromLocalFile(folder_.path()).toString();
  // pending is 5 for the two images, the two fetches and the XMLHttpRequest; each calls done
  // whether it works or fails, and the last one sets the title. The plain scripts and the frame
  // are not counted: the scripts run in order before this one, and the frame would add to leaks by
  // itself.
  const std::string body = (
      "<script>window.leaks = [];</script>"
      "<script src='" + outside + "/secret.js'></script>"
      "<script src='pkg/own.js'></script>"
      "<script src='pkg/linked.js'></script>"
      "<iframe src='" + outside + "/secret.html'></iframe>"
      "<script>"
      "var pending = 5, own = [];"
      "function done() { if (--pending === 0) document.title = 'done leaks=' + leaks.join(',') + ' own=' + own.join(','); }"
      "function image(src, name, list) { var i = new Image(); i.onload = function() { list.push(name); done(); };"
      "  i.onerror = done; i.src = src; }"
      "image('" + outside + "/secret.png', 'image', leaks);"
      "image('pkg/own.png', 'image', own);"
      "fetch('" + outside + "/secret.txt').then(function() { leaks.push('fetch'); }, function() {}).then(done);"
      "fetch('pkg/linked.txt').then(function() { leaks.push('linked fetch'); }, function() {}).then(done);"
      "var x = new XMLHttpRequest(); x.open('GET', '" + outside + "/secret.txt');"
      "x.onload = function() { if (x.responseText) leaks.push('xhr'); done(); }; x.onerror = done; x.send();"
      "if (window.own) own.push('script');"
      "</script>").toStdString();
  auto* view = load(localSource("confined", body));
  ASSERT_NE(view, nullptr);
  const QString title = waitForTitle(view, "done");
  DisplayWindow::spin(500);  // a frame that loaded late would still add itself
  // own lists the script first because it is added while the page is parsed, before an image can
  // report. Both must be there, or a view that refused its own assets as well would pass.
  EXPECT_EQ(title.toStdString(), "done leaks= own=script,image");
  EXPECT_EQ(waitForTitle(view, "done"), title);
  const auto warnings = logLines(LogLevel::warning);
  // Several loads are refused above, yet the view logs the refusal once.
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& line) { return line.find("refused") != std::string::npos; }),
            1);
}

TEST_F(SourceWebTest, RemotePageLoadsNoFile) {
  writeFile(folder_.filePath("secret.html"), "<script>parent.leaks.push('frame');</script>");
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(folder_.filePath("secret.png")));
  const QString outside = QUrl::fromLocalFile(folder_.path()).toString();
  // The image calls finish on load and on error alike, and 300 ms then pass before the title is
  // set, which gives the frame time to add its own entry.
  const QByteArray page = (
      "<html><body><script>window.leaks = [];</script>"
      "<iframe src='" + outside + "/secret.html'></iframe>"
      "<script>var i = new Image(); i.onload = function() { leaks.push('image'); finish(); }; i.onerror = finish;"
      "i.src = '" + outside + "/secret.png';"
      "function finish() { setTimeout(function() { document.title = 'done leaks=' + leaks.join(','); }, 300); }"
      "</script></body></html>").toUtf8();
  HttpFixture server;
  server.route("/page", [&](const auto& exchange) { exchange->respond(200, {{"Content-Type", "text/html"}}, page); });
  auto* view = load(remoteSource(server.url("/page")));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(waitForTitle(view, "done").toStdString(), "done leaks=");
}

TEST_F(SourceWebTest, PermissionRequestsAreDenied) {
  // A page from 127.0.0.1 is a secure context: it may ask, and the answer is the view's. (The
  // camera is not asked for here: without a device the engine refuses before asking.)
  const QByteArray page =
      "<html><body><script>"
      "var answers = {}, asked = 2;"
      "function answer(name, value) { answers[name] = value; if (--asked === 0)"
      "  document.title = 'done location=' + answers.location + ' notifications=' + answers.notifications; }"
      "navigator.geolocation.getCurrentPosition(function() { answer('location', 'granted'); },"
      "  function(e) { answer('location', e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code); });"
      "Notification.requestPermission().then(function(p) { answer('notifications', p); });"
      "</script></body></html>";
  HttpFixture server;
  server.route("/page", [&](const auto& exchange) { exchange->respond(200, {{"Content-Type", "text/html"}}, page); });
  auto* view = load(remoteSource(server.url("/page")));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(waitForTitle(view, "done").toStdString(),
            "done location=denied notifications=denied");
}

TEST_F(SourceWebTest, WindowOpenOpensNothing) {
  const std::string body =
      "<script>var w = window.open('about:blank', '_blank'); document.title = w ? 'opened' : 'refused';</script>";
  auto* view = load(localSource("popup", body));
  ASSERT_NE(view, nullptr);
  DisplayWindow::waitUntil([&] { return title(view) == "opened" || title(view) == "refused"; }, kPageMs);
  EXPECT_EQ(title(view).toStdString(), "refused");
}

TEST_F(SourceWebTest, ADownloadThePageStartsIsRefused) {
  // The process id in the name keeps files of other runs, or of a test process running beside this
  // one, from being taken for this one's.
  const QString name = QStringLiteral("korvanta-refused-%1.bin").arg(QCoreApplication::applicationPid());
  const QByteArray page = "<html><body><script>location.href = '/" + name.toUtf8() + "';</script></body></html>";
  // Without this count an empty folder would prove nothing, as the page might never have started
  // the download.
  int fetched = 0;
  HttpFixture server;
  server.route("/page", [&](const auto& exchange) { exchange->respond(200, {{"Content-Type", "text/html"}}, page); });
  server.route("/" + name.toStdString(), [&](const auto& exchange) {
    ++fetched;
    exchange->respond(200, {{"Content-Type", "application/octet-stream"},
                            {"Content-Disposition", "attachment; filename=\"" + name.toStdString() + "\""}},
                      QByteArray(64 * 1024, 'x'));
  });
  auto* view = load(remoteSource(server.url("/page")));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return fetched > 0; }, kPageMs)) << "the page never asked for the file";
  // Time for a wrongly accepted download to reach the disk before the folders are read.
  DisplayWindow::spin(2000);
  // Where the engine would save it, and where the process runs: nothing.
  for (const QString& folder : {QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), QDir::currentPath()}) {
    // The star also finds a partly written file that carries a longer name.
    const QStringList saved = QDir(folder).entryList({name + "*"}, QDir::Files);
    EXPECT_TRUE(saved.isEmpty()) << folder.toStdString() << ": " << saved.join(", ").toStdString();
  }
}

TEST_F(SourceWebTest, UnreachableAddressOpensTheErrorDialogOnceAndItClosesItself) {
  const Json source = remoteSource("http://127.0.0.1:1/page");
  auto* view = load(source);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return errorDialog() != nullptr; }, kPageMs));
  EXPECT_NE(errorDialog()->code(), 0);
  EXPECT_FALSE(errorDialog()->message().isEmpty());
  ASSERT_EQ(logLines(LogLevel::error).size(), 1u);
  EXPECT_NE(logLines(LogLevel::error)[0].find("cannot load http://127.0.0.1:1/page"), std::string::npos);

  // The same page shown again fails the same way: nothing new is told.
  view = load(source);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->webView(), nullptr);
  // The signal comes at the start of a load and again at its end, so two of them mean that the
  // second failure is over. The string form is used because webView() is handled as a plain
  // QQuickItem, a type without this signal.
  QSignalSpy loads(view->webView(), SIGNAL(loadingChanged(QWebEngineLoadingInfo)));
  ASSERT_TRUE(DisplayWindow::waitUntil([&] { return loads.count() >= 2; }, kPageMs)) << "the load never ended";
  DisplayWindow::spin(200);
  EXPECT_EQ(logLines(LogLevel::error).size(), 1u);
  ASSERT_NE(errorDialog(), nullptr);
  side_.advance(WebErrorDialogState::kOpenMs);
  EXPECT_EQ(errorDialog(), nullptr) << "the dialog closes itself";
}

TEST_F(SourceWebTest, RemovingTheViewEndsItsRenderProcess) {
  const int before = renderProcesses();
  auto* view = load(localSource("proc", "<body style='background:#00ff00'></body>"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitForColour(640, 360, QColor(0, 255, 0)));
  EXPECT_GT(renderProcesses(), before);
  // Out of the scene the view ends its page though the view itself lives on; live() turns false at
  // once, while the process goes away later.
  view->setParentItem(nullptr);
  EXPECT_FALSE(view->live());
  // Outside a running event loop the deletions the view queued are carried out by hand.
  EXPECT_TRUE(DisplayWindow::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return renderProcesses() == before;
  }, kPageMs))
      << renderProcesses() << " render processes, " << before << " before";
}

}  // namespace
}  // namespace korvanta::testing
