// The network port backend against real servers on 127.0.0.1 (Debian's ser2net in front
// of a pty pair, pyserial's RFC 2217 server around its loop:// port) and a scripted fake
// server for what they cannot show (split sequences, refusals, a server that closes or
// never answers); and the component on such ports, whose thread must go on meanwhile.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "device/NetworkCommDevice.h"
#include "device/PortNames.h"
#include "device/Rfc2217.h"
#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/Records.h"
#include "tests/support/Heartbeat.h"
#include "tests/support/NetServers.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
using namespace telnet;
using rfc2217::Command;
using test::bytes;
using test::ClientStream;
using test::FakeServer;
using test::kAgree;
using test::kCurrent;

// A failed open is recorded with EXPECT, as ASSERT cannot leave a function that returns a value.
// The caller may therefore get a null device and has to check it before use.
std::unique_ptr<CommDevice> openOk(const std::string& target) {
  OpenResult result = openDevice(target);
  EXPECT_FALSE(result.error) << result.error.describe();
  return std::move(result.device);
}

// Reads until count bytes came or 10 s passed.
std::string readAll(CommDevice& device, std::size_t count) {
  // The result may be shorter than count after the deadline or a failed read, so callers compare
  // sizes as well as content. No read asks for more than is still missing, which leaves later
  // bytes in the device for the next call.
  std::string got;
  std::vector<std::uint8_t> buffer(4096);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::uint32_t n = 0;
    // A read can fail and still hand over bytes. The loop ends on a failure just when nothing came
    // with it, otherwise those last bytes would be missing from the result.
    if (!device.read(buffer.data(), static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), count - got.size())), n) &&
        n == 0)
      break;
    got.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  return got;
}

// Gives 256 * repeat bytes. Each round includes 0xFF, the Telnet escape byte, so data made here
// also tests the doubling of that byte on the wire and its undoing.
std::string everyByteValue(std::size_t repeat) {
  std::string data;
  for (std::size_t r = 0; r < repeat; ++r)
    for (int v = 0; v < 256; ++v) data.push_back(static_cast<char>(v));
  return data;
}

