/*
 * Passes page load failures through a set of address and code pairs, so that only a pair not held
 * there reaches the log and, if asked, the dialog, which a one-shot timer or close() takes down.
 */
#include "views/components/web_error_dialog_state.h"

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/side.h"

namespace korvanta {

WebErrorDialogState::WebErrorDialogState(QObject* parent) : QObject(parent) {}

WebErrorDialogState::~WebErrorDialogState() {
  // The timer's callback holds a bare `this`, so it must not fire after destruction.
  if (closing_) closing_->cancel();
}

void WebErrorDialogState::pageFailed(const std::string& source, const QUrl& url, int code, const QString& message,
                                     bool openDialog) {
  // Checked before the lookup: with 256 pairs held, even a known failure empties the set and is
  // told again.
  if (told_.size() >= kRemembered) told_.clear();
  if (!told_.emplace(url.toString(), code).second) return;
  Event::log().error("SourceWebviewWindow (" + source + "): cannot load " + url.toString().toStdString() + ": " +
                     std::to_string(code) + " " + message.toStdString());
  if (!openDialog) return;
  code_ = code;
  message_ = message;
  if (!opened_) {
    opened_ = true;
    closing_ = Side::current().clock().singleShot(kOpenMs, [this] { close(); });
  }
  emit changed();
}

void WebErrorDialogState::pageLoaded(const QUrl& url) {
  const QString page = url.toString();
  std::erase_if(told_, [&](const auto& failure) { return failure.first == page; });
}

void WebErrorDialogState::close() {
  if (closing_) closing_->cancel();
  closing_.reset();
  if (!opened_) return;
  opened_ = false;
  emit changed();
}

}  // namespace korvanta
