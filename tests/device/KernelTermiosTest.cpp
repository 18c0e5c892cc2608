// Line settings → kernel termios2, checked bit by bit from an all-zero and an
// all-ones start so that every bit the mapping owns is seen cleared as well as set.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <cstring>

#include "device/CommDevice.h"
#include "device/KernelTermios.h"
#include "device/PosixCommDevice.h"
#include "tests/support/Configs.h"
#include "tests/support/PtyPair.h"

// Runs line settings through kernel::mapLineConfig and compares the resulting termios2 flags,
// speeds and control characters under masks, so bits the mapping does not own are left out.
// Settings then go back through kernel::lineConfigFrom, and through a pty, where a device sets
// them on the slave and TCGETS2 reads them from the master. The last two tests need no termios:
// they check which lines a mode raises or drops, and how long a read may take. ioctl is declared
// by hand because no C library header that declares it is included here.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace commtest {
namespace {

// Sets each byte, so flags, control characters and both speed fields all begin at the same
// extreme.
termios2 filled(unsigned char byte) {
  termios2 t;
  std::memset(&t, byte, sizeof t);
  return t;
}
// From here a bit that the mapping forgets to set stays 0 and shows up.
const termios2 kZero = filled(0x00);
// From here a bit that the mapping forgets to clear stays 1 and shows up; both speeds begin as
// 0xffffffff.
const termios2 kOnes = filled(0xff);

using test::makeConfig;

// Takes start by value, so the shared constants stay untouched and the result can feed a second
// mapping. A refused config fails the test but does not stop it, and start is still returned.
termios2 mapped(const LineConfig& c, termios2 start) {
  EXPECT_TRUE(kernel::mapLineConfig(c, start));
  return start;
}

// A rate with a name goes into the CBAUD bits; any other rate needs BOTHER there, which tells the
// kernel to use the number in c_ospeed. Both speed fields must hold the exact rate in either case.
TEST(KernelTermios, EveryRateReachesTheKernelExactlyByItsNameWhereItHasOne) {
  struct Case {
    std::uint32_t rate;
    unsigned cbaud;  // BOTHER where the kernel has no name for the rate
  };
  // 3999999 sits one below a named rate and must still give BOTHER, so a near match is not rounded
  // to B4000000.
  const Case cases[] = {{110, B110},         {300, B300},         {600, B600},         {1200, B1200},
                        {2400, B2400},       {4800, B4800},       {9600, B9600},       {14400, BOTHER},
                        {19200, B19200},     {38400, B38400},     {56000, BOTHER},     {57600, B57600},
                        {115200, B115200},   {250000, BOTHER},    {500000, B500000},   {576000, B576000},
                        {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
                        {4000000, B4000000}, {3999999, BOTHER}};
  for (const Case& c : cases) {
    for (const termios2& start : {kZero, kOnes}) {
      const termios2 t = mapped(makeConfig(c.rate), start);
      SCOPED_TRACE(c.rate);
      EXPECT_EQ(t.c_cflag & CBAUD, c.cbaud);
      // Zero in the CIBAUD bits means "same as output". From the all-ones start these bits are all
      // set, so they pass only if the mapping clears them.
      EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "input speed must follow the output speed";
      EXPECT_EQ(t.c_ospeed, c.rate);
      EXPECT_EQ(t.c_ispeed, c.rate);
    }
  }
}

// CS5 is 0 and CS8 fills the whole CSIZE mask, so neither start alone would prove the size: 5N1
// from all ones needs the field cleared, 8N1 from zero needs it set.
TEST(KernelTermios, FramingBitsAreRebuiltFromScratch) {
  struct Case {
    const char* name;
    std::uint8_t size;
    Parity parity;
    StopBits stop;
    unsigned bits;  // expected among CSIZE|CSTOPB|PARENB|PARODD|CMSPAR
  };
  // Mark and Space are both PARENB with CMSPAR, and PARODD picks Mark. Two stop bits and one and a
  // half share CSTOPB; the data size tells them apart, so 5N1.5 expects CS5 | CSTOPB.
  const Case cases[] = {
      {"8N1", 8, Parity::None, StopBits::One, CS8},
      {"7N1", 7, Parity::None, StopBits::One, CS7},
      {"6N1", 6, Parity::None, StopBits::One, CS6},
      {"5N1", 5, Parity::None, StopBits::One, CS5},
      {"8O1", 8, Parity::Odd, StopBits::One, CS8 | PARENB | PARODD},
      {"8E1", 8, Parity::Even, StopBits::One, CS8 | PARENB},
      {"8M1", 8, Parity::Mark, StopBits::One, CS8 | PARENB | CMSPAR | PARODD},
      {"8S1", 8, Parity::Space, StopBits::One, CS8 | PARENB | CMSPAR},
      {"8N2", 8, Parity::None, StopBits::Two, CS8 | CSTOPB},
      {"5N1.5", 5, Parity::None, StopBits::OneAndHalf, CS5 | CSTOPB},
      {"7E2", 7, Parity::Even, StopBits::Two, CS7 | PARENB | CSTOPB},
  };
  // The comparison covers the whole group, so a stray parity or stop bit fails a case that expects
  // only a size.
  const unsigned owned = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  for (const Case& c : cases) {
    for (const termios2& start : {kZero, kOnes}) {
      SCOPED_TRACE(c.name);
      const termios2 t = mapped(makeConfig(9600, c.size, c.parity, c.stop), start);
      EXPECT_EQ(t.c_cflag & owned, c.bits);
    }
  }
}

// Maps the second config onto the result of the first, as when an open port is changed. Mark
// leaves PARENB, PARODD and CMSPAR set; after Even only PARENB may remain.
TEST(KernelTermios, ParityChangesClearWhatThePreviousParitySet) {
  struct Case {
    Parity from, to;
    unsigned bits;
  };
  const Case cases[] = {
      {Parity::Mark, Parity::Even, PARENB},          // CMSPAR and PARODD must go
      {Parity::Mark, Parity::Odd, PARENB | PARODD},  // CMSPAR must go
      {Parity::Space, Parity::None, 0},
      {Parity::Odd, Parity::Space, PARENB | CMSPAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << "->" << int(c.to));
    const termios2 first = mapped(makeConfig(9600, 8, c.from), kOnes);
    const termios2 second = mapped(makeConfig(9600, 8, c.to), first);
    EXPECT_EQ(second.c_cflag & (PARENB | PARODD | CMSPAR), c.bits);
  }
}

// A refusal must come before the first write to the termios2, or the caller would be left with
// half of the new settings. Each config here breaks one rule while its other values stay usable.
TEST(KernelTermios, SettingsTheKernelCannotDoAreRefusedAndChangeNothing) {
  const LineConfig cases[] = {
      makeConfig(0),                                                 // no speed
      makeConfig(9600, 4), makeConfig(9600, 9),                      // sizes
      makeConfig(9600, 8, static_cast<Parity>(5)),                   // parity
      makeConfig(9600, 8, Parity::None, static_cast<StopBits>(3)),   // stop value
      makeConfig(9600, 8, Parity::None, StopBits::OneAndHalf),       // 1.5 needs 5 data bits
      makeConfig(9600, 5, Parity::None, StopBits::Two),              // 2 impossible with 5
  };
  for (const LineConfig& c : cases) {
    termios2 t = kOnes;
    EXPECT_FALSE(kernel::mapLineConfig(c, t));
    // Comparing all bytes also catches a changed speed or control character, which a check of the
    // flags would miss.
    EXPECT_EQ(std::memcmp(&t, &kOnes, sizeof t), 0);
  }
}

// CRTSCTS is one bit for both directions, so asking for CTS output flow alone sets it as well,
// while RTS merely held on does not. The XON/XOFF directions are separate: xonOut gives IXON and
// xonIn gives IXOFF.
TEST(KernelTermios, FlowControl) {
  struct Case {
    const char* name;
    LineConfig config;
    unsigned cflag;  // CRTSCTS or 0
    unsigned iflag;  // among IXON|IXOFF
  };
  const Case cases[] = {
      {"none", {}, 0, 0},
      {"rts on", {.rts = LineMode::On}, 0, 0},
      {"rts/cts", {.rts = LineMode::FlowControl, .ctsOutFlow = true}, CRTSCTS, 0},
      {"cts output flow alone", {.ctsOutFlow = true}, CRTSCTS, 0},
      {"xon/xoff", {.xonOut = true, .xonIn = true}, 0, IXON | IXOFF},
      {"out only", {.xonOut = true}, 0, IXON},
      {"all", {.parity = Parity::Even, .rts = LineMode::FlowControl, .ctsOutFlow = true, .xonOut = true, .xonIn = true},
       CRTSCTS, IXON | IXOFF},
  };
  for (const Case& c : cases) {
    for (const termios2& start : {kZero, kOnes}) {
      SCOPED_TRACE(c.name);
      const termios2 t = mapped(c.config, start);
      EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag);
      // IXANY is in the mask but in no expected value, so it must be cleared even when XON/XOFF is
      // on; with it, any received byte would restart stopped output.
      EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflag);
    }
  }
}

