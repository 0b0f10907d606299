/*
 * Sends one POST per call and reports how it ended as a LoggingHttpOutcome instead of throwing for
 * network errors. After checking the URL, post() starts the request, arms a timer that aborts it,
 * and suspends until the reply finishes. An answer with an error status is still an answer: its
 * body is read and the caller judges it with ok().
 */
#include "utilities/logging_service/logging_http.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "runtime/side.h"

namespace korvanta {

namespace {

// Also runs if the coroutine is destroyed while suspended, so a request still under way is
// aborted. Deletion is deferred because this may happen inside one of the reply's own signals.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
};

}  // namespace

std::string LoggingHttpOutcome::reason() const {
  if (!failure.empty()) return failure;
  return "status " + std::to_string(status);
}

LoggingHttp::LoggingHttp()
    // The last request may release the manager from inside a signal of one of its replies.
    : manager_(new QNetworkAccessManager(), [](QNetworkAccessManager* manager) { manager->deleteLater(); }) {
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

LoggingHttp::~LoggingHttp() = default;

QCoro::Task<LoggingHttpOutcome> LoggingHttp::post(std::string url, QByteArray contentType, QByteArray body,
                                                  Headers headers) {
  LoggingHttpOutcome outcome;
  const QUrl target(QString::fromStdString(url));
  const QString scheme = target.scheme().toLower();
  if (!target.isValid() || (scheme != "http" && scheme != "https") || target.host().isEmpty()) {
    outcome.failure = "not an http or https URL";
    co_return outcome;
  }
  QNetworkRequest request(target);
  request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);

  // Shared so that it outlives this reply even if the client goes first.
  const auto manager = manager_;
  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager->post(request, body));
  const QPointer<QNetworkReply> watched(reply.get());
  bool timedOut = false;
  auto timer = Side::current().clock().singleShot(timeoutMs, [watched, &timedOut] {
    // This check protects timedOut, which lives in the coroutine's frame: once the frame is gone
    // the reply has been aborted or deleted, and the callback returns without touching it.
    if (!watched || watched->isFinished()) return;
    // Set before abort(), which emits finished and may resume the coroutine at once.
    timedOut = true;
    watched->abort();
  });
  const bool finished = co_await qCoro(reply.get()).waitForFinished();
  timer->cancel();

  // Without an answer the attribute is missing and reads as 0. Qt reports a 404 through error()
  // too, so an error counts as a failure below only when the status is 0.
  outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (timedOut) {
    outcome.failure = "no answer within " + std::to_string(timeoutMs / 1000) + " seconds";
  } else if (!finished) {
    outcome.failure = "request did not finish";
  } else if (reply->error() != QNetworkReply::NoError && outcome.status == 0) {
    outcome.failure = reply->errorString().toStdString();
  } else {
    outcome.body = reply->readAll();
  }
  co_return outcome;
}

}  // namespace korvanta