TEST(NetworkTarget, Parsing) {
  using P = NetworkAddress::Protocol;
  struct Case {
    const char* target;
    std::optional<NetworkAddress> expected;
  };
  // The scheme matches in any case while the host keeps its spelling. An IPv6 address needs
  // brackets, since its colons could not be told from the one before the port. Ports 0 and 65536
  // fall just outside the accepted range, and trailing letters are not cut off.
  const Case cases[] = {
      {"rfc2217://127.0.0.1:2217", NetworkAddress{P::Rfc2217, "127.0.0.1", "2217"}},
      {"socket://lab-server:4001", NetworkAddress{P::RawTcp, "lab-server", "4001"}},
      {"rfc2217://[::1]:7000", NetworkAddress{P::Rfc2217, "::1", "7000"}},
      {"RFC2217://Lab-Server:2217", NetworkAddress{P::Rfc2217, "Lab-Server", "2217"}},
      {"Socket://10.0.0.7:4001", NetworkAddress{P::RawTcp, "10.0.0.7", "4001"}},
      {"rfc2217:/host:2217", std::nullopt},
      {"rfc2217://host", std::nullopt},
      {"rfc2217://host:", std::nullopt},
      {"rfc2217://:2217", std::nullopt},
      {"rfc2217://host:0", std::nullopt},
      {"rfc2217://host:65536", std::nullopt},
      {"rfc2217://host:22x", std::nullopt},
      {"rfc2217://::1:7000", std::nullopt},
      {"rfc2217://[::1]7000", std::nullopt},
      {"telnet://host:23", std::nullopt},
      {"/dev/pts/3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNetworkTarget(c.target), c.expected) << c.target;
  // This check looks at the scheme alone, so it accepts targets that the parser rejects. An
  // incomplete address thus stays a network target, and openDevice() can answer with the expected
  // form, as checked below.
  EXPECT_TRUE(isNetworkTarget("rfc2217://host"));
  EXPECT_TRUE(isNetworkTarget("socket://"));
  EXPECT_TRUE(isNetworkTarget("SOCKET://host:1"));
  EXPECT_FALSE(isNetworkTarget("loop"));
  const OpenResult bad = openDevice("rfc2217://host");
  EXPECT_EQ(bad.error.cause, OpenError::Cause::Other);
  EXPECT_NE(bad.error.describe().find("rfc2217://HOST:PORT"), std::string::npos) << bad.error.describe();
}

// ---- ser2net 4.x in front of a pty pair -------------------------------------------------

std::string stty(const std::string& path) { return test::runProcess({"stty", "-F", path, "-a"}).output; }

TEST(NetworkSer2net, SettingsReachThePty) {
  test::Ser2net server;
  auto device = openOk(server.rfc2217Target());
  ASSERT_TRUE(device);
  LineConfig found;
  ASSERT_TRUE(device->getConfig(found));
  EXPECT_EQ(found.rate, 9600u) << "read from the server at open";
  struct Case {
    std::uint32_t rate;
    std::uint8_t bits;
    Parity parity;
    StopBits stop;
    const char* speed;
    // Termios has one flag for more than one stop bit, so the row with one and a half stop bits
    // expects cstopb just as the rows with two do.
    bool cstopb;
  };
  // A pty keeps speed and stop bits but forces CS8 without parity, so data size and
  // parity are checked through the server's confirmation (setConfig fails on another value).
  const Case cases[] = {{115200, 8, Parity::None, StopBits::Two, "speed 115200 baud", true},
                        {19200, 7, Parity::Even, StopBits::One, "speed 19200 baud", false},
                        {57600, 8, Parity::Odd, StopBits::One, "speed 57600 baud", false},
                        {1200, 5, Parity::Mark, StopBits::OneAndHalf, "speed 1200 baud", true},
                        {9600, 6, Parity::Space, StopBits::Two, "speed 9600 baud", true}};
  for (const Case& c : cases) {
    // Starts from the settings found at open, so fields the table does not list stay the same and
    // the whole configuration can be compared at the end.
    LineConfig config = found;
    config.rate = c.rate;
    config.dataBits = c.bits;
    config.parity = c.parity;
    config.stopBits = c.stop;
    ASSERT_TRUE(device->setConfig(config)) << c.rate << ": " << device->lastError();
    const std::string settings = stty(server.pty().slavePath());
    EXPECT_NE(settings.find(c.speed), std::string::npos) << settings;
    // The leading space matters: "cstopb" alone would also be found inside "-cstopb" and the check
    // would pass with the flag off.
    EXPECT_NE(settings.find(c.cstopb ? " cstopb" : "-cstopb"), std::string::npos) << settings;
    LineConfig back;
    ASSERT_TRUE(device->getConfig(back));
    EXPECT_EQ(back, config);
  }
  // Flow control, through SET-CONTROL, as the pty's termios flags.
  struct Flow {
    const char* name;
    LineConfig config;
    std::vector<std::string> tokens;
  };
  const Flow flows[] = {
      {"hardware", {.rts = LineMode::FlowControl, .ctsOutFlow = true}, {"crtscts", "-ixon", "-ixoff"}},
      {"XON/XOFF", {.dtr = LineMode::Off, .rts = LineMode::Off, .xonOut = true, .xonIn = true}, {"-crtscts", "ixon", "ixoff"}},
      {"none", {.dtr = LineMode::Off, .rts = LineMode::Off}, {"-crtscts", "-ixon", "-ixoff"}},
  };
  for (const Flow& f : flows) {
    LineConfig config = f.config;
    config.rate = found.rate;
    ASSERT_TRUE(device->setConfig(config)) << f.name << ": " << device->lastError();
    // The server applies SET-CONTROL after answering the framing: give it a moment.
    std::set<std::string> words;
    // Asks stty again up to 50 times, 20 ms apart, and stops early once all tokens are there. The
    // output is split into whole words because "ixon" is also a part of "-ixon".
    for (int i = 0; i < 50; ++i) {
      std::istringstream settings(stty(server.pty().slavePath()));
      words = {std::istream_iterator<std::string>(settings), {}};
      if (std::all_of(f.tokens.begin(), f.tokens.end(), [&](const std::string& t) { return words.count(t); })) break;
      std::this_thread::sleep_for(20ms);
    }
    for (const std::string& t : f.tokens) EXPECT_TRUE(words.count(t)) << f.name << ": no " << t;
  }
}

TEST(NetworkSer2net, EveryByteValueBothWaysOneMebibyte) {
  test::Ser2net server;
  auto device = openOk(server.rfc2217Target());
  ASSERT_TRUE(device);
  const std::string data = everyByteValue(4096);  // 1 MiB
  // Out: the pty master reads on a thread while the device writes.
  std::string atPty;
  // Both ends have to run at once. A mebibyte is more than the pty buffers hold, so without a
  // reader the output would back up and the write could not finish. The join comes before atPty is
  // looked at, since the thread fills it.
  std::thread reader([&] {
    const auto got = server.pty().readFromDevice(data.size(), 20s);
    atPty.assign(got.begin(), got.end());
  });
  const WriteOutcome sent = device->write(reinterpret_cast<const std::uint8_t*>(data.data()),
                                          static_cast<std::uint32_t>(data.size()));
  reader.join();
  EXPECT_TRUE(sent) << sent.why;
  EXPECT_EQ(sent.sent, data.size());
  // The size is asserted first, and the content is compared inside EXPECT_TRUE, so a mismatch does
  // not print a mebibyte of binary data.
  ASSERT_EQ(atPty.size(), data.size());
  EXPECT_TRUE(atPty == data) << "bytes differ on the pty";
  // In: the pty master writes on a thread while the device reads.
  std::thread writer([&] { server.pty().writeToDevice(std::vector<unsigned char>(data.begin(), data.end())); });
  const std::string got = readAll(*device, data.size());
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes differ at the device";
  CommStatus status;
  ASSERT_TRUE(device->status(status));
  EXPECT_FALSE(status.errors.has(LineError::QueueOverflow)) << "a reader that keeps up loses nothing";
}

TEST(NetworkSer2net, PurgeDropsWhatWaits) {
  test::Ser2net server;
  auto device = openOk(server.rfc2217Target());
  ASSERT_TRUE(device);
  server.pty().writeToDevice({'o', 'l', 'd'});
  CommStatus status;
  // Waits up to about a second (200 times 5 ms) for all three bytes. A purge before they arrive
  // would find an empty queue, and "old" could then turn up after it and spoil the last check.
  for (int i = 0; i < 200 && status.inQueue < 3; ++i) {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(device->status(status));
  }
  ASSERT_EQ(status.inQueue, 3u);
  ASSERT_TRUE(device->purge(Queue::Input | Queue::Output));
  ASSERT_TRUE(device->status(status));
  EXPECT_EQ(status.inQueue, 0u);
  // The purge does not wait for the server; its answers come in order, so once a setting
  // is confirmed the purge is done at the server too, and what the pty sends now is new.
  LineConfig config;
  ASSERT_TRUE(device->getConfig(config));
  ASSERT_TRUE(device->setConfig(config));
  // An empty text means the server answered all of the settings. That answer is what puts the
  // purge in the past, so "new" must not be sent before this point.
  EXPECT_EQ(device->unconfirmedSettings(), "");
  server.pty().writeToDevice({'n', 'e', 'w'});
  EXPECT_EQ(readAll(*device, 3), "new");
}

TEST(NetworkSer2net, PlainTcpCarriesBytesAndSaysItHasNoLines) {
  test::Ser2net server;
  auto device = openOk(server.socketTarget());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name(), server.socketTarget());
  const std::string data = everyByteValue(16);
  std::string atPty;
  // Reads the pty side while the device writes, as the write and the check share no other thread.
  // The string may be compared only after the join.
  std::thread reader([&] {
    const auto got = server.pty().readFromDevice(data.size(), 5s);
    atPty.assign(got.begin(), got.end());
  });
  EXPECT_TRUE(device->write(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size())));
  reader.join();
  EXPECT_TRUE(atPty == data);
  server.pty().writeToDevice(std::vector<unsigned char>(data.begin(), data.end()));
  EXPECT_TRUE(readAll(*device, data.size()) == data);

  LineConfig config;
  ASSERT_TRUE(device->getConfig(config));
  // Plain TCP has no way to pass a rate on, so setConfig() succeeds without the server hearing of
  // it. The component can then treat such a port like the others when it opens.
  config.rate = 115200;
  EXPECT_TRUE(device->setConfig(config)) << "accepted and kept, so the component opens";
  ModemLines lines;
  // Line calls fail with a reason, yet gone() stays false. A call the transport cannot carry must
  // not look like a lost connection, or the port would be taken for unplugged.
  EXPECT_FALSE(device->modemLines(lines));
  EXPECT_NE(device->lastError().find("plain TCP"), std::string::npos) << device->lastError();
  EXPECT_FALSE(device->setDtr(true));
  EXPECT_NE(device->lastError().find("DTR"), std::string::npos) << device->lastError();
  EXPECT_FALSE(device->gone());
}

