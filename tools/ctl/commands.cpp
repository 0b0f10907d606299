/*
 * Carries out one parsed command against an MQTT broker and turns the outcome into an exit code.
 * runCommand sets a single deadline and hands it to a Run, whose run() connects, picks the method
 * for the command word and disconnects. Commands that publish go through send(), which either
 * returns a value or sets the exit code; status and players only subscribe and read what arrives.
 * Results go to one stream and diagnostics to another, so the output can be piped.
 */
#include "commands.h"

#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "broker_client.h"
#include "command_message.h"
#include "plays_report.h"
#include "vocabulary.h"

namespace korvanta::ctl {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 in what a player sent is shown replaced rather than ending the program.
std::string text(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace); }

// State of one command. Connecting, subscribing, publishing and waiting share the one deadline, so
// the timeout covers them together instead of starting afresh for each. runCommand fills the
// fields by position, so their order matters there. The options are held by reference and must
// outlive the run.
struct Run {
  const Options& options;
  std::FILE* out;
  std::FILE* err;
  Deadline deadline;
  BrokerClient client;

  int fail(int code, const std::string& message) const {
    std::fprintf(err, "korvanta-ctl: %s\n", message.c_str());
    return code;
  }
  // After a wait that gave nothing: a lost connection or the deadline.
  int nothingInTime(const std::string& what) {
    // The client's error is looked at first, because a wait gives nothing both when the connection
    // is lost and when time runs out. Only an empty error is reported as a timeout.
    if (!client.error().empty()) return fail(kBrokerUnreachable, client.error());
    char seconds[32];
    // %g drops trailing zeros: 10.0 is printed as 10 and 2.5 as 2.5.
    std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
    return fail(kNoReply, what + " within " + seconds + " s");
  }

  // Publishes the command and, with a response map, waits for the reply carrying its request
  // identifier. The reply topic is subscribed before the command leaves.
  std::optional<Json> send(const std::string& event, const Json& data, bool wantReply, int& code) {
    // Stays empty when no reply is wanted. On failure the method returns nullopt and has set
    // `code`; on success it leaves `code` alone, so callers start it at kDone.
    std::optional<Json> response;
    const std::string replyTopic = "korvanta-ctl/" + randomToken();
    const std::string request = randomToken(8);
    if (wantReply) {
      response = Json{{"topic", replyTopic}, {"request", request}};
      // A reply sent before this subscription existed would be lost, so a failure here ends the
      // command before anything is published.
      if (!client.subscribe(replyTopic, deadline)) {
        code = fail(kBrokerUnreachable, client.error());
        return std::nullopt;
      }
    }
    const auto message = commandMessage(event, data, response, options.delayMs).dump();
    if (!client.publish(options.topic, message, deadline)) {
      code = fail(kBrokerUnreachable, client.error());
      return std::nullopt;
    }
    // A null value rather than nullopt, because callers take nullopt for a failure.
    if (!wantReply) return Json();
    while (const auto reply = client.next(deadline)) {
      // With exceptions turned off, malformed JSON gives a discarded value, which is no object; it
      // is then skipped like a message that belongs to another request.
      const auto json = Json::parse(reply->payload, nullptr, false);
      // A missing "request" member reads as null, which never equals the identifier string.
      if (json.is_object() && json.value("request", Json()) == request) return json;
      std::fprintf(err, "korvanta-ctl: ignoring another message on %s\n", replyTopic.c_str());
    }
    code = nothingInTime("no reply from the player on " + options.topic);
    return std::nullopt;
  }

  // Prints the first message that arrives on the status topic. A retained value comes right after
  // the subscription; without one, the wait goes on until a status is published or the deadline
  // passes.
  int status() {
    const auto topic = options.effectiveStatusTopic();
    if (!client.subscribe(topic, deadline)) return fail(kBrokerUnreachable, client.error());
    const auto message = client.next(deadline);
    if (!message) return nothingInTime("no status on " + topic);
    const std::string line = statusInWords(message->payload) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    return kDone;
  }

