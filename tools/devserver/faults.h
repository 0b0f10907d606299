#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace korvanta::devserver {

// A misbehaviour switched on for one request path, so that a client can be tried against a
// server that is slow, breaks off, fails or answers nonsense.
struct Fault {
  enum class Kind { Slow, Drop, Fail, Missing, NotJson, NoLength, NoRange };

  Kind kind = Kind::Fail;
  QString path;       // the request path, decoded, as the client asks for it ("/media/a.jpg")
  qint64 amount = 0;  // Slow: bytes per second; Drop: body bytes sent before the close

  // The text form it was given in: "slow:/media/a.jpg:1000".
  QString spec() const;
};

// Reads "slow:PATH:BYTES_PER_SECOND", "drop:PATH:N", "fail:PATH", "missing:PATH", "notjson:PATH",
// "nolength:PATH" or "norange:PATH"; PATH starts with "/" and may itself hold colons. Without a result,
// `error` says what is wrong.
std::optional<Fault> parseFault(const QString& spec, QString* error);

// What the switched-on faults do to one request.
struct FaultPlan {
  bool fail = false;
  bool missing = false;  // answered 404 as if the file were not there
  bool notJson = false;
  bool noLength = false;
  bool noRange = false;
  std::optional<qint64> bytesPerSecond;
  std::optional<qint64> dropAfter;
  QStringList applied;  // the specs that apply, for the request log
};

class FaultSet {
 public:
  // Replaces every fault by those of `specs`. When one does not parse, nothing changes and
  // the result is false, with `error` naming the spec.
  bool replace(const QStringList& specs, QString* error);
  QStringList specs() const;
  FaultPlan planFor(const QString& path) const;

 private:
  std::vector<Fault> faults_;
};

}  // namespace korvanta::devserver
