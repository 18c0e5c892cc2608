// Line-control block → kernel termios2, checked bit by bit from an all-zero and an
// all-ones start so that every bit the mapping owns is seen cleared as well as set.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <cstring>

#include "device/CommDevice.h"
#include "device/KernelTermios.h"
#include "device/PosixCommDevice.h"
#include "tests/support/Blocks.h"
#include "tests/support/PtyPair.h"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace commtest {
namespace {

termios2 filled(unsigned char byte) {
  termios2 t;
  std::memset(&t, byte, sizeof t);
  return t;
}
const termios2 kZero = filled(0x00);
const termios2 kOnes = filled(0xff);

using test::makeBlock;

termios2 mapped(const LineControl& b, termios2 start) {
  EXPECT_TRUE(kernel::mapLineControl(b, start));
  return start;
}

TEST(KernelTermios, EveryRateOfTheComponentReachesTheKernelExactly) {
  struct Case {
    std::uint32_t rate;
    unsigned cbaud;  // BOTHER where no standard constant exists
  };
  const Case cases[] = {{110, B110},     {300, B300},     {600, B600},       {1200, B1200}, {2400, B2400},
                        {4800, B4800},   {9600, B9600},   {14400, BOTHER},   {19200, B19200},
                        {38400, B38400}, {56000, BOTHER}, {57600, B57600},   {115200, B115200}};
  for (const Case& c : cases) {
    for (const termios2& start : {kZero, kOnes}) {
      const termios2 t = mapped(makeBlock(c.rate), start);
      SCOPED_TRACE(c.rate);
      EXPECT_EQ(t.c_cflag & CBAUD, c.cbaud);
      EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "input speed must follow the output speed";
      EXPECT_EQ(t.c_ospeed, c.rate);
      EXPECT_EQ(t.c_ispeed, c.rate);
    }
  }
}

TEST(KernelTermios, FramingBitsAreRebuiltFromScratch) {
  struct Case {
    const char* name;
    std::uint8_t size, parity, stop;
    unsigned bits;  // expected among CSIZE|CSTOPB|PARENB|PARODD|CMSPAR
  };
  const Case cases[] = {
      {"8N1", 8, dcb::NOPARITY, dcb::ONESTOPBIT, CS8},
      {"7N1", 7, dcb::NOPARITY, dcb::ONESTOPBIT, CS7},
      {"6N1", 6, dcb::NOPARITY, dcb::ONESTOPBIT, CS6},
      {"5N1", 5, dcb::NOPARITY, dcb::ONESTOPBIT, CS5},
      {"8O1", 8, dcb::ODDPARITY, dcb::ONESTOPBIT, CS8 | PARENB | PARODD},
      {"8E1", 8, dcb::EVENPARITY, dcb::ONESTOPBIT, CS8 | PARENB},
      {"8M1", 8, dcb::MARKPARITY, dcb::ONESTOPBIT, CS8 | PARENB | CMSPAR | PARODD},
      {"8S1", 8, dcb::SPACEPARITY, dcb::ONESTOPBIT, CS8 | PARENB | CMSPAR},
      {"8N2", 8, dcb::NOPARITY, dcb::TWOSTOPBITS, CS8 | CSTOPB},
      {"5N1.5", 5, dcb::NOPARITY, dcb::ONE5STOPBITS, CS5 | CSTOPB},
      {"7E2", 7, dcb::EVENPARITY, dcb::TWOSTOPBITS, CS7 | PARENB | CSTOPB},
  };
  const unsigned owned = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  for (const Case& c : cases) {
    for (const termios2& start : {kZero, kOnes}) {
      SCOPED_TRACE(c.name);
      const termios2 t = mapped(makeBlock(9600, c.size, c.parity, c.stop), start);
      EXPECT_EQ(t.c_cflag & owned, c.bits);
    }
  }
}

TEST(KernelTermios, ParityChangesClearWhatThePreviousParitySet) {
  struct Case {
    std::uint8_t from, to;
    unsigned bits;
  };
  const Case cases[] = {
      {dcb::MARKPARITY, dcb::EVENPARITY, PARENB},          // CMSPAR and PARODD must go
      {dcb::MARKPARITY, dcb::ODDPARITY, PARENB | PARODD},  // CMSPAR must go
      {dcb::SPACEPARITY, dcb::NOPARITY, 0},
      {dcb::ODDPARITY, dcb::SPACEPARITY, PARENB | CMSPAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << "->" << int(c.to));
    const termios2 first = mapped(makeBlock(9600, 8, c.from), kOnes);
    const termios2 second = mapped(makeBlock(9600, 8, c.to), first);
    EXPECT_EQ(second.c_cflag & (PARENB | PARODD | CMSPAR), c.bits);
  }
}

TEST(KernelTermios, BlocksTheKernelCannotDoAreRefusedAndChangeNothing) {
  const LineControl cases[] = {
      makeBlock(0),                                                   // no speed
      makeBlock(9600, 4), makeBlock(9600, 9),                             // sizes
      makeBlock(9600, 8, 5),                                          // parity
      makeBlock(9600, 8, dcb::NOPARITY, 3),                           // stop value
      makeBlock(9600, 8, dcb::NOPARITY, dcb::ONE5STOPBITS),           // 1.5 needs 5 data bits
      makeBlock(9600, 5, dcb::NOPARITY, dcb::TWOSTOPBITS),            // 2 impossible with 5
  };
  for (const LineControl& b : cases) {
    termios2 t = kOnes;
    EXPECT_FALSE(kernel::mapLineControl(b, t));
    EXPECT_EQ(std::memcmp(&t, &kOnes, sizeof t), 0);
  }
}

TEST(KernelTermios, FlowControlFlags) {
  using namespace dcb;
  struct Case {
    const char* name;
    std::uint32_t flags;
    unsigned cflag;  // CRTSCTS or 0
    unsigned iflag;  // among IXON|IXOFF
  };
  const Case cases[] = {
      {"none", fBinary, 0, 0},
      {"rts enable", fBinary | (RTS_CONTROL_ENABLE << 12), 0, 0},
      {"rts/cts", fBinary | fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << 12), CRTSCTS, 0},
      {"xon/xoff", fBinary | fOutX | fInX, 0, IXON | IXOFF},
      {"out only", fBinary | fOutX, 0, IXON},
      {"all", fBinary | fParity | fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << 12) | fOutX | fInX, CRTSCTS,
       IXON | IXOFF},
  };
  for (const Case& c : cases) {
    for (const termios2& start : {kZero, kOnes}) {
      SCOPED_TRACE(c.name);
      const termios2 t = mapped(makeBlock(9600, 8, NOPARITY, ONESTOPBIT, c.flags), start);
      EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag);
      EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflag);
    }
  }
}