// ---- pyserial's RFC 2217 server around loop:// ------------------------------------------

TEST(NetworkPyserial, DtrAndRtsComeBackAsDsrAndCts) {
  test::PyserialRfc2217Server server(RFC2217_SERVER_SCRIPT);
  auto device = openOk(server.target());
  ASSERT_TRUE(device);
  // Line changes come back through the server some time after the call that caused them. This
  // polls for up to 3 s (300 times 10 ms) and returns the last state seen, so a mismatch shows
  // which lines were really on.
  const auto linesSoon = [&](ModemLines wanted) {
    ModemLines lines;
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(device->modemLines(lines)) << device->lastError();
      if (lines == wanted) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  };
  const ModemLines dcd = ModemLine::Dcd;  // loop:// holds CD on
  // Both outputs are on after the open, so CTS and DSR are expected at once with DCD. The steps
  // below then change one output at a time: DTR off takes away DSR alone, RTS off takes away CTS.
  EXPECT_EQ(linesSoon(dcd | ModemLine::Cts | ModemLine::Dsr), dcd | ModemLine::Cts | ModemLine::Dsr);
  ASSERT_TRUE(device->setDtr(false));
  EXPECT_EQ(linesSoon(dcd | ModemLine::Cts), dcd | ModemLine::Cts);
  ASSERT_TRUE(device->setRts(false));
  EXPECT_EQ(linesSoon(dcd), dcd);
  ASSERT_TRUE(device->setDtr(true));
  EXPECT_EQ(linesSoon(dcd | ModemLine::Dsr), dcd | ModemLine::Dsr);
  // The server confirms settings, and data loops back through its port.
  LineConfig config;
  ASSERT_TRUE(device->getConfig(config));
  config.rate = 57600;
  config.parity = Parity::Even;
  EXPECT_TRUE(device->setConfig(config)) << device->lastError();
  const std::string data = everyByteValue(4);
  ASSERT_TRUE(device->write(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size())));
  EXPECT_TRUE(readAll(*device, data.size()) == data);
}

TEST(NetworkPyserial, TheComponentsLampsFollowTheLines) {
  test::PyserialRfc2217Server server(RFC2217_SERVER_SCRIPT);
  test::CommOnPath onServer(server.target());
  TComm& comm = onServer.comm;
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  // PollTick() is called by hand because no event loop runs in this test. CD is part of the
  // condition: before the server's first report all lamps are off, and the first call, which wants
  // CTS and DSR off, would otherwise succeed without having heard anything.
  const auto settle = [&](bool cts, bool dsr) {
    for (int i = 0; i < 300 && (comm.CTSHolding() != cts || comm.DSRHolding() != dsr || !comm.CDHolding()); ++i) {
      std::this_thread::sleep_for(10ms);
      comm.PollTick();
    }
    EXPECT_EQ(comm.CTSHolding(), cts);
    EXPECT_EQ(comm.DSRHolding(), dsr);
    EXPECT_TRUE(comm.CDHolding());
    EXPECT_FALSE(comm.RIHolding());
  };
  settle(false, false);  // no handshaking: the block lowers DTR and RTS at open
  comm.SetDTREnabled(true);
  settle(false, true);
  comm.SetRTSEnabled(true);
  settle(true, true);
  comm.SetDTREnabled(false);
  settle(true, false);
  comm.SetPortOpen(false);
}

// ---- the scripted fake server ------------------------------------------------------------

TEST(NetworkFake, SequencesSplitAnywhereAcrossReads) {
  // Data and commands are mixed on purpose. The doubled IAC is one 0xFF data byte, command 107
  // with 0x30 reports CTS and DSR, 106 with 0x0a reports overrun and framing errors, and NOP
  // carries nothing. That leaves the four data bytes A, 0xFF, B and C.
  const std::string script = kAgree + kCurrent + bytes({'A', IAC, IAC, 'B', IAC, SB, 44, 107, 0x30, IAC, SE, IAC, SB,
                                                        44, 106, 0x0a, IAC, SE, IAC, NOP, 'C'});
  FakeServer fake([&](int fd) {
    // Without TCP_NODELAY the kernel may gather the single bytes into larger segments, and the
    // splits inside escapes and subnegotiations would not be tested.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (char c : script) {  // one byte a segment
      test::sendAll(fd, std::string(1, c));
      std::this_thread::sleep_for(1ms);
    }
    test::receive(fd, 1 << 20, 1500ms);
  });
  auto device = openOk(fake.target());
  ASSERT_TRUE(device);
  EXPECT_EQ(readAll(*device, 4), bytes({'A', 0xff, 'B', 'C'}));
  ModemLines lines;
  ASSERT_TRUE(device->modemLines(lines));
  EXPECT_EQ(lines, ModemLine::Cts | ModemLine::Dsr);
  CommStatus status;
  // Reading the status also clears the errors it reports, so the first call has to carry both and
  // the second none. A caller that drops a status loses the errors in it.
  ASSERT_TRUE(device->status(status));
  EXPECT_EQ(status.errors, LineError::Overrun | LineError::Framing);
  ASSERT_TRUE(device->status(status));
  EXPECT_TRUE(status.errors.empty()) << "cleared by the previous status()";
  device->close();
}

