#pragma once
// What the terminal's view shows of the records of its port: each stream (a port's
// received bytes, what went out on it) through a decoder chain of its own
// (terminal/DecoderChain.h): received bytes as UTF-8 text with their ANSI colours (every
// other escape sequence kept out), or as hex rows whose offsets count the stream's bytes
// since the view was last cleared; what went out (the bytes the driver took) in its
// stream's colour, on lines of its own; each line or row optionally stamped with the local
// time its first byte passed; the port's events as lines of their own (terminal/PortStory.h),
// always stamped, in a style of their own; and lines of the window's own (a transfer's
// notices), in bold. A stream's text starts on a line of its own when another stream's line is open (an
// open hex row is finished short first). Switching between text and hex loses no byte and
// shows none twice: the bytes one chain held go to the other.

#include "serial/Record.h"
#include "terminal/DecoderChain.h"
#include "terminal/TerminalSetup.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace commtest {

class LogView;

class ReceiveFeed {
 public:
  explicit ReceiveFeed(LogView& view);

  ReceiveView view() const { return mode_; }
  void setView(ReceiveView mode);
  bool timestamps() const { return timestamps_; }
  // From the next line or row on.
  void setTimestamps(bool on) { timestamps_ = on; }

  // The data records of a batch, in order, each into its stream at its wall time (without
  // time stamps, consecutive received ones of a stream as one: a view append costs the same
  // for 4 KiB as for 256 bytes; the pieces of a send go on on its lines, its last ends them). An event record is a line of the port's story, after what
  // came before it (an open line or hex row is ended first).
  void show(const std::vector<Record>& records);
  // A line in the port's story's style, stamped with at, on a line of its own: the view's
  // own marks.
  void mark(const QString& line, WallClock::time_point at);
  // Bytes of port 0 received, read at readAt (the time of the piece's first read), and
  // bytes that went out on it, at.
  void received(QByteArrayView bytes, WallClock::time_point readAt);
  void sent(QByteArrayView bytes, WallClock::time_point at);
  // A line of the window's own on a line of its own. Until done, it stays open: the next
  // notice replaces it, so a running transfer is one line that changes; anything else that
  // comes into the view ends it first.
  void notice(const QString& text, bool done);
  // Empties the view; offsets start again at 0.
  void clear();
  // Bytes received since the last clear, on every port.
  std::uint64_t receivedBytes() const;

  // "HH:MM:SS.mmm " in local time.
  static QString stamp(WallClock::time_point when);

 private:
  struct Stream {
    DecoderChain chain;
    std::uint64_t bytes = 0;  // since the last clear
  };
  QString prefix(WallClock::time_point when) const { return timestamps_ ? stamp(when) : QString(); }
  Stream& stream(std::uint8_t index);
  // Bytes of stream index into the view; ends false: a part of a send that more follows.
  void put(std::uint8_t index, QByteArrayView bytes, const QString& prefix, bool ends = true);
  void event(const Record& record);
  // A chain's piece into the view's lines.
  void show(const ShownText& piece, const QString& prefix);
  // Ends the view's open line if another stream's than index holds it.
  void endOtherLine(std::uint8_t index);
  // Ends the view's open line when it holds anything.
  void endOpenLine();
  // Ends an open notice's line.
  void endNotice();
  ShownAs shownAs() const { return mode_ == ReceiveView::Hex ? ShownAs::Hex : ShownAs::Text; }

  LogView& view_;
  ReceiveView mode_ = ReceiveView::Text;
  bool timestamps_ = false;
  std::map<std::uint8_t, Stream> streams_;
  int openStream_ = -1;  // the stream whose text the view's open line holds, -1 none
  bool noticeOpen_ = false;
};

}  // namespace commtest