// Uses only the all-ones start, because nearly all of these checks are about bits that must be
// cleared.
TEST(KernelTermios, RawModeWithBlockingOneByteReads) {
  const termios2 t = mapped(makeConfig(9600), kOnes);
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT | IGNBRK), 0u)
      << "no received byte may be changed, dropped or added";
  // CLOCAL keeps the port usable without a carrier signal, and CREAD turns the receiver on.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), unsigned(CLOCAL | CREAD));
  // VMIN 1 with VTIME 0 makes a blocking read wait without a time limit until at least one byte is
  // there.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  // 0x11 and 0x13 are the usual XON and XOFF characters. They have to be written explicitly, since
  // the start value leaves 0xff in both places.
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
  EXPECT_EQ(t.c_cc[VSTOP], 0x13);
}

// lineConfigFrom gets the termios2 and also the config that was asked for, because line modes such
// as "RTS on" have no bit in termios2. What termios2 does hold must win over the request.
TEST(KernelTermios, ReadBackGivesTheSettingsAndKeepsTheLineModesAsked) {
  const LineConfig cases[] = {makeConfig(14400, 7, Parity::Even, StopBits::Two),
                              makeConfig(56000, 5, Parity::Mark, StopBits::OneAndHalf),
                              makeConfig(115200, 8, Parity::Space),
                              {.rate = 1500000, .rts = LineMode::FlowControl, .ctsOutFlow = true, .xonIn = true}};
  // A full round trip from zero: the result must equal the config in all that its comparison
  // covers.
  for (const LineConfig& c : cases) EXPECT_EQ(kernel::lineConfigFrom(mapped(c, kZero), c), c) << c.rate;
  LineConfig noFlow = makeConfig(9600);
  noFlow.rts = LineMode::FlowControl;
  noFlow.ctsOutFlow = true;
  termios2 without = mapped(makeConfig(9600), kZero);  // as a driver that refused CRTSCTS
  const LineConfig back = kernel::lineConfigFrom(without, noFlow);
  EXPECT_FALSE(hardwareFlow(back)) << "what the driver has, not what was asked";
}

