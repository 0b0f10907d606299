#include "stdio_host.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <iostream>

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
    if (!pending_.empty()) takeLine(std::exchange(pending_, {}));
    stopSelf();
    return;
  }
  pending_.append(buffer, static_cast<size_t>(count));
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    takeLine(pending_.substr(start, end - start));
  }
  pending_.erase(0, start);
}

void StdioHost::takeLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  const Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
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
    reject("unknown call " + call.dump());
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
