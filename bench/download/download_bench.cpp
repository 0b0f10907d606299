// Measures the download engine against the development server on 127.0.0.1:
//  - throughput for one large file, against curl fetching the same file in the same run, and
//  - the peak growth of resident memory while the engine downloads a larger file, which must
//    stream to disk rather than gather in memory.
//
//   download_bench [--mb N] [--runs N] [--big-mb N] [--dir PATH] [--devserver PATH]
//
// Defaults: a 256 MB file for the comparison, fetched --runs times (3) by each in turn and the
// median time taken; a 1024 MB file for the memory figure; files in a
// fresh folder under the system's temporary folder, the server beside this program's folder
// (build/bin/korvanta-devserver). MB here is 2^20 bytes.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/file_manager.h"
#include "services/side.h"
#include "services/task.h"
#include "utilities/http_service/http_service.h"
#include "utilities/http_service/providers/client_http_service_provider.h"

using namespace korvanta;

namespace {

constexpr qint64 kMB = 1024 * 1024;

struct Options {
  qint64 mb = 256;
  qint64 runs = 3;
  qint64 bigMb = 1024;
  QString dir = QDir::tempPath();
  QString devserver;
};

Options parseOptions(const QStringList& arguments) {
  Options options;
  options.devserver = QCoreApplication::applicationDirPath() + "/../korvanta-devserver";
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& name = arguments[i];
    if (i + 1 >= arguments.size()) throw std::invalid_argument("missing value for " + name.toStdString());
    const QString value = arguments[++i];
    bool isNumber = true;
    if (name == "--mb") {
      options.mb = value.toLongLong(&isNumber);
    } else if (name == "--runs") {
      options.runs = value.toLongLong(&isNumber);
      isNumber = isNumber && options.runs > 0;
    } else if (name == "--big-mb") {
      options.bigMb = value.toLongLong(&isNumber);
    } else if (name == "--dir") {
      options.dir = value;
    } else if (name == "--devserver") {
      options.devserver = value;
    } else {
      throw std::invalid_argument("unknown option " + name.toStdString());
    }
    if (!isNumber || (name.endsWith("mb") && value.toLongLong() <= 0)) {
      throw std::invalid_argument(name.toStdString() + " needs a positive number");
    }
  }
  return options;
}

// A file of `mb` MB of pseudo-random bytes (one random megabyte repeated with a counter, so
// that no layer could shortcut runs of equal bytes).
void makeFile(const QString& path, qint64 mb) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path.toStdString());
  QByteArray block(kMB, Qt::Uninitialized);
  std::mt19937_64 random(42);
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = char(random());
  for (qint64 i = 0; i < mb; ++i) {
    block[0] = char(i);
    if (file.write(block) != block.size()) throw std::runtime_error("cannot write " + path.toStdString());
  }
}

// The server on a free port over `root`; its request log is dropped.
class Server {
 public:
  Server(const QString& program, const QString& root) {
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, {"--port", "0", "--root", root});
    if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000)) {
      throw std::runtime_error("korvanta-devserver did not start: " + program.toStdString());
    }
    const auto match = QRegularExpression("(http://127\\.0\\.0\\.1:\\d+)").match(QString::fromUtf8(process_.readLine()));
    if (!match.hasMatch()) throw std::runtime_error("korvanta-devserver named no address");
    base_ = match.captured(1).toStdString();
  }
  ~Server() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  std::string url(const std::string& path) const { return base_ + path; }

 private:
  QProcess process_;
  std::string base_;
};

