/*
 * Creates a directory if needed, opens it and takes an exclusive advisory lock through that
 * descriptor, whose ownership then moves into the returned object. Each failure on the way becomes
 * a runtime_error that names the folder.
 */
#include "utilities/support_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvanta {

SupportDirectoryLock SupportDirectoryLock::acquire(const std::filesystem::path& directory) {
  const auto fail = [&directory](const std::string& cause) {
    return std::runtime_error("cannot use the support directory " + directory.string() + ": " + cause);
  };
  try {
    box_detail::createDirectories(directory);
  } catch (const BoxStoreError& failure) {
    throw fail(failure.what());
  }
  // O_CLOEXEC closes the descriptor on exec, which keeps a replacing process from inheriting it.
  box_detail::FileHandle handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle) throw fail(std::strerror(errno));
  int result;
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK; only an interruption by a
  // signal is retried.
  do {
    result = ::flock(handle.get(), LOCK_EX | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    throw fail(errno == EWOULDBLOCK ? "another player or service uses it" : std::strerror(errno));
  }
  // The settings store and the content folder are written into it.
  if (::faccessat(handle.get(), ".", W_OK | X_OK, AT_EACCESS) < 0) throw fail(std::strerror(errno));
  return SupportDirectoryLock(std::move(handle));
}

}  // namespace korvanta
