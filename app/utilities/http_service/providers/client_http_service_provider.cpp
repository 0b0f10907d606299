#include "utilities/http_service/providers/client_http_service_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <utility>

#include "runtime/notifier.h"
#include "runtime/side.h"
#include "runtime/wait.h"
#include "utilities/http_service/providers/partial_content.h"
#include "utilities/json_text.h"
#include "utilities/settings_storage/box_store.h"

namespace korvanta {

namespace {

constexpr char kCancelled[] = "Request cancelled";
// Bounds what the network layer buffers ahead of our reads.
constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kChunkBytes = 64 * 1024;

// Each request stands alone: nothing a server sets is sent back with a later request.
class NoCookieJar final : public QNetworkCookieJar {
 public:
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Tells when a transfer has moved fewer than stallBytes in some stallTimeoutMs, counted from its
// start: a silent server and one that trickles a byte now and then both hold the one-at-a-time
// download engine for good. Time is the side's clock; the transfer waits at most msLeft().
class StallWatch {
 public:
  explicit StallWatch(Clock& clock) : clock_(clock), startMs_(clock.elapsedMs()) {}

  void moved(int64_t bytes) {
    if (bytes <= 0) return;
    recent_.push_back({clock_.elapsedMs(), bytes});
    recentBytes_ += bytes;
    // Only the newest arrivals that reach the minimum together matter: older ones leave the
    // window before them. This also bounds the list, whatever the rate.
    while (recentBytes_ - recent_.front().bytes >= ClientHttpServiceProvider::stallBytes) {
      recentBytes_ -= recent_.front().bytes;
      recent_.pop_front();
    }
  }
  // Until the window falls short unless more arrives; stalled at zero or below.
  int64_t msLeft() const { return deadlineMs() - clock_.elapsedMs(); }

 private:
  struct Arrival {
    int64_t atMs;
    int64_t bytes;
  };

  // A window after the oldest arrival that the minimum still needs, or after the start while
  // the minimum was never reached.
  int64_t deadlineMs() const {
    const bool reached = recentBytes_ >= ClientHttpServiceProvider::stallBytes;
    return (reached ? recent_.front().atMs : startMs_) + ClientHttpServiceProvider::stallTimeoutMs;
  }

