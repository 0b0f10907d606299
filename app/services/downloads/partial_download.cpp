/*
 * Decides whether the bytes of a broken transfer may be continued, and keeps the JSON note on
 * which that decision rests. note() stores the validator, a digest of the address and the
 * temporary file's base name under the path that notePath() derives. resumable() finds the note by
 * the same derivation and returns the validator, or clears both files. discardOthers() goes the
 * other way, from the notes in a folder to the files they name. Nothing is held in memory between
 * calls: the note on disk is the only link between them.
 */
#include "services/downloads/partial_download.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "runtime/event.h"
#include "services/file_manager.h"
#include "utilities/helpers.h"
#include "utilities/json_text.h"

namespace korvanta {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed removal from throwing. The result is dropped, so callers
// do not learn whether the path is gone.
void removeQuietly(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
}

// The address as the note keeps it: a digest, since a signed address may carry a secret and
// the temporary folder may be the system's, open to everyone.
std::string addressDigest(const std::string& url) {
  return QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace

std::string PartialDownload::notePath(const std::string& tempFile) {
  // Only the base name is hashed, so the note's name has 54 characters whatever the file is
  // called: 9 for ".partial-", 40 hex digits and 5 for ".json".
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(basename(tempFile)), QCryptographicHash::Sha1).toHex();
  return (fs::path(tempFile).parent_path() / (".partial-" + digest.toStdString() + ".json")).string();
}

std::optional<std::string> PartialDownload::resumable(const std::string& tempFile, const std::string& url) {
  const std::string notePath = PartialDownload::notePath(tempFile);
  // A reason puts a line in the log; nullopt is for ordinary cases such as a first download, which
  // has neither file nor note.
  const auto startOver = [&](const std::optional<std::string>& why) -> std::optional<std::string> {
    if (why) Event::log().warning("Partial download " + basename(tempFile) + " starts over: " + *why);
    removeQuietly(tempFile);
    removeQuietly(notePath);
    return std::nullopt;
  };
  std::error_code error;
  // The link itself is examined, not its target: a symbolic link here is not a regular file, so
  // startOver() removes the link and leaves the target alone.
  const auto status = fs::symlink_status(tempFile, error);
  if (fs::is_directory(status)) {  // not ours to remove
    removeQuietly(notePath);
    return std::nullopt;
  }
  // On failure file_size() returns the largest value, not 0, so `error` has to be tested after it.
  if (!fs::is_regular_file(status) || fs::file_size(tempFile, error) == 0 || error) return startOver(std::nullopt);
  QFile file(QString::fromStdString(notePath));
  if (!file.exists()) return startOver(std::nullopt);
  if (!file.open(QIODevice::ReadOnly)) return startOver("its note cannot be read: " + file.errorString().toStdString());
  const QByteArray text = file.read(64 * 1024);
  const Json note = parseJson(std::string_view(text.constData(), size_t(text.size())), false);
  // A note that is no object, a missing key and a value that is not text all become "", so one
  // check below covers them.
  const auto field = [&](const char* key) {
    const auto it = note.is_object() ? note.find(key) : note.end();
    return it != note.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string validator = field("validator");
  const std::string address = field("address");
  if (validator.empty() || address.empty()) return startOver(std::string("its note is not readable"));
  if (address != addressDigest(url)) return startOver(std::string("it came from another address"));
  return validator;
}

void PartialDownload::note(const std::string& tempFile, const std::string& url, const std::string& validator) {
  // An older note must not stay: its validator belongs to an earlier answer, not to the bytes now
  // arriving.
  if (validator.empty()) {
    forget(tempFile);
    return;
  }
  // Written aside and renamed, so that a note is either whole or absent.
  QSaveFile file(QString::fromStdString(notePath(tempFile)));
  const Json note{{"file", basename(tempFile)}, {"address", addressDigest(url)}, {"validator", validator}};
  // With the default handler dump() throws on invalid UTF-8, which a file name or validator might
  // hold; here such bytes are replaced.
  const std::string text = note.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
      !file.commit()) {
    Event::log().warning("Note of partial download " + basename(tempFile) + " not written: " +
                         file.errorString().toStdString());
  }
}

void PartialDownload::forget(const std::string& tempFile) { removeQuietly(notePath(tempFile)); }

void PartialDownload::discardOthers(const std::string& folder, const std::vector<std::string>& wanted) {
  std::vector<std::string> keptNotes;
  // Notes are compared with directory entries as plain text, so `wanted` must spell the folder as
  // `folder` does.
  for (const auto& temp : wanted) keptNotes.push_back(notePath(temp));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string note = entry.path().string();
    const auto listed = [&note](const std::vector<std::string>& paths) {
      return std::find(paths.begin(), paths.end(), note) != paths.end();
    };
    // The last test spares a wanted download whose own name happens to look like a note's.
    if (name.rfind(".partial-", 0) != 0 || !name.ends_with(".json") || entry.is_symlink(error) ||
        !entry.is_regular_file(error) || listed(keptNotes) || listed(wanted)) {
      continue;
    }
    QFile file(QString::fromStdString(note));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
    const Json content = parseJson(std::string_view(text.constData(), size_t(text.size())), false);
    const auto named = content.is_object() ? content.find("file") : content.end();
    if (named != content.end() && named->is_string()) {
      const std::string temp = (fs::path(folder) / named->get<std::string>()).string();
      // The name is checked first, so "../x" cannot lead out of the folder. A note that names some
      // other file fails the digest comparison, and then only the note goes. A wanted file does
      // not get here, as its note is in keptNotes.
      const bool ours = FileManager::isSafeName(named->get<std::string>()) && notePath(temp) == note &&
                        fs::is_regular_file(fs::symlink_status(temp, error));
      if (ours) removeQuietly(temp);
    }
    removeQuietly(note);
  }
}

}  // namespace korvanta
