#include "stdio_host.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>

#include "utilities/helpers.h"
#include "utilities/json_text.h"

namespace korvanta {
namespace {

void reject(const std::string& why) {
  std::fprintf(stderr, "korvanta-service: skipped input line: %s\n", why.c_str());
  std::fflush(stderr);
}

}  // namespace

StdioHost::StdioHost() : notifier_(STDIN_FILENO, QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { readInput(); });
}

void StdioHost::readInput() {
  char buffer[65536];
  const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (count < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    reject(std::string("cannot read standard input: ") + std::strerror(errno));
  }
  if (count <= 0) {
    // Nobody can talk to us any more: end as if told to stop.
    notifier_.setEnabled(false);
    if (!pending_.empty() && !skipping_) takeLine(std::exchange(pending_, {}));
    requestStop();
    return;
  }
  split(std::string_view(buffer, static_cast<size_t>(count)));
}

void StdioHost::split(std::string_view bytes) {
  // Only the bytes just read are searched for a line break, so a long line costs its length once.
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!skipping_ && pending_.size() + piece.size() > kMaxLineBytes) {
      reject("longer than " + std::to_string(kMaxLineBytes) + " bytes");
      std::string().swap(pending_);
      skipping_ = true;
    }
    if (!skipping_) pending_.append(piece);
    if (end == std::string_view::npos) return;
    if (!skipping_) takeLine(std::exchange(pending_, {}));
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void StdioHost::takeLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  const Json message = parseJson(line, /*allowExceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    reject("not a JSON object");
    return;
  }
  const Json call = message.value("call", Json());
  if (call == "stopService") {
    if (stopHandler_) stopHandler_();
  } else if (call == "event") {
    try {
      if (eventHandler_) eventHandler_(message.value("arguments", Json()));
    } catch (const std::exception& error) {
      reject(std::string("not an event: ") + error.what());
    }
  } else {
    reject("unknown call " + logExcerpt(call.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
}

void StdioHost::sendEvent(const Json& event) {
  // The line {"call":"event","arguments":EVENT}, written around the event's own text, and that
  // text streamed out as it is made: a content document's event is never held as text. The
  // serializer is the one Json::dump(-1, ' ', false, replace) writes into a string with.
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(std::cout), ' ',
                                                Json::error_handler_t::replace);
  std::cout << R"({"call":"event","arguments":)";
  serializer.dump(event, false, false, 0);
  std::cout << "}\n" << std::flush;
}

void StdioHost::stopSelf() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace korvanta