TEST(NetworkFake, RefusedOptions) {
  // BINARY refused both ways: the session goes on; 0xFF is still doubled on the wire.
  std::string atServer;
  {
    FakeServer fake([&](int fd) {
      // BINARY is turned down with DONT and WONT while the other options are agreed. The open must
      // depend on COM-PORT-OPTION and not on BINARY.
      test::sendAll(fd, bytes({IAC, DONT, kBinary, IAC, WONT, kBinary, IAC, DO, kSuppressGoAhead, IAC, WILL,
                               kSuppressGoAhead, IAC, DO, kComPortOption}) + kCurrent + "hi");
      ClientStream client{fd, {}, {}, {}};
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      while (client.data.size() < 3 && std::chrono::steady_clock::now() < deadline) client.more();
      atServer.assign(client.data.begin(), client.data.end());
    });
    auto device = openOk(fake.target());
    ASSERT_TRUE(device);
    EXPECT_EQ(readAll(*device, 2), "hi");
    const std::uint8_t out[] = {'x', 0xff, 'y'};
    EXPECT_TRUE(device->write(out, 3));
  }
  // ClientStream has already undone the Telnet escaping, so three bytes are expected. Had 0xFF
  // gone out single, it would have been read with the "y" as a command and both would be missing.
  // The block above ends first so that the server's thread is done with the string.
  EXPECT_EQ(atServer, bytes({'x', 0xff, 'y'}));

  // COM-PORT-OPTION refused: not an RFC 2217 port; the open says so.
  FakeServer refusing([](int fd) {
    test::sendAll(fd, bytes({IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kSuppressGoAhead, IAC, WILL,
                             kSuppressGoAhead, IAC, DONT, kComPortOption}));
    test::receive(fd, 1 << 20, 1s);
  });
  const OpenResult refused = openDevice(refusing.target());
  EXPECT_FALSE(refused.device);
  EXPECT_EQ(refused.error.cause, OpenError::Cause::Other);
  EXPECT_NE(refused.error.describe().find("COM-PORT-OPTION"), std::string::npos) << refused.error.describe();
  EXPECT_NE(refused.error.describe().find("socket://"), std::string::npos) << refused.error.describe();
}

