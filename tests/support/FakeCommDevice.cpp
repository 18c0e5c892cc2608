#include "tests/support/FakeCommDevice.h"

#include <algorithm>
#include <utility>

namespace commtest::test {
namespace {

class FakeCommDevice final : public CommDevice {
 public:
  explicit FakeCommDevice(FakePort& port) : port_(port) { ++port_.openDevices; }
  ~FakeCommDevice() override { close(); }

  bool setupQueues(std::uint32_t in, std::uint32_t out) override {
    return call("setupQueues " + std::to_string(in) + " " + std::to_string(out));
  }
  bool purge(std::uint32_t flags) override {
    if (!call("purge " + std::to_string(flags))) return false;
    if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) port_.rx.clear();
    return true;
  }
  bool getState(LineControl& block) override {
    if (!call("getState")) return false;
    block = port_.driverBlock;
    return true;
  }
  bool setState(const LineControl& block) override {
    if (!call("setState")) return false;
    port_.blocks.push_back(block);
    port_.driverBlock = block;
    const LineEffects effects = lineEffects(block);
    if (effects.dtr) port_.dtr = *effects.dtr;
    if (effects.rts) port_.rts = *effects.rts;
    return true;
  }
  bool clearError(std::uint32_t& errors, std::uint32_t& inQueue) override {
    errors = inQueue = 0;
    if (!call("clearError")) return false;
    errors = std::exchange(port_.errors, 0);
    inQueue = static_cast<std::uint32_t>(port_.rx.size());
    return true;
  }
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override {
    got = 0;
    if (!call("read " + std::to_string(count))) return false;
    got = static_cast<std::uint32_t>(std::min<std::size_t>(count, port_.rx.size()));
    std::copy_n(port_.rx.begin(), got, buffer);
    port_.rx.erase(port_.rx.begin(), port_.rx.begin() + got);
    return true;
  }
  bool write(const std::uint8_t* data, std::uint32_t count) override {
    port_.writes.emplace_back(data, data + count);
    return call("write " + std::to_string(count));
  }
  bool escape(std::uint32_t function) override {
    if (!call("escape " + std::to_string(function))) return false;
    if (function == SETDTR || function == CLRDTR) port_.dtr = function == SETDTR;
    if (function == SETRTS || function == CLRRTS) port_.rts = function == SETRTS;
    return true;
  }
  bool modemStatus(std::uint32_t& status) override {
    status = 0;
    if (!call("modemStatus")) return false;
    status = port_.modem;
    return true;
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    --port_.openDevices;
    port_.log.push_back("close");
  }

 private:
  // Logs the call; false when the script makes its operation fail.
  bool call(const std::string& entry) {
    port_.log.push_back(entry);
    return !closed_ && !port_.failing.count(entry.substr(0, entry.find(' ')));
  }

  FakePort& port_;
  bool closed_ = false;
};

}  // namespace

std::vector<std::string> FakePort::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  std::copy_if(log.begin(), log.end(), std::back_inserter(out),
               [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  return out;
}

CommDeviceFactory FakePort::factory() {
  return [this](const std::string& portName) -> std::unique_ptr<CommDevice> {
    log.push_back("open " + portName);
    if (failing.count("open")) return nullptr;
    return std::make_unique<FakeCommDevice>(*this);
  };
}

FakeFactoryScope::FakeFactoryScope(FakePort& port) : FakeFactoryScope(port.factory()) {}

FakeFactoryScope::FakeFactoryScope(CommDeviceFactory factory)
    : previous_(std::exchange(commDeviceFactory(), std::move(factory))) {}

FakeFactoryScope::~FakeFactoryScope() { commDeviceFactory() = std::move(previous_); }

}  // namespace commtest::test
