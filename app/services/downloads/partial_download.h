#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvanta {

// A download left in the temporary folder when its transfer broke, and the note beside it that
// lets a later run continue it: the address it came from (as a digest) and the validator (ETag
// or Last-Modified) of that answer. Without a note that matches, the bytes cannot be trusted to be
// the start of the file the address now gives, and a run starts over.
class PartialDownload {
 public:
  // The note beside `tempFile`: a hidden file named by a digest of the temporary file's name, so
  // that it never needs a longer name than the file itself and never collides with another.
  static std::string notePath(const std::string& tempFile);

  // The validator under which the bytes at `tempFile` continue `url`. None when there is nothing
  // to continue: then the partial file and its note are removed (a note that cannot be read, or
  // that names another address, with a log line).
  static std::optional<std::string> resumable(const std::string& tempFile, const std::string& url);
  // Keeps the validator of the answer now arriving at `tempFile`; "" removes the note.
  static void note(const std::string& tempFile, const std::string& url, const std::string& validator);
  // Removes the note (the partial file is gone or complete).
  static void forget(const std::string& tempFile);
  // Removes every partial download in `folder` that has a note and is none of `wanted`, with its
  // note: what no run continues would otherwise hold its space for good. Only a file that its
  // note names, and whose name gives that very note, is removed; other files stay.
  static void discardOthers(const std::string& folder, const std::vector<std::string>& wanted);
};

}  // namespace korvanta