TEST(NetworkFake, ServerClosingMidTransferIsAnUnplug) {
  // The cut at 1000 bytes leaves three 0xFF values, at 255, 511 and 767. With those doubled the
  // wire carries 1003 bytes, while the device has to deliver 1000.
  const std::string sent = everyByteValue(4).substr(0, 1000);
  std::string wire;
  {
    Bytes escaped;
    appendData(escaped, reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size());
    wire.assign(escaped.begin(), escaped.end());
  }
  FakeServer fake([&](int fd) {
    test::sendAll(fd, kAgree + kCurrent);
    test::receive(fd, 1 << 20, 300ms);
    test::sendAll(fd, wire);
    ::shutdown(fd, SHUT_RDWR);
  });
  auto device = openOk(fake.target());
  ASSERT_TRUE(device);
  std::vector<std::uint8_t> buffer(2000);
  std::string got;
  bool ok = true;
  // Appends what came with each read, even the failing one, and tries 100 times at most so that a
  // device that never reports the close cannot hang the test.
  for (int i = 0; i < 100 && ok; ++i) {
    std::uint32_t n = 0;
    ok = device->read(buffer.data(), 2000, n);
    got.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(got == sent) << "what came before the close is delivered: " << got.size() << " bytes";
  EXPECT_TRUE(device->gone());
  EXPECT_NE(device->lastError().find("closed"), std::string::npos) << device->lastError();
  // The clock covers the write, the line query and the status together. Once the device is gone
  // they have to fail from what it already knows, not after a network timeout of their own.
  QElapsedTimer clock;
  clock.start();
  const std::uint8_t more[] = {1, 2, 3};
  const WriteOutcome outcome = device->write(more, 3);
  EXPECT_FALSE(outcome);
  ModemLines lines;
  EXPECT_FALSE(device->modemLines(lines));
  CommStatus status;
  EXPECT_FALSE(device->status(status));
  EXPECT_LT(clock.elapsed(), 100) << "fails fast once gone";
}

TEST(NetworkFake, OpenFailsWithinTheTimeoutAndSaysWhy) {
  struct Timing {
    OpenResult result;
    qint64 ms;
  };
  // Calls the backend directly to choose the timeout, and measures the whole open including name
  // lookup, connection and negotiation.
  const auto timed = [](const std::string& target, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    OpenResult result = NetworkCommDevice::open(target, timeoutMs);
    return Timing{std::move(result), clock.elapsed()};
  };
  // Accepted by the kernel, never answered.
  FakeServer silent({});
  const Timing mute = timed(silent.target(), 600);
  EXPECT_EQ(mute.result.error.cause, OpenError::Cause::Unreachable);
  EXPECT_NE(mute.result.error.describe().find("did not answer the Telnet negotiation"), std::string::npos)
      << mute.result.error.describe();
  // The lower bound, 50 ms under the timeout, shows that the open really waited and did not give
  // up early. The upper one leaves 500 ms for a slow machine.
  EXPECT_GE(mute.ms, 550);
  EXPECT_LT(mute.ms, 1100);
  // A full accept queue: the connection itself never completes.
  const test::UnacceptingServer full;
  const Timing timedOut = timed(full.target(), 600);
  EXPECT_EQ(timedOut.result.error.cause, OpenError::Cause::Unreachable);
  EXPECT_NE(timedOut.result.error.describe().find("timed out"), std::string::npos) << timedOut.result.error.describe();
  EXPECT_LT(timedOut.ms, 1100);
  // Nothing listens.
  const Timing refused = timed("rfc2217://127.0.0.1:" + std::to_string(test::freeTcpPort()), 3000);
  EXPECT_EQ(refused.result.error.cause, OpenError::Cause::Unreachable);
  EXPECT_NE(refused.result.error.describe().find("connection refused"), std::string::npos)
      << refused.result.error.describe();
  // A refusal is known at once, so the open must return well before the 3000 ms it was allowed.
  EXPECT_LT(refused.ms, 500);
  // A name the resolver does not know.
  const Timing unknown = timed("rfc2217://no-such-host.invalid:2217", kConnectTimeoutMs);
  EXPECT_EQ(unknown.result.error.cause, OpenError::Cause::Unreachable);
  EXPECT_NE(unknown.result.error.describe().find("no-such-host.invalid"), std::string::npos)
      << unknown.result.error.describe();
  // The lookup counts against the same timeout. A slow resolver must not add its own waiting time
  // on top.
  EXPECT_LT(unknown.ms, kConnectTimeoutMs + 500);
}

TEST(NetworkFake, SettingsAndLinesOnTheWire) {
  // Filled by the server's thread and read by the test after the inner block has ended. Comparing
  // earlier would race with that thread.
  std::vector<Bytes> commands;
  {
  FakeServer fake([&](int fd) {
    test::sendAll(fd, kAgree + kCurrent);
    ClientStream client{fd, {}, {}, {}};
    echoSettings(client);
    commands = client.commands();
  });
  auto device = openOk(fake.target());
  ASSERT_TRUE(device);
  // RTS is under flow control here, so the expected commands set DTR but hold no separate RTS on
  // or off. The next apply sets both lines directly and has a command for each.
  ASSERT_TRUE(device->setConfig({.rate = 19200, .dataBits = 7, .parity = Parity::Even, .stopBits = StopBits::Two,
                                  .dtr = LineMode::Off, .rts = LineMode::FlowControl, .ctsOutFlow = true}))
      << device->lastError();
  ASSERT_TRUE(device->setConfig({.rate = 300, .dataBits = 5, .stopBits = StopBits::OneAndHalf, .dtr = LineMode::On,
                                  .rts = LineMode::On, .xonOut = true, .xonIn = true}))
      << device->lastError();
  ASSERT_TRUE(device->setBreak(true));
  ASSERT_TRUE(device->setBreak(false));
  ASSERT_TRUE(device->setRts(false));
  ASSERT_TRUE(device->purge(Queue::Input));
  ASSERT_TRUE(device->purge(Queue::Output));
  // One data byte goes out behind all commands. TCP keeps the order, so a server that has received
  // it has received the commands before it as well.
  const std::uint8_t done = 4;
  ASSERT_TRUE(device->write(&done, 1));
  device->close();
  }  // the fake has seen everything
  // Rates are four bytes, high byte first: 0x4b00 is 19200 and 0x012c is 300. Zeros ask for the
  // current value. Stop value 2 stands for two stop bits in the first apply and for one and a half
  // at 5 data bits in the second. The last row is break on, break off, RTS off and the two purges.
  const std::vector<Bytes> expected = {
      {10, 0x1e}, {11, 0xff}, {1, 0, 0, 0, 0}, {2, 0}, {3, 0}, {4, 0},                 // open: masks, requests
      {1, 0, 0, 0x4b, 0x00}, {2, 7}, {3, 3}, {4, 2}, {5, 3}, {5, 16}, {5, 9},          // hardware flow, DTR off
      {1, 0, 0, 0x01, 0x2c}, {2, 5}, {3, 1}, {4, 2}, {5, 2}, {5, 15}, {5, 8}, {5, 11},  // XON/XOFF, DTR and RTS on
      {5, 5}, {5, 6}, {5, 12}, {12, 1}, {12, 2}};
  EXPECT_EQ(commands, expected);
}

// What the server answers is what is in effect: a value it keeps shows in getConfig() (and
// so in untakenSettings()), one it does not answer in unconfirmedSettings().
TEST(NetworkFake, SettingsTheServerRefusesOrLeavesUnansweredAreToldApart) {
  struct Case {
    const char* name;
    // Answers use the command number plus 100. In the refusing case 101 carries 0x2580, which is
    // 9600, while 102 to 104 repeat the 7 data bits, even parity and one stop bit that were asked.
    std::string answers;  // the server's answers to the apply
    std::uint32_t rateAfter;
    const char* untaken;
    const char* unconfirmed;
  };
  // A server that keeps 9600 and confirms the rest; one that never answers.
  const Case cases[] = {
      {"refuses", bytes({IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 102, 7, IAC, SE, IAC, SB, 44, 103, 3,
                         IAC, SE, IAC, SB, 44, 104, 1, IAC, SE}),
       9600, "9600 bit/s (14400 asked)", ""},
      {"silent", "", 14400, "", "14400 bit/s, 7 data bits and even parity not confirmed within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake([&](int fd) {
      test::sendAll(fd, kAgree + kCurrent);
      ClientStream client{fd, {}, {}, {}};
      // The open sends a rate request of its own. It has to be passed over first, or the answers
      // would go out before the apply they belong to.
      if (!client.command(Command::SetBaudrate)) return;  // the open's request
      if (!client.command(Command::SetBaudrate)) return;  // the apply
      test::sendAll(fd, c.answers);
      test::receive(fd, 1 << 20, 1500ms);
    });
    auto device = openOk(fake.target());
    ASSERT_TRUE(device);
    LineConfig config;
    ASSERT_TRUE(device->getConfig(config));
    config.rate = 14400;
    config.dataBits = 7;
    config.parity = Parity::Even;
    QElapsedTimer clock;
    clock.start();
    // Only starts the apply. The result is complete once configSettled() turns true, through the
    // answers or through the end of the waiting time, so the settings are read after that loop.
    ASSERT_TRUE(device->beginConfig(config)) << device->lastError();
    EXPECT_LT(clock.elapsed(), kSettingsAnswerMs / 4) << "beginConfig does not wait";
    while (!device->configSettled()) std::this_thread::sleep_for(5ms);
    EXPECT_LT(clock.elapsed(), kSettingsAnswerMs + 800);
    LineConfig after;
    ASSERT_TRUE(device->getConfig(after));
    // An unanswered rate stays as asked, so the silent case reads back 14400 and has nothing
    // untaken. Callers need unconfirmedSettings() to tell that from a real acceptance.
    EXPECT_EQ(after.rate, c.rateAfter);
    EXPECT_EQ(after.dataBits, 7);
    EXPECT_EQ(after.parity, Parity::Even);
    EXPECT_EQ(untakenSettings(config, after), c.untaken);
    EXPECT_EQ(device->unconfirmedSettings(), c.unconfirmed);
    // Missing answers to settings are no loss of the connection, so the port stays usable.
    EXPECT_FALSE(device->gone());
  }
}

