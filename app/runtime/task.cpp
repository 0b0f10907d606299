#include "runtime/task.h"

#include <stdexcept>
#include <string>

#include "runtime/event.h"

namespace korvanta {

void logFailure(std::exception_ptr failure) {
  std::string text = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
  }
  // C++ exceptions carry no stack trace; the record goes out without one.
  Event::log().error(text);
}

}  // namespace korvanta
