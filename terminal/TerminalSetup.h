#pragma once
// What the terminal starts with: the port and line settings the command line (or later a
// profile) chose, and how the window shows what is received and reads what is typed.
// Qt Core only: the command line fills it in without a window.

#include "terminal/ConsoleKeys.h"
#include "serial/LinePulse.h"
#include "serial/LineSettings.h"
#include "framework/SendInput.h"
#include "protocols/Decoder.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <cstdint>
#include <optional>
#include <vector>

namespace commtest {

// Console: a screen as a terminal shows it, keys to the device as they are typed.
enum class ReceiveView : std::uint8_t { Text, Hex, Console };

// How the console's keys go and what it lets out besides them.
struct ConsoleSettings {
  KeySettings keys;          // what Enter and Backspace send
  bool localEcho = false;    // what is typed shows as well, for devices that do not echo
  bool answers = false;      // the emulation's answers to the device's queries go out
};

// The terminal's rate when none is given: a board's console nearly always runs at it (the
// test window keeps the component's 9600).
inline constexpr std::uint32_t kTerminalRate = 115200;

struct TerminalSetup {
  // What the port chooser holds: a path, "loop", rfc2217://HOST:PORT or socket://HOST:PORT;
  // "" offers the port list and opens nothing until asked.
  QString device;
  bool open = false;                    // open device once the window shows
  std::uint32_t baudRate = kTerminalRate;  // 50 … 4,000,000
  TDataBits dataBits = TDataBits::DB8;
  TParity parity = TParity::None;
  TStopBits stopBits = TStopBits::SB1;
  THWHandShaking hwHandShaking = THWHandShaking::hhNone;
  TSWHandShaking swHandShaking = TSWHandShaking::shNone;
  std::optional<bool> dtr, rts;         // written once the start-up open succeeded
  std::vector<LinePulse::Step> pulses;  // run after the start-up open, after dtr and rts
  std::vector<LinePulse::Step> reset;   // the board's reset sequence (Port → Reset board)
  bool reconnect = false;
  std::uint32_t scrollback = 100000;    // lines the view keeps

  ReceiveView view = ReceiveView::Text;
  bool timestamps = false;
  bool showSent = false;                // what the window sends shows in the view
  SendFormat send;                      // hex input, escapes, line ending
  ConsoleSettings console;
  // The Frames view in sight, reading frames by this decoder (--decode), cut by frameGap
  // and frameEnd in place of its own framing when one of them is given.
  std::optional<protocols::DecoderKind> frames;
  std::optional<std::chrono::nanoseconds> frameGap;
  std::optional<QByteArray> frameEnd;
};

}  // namespace commtest