TEST(NetworkFake, QueueFullOfUnreadBytesOverflowsCountedAndNotificationsStillCome) {
  constexpr int kStaleMs = 600;
  // Fills the queue exactly and leaves 20000 bytes over. The notification is sent behind these in
  // the same stream, so the device can reach it only by taking the surplus off the connection.
  const std::string flood(kNetworkQueueSize + 20000, 'z');
  FakeServer fake([&](int fd) {
    test::sendAll(fd, kAgree + kCurrent);
    test::receive(fd, 1 << 20, 200ms);
    test::sendAll(fd, flood + bytes({IAC, SB, 44, 107, 0x40, IAC, SE}));  // then RI alone
    test::receive(fd, 1 << 20, 3000ms);
  });
  OpenResult opened = NetworkCommDevice::open(fake.target(), kConnectTimeoutMs, kStaleMs);
  ASSERT_TRUE(opened.device) << opened.error.describe();
  CommDevice* device = opened.device.get();
  QElapsedTimer clock;
  clock.start();
  ModemLines lines;
  CommStatus status;
  LineErrors seen;
  std::uint32_t lost = 0;
  // Nothing is read from the queue here, which keeps it full. The loop runs until Ring is the only
  // line on, for about 2.5 s at most.
  for (int i = 0; i < 250 && lines != ModemLine::Ring; ++i) {
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(device->status(status));
    seen |= status.errors;
    // Each status reports the bytes lost since the one before, so the counts have to be added up.
    // Taking just the last one would miss earlier losses.
    lost += status.lostQueueFull;
    ASSERT_TRUE(device->modemLines(lines));
  }
  EXPECT_EQ(lines, ModemLine::Ring) << "the notification behind the flood arrived";
  EXPECT_GE(clock.elapsed(), kStaleMs) << "only once the queue had stayed full that long";
  ASSERT_TRUE(device->status(status));
  seen |= status.errors;
  lost += status.lostQueueFull;
  EXPECT_TRUE(seen.has(LineError::QueueOverflow));
  EXPECT_EQ(lost, 20000u) << "exactly what did not fit";
  EXPECT_EQ(status.inQueue, kNetworkQueueSize);
  std::vector<std::uint8_t> buffer(kNetworkQueueSize);
  std::uint32_t got = 0;
  // The queued bytes must have survived the overflow, with no part of the notification mixed into
  // them as data.
  device->read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), got);
  EXPECT_EQ(got, kNetworkQueueSize);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 'z'; }));
}

// A reader that takes what waits every tick, as live receive does, after a quiet longer
// than any wait of the backend: a burst many times the queue reaches it whole (TCP holds
// what does not fit meanwhile) and nothing counts as lost.
TEST(NetworkFake, ABurstAfterQuietReachesAReaderThatKeepsTakingWhole) {
  // 1200 rounds make 307200 bytes. With one 0xFF in each round doubled, the wire carries 308400.
  // Reversing all but the first 1000 bytes turns the direction of the pattern there, so a
  // misplaced piece around that point shows.
  std::string burst = everyByteValue(1200);  // 300 KiB, 0xFF escaped on the wire
  std::reverse(burst.begin() + 1000, burst.end());
  Bytes wire;
  appendData(wire, reinterpret_cast<const std::uint8_t*>(burst.data()), burst.size());
  FakeServer fake([&](int fd) {
    test::sendAll(fd, kAgree + kCurrent);
    test::receive(fd, 1 << 20, 400ms);  // quiet
    test::sendAll(fd, std::string(wire.begin(), wire.end()));
    test::receive(fd, 1 << 20, 3000ms);
  });
  auto device = openOk(fake.target());
  ASSERT_TRUE(device);
  std::string got;
  std::uint32_t lost = 0;
  std::vector<std::uint8_t> buffer(4096);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (got.size() < burst.size() && std::chrono::steady_clock::now() < deadline) {
    // Pausing 100 ms between rounds lets the queue fill up. It stays full for far less than the
    // stale time, so the device must leave the rest in TCP and drop nothing.
    std::this_thread::sleep_for(100ms);  // the next tick: the queue has long been full
    CommStatus status;
    ASSERT_TRUE(device->status(status));
    lost += status.lostQueueFull;
    // Empties the queue in pieces of up to 4096 bytes and asks for the status after each, since
    // more arrives as room is made. The limit ends a tick even when the server refills the queue
    // as fast as it is read.
    for (std::uint32_t taken = 0; status.inQueue > 0 && taken < 256 * 1024; taken += status.inQueue) {
      std::uint32_t n = 0;
      ASSERT_TRUE(device->read(buffer.data(), std::min<std::uint32_t>(status.inQueue, 4096), n));
      got.append(reinterpret_cast<const char*>(buffer.data()), n);
      ASSERT_TRUE(device->status(status));
      lost += status.lostQueueFull;
    }
  }
  EXPECT_EQ(lost, 0u);
  ASSERT_EQ(got.size(), burst.size());
  EXPECT_TRUE(got == burst) << "bytes differ";
}

