#pragma once
// A tap sees everything that passes the component's data path, at the moment it passes:
// each read's bytes as the driver handed them over, each write's bytes as the driver took
// them, and the port's events. It is how a capture log records Receive, the live view and
// Send alike without looking at any window.

#include <QString>

#include <chrono>
#include <cstdint>
#include <span>

namespace commtest {

using TapClock = std::chrono::system_clock;

enum class TapEvent : std::uint8_t {
  Opened,       // detail: the device and its settings ("/dev/pts/3 115200 8N1, no handshaking")
  Closed,       // detail: the device
  Lost,         // detail: the device and why ("/dev/ttyUSB0 is gone")
  Reconnected,  // detail: the device and its settings, as for Opened
  Dtr,          // detail: "on" or "off"
  Rts,          // detail: "on" or "off"
  Error,        // detail: what failed, with its cause
  SettingsKept, // detail: the settings the device did not take ("8 data bits and no parity (7O asked)")
  BytesLost,    // detail: received bytes lost and why ("905 bytes (receive queue full)")
  Note,         // detail: a line the user had logged (a script's log())
};

// Calls come from whichever thread runs the component's read or write path; the
// component never makes two calls on one tap at once, and calls come in the order the
// bytes and events passed. A tap must not call back into the component.
class CommTap {
 public:
  virtual ~CommTap() = default;
  // Bytes one read took from the driver (never empty); when: right after the read returned.
  virtual void Received(std::span<const std::uint8_t> bytes, TapClock::time_point when) = 0;
  // Bytes one write handed to the driver (never empty): all of them, or those it took
  // before the write failed or stalled.
  virtual void Sent(std::span<const std::uint8_t> bytes, TapClock::time_point when) = 0;
  virtual void Event(TapEvent event, const QString& detail, TapClock::time_point when) = 0;
};

}  // namespace commtest
