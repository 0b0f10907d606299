/*
 * Turns fault texts into Fault records and back, and sums up those set for one request path as a
 * FaultPlan. parseFault checks one text, FaultSet::replace swaps in a whole list only when each
 * text parses, and planFor reads that list. Kind names and whether a kind carries a number sit in
 * one table, which parsing and writing share.
 */
#include "faults.h"

#include <array>
#include <utility>

namespace korvanta::devserver {

namespace {

struct KindName {
  Fault::Kind kind;
  const char* name;
  bool hasAmount;
};

// Each Kind needs a row: spec() falls back to the first row for a kind it does not find and would
// write it as "slow".
constexpr std::array kKinds = {
    KindName{Fault::Kind::Slow, "slow", true},         KindName{Fault::Kind::Drop, "drop", true},
    KindName{Fault::Kind::Fail, "fail", false},        KindName{Fault::Kind::Missing, "missing", false},
    KindName{Fault::Kind::NotJson, "notjson", false},
    KindName{Fault::Kind::NoLength, "nolength", false}, KindName{Fault::Kind::NoRange, "norange", false},
};

const KindName& kindName(Fault::Kind kind) {
  for (const auto& entry : kKinds) {
    if (entry.kind == kind) return entry;
  }
  return kKinds.front();
}

std::optional<Fault> failed(QString* error, const QString& spec, const QString& why) {
  if (error) *error = "fault \"" + spec + "\": " + why;
  return std::nullopt;
}

}  // namespace

QString Fault::spec() const {
  const KindName& entry = kindName(kind);
  QString text = QString::fromLatin1(entry.name) + ':' + path;
  if (entry.hasAmount) text += ':' + QString::number(amount);
  return text;
}

std::optional<Fault> parseFault(const QString& spec, QString* error) {
  const qsizetype colon = spec.indexOf(':');
  if (colon < 0) return failed(error, spec, "expected KIND:PATH");
  const QString name = spec.left(colon);
  const KindName* entry = nullptr;
  for (const auto& candidate : kKinds) {
    if (name == QLatin1String(candidate.name)) entry = &candidate;
  }
  if (!entry) return failed(error, spec, "unknown kind \"" + name + "\" (slow, drop, fail, missing, notjson, nolength, norange)");

  Fault fault;
  fault.kind = entry->kind;
  fault.path = spec.mid(colon + 1);
  if (entry->hasAmount) {
    // The kind ends at the first colon and the number starts after the last, so the path may hold
    // colons: "slow:/a:b.jpg:1000" gives /a:b.jpg and 1000.
    const qsizetype last = fault.path.lastIndexOf(':');
    if (last < 0) return failed(error, spec, name + " needs PATH:NUMBER");
    bool isNumber = false;
    fault.amount = fault.path.mid(last + 1).toLongLong(&isNumber);
    fault.path.truncate(last);
    // A rate of 0 is refused because Transfer divides by it; a drop of 0 is fine and sends the
    // header lines only.
    const qint64 least = fault.kind == Fault::Kind::Slow ? 1 : 0;
    if (!isNumber || fault.amount < least) {
      return failed(error, spec, name + " needs a whole number of at least " + QString::number(least));
    }
  }
  if (!fault.path.startsWith('/')) return failed(error, spec, "the path must start with /");
  return fault;
}

bool FaultSet::replace(const QStringList& specs, QString* error) {
  std::vector<Fault> parsed;
  for (const auto& spec : specs) {
    auto fault = parseFault(spec, error);
    if (!fault) return false;
    parsed.push_back(std::move(*fault));
  }
  faults_ = std::move(parsed);
  return true;
}

QStringList FaultSet::specs() const {
  QStringList list;
  for (const auto& fault : faults_) list << fault.spec();
  return list;
}

FaultPlan FaultSet::planFor(const QString& path) const {
  FaultPlan plan;
  for (const auto& fault : faults_) {
    if (fault.path != path) continue;
    // Faults on one path add up. When a kind is given twice the later number wins, but both specs
    // are logged.
    plan.applied << fault.spec();
    switch (fault.kind) {
      case Fault::Kind::Slow: plan.bytesPerSecond = fault.amount; break;
      case Fault::Kind::Drop: plan.dropAfter = fault.amount; break;
      case Fault::Kind::Fail: plan.fail = true; break;
      case Fault::Kind::Missing: plan.missing = true; break;
      case Fault::Kind::NotJson: plan.notJson = true; break;
      case Fault::Kind::NoLength: plan.noLength = true; break;
      case Fault::Kind::NoRange: plan.noRange = true; break;
    }
  }
  return plan;
}

}  // namespace korvanta::devserver
