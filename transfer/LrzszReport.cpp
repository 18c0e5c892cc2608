#include "transfer/LrzszReport.h"

#include <charconv>

namespace commtest::transfer {
namespace {

// A line's longest partial part kept while its end has not come (lrzsz's lines are short;
// a name can be 255 bytes and more with its folders).
constexpr std::size_t kLineMax = 8192;

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string trimmed(const std::string& text) {
  std::size_t from = 0, to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t' || text[from] == '\b')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\b')) --to;
  return text.substr(from, to - from);
}

// The next number after at (spaces skipped); at moves past it.
std::optional<std::uint64_t> number(const std::string& text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc{}) return std::nullopt;
  at = static_cast<std::size_t>(end - text.data());
  return value;
}

// "N/ M BPS:… ETA …", "N/ M BPS:…" or "N BPS:…".
std::optional<LrzszEvent> progress(const std::string& rest) {
  std::size_t at = 0;
  const std::optional<std::uint64_t> bytes = number(rest, at);
  if (!bytes) return std::nullopt;
  LrzszEvent event;
  event.kind = LrzszEvent::Kind::Progress;
  event.bytes = *bytes;
  if (at < rest.size() && rest[at] == '/') {
    ++at;
    event.size = number(rest, at);
    if (!event.size) return std::nullopt;
  }
  event.closed = rest.find("ETA", at) == std::string::npos;
  return event;
}

}  // namespace

std::optional<LrzszEvent> LrzszReport::classify(const std::string& raw) {
  std::string line = trimmed(raw);
  // rz's greeting has no line end of its own: what follows it on the line is another report.
  const std::string greeting = "rz waiting to receive.";
  if (startsWith(line, greeting)) line = trimmed(line.substr(greeting.size()));
  if (line.empty()) return std::nullopt;
  const auto named = [&](LrzszEvent::Kind kind, std::string name, std::string text = {}) {
    LrzszEvent event;
    event.kind = kind;
    event.name = std::move(name);
    event.text = std::move(text);
    return event;
  };
  for (const char* prefix : {"Receiving: ", "Sending: "})
    if (startsWith(line, prefix)) return named(LrzszEvent::Kind::Begin, line.substr(std::string(prefix).size()));
  for (const char* prefix : {"Bytes received:", "Bytes Sent:"})
    if (startsWith(line, prefix)) return progress(line.substr(std::string(prefix).size()));
  if (startsWith(line, "file exists, skipped: "))
    return named(LrzszEvent::Kind::Skipped, line.substr(22), "a file of that name exists");
  if (startsWith(line, "sz: skipped: ")) return named(LrzszEvent::Kind::Skipped, line.substr(13), "the receiver skipped it");
  if (startsWith(line, "rz: cannot open ")) {
    // "rz: cannot open NAME: why": the name may hold ": ", the reason (strerror) does not.
    const std::string rest = line.substr(16);
    const std::size_t colon = rest.rfind(": ");
    if (colon != std::string::npos) return named(LrzszEvent::Kind::Skipped, rest.substr(0, colon), "cannot open it: " + rest.substr(colon + 2));
  }
  // What they say of a transfer that goes as it should.
  for (const char* quiet : {"Skipped", "Transfer complete", "Retry ", "Got ", "Timeout", "sz 0.", "rz 0."})
    if (startsWith(line, quiet)) return std::nullopt;
  LrzszEvent problem;
  problem.text = line;
  return problem;
}

std::vector<LrzszEvent> LrzszReport::feed(const char* data, std::size_t count) {
  std::vector<LrzszEvent> events;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') {
      if (partial_.size() < kLineMax) partial_ += c;
      continue;
    }
    if (std::optional<LrzszEvent> event = classify(partial_)) events.push_back(std::move(*event));
    partial_.clear();
  }
  return events;
}

std::vector<LrzszEvent> LrzszReport::finish() {
  std::vector<LrzszEvent> events;
  if (std::optional<LrzszEvent> event = classify(partial_)) events.push_back(std::move(*event));
  partial_.clear();
  return events;
}

}  // namespace commtest::transfer