TEST(NetworkFake, FlowControlSuspendStopsOutputUntilResume) {
  std::string atServer;
  {
  FakeServer fake([&](int fd) {
    // Command 108 suspends the client's output and 109 resumes it. The suspend goes out together
    // with the opening answers, ahead of any data the test writes.
    test::sendAll(fd, kAgree + kCurrent + bytes({IAC, SB, 44, 108, IAC, SE}));
    ClientStream client{fd, {}, {}, {}};
    const auto quietUntil = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < quietUntil) client.more();
    // Takes down what arrived during the 400 ms of suspension and marks the end with a bar. The
    // client's data is not cleared, so bytes sent too early would show on both sides, as "ok|ok"
    // instead of "|ok".
    atServer = std::string(client.data.begin(), client.data.end()) + "|";
    test::sendAll(fd, bytes({IAC, SB, 44, 109, IAC, SE}));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (client.data.size() < 2 && std::chrono::steady_clock::now() < deadline) client.more();
    atServer += std::string(client.data.begin(), client.data.end());
  });
  auto device = openOk(fake.target());
  ASSERT_TRUE(device);
  const std::uint8_t out[] = {'o', 'k'};
  const WriteOutcome outcome = device->write(out, 2);
  EXPECT_TRUE(outcome) << outcome.why;
  }
  EXPECT_EQ(atServer, "|ok") << "nothing went out while suspended";
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

using namespace std::chrono_literals;
using telnet::Bytes;
using test::Heartbeat;

// ---- the component on network ports: its thread goes on while the network takes time ----

// A beat this late means the thread was held: the waits these tests guard against hold it
// for 1 to 3 s. The window's goal is to answer within 100 ms, which the component benchmark
// measures on a quiet machine (a millisecond or two); on a loaded one the scheduler alone
// has delayed a beat by more than 100 ms.
constexpr qint64 kStalledMs = 250;

// Runs the test thread's event loop for ms.
void runEvents(int ms) {
  // The timer is set before exec() and quits this local loop, so a caller gets control back after
  // about ms, with timers and socket events handled meanwhile.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(NetworkComponent, AnOpenTheNetworkHoldsUpLetsTheEventLoopGoOnAndStartsNoSecondOpen) {
  const test::SilentServer silent;
  const test::UnacceptingServer unaccepting;
  struct Case {
    const char* name;
    std::string target;
    const char* why;
  };
  // The two servers stop the open at different stages: one after the connection is made, during
  // negotiation, the other before the connection completes. Both have to keep events running.
  for (const Case& c : {Case{"accepts, never answers", silent.target(), "did not answer the Telnet negotiation"},
                        Case{"never accepts", unaccepting.target(), "timed out"}}) {
    SCOPED_TRACE(c.name);
    test::CommOnPath onServer(c.target);
    TComm& comm = onServer.comm;
    test::RecordingReporter reporter;
    comm.SetReporter(&reporter);
    // An event that asks for the port again while the open runs (user input waits for
    // the open's end; a timer or a program's call does not).
    QTimer::singleShot(300, [&] { comm.SetPortOpen(true); });
    const Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    // SetPortOpen() still returns only when the open has ended, here by throwing. Events run
    // inside the call, which is how the timer above can ask for the port again before it is over.
    EXPECT_THROW(comm.SetPortOpen(true), ECommError);
    EXPECT_GE(clock.elapsed(), kConnectTimeoutMs - 100);
    EXPECT_LT(clock.elapsed(), kConnectTimeoutMs + 1000);
    EXPECT_LT(heartbeat.worstLateMs(), kStalledMs);
    // A worst delay alone would look good if hardly any beats came. Requiring half of the beats
    // that fit into the timeout shows that the loop ran the whole time.
    EXPECT_GE(heartbeat.beats(), kConnectTimeoutMs / Heartbeat::kBeatMs / 2);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.LastOpenError().cause, OpenError::Cause::Unreachable);
    EXPECT_NE(comm.LastOpenError().describe().find(c.why), std::string::npos) << comm.LastOpenError().describe();
    // The failure reaches the caller as an exception and in LastOpenError(). A dialog as well
    // would tell it twice.
    EXPECT_TRUE(reporter.dialogs.isEmpty()) << reporter.dialogs.join('|').toStdString();
  }
  // Counts the connections the silent server took. A second one would mean that the request made
  // during the open had started an open of its own.
  EXPECT_EQ(silent.accepted(), 1) << "the second Open started nothing";
}

