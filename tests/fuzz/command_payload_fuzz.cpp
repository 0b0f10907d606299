// Arbitrary text as a command message: never a crash; every command read names a known event,
// carries a map or null as its response, and its values can be copied and written out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "notifications/command_payload.h"

using korvanta::Command;
using korvanta::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  korvanta::readCommandPayload(text, [](Command&& command) {
    if (korvanta::eventTypeFromName(korvanta::eventTypeName(command.type)) != command.type) std::abort();
    if (!command.response.is_object() && !command.response.is_null()) std::abort();
    // Events are copied between the sides and written to the log and to standard output.
    const Json copy = command.data;
    if (copy != command.data) std::abort();
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
    (void)command.response.dump(-1, ' ', false, Json::error_handler_t::replace);
  });
  return 0;
}
