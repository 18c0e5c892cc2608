#pragma once
// What a script's port received and the script has not read yet, and the triggers that
// watch every arrival. Pure: bytes in, matches and lines out, no I/O, no Lua.
//
// expect(), read_line() and read() consume from one ReceiveBuffer; each trigger keeps a
// window of its own over the same arrivals, so triggers never take anything from the
// script's reads, nor a read from a trigger.

#include "framework/ByteMatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>

#include <cstdint>
#include <optional>
#include <vector>

namespace commtest::scripting {

// How far back a search that is waited for looks again when more bytes arrive: a match
// that spans more than this many bytes before the newest arrival is not found (as for
// --expect, whose window is the same).
inline constexpr qsizetype kMatchSpan = 64 * 1024;
// Most received bytes kept unread; the oldest beyond it are dropped and counted.
inline constexpr qsizetype kUnreadLimit = 1 << 20;

class ReceiveBuffer {
 public:
  explicit ReceiveBuffer(qsizetype limit = kUnreadLimit) : limit_(limit) {}

  // Adds arrived bytes. An LF right after a line that ended in a lone CR at the end of
  // the buffer is the second half of CR LF and is dropped. Beyond the limit the oldest
  // unread bytes are dropped (takeDropped() counts them).
  void append(QByteArrayView bytes);
  qsizetype size() const { return bytes_.size(); }
  // Bytes dropped for the limit since the last call.
  std::uint64_t takeDropped() { return std::exchange(dropped_, 0); }

  // Where a search that is waited for stands: start one per expect() and hand it to each
  // takeMatch() of that expect, so that each arrival is searched once (with kMatchSpan
  // bytes before it as the match's possible start).
  struct Search {
    std::uint64_t searchedTo = 0;  // absolute position (bytes ever appended) searched up to
    bool started = false;
  };
  // Consumes up to the end of the first match of regex and returns it; nullopt (nothing
  // consumed) when there is none yet.
  std::optional<ByteMatch> takeMatch(const QRegularExpression& regex, Search& search);
  // Consumes one line and returns it without its end (CR LF, LF or a lone CR); nullopt
  // while no line end has arrived.
  std::optional<QByteArray> takeLine();
  // Consumes at least 1 and at most count bytes; nullopt while nothing waits.
  std::optional<QByteArray> take(qsizetype count);

 private:
  void consume(qsizetype count);

  qsizetype limit_;
  QByteArray bytes_;
  std::uint64_t base_ = 0;  // absolute position of bytes_[0]
  std::uint64_t dropped_ = 0;
  bool lfPending_ = false;  // a line ended in a CR that was the last byte
};

// The script's triggers: each a regular expression matched against everything that
// arrives after it was set, on a window of its own (the bytes since its last match).
class Triggers {
 public:
  // Adds a trigger; its handle (1, 2, ...; never reused).
  int add(QRegularExpression regex);
  // Removes a trigger; false when there is none with that handle.
  bool remove(int handle);
  bool empty() const { return triggers_.empty(); }

  struct Fired {
    int handle;
    ByteMatch match;
  };
  // Feeds arrived bytes to every trigger; the matches they make, each trigger's in order
  // (triggers in the order they were set). A match of no bytes does not fire.
  std::vector<Fired> feed(QByteArrayView bytes);

 private:
  struct Trigger {
    int handle;
    QRegularExpression regex;
    QByteArray window;          // since its last match, at most kMatchSpan + the newest arrival
    qsizetype searchedTo = 0;   // window searched up to
  };
  std::vector<Trigger> triggers_;
  int next_ = 1;
};

}  // namespace commtest::scripting
