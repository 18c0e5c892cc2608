#pragma once
// What the terminal's view shows of the records of its port: received bytes as UTF-8 text
// with their ANSI colours (every other escape sequence kept out), or as hex rows whose
// offsets count the bytes received since the view was last cleared; each line or row
// optionally stamped with the local time its first byte was read; and what went out (the
// bytes the driver took) in the view's second colour, on lines of its own; and lines of
// the window's own (what a transfer is doing), in bold. Switching between text and hex loses no
// byte and shows none twice: the bytes one decoder held go to the other.

#include "framework/Decoders.h"
#include "framework/SgrFilter.h"
#include "serial/Record.h"
#include "terminal/HexStream.h"
#include "terminal/TerminalSetup.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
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

  // The data records of a batch, in order: each received one as received(), at its wall
  // time (without time stamps, consecutive ones as one: a view append costs the same for
  // 4 KiB as for 256 bytes), each sent one as sent(). Event records show nothing.
  void show(const std::vector<Record>& records);
  // Bytes received, read at readAt (the time of the piece's first read).
  void received(QByteArrayView bytes, WallClock::time_point readAt);
  // Bytes that went out, at.
  void sent(QByteArrayView bytes, WallClock::time_point at);
  // A line of the window's own on a line of its own. Until done, it stays open: the next
  // notice replaces it, so a running transfer is one line that changes; anything else that
  // comes into the view ends it first.
  void notice(const QString& text, bool done);
  // Empties the view; offsets start again at 0.
  void clear();
  // Bytes received since the last clear.
  std::uint64_t receivedBytes() const { return received_; }

  // "HH:MM:SS.mmm " in local time.
  static QString stamp(WallClock::time_point when);

 private:
  QString prefix(WallClock::time_point when) const { return timestamps_ ? stamp(when) : QString(); }
  void showText(QByteArrayView bytes, const QString& prefix);
  void showHex(QByteArrayView bytes, const QString& prefix);
  // Ends the view's open line when it holds anything (sent data and hex rows start on a
  // line of their own).
  void endOpenLine();
  // Ends the received hex row still open (the next byte received starts a new one).
  void cutOpenRow();
  // Ends an open notice's line.
  void endNotice();

  LogView& view_;
  ReceiveView mode_ = ReceiveView::Text;
  bool timestamps_ = false;
  std::uint64_t received_ = 0;
  Utf8Lines text_;
  SgrFilter colours_;
  HexStream hex_;
  Utf8Lines sentText_;
  HexStream sentHex_;
  std::vector<StyledRun> runs_;
  bool noticeOpen_ = false;
};

}  // namespace commtest