  Clock& clock_;
  int64_t startMs_;
  std::deque<Arrival> recent_;
  int64_t recentBytes_ = 0;
};

// Aborts a reply that is still running and hands it to its thread's loop for deletion (it may be
// in the middle of emitting a signal).
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

enum class Method { get, head, post };

struct Response {
  int status = 0;
  std::optional<std::string> failure;
  QByteArray contentType;
  QByteArray contentLength;  // as announced, empty when absent
  bool compressed = false;
};

// Receives each chunk of the body; a returned text fails the request.
using ChunkSink = std::function<std::optional<std::string>(QNetworkReply& reply, const QByteArray& chunk)>;

int statusOf(const QNetworkReply& reply) {
  return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// gzip, deflate and compress bodies arrive decoded, so their content-length says nothing about
// the bytes we see.
bool isCompressed(const QNetworkReply& reply) {
  const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
  return encoding == "gzip" || encoding == "deflate" || encoding == "compress";
}

bool isJsonType(const QByteArray& contentType) {
  const QByteArray mime = contentType.split(';').first().trimmed().toLower();
  if (mime == "application/json" || mime == "text/json") return true;
  const qsizetype slash = mime.indexOf('/');
  return slash >= 0 && mime.mid(slash + 1).endsWith("+json");
}

// The URL as it may appear in a log: without its password.
std::string loggableUrl(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  if (!parsed.isValid() || parsed.password().isEmpty()) return url;
  return parsed.toString(QUrl::RemovePassword).toStdString();
}

std::string statusFailure(const QNetworkReply& reply, int status) {
  return httpStatusFailure(status, reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString());
}

// Why a body held in memory is refused: its announced length or the bytes received so far
// pass the limit.
std::optional<std::string> beyondLimit(const QNetworkReply& reply, const std::string& url, int64_t received,
                                       int64_t limit) {
  const auto refusal = [&](const std::string& size) {
    return "Response of " + loggableUrl(url) + " refused: " + size + ", more than the limit of " +
           std::to_string(limit) + " bytes";
  };
  if (received > limit) return refusal(std::to_string(received) + " bytes received");
  bool ok = false;
  const qint64 announced = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
  if (ok && announced > limit) return refusal(std::to_string(announced) + " bytes announced");
  return std::nullopt;
}

// Why a transfer is refused before it starts.
std::optional<std::string> refusalBeforeStart(const QUrl& target, const std::string& url,
                                              const std::shared_ptr<CancelToken>& token) {
  if (token && token->isCancelled()) return kCancelled;
  const QString scheme = target.scheme().toLower();
  if (!target.isValid() || (scheme != "http" && scheme != "https") || target.host().isEmpty()) {
    return "Not an http or https URL: " + loggableUrl(url);
  }
  return std::nullopt;
}

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

ReplyPtr startRequest(QNetworkAccessManager& manager, Method method, const QUrl& target, const QByteArray& payload,
                      const RawHeaders& headers) {
  QNetworkRequest request(target);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(ClientHttpServiceProvider::maxRedirects);
  ReplyPtr reply;
  switch (method) {
    case Method::get:
      reply.reset(manager.get(request));
      break;
    case Method::head:
      reply.reset(manager.head(request));
      break;
    case Method::post:
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
      reply.reset(manager.post(request, payload));
      break;
  }
  reply->setReadBufferSize(kReadBufferBytes);
  return reply;
}

struct Received {
  int64_t bytes = 0;
  std::optional<std::string> failure;
};

// Why a running transfer ends before its reply does.
std::optional<std::string> reasonToStop(const QNetworkReply& reply, const std::string& url,
                                        const std::shared_ptr<CancelToken>& token, const StallWatch& watch,
                                        int64_t received, std::optional<int64_t> bodyLimit) {
  if (token && token->isCancelled()) return kCancelled;
  if (watch.msLeft() <= 0) {
    return "Fewer than " + std::to_string(ClientHttpServiceProvider::stallBytes) + " bytes received in " +
           std::to_string(ClientHttpServiceProvider::stallTimeoutMs / 1000) + " seconds";
  }
  if (bodyLimit) return beyondLimit(reply, url, received, *bodyLimit);
  return std::nullopt;
}

// Reads the body into `sink` as it arrives, until the reply ends or the transfer must stop.
// A body above `bodyLimit` bytes (announced or counted while it arrives) fails the transfer.
QCoro::Task<Received> receive(QNetworkReply& reply, const std::string& url, std::shared_ptr<CancelToken> token,
                              const ChunkSink& sink, std::optional<int64_t> bodyLimit) {
  StallWatch watch(Side::current().clock());
  Notifier progressed;  // whatever may let the transfer go on
  // Every connection below ends with this object, before the reply is aborted or deleted.
  QObject connections;
  const auto notify = [&progressed] { progressed.notify(); };
  // The headers may announce a body above the limit.
  if (bodyLimit) QObject::connect(&reply, &QNetworkReply::metaDataChanged, &connections, notify);
  // Received bytes count when read below; a request body counts while it goes out.
  qint64 sent = 0;
  QObject::connect(&reply, &QNetworkReply::uploadProgress, &connections, [&watch, &sent](qint64 bytes, qint64) {
    watch.moved(bytes - sent);
    sent = std::max(sent, bytes);
  });
  QObject::connect(&reply, &QNetworkReply::readyRead, &connections, notify);
  QObject::connect(&reply, &QNetworkReply::finished, &connections, notify);
  // Queued: cancel() returns before any request ends, so its caller is never re-entered.
  if (token) QObject::connect(token.get(), &CancelToken::cancelled, &connections, notify, Qt::QueuedConnection);

  Received received;
  for (;;) {
    // Made before the checks, so that nothing that happens from here on is missed; its time-out
    // is the moment the stall watch would next fall short.
    auto next = waitForSignal(&progressed, &Notifier::notified, std::max<int64_t>(0, watch.msLeft()));
    received.failure = reasonToStop(reply, url, token, watch, received.bytes, bodyLimit);
    if (received.failure) break;
    if (reply.bytesAvailable() > 0) {
      const QByteArray chunk = reply.read(kChunkBytes);
      received.bytes += chunk.size();
      watch.moved(chunk.size());
      if (bodyLimit && received.bytes > *bodyLimit) continue;  // refused above, before it is kept
      if (sink) {
        received.failure = sink(reply, chunk);
        if (received.failure) break;
      }
      continue;
    }
    if (reply.isFinished()) break;
    co_await next;
  }
  co_return received;
}

// The response of a reply that has ended, or of a transfer stopped with `received.failure`.
Response outcome(const QNetworkReply& reply, Method method, Received received) {
  Response response;
  response.status = statusOf(reply);
  response.contentType = reply.rawHeader("Content-Type");
  response.contentLength = reply.rawHeader("Content-Length").trimmed();
  response.compressed = isCompressed(reply);
  response.failure = std::move(received.failure);
  if (response.failure) return response;

  if (reply.error() != QNetworkReply::NoError) {
    response.failure = response.status >= 400 ? statusFailure(reply, response.status)
                                               : reply.errorString().toStdString();
  } else if (response.status < 200 || response.status > 299) {
    response.failure = statusFailure(reply, response.status);
  } else if (method != Method::head && !response.compressed && !response.contentLength.isEmpty()) {
    bool ok = false;
    const qint64 announced = response.contentLength.toLongLong(&ok);
    if (ok && received.bytes < announced) {
      response.failure = "Response body ended after " + std::to_string(received.bytes) + " of " +
                         std::to_string(announced) + " bytes";
    }
  }
  return response;
}

// `manager` is shared so that it outlives every reply it made, even if the provider goes first.
QCoro::Task<Response> transfer(std::shared_ptr<QNetworkAccessManager> manager, Method method, std::string url,
                               QByteArray payload, std::shared_ptr<CancelToken> token, ChunkSink sink,
                               std::optional<int64_t> bodyLimit = std::nullopt, RawHeaders headers = {}) {
  const QUrl target(QString::fromStdString(url));
  if (auto refusal = refusalBeforeStart(target, url, token)) {
    Response response;
    response.failure = std::move(refusal);
    co_return response;
  }
  const ReplyPtr reply = startRequest(*manager, method, target, payload, headers);
  auto receiving = receive(*reply, url, token, sink, bodyLimit);
  Received received = co_await receiving;
  co_return outcome(*reply, method, std::move(received));
}

// The body as the caller sees it: JSON for a JSON content type and a non-empty text, else the text.
std::optional<Json> decodeBody(const Response& response, const QByteArray& body, std::string& error) {
  // A JSON body in valid UTF-8, the usual case, is read where it lies: a large document would
  // otherwise be held three times over (as UTF-16 and as a copy) while it is parsed.
  const std::string_view bytes(body.constData(), static_cast<size_t>(body.size()));
  const bool direct = !bytes.empty() && isJsonType(response.contentType) && box_format::isValidUtf8(bytes);
  std::string text = direct ? std::string() : QString::fromUtf8(body).toStdString();
  if (!direct && (text.empty() || !isJsonType(response.contentType))) return Json(std::move(text));
  try {
    return parseJson(direct ? bytes : std::string_view(text));
  } catch (const Json::exception& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

ChunkSink collectInto(QByteArray& body) {
  return [&body](QNetworkReply&, const QByteArray& chunk) -> std::optional<std::string> {
    body += chunk;
    return std::nullopt;
  };
}

// A request whose answer is held in memory: its decoded body, or why it failed. A status other
// than 200 gives neither: the server answered, and it is not worth a log line.
struct Answer {
  std::optional<Json> value;
  std::optional<std::string> error;
};

QCoro::Task<Answer> fetch(std::shared_ptr<QNetworkAccessManager> manager, Method method, std::string url,
                          QByteArray payload, std::shared_ptr<CancelToken> token) {
  QByteArray body;
  auto pending = transfer(std::move(manager), method, std::move(url), std::move(payload), std::move(token),
                          collectInto(body), ClientHttpServiceProvider::maxBodyBytes);
  const Response response = co_await pending;
  Answer answer;
  if (response.failure) {
    answer.error = response.failure;
  } else if (response.status == 200) {
    std::string error;
    answer.value = decodeBody(response, body, error);
    if (!answer.value) answer.error = std::move(error);
  }
  co_return answer;
}

}  // namespace

ClientHttpServiceProvider::ClientHttpServiceProvider(std::shared_ptr<CancelToken> cancelToken)
    // The last transfer may release the manager from inside a signal of one of its replies.
    : manager_(new QNetworkAccessManager(), [](QNetworkAccessManager* manager) { manager->deleteLater(); }),
      cancelToken_(std::move(cancelToken)) {
  manager_->setCookieJar(new NoCookieJar());  // the manager owns it
  manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ClientHttpServiceProvider::~ClientHttpServiceProvider() = default;

QCoro::Task<std::optional<Json>> ClientHttpServiceProvider::get(std::string url) {
  auto pending = fetch(manager_, Method::get, url, {}, cancelToken_);
  const Answer answer = co_await pending;
  if (answer.error) Event::log().error("Fetching :" + loggableUrl(url), *answer.error);
  co_return answer.value;
}

QCoro::Task<std::optional<Json>> ClientHttpServiceProvider::post(std::string url, Json body) {
  // A string that is not UTF-8 must not make the call throw.
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto pending = fetch(manager_, Method::post, std::move(url), QByteArray::fromStdString(text), nullptr);
  const Answer answer = co_await pending;
  if (answer.error) Event::log().error(*answer.error);
  co_return answer.value;
}

QCoro::Task<std::optional<int64_t>> ClientHttpServiceProvider::getContentLength(std::string url,
                                                                                HttpErrorCallback onError) {
  auto pending = transfer(manager_, Method::head, url, {}, cancelToken_, nullptr);
  const Response response = co_await pending;
  std::optional<std::string> failure = response.failure;
  if (!failure) {
    if (response.status != 200) co_return std::nullopt;
    if (response.contentLength.isEmpty()) co_return int64_t{0};
    bool ok = false;
    const qint64 length = response.contentLength.toLongLong(&ok);
    if (ok) co_return std::max<int64_t>(0, length);
    failure = "Invalid content-length: " + response.contentLength.toStdString();
  }
  if (onError) onError(*failure, std::nullopt);
  co_return std::nullopt;
}

QCoro::Task<bool> ClientHttpServiceProvider::download(std::string url, std::string path,
                                                      HttpProgressCallback onReceiveProgress,
                                                      HttpErrorCallback onError, DownloadResume resume) {
  const QString filePath = QString::fromStdString(path);
  QFile file(filePath);
  // Bytes that a later call can continue stay; anything else is removed.
  bool keep = false;
  const auto fail = [&](const std::optional<std::string>& error) {
    file.close();
    if (!keep && QFileInfo(filePath).isFile()) QFile::remove(filePath);
    if (error && onError) onError(*error, std::nullopt);
    return false;
  };

  const QFileInfo info(filePath);
  if (!QDir().mkpath(info.absolutePath())) co_return fail("Cannot create the folder of " + path);
  const bool resuming = resume.offset > 0 && !resume.validator.empty() && info.isFile() && info.size() == resume.offset;
  keep = resuming;  // until an answer says otherwise
  // Unbuffered: each chunk goes to the file as it arrives.
  const auto mode = resuming ? QIODevice::ReadWrite : (QIODevice::WriteOnly | QIODevice::Truncate);
  if (!file.open(mode | QIODevice::Unbuffered)) {
    co_return fail("Cannot open " + path + ": " + file.errorString().toStdString());
  }
  RawHeaders headers;
  if (resuming) {
    headers.append({"Range", "bytes=" + QByteArray::number(qint64(resume.offset)) + '-'});
    headers.append({"If-Range", QByteArray::fromStdString(resume.validator)});
  }

  int64_t start = 0;  // bytes at the path before this answer's body
  int64_t written = 0;
  std::optional<int64_t> total;
  ChunkSink sink = [&](QNetworkReply& reply, const QByteArray& chunk) -> std::optional<std::string> {
    const int status = statusOf(reply);
    if (status != 200 && !(status == 206 && resuming)) return std::nullopt;  // not stored: the download fails anyway
    if (!total) {
      if (status == 206) {
        const auto range = continuedRange(reply.rawHeader("Content-Range"), resume.offset);
        if (!range) {
          keep = false;
          return "Content-Range " + reply.rawHeader("Content-Range").toStdString() + " does not continue the " +
                 std::to_string(resume.offset) + " bytes at " + path;
        }
        start = resume.offset;
        total = *range;
      } else {
        // A whole answer: the server cannot continue, or the file changed since.
        if (!file.resize(0)) return "Cannot truncate " + path + ": " + file.errorString().toStdString();
        bool ok = false;
        const qint64 announced = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
        total = (ok && !isCompressed(reply)) ? announced : -1;
      }
      if (!file.seek(start)) return "Cannot write " + path + ": " + file.errorString().toStdString();
      const std::string validator = isCompressed(reply) ? std::string() : validatorOf(reply);
      keep = !validator.empty();
      if (resume.onValidator) resume.onValidator(validator);
    }
    if (file.write(chunk) != chunk.size()) {
      return "Cannot write " + path + ": " + file.errorString().toStdString();
    }
    written += chunk.size();
    if (onReceiveProgress) onReceiveProgress(start + written, *total);
    return std::nullopt;
  };

  auto pending = transfer(manager_, Method::get, url, {}, cancelToken_, std::move(sink), std::nullopt,
                          std::move(headers));
  const Response response = co_await pending;
  // The bytes kept no longer fit the file on the server: continuing them would never succeed.
  if (response.status == 416) keep = false;
  if (response.failure) co_return fail(response.failure);
  if (response.status != 200 && !(response.status == 206 && resuming)) co_return fail(std::nullopt);
  if (!total && response.status == 200) {
    // An empty body: nothing reached the sink.
    if (!file.resize(0)) co_return fail("Cannot truncate " + path + ": " + file.errorString().toStdString());
    total = response.compressed ? -1 : response.contentLength.toLongLong();
  }
  const int64_t size = file.size();
  file.close();
  if (total && *total >= 0 && size != *total) {
    keep = false;
    co_return fail("Downloaded " + std::to_string(size) + " bytes to " + path + ", expected " + std::to_string(*total));
  }
  co_return true;
}

void ClientHttpServiceProvider::cancel() { cancelToken_->cancel(); }

void ClientHttpServiceProvider::resume() {
  if (cancelToken_->isCancelled()) cancelToken_ = std::make_shared<CancelToken>();
}

}  // namespace korvanta
