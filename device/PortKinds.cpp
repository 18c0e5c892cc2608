/*
 * Maps a target string to the function that opens it, through a table the constructor fills and
 * add() extends. open() asks kindOf for the entry, which relies on schemeOf to tell URL-like
 * targets from words and paths, and turns a missing entry into an error that lists the known
 * kinds.
 */
#include "device/PortKinds.h"

#include "device/LoopbackDevice.h"
#include "device/NetworkCommDevice.h"
#include "device/PosixCommDevice.h"

#include <algorithm>
#include <cctype>

namespace commtest {
namespace {

OpenResult openLoopback(const std::string&) {
  OpenResult result;
  result.device = std::make_unique<LoopbackDevice>();
  return result;
}

OpenResult openPath(const std::string& target) { return PosixCommDevice::open(target); }

OpenResult openNetwork(const std::string& target) { return NetworkCommDevice::open(target); }

bool isSchemeChar(char c, bool first) {
  // The character functions are undefined for negative values, which a plain char can hold.
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) || (!first && (std::isdigit(u) || c == '+' || c == '-' || c == '.'));
}

}  // namespace

std::string schemeOf(const std::string& target) {
  const std::size_t end = target.find("://");
  // Covers both a missing "://" and one at the very start, as in "://x".
  if (end == std::string::npos || end == 0) return {};
  std::string scheme = target.substr(0, end);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (!isSchemeChar(scheme[i], i == 0)) return {};
    scheme[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(scheme[i])));
  }
  return scheme;
}

PortKinds::PortKinds() {
  using Match = PortKind::Match;
  kinds_ = {
      {Match::Path, "", openPath, false, "a device path"},
      {Match::Word, kLoopbackName, openLoopback, false, kLoopbackName},
      {Match::Scheme, "rfc2217", openNetwork, true, "rfc2217://HOST:PORT"},
      {Match::Scheme, "socket", openNetwork, true, "socket://HOST:PORT"},
  };
}

void PortKinds::add(PortKind kind) {
  const auto same = std::find_if(kinds_.begin(), kinds_.end(), [&](const PortKind& k) {
    return k.match == kind.match && k.name == kind.name;
  });
  // Replacing in place keeps the order that known() shows. Adding may move the entries, so a
  // pointer from kindOf must not be kept across it.
  if (same != kinds_.end())
    *same = std::move(kind);
  else
    kinds_.push_back(std::move(kind));
}

const PortKind* PortKinds::kindOf(const std::string& target) const {
  const std::string scheme = schemeOf(target);
  // Path entries are left out of this search; otherwise the one at the front would take "loop" as
  // well.
  const auto found = std::find_if(kinds_.begin(), kinds_.end(), [&](const PortKind& k) {
    return (k.match == PortKind::Match::Scheme && k.name == scheme) ||
           (k.match == PortKind::Match::Word && scheme.empty() && k.name == target);
  });
  if (found != kinds_.end()) return &*found;
  if (!scheme.empty()) return nullptr;
  const auto path = std::find_if(kinds_.begin(), kinds_.end(),
                                 [](const PortKind& k) { return k.match == PortKind::Match::Path; });
  return path != kinds_.end() ? &*path : nullptr;
}

OpenResult PortKinds::open(const std::string& target) const {
  if (const PortKind* kind = kindOf(target)) return kind->open(target);
  OpenResult refused;
  refused.error = OpenError::of(OpenError::Cause::UnknownKind, target,
                                "unknown kind of port " + schemeOf(target) + ":// (known: " + known() + ")");
  return refused;
}

std::string PortKinds::known() const {
  std::string text;
  for (const PortKind& kind : kinds_) text += (text.empty() ? "" : ", ") + kind.shown;
  return text;
}

}  // namespace commtest