TEST(KernelTermios, RawModeWithBlockingOneByteReads) {
  const termios2 t = mapped(makeBlock(9600), kOnes);
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT | IGNBRK), 0u)
      << "no received byte may be changed, dropped or added";
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), unsigned(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
  EXPECT_EQ(t.c_cc[VSTOP], 0x13);
}

TEST(KernelTermios, ReadBackGivesTheBlocksSettings) {
  const LineControl cases[] = {makeBlock(14400, 7, dcb::EVENPARITY, dcb::TWOSTOPBITS),
                               makeBlock(56000, 5, dcb::MARKPARITY, dcb::ONE5STOPBITS),
                               makeBlock(115200, 8, dcb::SPACEPARITY)};
  for (const LineControl& b : cases) {
    const LineControl back = kernel::lineControlFrom(mapped(b, kZero));
    EXPECT_EQ(back.BaudRate, b.BaudRate);
    EXPECT_EQ(back.ByteSize, b.ByteSize);
    EXPECT_EQ(back.Parity, b.Parity);
    EXPECT_EQ(back.StopBits, b.StopBits);
  }
}

// stty knows only the standard constants, so exact rates are read back with TCGETS2.
TEST(KernelTermios, RatesWithoutAStandardConstantAreKeptExactlyByAPty) {
  test::PtyPair pty;
  auto device = std::move(PosixCommDevice::open(pty.slavePath()).device);
  ASSERT_TRUE(device);
  for (std::uint32_t rate : {14400u, 56000u, 110u, 115200u}) {
    ASSERT_TRUE(device->setState(makeBlock(rate, 8, dcb::NOPARITY, dcb::TWOSTOPBITS,
                                       dcb::fBinary | dcb::fOutxCtsFlow | dcb::fOutX | dcb::fInX |
                                           (dcb::RTS_CONTROL_HANDSHAKE << 12))));
    termios2 t{};
    ASSERT_EQ(ioctl(pty.master(), TCGETS2, &t), 0);  // the pair shares one termios
    EXPECT_EQ(t.c_ospeed, rate);
    EXPECT_EQ(t.c_ispeed, rate);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), unsigned(CRTSCTS | CSTOPB));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), unsigned(IXON | IXOFF));
  }
}

TEST(LineEffects, DtrAndRtsControlDriveTheLinesLikeADriver) {
  using namespace dcb;
  struct Case {
    std::uint32_t dtrControl, rtsControl;
    LineEffects expected;
  };
  const Case cases[] = {
      {DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, {false, false}},
      {DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, {true, true}},
      {DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE, {false, true}},
      {DTR_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    LineControl b;
    b.Flags = fBinary | (c.dtrControl << 4) | (c.rtsControl << 12);
    EXPECT_EQ(lineEffects(b), c.expected) << c.dtrControl << "/" << c.rtsControl;
  }
}

TEST(ReadDeadline, LineTimePlus100msCappedAtOneSecond) {
  struct Case {
    std::uint32_t count, rate, bits;
    int ms;
  };
  const Case cases[] = {
      {0, 9600, 10, 100},   {1, 9600, 10, 102},    {96, 9600, 10, 200},
      {10, 115200, 10, 101}, {4096, 9600, 10, 1000}, {5, 110, 11, 600},
      {3, 0, 10, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(readDeadlineMs(c.count, c.rate, c.bits), c.ms) << c.count << "@" << c.rate;
}

}  // namespace
}  // namespace commtest
