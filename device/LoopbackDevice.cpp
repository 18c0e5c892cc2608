/*
 * Pushes written bytes straight into the receive queue and works out the modem inputs from DTR and
 * RTS when asked. Data and breaks both enter through receive(), and each line change goes through
 * drive(), so the counters stay in step with what a reader sees. status() hands over the collected
 * errors and clears them. After close(), calls that use the port fail through usable().
 */
#include "device/LoopbackDevice.h"

#include <thread>
#include <utility>

namespace commtest {

bool LoopbackDevice::usable() {
  if (!open_) lastError_ = "port is closed";
  return open_;
}

std::string LoopbackDevice::name() const { return kLoopbackName; }

bool LoopbackDevice::purge(Queues queues) {
  if (!usable()) return false;
  // Only input has anything to drop: a written byte is already in received_ when writeSome
  // returns.
  if (queues.has(Queue::Input)) received_.clear();
  return true;
}

bool LoopbackDevice::getConfig(LineConfig& config) {
  if (!usable()) return false;
  config = config_;
  return true;
}

bool LoopbackDevice::setConfig(const LineConfig& config) {
  if (!usable()) return false;
  // Checked before anything is stored, so a refused config leaves the old one and both lines as
  // they were.
  if (!framable(config)) {
    lastError_ = "set line control: a UART cannot frame " + describeConfig(config);
    return false;
  }
  config_ = config;
  const LineEffects effects = lineEffects(config);
  if (effects.dtr) drive(dtr_, *effects.dtr);
  if (effects.rts) drive(rts_, *effects.rts);
  return true;
}

bool LoopbackDevice::status(CommStatus& status) {
  status = {};
  if (!usable()) return false;
  status.lostQueueFull = static_cast<std::uint32_t>(received_.takeOverflow());
  if (status.lostQueueFull > 0) errors_.set(LineError::QueueOverflow);
  // Swapped out, so each error is reported by one status call only.
  status.errors = std::exchange(errors_, LineErrors{});
  status.inQueue = static_cast<std::uint32_t>(received_.size());
  return true;
}

bool LoopbackDevice::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (!usable()) return false;
  got = static_cast<std::uint32_t>(received_.pop({buffer, count}));
  return true;
}

std::optional<std::uint32_t> LoopbackDevice::writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) {
  if (!usable()) return std::nullopt;
  // CTS (wired to RTS) holds the output; nothing in this thread can raise it meanwhile.
  if (count > 0 && config_.ctsOutFlow && !rts_) {
    // Sleeps the whole wait before reporting 0 bytes taken, so a caller that retries is paced
    // instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return 0;
  }
  receive({data, count});
  // Counts all bytes, even those the queue dropped: 10 bytes written with room for 4 give sent
  // +10, received +4 and one overrun.
  counters_.sent += count;
  return count;
}

bool LoopbackDevice::setDtr(bool on) {
  if (!usable()) return false;
  drive(dtr_, on);
  return true;
}

bool LoopbackDevice::setRts(bool on) {
  if (!usable()) return false;
  drive(rts_, on);
  return true;
}

bool LoopbackDevice::setBreak(bool on) {
  if (!usable()) return false;
  // Only the change from off to on delivers a break; setting it again while it is on adds nothing.
  if (on && !breaking_) {
    const std::uint8_t zero = 0;
    receive({&zero, 1});
    errors_.set(LineError::Break);
    ++counters_.breaks;
  }
  breaking_ = on;
  return true;
}

bool LoopbackDevice::modemLines(ModemLines& lines) {
  lines = {};
  if (!usable()) return false;
  lines.set(ModemLine::Cts, rts_);
  lines.set(ModemLine::Dsr, dtr_);
  lines.set(ModemLine::Dcd, dtr_);
  return true;
}

void LoopbackDevice::drive(bool& line, bool on) {
  if (line == on) return;
  line = on;
  // The line is recognised by its address, so callers must pass the member itself, never a copy.
  if (&line == &dtr_) {
    ++outputs_.dtrChanges;
    ++counters_.dsr;
    ++counters_.dcd;
  } else {
    ++outputs_.rtsChanges;
    ++counters_.cts;
  }
}

void LoopbackDevice::receive(std::span<const std::uint8_t> bytes) {
  const std::size_t stored = received_.push(bytes);
  counters_.received += static_cast<std::uint32_t>(stored);
  if (stored < bytes.size()) ++counters_.bufferOverrun;
}

std::optional<LineCounters> LoopbackDevice::counters() {
  if (!usable()) return std::nullopt;
  return counters_;
}

std::optional<OutputLines> LoopbackDevice::outputLines() {
  if (!usable()) return std::nullopt;
  OutputLines lines = outputs_;
  lines.dtr = dtr_;
  lines.rts = rts_;
  return lines;
}

void LoopbackDevice::close() {
  open_ = false;
  received_.clear();
}

}  // namespace commtest
