// The component's receive path on the scripted port, driven by a fuzzed sequence of
// arrivals, reads, ticks, purges, driver errors, failing calls and re-opens. A model of
// the receive queue checks every byte handed out: in order, zero bytes included, none
// twice, never more than one buffer per read, and DataCount always the model's count.
#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "serial/TComm1.h"
#include "tests/support/FakeCommDevice.h"

using namespace commtest;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receive path: %s\n", what);
  std::abort();
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return size_ > 0; }
  std::uint8_t byte() { return size_ ? (--size_, *data_++) : 0; }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

struct Harness {
  test::FakePort port;
  TComm comm;
  std::deque<std::uint8_t> model;  // what the receive queue must hold

  Harness() {
    comm.SetPortDirectory(&port.directory);
    comm.PollTimer().stop();
  }

  // Checks one result of Input against the model and takes it off.
  void took(const QByteArray& bytes, Cardinal asked) {
    if (bytes.size() > static_cast<qsizetype>(kRxBufferSize)) fail("a read larger than the buffer");
    if (asked && bytes.size() > static_cast<qsizetype>(asked)) fail("more than InputLen");
    if (static_cast<std::size_t>(bytes.size()) > model.size()) fail("bytes that never arrived");
    for (const char c : bytes) {
      if (static_cast<std::uint8_t>(c) != model.front()) fail("a byte out of order or changed");
      model.pop_front();
    }
    const bool readable = !port.failing.count("read") && !port.failing.count("status");
    const std::size_t expected = std::min<std::size_t>({model.size() + bytes.size(), kRxBufferSize,
                                                         asked ? asked : kRxBufferSize});
    if (readable && static_cast<std::size_t>(bytes.size()) != expected) fail("a read left waiting bytes behind");
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);  // the poll lets pending events run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  Harness h;
  h.comm.SetPortOpen(true);
  enum class Handler { readOnce, drain, close } handler = Handler::readOnce;
  h.comm.SetOnReceiveData([&](QObject*) {
    if (handler == Handler::close) return h.comm.SetPortOpen(false);
    QByteArray bytes;
    do {
      bytes = h.comm.Input();
      h.took(bytes, h.comm.InputLen());
    } while (handler == Handler::drain && !bytes.isEmpty());
  });

  while (script.more()) {
    h.port.log.clear();
    switch (script.byte() % 10) {
      case 0: {  // bytes arrive
        const std::uint8_t n = script.byte();
        for (int i = 0; i < n; ++i) {
          const std::uint8_t b = script.byte();
          h.port.rx.push(b);
          if (h.comm.PortOpen()) h.model.push_back(b);
        }
        if (!h.comm.PortOpen()) h.port.rx.clear();  // nobody listens; the next open purges anyway
        break;
      }
      case 1: h.comm.SetInputLen(script.word()); break;
      case 2:
        if (h.comm.PortOpen()) {
          h.took(h.comm.Input(), h.comm.InputLen());
        } else {
          try {
            h.comm.Input();
            fail("Input without a port did not raise");
          } catch (const ECommError&) {
          }
        }
        break;
      case 3:  // a tick, with a threshold and a handler that reads once, drains, or closes
        h.comm.SetRThreshold(script.byte() % 8);
        handler = static_cast<Handler>(script.byte() % 3);
        try {
          h.comm.PollTick();
        } catch (const ECommError&) {
          if (h.comm.PortOpen()) fail("a tick raised with the port open");
        }
        break;
      case 4: h.port.errors |= LineErrors::fromBits(script.byte() & 0x1F); break;
      case 5: h.port.modem = ModemLines::fromBits(script.byte() & 0x0F); break;
      case 6: {  // writing 0 empties the queue; any other value does nothing
        const Cardinal value = script.byte() % 2;
        h.comm.SetDataCount(value);
        if (value == 0 && h.comm.PortOpen() && !h.port.failing.count("purge")) h.model.clear();
        break;
      }
      case 7:
        if (h.comm.DataCount() != (h.comm.PortOpen() && !h.port.failing.count("status") ? h.model.size() : 0))
          fail("DataCount differs from the queue");
        break;
      case 8: {  // a driver call starts or stops failing
        static const char* const calls[] = {"read", "status", "purge", "modemLines"};
        const char* call = calls[script.byte() % 4];
        if (!h.port.failing.erase(call)) h.port.failing.insert(call);
        break;
      }
      case 9:  // close, and open again: opening purges the queue
        h.comm.SetPortOpen(false);
        h.port.failing.clear();
        h.comm.SetPortOpen(true);
        h.model.clear();
        break;
    }
  }
  return 0;
}
