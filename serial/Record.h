#pragma once
// What passes a port, as records: one per read (the bytes the driver handed over), one per
// piece of a write the driver took (as it took it: a long write is several), and one per event of the port (opened, lost, a line
// changed...), each with the port's index, its direction and the moment it passed on two
// clocks. The port's channel hands each record once to every sink (PortChannel::addTap),
// in the order things passed: the capture log, the views, the plot, scripts all see the
// same stream.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace commtest {

// Monotonic time orders records and measures between them (it never goes back); wall
// time is what a person reads (a log's stamps, a view's time stamps).
using MonoClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

enum class Direction : std::uint8_t { Received, Sent };
enum class RecordKind : std::uint8_t { Data, Event };

enum class TapEvent : std::uint8_t {
  Opened,       // detail: the device and its settings ("/dev/pts/3 115200 8N1, no handshaking")
  Closed,       // detail: the device
  Lost,         // detail: the device and why, in plain words ("/dev/ttyUSB0: the device went
                // away (input/output error)"; "/dev/ttyUSB0 is gone" when the device says nothing)
  Reconnected,  // detail: the device and its settings, as for Opened
  Dtr,          // detail: "on" or "off"
  Rts,          // detail: "on" or "off"
  Error,        // detail: what failed, with its cause
  SettingsKept, // detail: the settings the device did not take ("8 data bits and no parity (7O asked)")
  BytesLost,    // detail: received bytes lost and why ("905 bytes (receive queue full)")
  Note,         // detail: a line the user had logged (a script's log())
  Waiting,      // detail: the device waited for after it went away ("/dev/ttyUSB0")
  Break,        // detail: a break the port sent, once the line is released ("sent (250 ms)")
  Settings,     // detail: the settings the open port has after a change ("115200 8N1, no handshaking")
  Transfer,     // detail: a file transfer started or ended ("YMODEM send of fw.bin started")
  Notice,       // detail: what the component told about the port (a stale lock file taken over)
  Shared,       // detail: another process reads the device too ("minicom (pid 12) also has ...")
  Reset,        // detail: a board's reset sequence as it starts ("dtr=100,rts=50"), and where
                // the capture log goes on from it
  Script,       // detail: a line of a script run on the port, as the terminal's views tell it
                // ("boot.lua: stopped the countdown"); never from the channel (a script's
                // log() is a Note there)
};

// The word an event has in a log line and in a view's line of the port's story ("opened",
// "lost", "error:", ...).
const char* eventWord(TapEvent event);

struct Record {
  RecordKind kind = RecordKind::Data;
  std::uint8_t port = 0;           // which port of a window or run (0 = the first)
  Direction direction = Direction::Received;
  QByteArray bytes;                // Data: one read's bytes, or a piece of a write the driver took; never empty
  bool continued = false;          // Sent data: more of the same write follows, in the port's next Sent
                                   // record (a write that ends short is followed by an Error event instead)
  TapEvent event{};                // Event: which, and its detail
  QString detail;
  MonoClock::time_point monotonic; // right after the read or write returned, or the event happened
  WallClock::time_point wall;      // the same moment on the wall clock
};

// Gets the records of a port. Calls come on the component's thread, one at a time, in the
// order things passed; a sink must not call back into the component. A record's bytes are
// shared (implicitly) among the sinks: keeping a copy costs no copy of the bytes.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void record(const Record& record) = 0;
};

}  // namespace commtest
