#include "device/LoopbackDevice.h"

#include <algorithm>

namespace commtest {

bool LoopbackDevice::setupQueues(std::uint32_t, std::uint32_t) { return open_; }

bool LoopbackDevice::purge(std::uint32_t flags) {
  if (!open_) return false;
  if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) received_.clear();
  return true;
}

bool LoopbackDevice::getState(LineControl& block) {
  if (!open_) return false;
  block = block_;
  return true;
}

bool LoopbackDevice::setState(const LineControl& block) {
  if (!open_) return false;
  block_ = block;
  const LineEffects effects = lineEffects(block);
  if (effects.dtr) dtr_ = *effects.dtr;
  if (effects.rts) rts_ = *effects.rts;
  return true;
}

bool LoopbackDevice::clearError(std::uint32_t& errors, std::uint32_t& inQueue) {
  errors = open_ ? errors_ : 0;
  inQueue = open_ ? static_cast<std::uint32_t>(received_.size()) : 0;
  errors_ = 0;
  return open_;
}

bool LoopbackDevice::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (!open_) return false;
  got = static_cast<std::uint32_t>(std::min<std::size_t>(count, received_.size()));
  std::copy_n(received_.begin(), got, buffer);
  received_.erase(received_.begin(), received_.begin() + got);
  return true;
}

bool LoopbackDevice::write(const std::uint8_t* data, std::uint32_t count) {
  if (!open_) return false;
  const bool ctsFlow = block_.Flags & dcb::fOutxCtsFlow;
  if (ctsFlow && !rts_ && count > 0) return false;  // CTS (wired to RTS) holds output
  for (std::uint32_t i = 0; i < count; ++i) {
    if (received_.size() < kQueueSize)
      received_.push_back(data[i]);
    else
      errors_ |= CE_RXOVER;
  }
  return true;
}

bool LoopbackDevice::escape(std::uint32_t function) {
  if (!open_) return false;
  switch (function) {
    case SETRTS: rts_ = true; return true;
    case CLRRTS: rts_ = false; return true;
    case SETDTR: dtr_ = true; return true;
    case CLRDTR: dtr_ = false; return true;
    default: return false;
  }
}

bool LoopbackDevice::modemStatus(std::uint32_t& status) {
  status = 0;
  if (!open_) return false;
  if (rts_) status |= MS_CTS_ON;
  if (dtr_) status |= MS_DSR_ON | MS_RLSD_ON;
  return true;
}

void LoopbackDevice::close() {
  open_ = false;
  received_.clear();
}

}  // namespace commtest