// stty knows only the kernel's names, so exact rates are read back with TCGETS2.
TEST(KernelTermios, RatesWithoutAKernelNameAreKeptExactlyByAPty) {
  test::PtyPair pty;
  auto device = std::move(PosixCommDevice::open(pty.slavePath()).device);
  ASSERT_TRUE(device);
  // Two rates without a kernel name and two with one, so both ways of storing a speed pass through
  // the real kernel calls.
  for (std::uint32_t rate : {14400u, 56000u, 110u, 115200u}) {
    LineConfig config = makeConfig(rate, 8, Parity::None, StopBits::Two);
    config.rts = LineMode::FlowControl;
    config.ctsOutFlow = config.xonOut = config.xonIn = true;
    ASSERT_TRUE(device->setConfig(config));
    termios2 t{};
    // Reading from the master shows what the kernel stored, independently of the device object
    // that set it.
    ASSERT_EQ(ioctl(pty.master(), TCGETS2, &t), 0);  // the pair shares one termios
    EXPECT_EQ(t.c_ospeed, rate);
    EXPECT_EQ(t.c_ispeed, rate);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), unsigned(CRTSCTS | CSTOPB));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), unsigned(IXON | IXOFF));
  }
}

// An empty optional means the line is not touched, which differs from false, where it is dropped.
// FlowControl counts as raised: DTR Off with RTS FlowControl gives {false, true}.
TEST(LineEffects, LineModesDriveTheLinesLikeADriver) {
  struct Case {
    LineMode dtr, rts;
    LineEffects expected;
  };
  const Case cases[] = {
      {LineMode::Off, LineMode::Off, {false, false}},
      {LineMode::On, LineMode::On, {true, true}},
      {LineMode::Off, LineMode::FlowControl, {false, true}},
      {LineMode::Leave, LineMode::Leave, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lineEffects({.dtr = c.dtr, .rts = c.rts}), c.expected) << int(c.dtr) << "/" << int(c.rts);
}

// The time on the line is count * bits / rate, rounded up to whole milliseconds, plus 100. One
// character of 10 bits at 9600 takes 1.04 ms, so 2 + 100 = 102.
TEST(ReadDeadline, LineTimePlus100msCappedAtOneSecond) {
  struct Case {
    std::uint32_t count, rate, bits;
    int ms;
  };
  // 4096 characters at 9600 would need about 4267 ms and are cut to 1000. A rate of 0 gives no
  // line time to compute and must yield the cap, not a division by zero.
  const Case cases[] = {
      {0, 9600, 10, 100},   {1, 9600, 10, 102},    {96, 9600, 10, 200},
      {10, 115200, 10, 101}, {4096, 9600, 10, 1000}, {5, 110, 11, 600},
      {3, 0, 10, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(readDeadlineMs(c.count, c.rate, c.bits), c.ms) << c.count << "@" << c.rate;
}

}  // namespace
}  // namespace commtest