  int screenshot() {
    Json request = Json::object();
    // Only the members given on the command line are sent; the others are left out rather than
    // sent as 0.
    for (const auto& [key, value] : options.screenshot) request[key] = value;
    int code = kDone;
    const auto reply = send("SCREENSHOT", request, true, code);
    if (!reply) return code;
    // A reply without "data" gives null here and ends in the same failure as data that is not a
    // JPEG text.
    const auto data = reply->value("data", Json());
    const auto jpeg = data.is_string() ? jpegFromDataUrl(data.get<std::string>()) : std::nullopt;
    if (!jpeg) return fail(kFailed, "the reply holds no JPEG image");
    const QString path = QString::fromStdString(options.arguments[0]);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an existing file of that name as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg->data(), static_cast<qint64>(jpeg->size())) < 0 ||
        !file.commit()) {
      return fail(kFailed, "cannot write " + options.arguments[0] + ": " + file.errorString().toStdString());
    }
    std::fprintf(out, "%s: %zu bytes\n", options.arguments[0].c_str(), jpeg->size());
    return kDone;
  }

  // Sends and prints the reply as JSON, or "sent" when none is awaited.
  int sendAndPrint(const std::string& event, const Json& data, bool wantReply) {
    int code = kDone;
    const auto reply = send(event, data, wantReply, code);
    if (!reply) return code;
    std::fprintf(out, "%s\n", wantReply ? text(*reply).c_str() : "sent");
    return kDone;
  }

  // The retained values arrive at once after the subscription; this long without one means
  // they are all in.
  static constexpr std::chrono::milliseconds kRetainedQuiet{1000};

  // Collects the newest status of each topic that matches the filter, then prints them sorted by
  // topic, the order of the map.
  int players() {
    const auto filter = options.effectiveStatusTopic();
    if (!client.subscribe(filter, deadline)) return fail(kBrokerUnreachable, client.error());
    struct Seen {
      std::string status;
      // Empty for a retained value: the broker keeps no time with it.
      std::string when;
    };
    std::map<std::string, Seen> players;
    // Each message starts the quiet period again. With values arriving 300 and 900 ms after the
    // subscription, the listing ends at 1900 ms, or at the deadline if that is earlier.
    auto quietUntil = std::chrono::steady_clock::now() + kRetainedQuiet;
    while (true) {
      // With --wait, silence does not end the loop; it then listens until the deadline.
      const auto until = options.wait ? deadline : std::min(deadline, quietUntil);
      const auto message = client.next(until);
      if (!message) break;
      quietUntil = std::chrono::steady_clock::now() + kRetainedQuiet;
      // An empty retained message is how a topic's value is removed.
      if (message->payload.empty()) {
        players.erase(message->topic);
        continue;
      }
      // A later message on the same topic replaces the earlier one, so a live change also replaces
      // "retained" with its arrival time.
      players[message->topic] = {message->payload, message->retain ? std::string() : utcNow()};
    }
    // The loop also ends on a lost connection, and a list cut short by that must not pass for a
    // complete one.
    if (!client.error().empty()) return fail(kBrokerUnreachable, client.error());
    if (players.empty()) return fail(kNoReply, "no player status on " + filter);
    // The length of the heading "TOPIC", the least the column can be.
    size_t width = 5;
    for (const auto& [topic, seen] : players) width = std::max(width, topic.size());
    std::fprintf(out, "%-*s  %-28s  %s\n", static_cast<int>(width), "TOPIC", "STATUS", "LAST SEEN");
    for (const auto& [topic, seen] : players) {
      const std::string status = seen.status + " " + statusWord(seen.status);
      const std::string when = seen.when.empty() ? "retained" : seen.when;
      std::fprintf(out, "%-*s  %-28s  %s\n", static_cast<int>(width), topic.c_str(), status.c_str(), when.c_str());
    }
    return kDone;
  }

  // The current time by this machine's clock, in UTC to the second. The text has 20 characters,
  // which the buffer holds with room to spare.
  static std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }

  int plays() {
    Json query = {{"type", "plays"}};
    // An end of the period that was not given is left out of the query, which leaves the choice to
    // the player.
    if (!options.from.empty()) query["from"] = options.from;
    if (!options.to.empty()) query["to"] = options.to;
    int code = kDone;
    const auto reply = send("DEVICE_INFO", query, true, code);
    if (!reply) return code;
    const Json data = reply->value("data", Json());
    if (!data.is_object()) return fail(kFailed, "the reply holds no report of plays");
    const std::string report = options.csv ? playsCsv(data) : playsTable(data);
    std::fwrite(report.data(), 1, report.size(), out);
    return kDone;
  }

  int run() {
    if (!client.connect(options.broker, options.user, options.password, deadline)) {
      return fail(kBrokerUnreachable, client.error());
    }
    const auto& command = options.command;
    const auto& arguments = options.arguments;
    // Remains the result if no branch below matches. parseOptions has already refused unknown
    // words and checked the argument counts, which is why arguments[0] is read below without a
    // test.
    int code = kBadArguments;
    if (command == "status") {
      code = status();
    } else if (command == "info") {
      code = sendAndPrint("DEVICE_INFO", arguments.empty() ? Json() : Json(arguments[0]), true);
    } else if (command == "screenshot") {
      code = screenshot();
    } else if (command == "toast") {
      code = sendAndPrint("TOAST", arguments[0], false);
    } else if (command == "plays") {
      code = plays();
    } else if (command == "players") {
      code = players();
    } else if (command == "send") {
      // Json::parse throws on bad text; parseOptions has already refused data that is not valid
      // JSON.
      code = sendAndPrint(arguments[0], arguments.size() > 1 ? Json::parse(arguments[1]) : Json(), options.wait);
    }
    client.disconnect();
    return code;
  }
};

}  // namespace

int runCommand(const Options& options, std::FILE* out, std::FILE* err) {
  // Fractions of a second are kept, so 2.5 becomes 2500 ms. The steady clock keeps the deadline
  // unaffected by changes to the system time, and the limit on --timeout keeps the conversion in
  // range.
  const auto timeout = std::chrono::duration<double>(options.timeoutSeconds);
  Run run{options, out, err,
          std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout),
          {}};
  return run.run();
}

}  // namespace korvanta::ctl