TEST(NetworkComponent, AReconnectToAServerThatNeverNegotiatesNeverHoldsTheEventLoop) {
  // The first session ends after a moment (the port is lost); the next connection is
  // accepted and never answered; the one after that is a working server again.
  test::FakeServer fake(3, [](int fd, int session) {
    // Sessions count from 0. Session 0 works for 500 ms and then ends, session 1 takes the
    // connection without a word, and session 2 works again for up to 3 s.
    if (session == 1) {
      test::receive(fd, 1 << 20, 5000ms);  // until the client gives up
      return;
    }
    test::sendAll(fd, test::kAgree + test::kCurrent);
    test::ClientStream client{fd, {}, {}, {}};
    test::echoSettings(client, {}, session == 0 ? 500ms : 3000ms);
  });
  test::CommOnPath onServer(fake.target());
  TComm& comm = onServer.comm;
  test::RecordingReporter reporter;
  comm.SetReporter(&reporter);
  comm.SetReconnect(true);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen()) << comm.LastOpenError().describe();
  // The poll timer has to run, as the loss is noticed and the reconnect driven while the event
  // loop turns, not by calls from the test.
  comm.PollTimer().start();
  const Heartbeat heartbeat;
  QElapsedTimer clock;
  clock.start();
  while (!comm.Reconnecting() && clock.elapsed() < 3000) runEvents(10);
  ASSERT_TRUE(comm.Reconnecting()) << "the server's close is a loss";
  // Half the timeout puts this check in the middle of the silent attempt, where the port must be
  // neither open nor given up.
  runEvents(kConnectTimeoutMs / 2);
  EXPECT_TRUE(comm.Reconnecting()) << "the attempt on the silent connection runs";
  EXPECT_FALSE(comm.PortOpen());
  while (!comm.PortOpen() && clock.elapsed() < 3 * kConnectTimeoutMs) runEvents(10);
  EXPECT_TRUE(comm.PortOpen()) << "the attempt after the silent one";
  EXPECT_LT(heartbeat.worstLateMs(), kStalledMs);
  // Just one notice is expected for the whole episode. The failed attempt in between is not
  // reported, and neither is a final loss.
  EXPECT_EQ(reporter.notices, QStringList{"reconnected"});
  EXPECT_TRUE(reporter.lost.isEmpty());
  const std::uint8_t done = 4;
  comm.SendBytes({&done, 1});
  comm.SetPortOpen(false);
}

TEST(NetworkComponent, SettingsTheServerRefusesOrLeavesUnansweredAreToldOnceAndTheOpenedLineSaysWhatIsInEffect) {
  struct Case {
    const char* name;
    // The server's answer to a rate (nullopt: as asked; empty: none).
    std::function<std::optional<Bytes>(const Bytes& command)> answer;
    const char* atOpen;   // tap event detail of what was not taken at open
    TapEvent atOpenEvent;
    const char* opened;   // the Opened tap's settings
    const char* notice;   // after the device's name
    const char* later;    // the notice of an apply while open
  };
  // Answers a rate command, whose first byte is 1, with 0x2580, which is 9600, whatever was asked.
  // Returning nullopt confirms the other settings as they came.
  const auto keeps9600 = [](const Bytes& command) -> std::optional<Bytes> {
    if (command[0] == 1) return Bytes{1, 0, 0, 0x25, 0x80};
    return std::nullopt;
  };
  // An empty answer means that nothing is sent, which differs from nullopt. Only the rate stays
  // unconfirmed, so the expected texts name nothing else.
  const auto silentOnRates = [](const Bytes& command) -> std::optional<Bytes> {
    if (command[0] == 1) return Bytes{};
    return std::nullopt;
  };
  const Case cases[] = {
      {"refused", keeps9600, "9600 bit/s (19200 asked)", TapEvent::SettingsKept, "9600 8N1, no handshaking",
       " kept 9600 bit/s (19200 asked)", " kept 9600 bit/s (38400 asked)"},
      {"unconfirmed", silentOnRates, "settings: 19200 bit/s not confirmed within 1 s", TapEvent::Error,
       "19200 8N1, no handshaking", ": 19200 bit/s not confirmed within 1 s", ": 38400 bit/s not confirmed within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeServer fake([&](int fd) {
      test::sendAll(fd, test::kAgree + test::kCurrent);
      test::ClientStream client{fd, {}, {}, {}};
      test::echoSettings(client, c.answer, 6000ms);
    });
    test::CommOnPath onServer(fake.target());
    TComm& comm = onServer.comm;
    test::RecordingReporter reporter;
    comm.SetReporter(&reporter);
    test::EventTap tap;
    comm.AddTap(&tap);
    // A guard that takes the tap off when the scope ends, also when an ASSERT leaves early. The
    // deleter runs although the pointer is null. It is declared after the tap, so it runs before
    // the tap is destroyed.
    const std::shared_ptr<void> untap(nullptr, [&](void*) { comm.RemoveTap(&tap); });
    comm.SetBaudRate(TBaudRate::br19200);
    const QString device = QString::fromStdString(fake.target());
    {
      const Heartbeat heartbeat;
      comm.SetPortOpen(true);
      EXPECT_LT(heartbeat.worstLateMs(), kStalledMs);
    }
    ASSERT_TRUE(comm.PortOpen()) << comm.LastOpenError().describe();
    // The apply counts as accepted in both cases. A value the server kept or left unanswered is
    // told by a notice and does not make the open fail.
    EXPECT_TRUE(comm.LastApplyAccepted());
    // The order is part of the check: what was not taken is told before the Opened event, whose
    // line then gives the settings in effect, 9600 when refused and 19200 when unconfirmed.
    EXPECT_EQ(tap.events, (QStringList{test::EventTap::line(c.atOpenEvent, c.atOpen),
                                       test::EventTap::line(TapEvent::Opened, device + " " + c.opened)}));
    EXPECT_EQ(comm.AppliedSettings(), c.opened);
    EXPECT_EQ(reporter.notices, QStringList{device + c.notice});
    // Cleared so that the list holds just what the second apply adds. One entry naming 38400 then
    // also shows that the message from the open is not repeated.
    reporter.notices.clear();
    {
      const Heartbeat heartbeat;
      // Changing the rate of an open port applies it at once. The heartbeat has a block of its own
      // here, so a delay during the open cannot be charged to this call.
      comm.SetBaudRate(TBaudRate::br38400);
      EXPECT_LT(heartbeat.worstLateMs(), kStalledMs);
    }
    EXPECT_EQ(reporter.notices, QStringList{device + c.later});
    const std::uint8_t done = 4;
    comm.SendBytes({&done, 1});
    comm.SetPortOpen(false);
  }
}

}  // namespace
}  // namespace commtest