// kB figures of /proc/self/status.
qint64 statusKb(const char* field) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const auto match = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(field)).match(QString::fromUtf8(status.readAll()));
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Sets the peak (VmHWM) back to the present resident size, so that the next peak belongs to
// what runs next.
bool resetPeak() {
  QFile clearRefs("/proc/self/clear_refs");
  return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void runUntil(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One engine run over content data holding a single video source; returns the seconds it took.
double engineDownload(FileManager& files, const std::string& url, const std::string& saveName, qint64 size) {
  const Json data = {
      {"contents",
       {{{"id", "bench"},
         {"sections",
          {{{"id", "s"},
            {"sources", {{{"type", "video"}, {"url", url}, {"save_name", saveName}, {"size", size}}}}}}}}}}};
  std::optional<std::string> error;
  bool ok = false;
  bool done = false;
  QElapsedTimer clock;
  clock.start();
  spawn([](FileManager& files, Json data, std::optional<std::string>& error, bool& ok, bool& done) -> QCoro::Task<> {
    const bool result = co_await files.downloadContentFiles(
        std::move(data), [&error](const DownloadFile&, const std::string& message, const auto&) { error = message; },
        [](std::vector<DownloadFile>&) {});
    ok = result;
    done = true;
  }(files, data, error, ok, done));
  runUntil(done);
  const double seconds = clock.nsecsElapsed() / 1e9;
  const QString target = QString::fromStdString(files.getFileFromSavedName("video", saveName));
  if (!ok || QFileInfo(target).size() != size) {
    throw std::runtime_error("the engine's download of " + url + " failed: " + error.value_or("wrong size"));
  }
  QFile::remove(target);
  return seconds;
}

double curlDownload(const std::string& url, const QString& path, qint64 size) {
  QProcess curl;
  QElapsedTimer clock;
  clock.start();
  curl.start("curl", {"-s", "-o", path, QString::fromStdString(url)});
  if (!curl.waitForFinished(-1) || curl.exitCode() != 0 || QFileInfo(path).size() != size) {
    throw std::runtime_error("curl failed on " + url + " (is it installed? scripts/deps installs it)");
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  QFile::remove(path);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    const Options options = parseOptions(QCoreApplication::arguments());
    QTemporaryDir folder(options.dir + "/korvanta-download-bench.XXXXXX");
    if (!folder.isValid()) throw std::runtime_error("cannot make a folder under " + options.dir.toStdString());
    const QString root = folder.filePath("root");
    makeFile(root + "/media/bench.mp4", options.mb);
    Server server(options.devserver, root);

    // The service worker's parts that a download run uses: a side with a real clock, the HTTP
    // service and a file manager with its folders.
    SideScope side(std::make_shared<RealClock>(), Config{});
    side.side().locator().registerSingleton<HttpService>(
        std::make_shared<HttpService>(std::make_shared<ClientHttpServiceProvider>()));
    const std::string appPath = folder.filePath("app").toStdString();
    FileManager files = FileManager::fromJson(Json{{"app_path", appPath}, {"tmp_path", appPath + "/tmp"}});
    files.loadDirectories();

    const qint64 size = options.mb * kMB;
    const std::string url = server.url("/media/bench.mp4");
    std::vector<double> engineTimes;
    std::vector<double> curlTimes;
    for (qint64 run = 0; run < options.runs; ++run) {
      engineTimes.push_back(engineDownload(files, url, "bench.mp4", size));
      curlTimes.push_back(curlDownload(url, folder.filePath("curl.mp4"), size));
    }
    const double engine = median(engineTimes);
    const double curl = median(curlTimes);
    const double engineRate = double(options.mb) / engine;
    const double curlRate = double(options.mb) / curl;
    const auto mb = static_cast<long long>(options.mb);
    const auto runs = static_cast<long long>(options.runs);
    std::printf("%lld MB from 127.0.0.1, engine: %.2f s = %.0f MB/s (median of %lld)\n", mb, engine, engineRate, runs);
    std::printf("%lld MB from 127.0.0.1, curl:   %.2f s = %.0f MB/s (median of %lld)\n", mb, curl, curlRate, runs);
    std::printf("engine / curl: %.2fx (goal >= 0.8x)\n", engineRate / curlRate);
    std::fflush(stdout);

    QFile::remove(root + "/media/bench.mp4");
    makeFile(root + "/media/big.mp4", options.bigMb);
    const bool peakReset = resetPeak();
    const qint64 before = statusKb("VmRSS");
    const double big = engineDownload(files, server.url("/media/big.mp4"), "big.mp4", options.bigMb * kMB);
    const qint64 peak = statusKb("VmHWM");
    std::printf("%lld MB with the engine: %.2f s = %.0f MB/s; resident memory %lld MB before, peak %lld MB%s\n",
                static_cast<long long>(options.bigMb), big, double(options.bigMb) / big,
                static_cast<long long>(before / 1024), static_cast<long long>(peak / 1024),
                peakReset ? "" : " (peak since start: /proc/self/clear_refs refused the reset)");
    std::printf("peak resident growth during the download: %lld MB (goal < 64 MB)\n",
                static_cast<long long>((peak - before) / 1024));
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "download_bench: %s\n", failure.what());
    return 1;
  }
}
