// The XMODEM and YMODEM engines alone: byte sequences and timer expiries in, bytes and
// outcomes out; and a sender and a receiver joined by a simulated line with a virtual clock,
// clean, with a byte flipped and with a block dropped.
#include "tests/transfer/MemoryFiles.h"
#include "tests/transfer/SimulatedLine.h"
#include "protocols/Crc.h"
#include "transfer/XYModem.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace commtest::transfer {
namespace {

using test::MemoryFile;
using test::MemorySink;
using test::MemorySource;
using test::LineRun;
using test::runLine;

// The generator's output is fixed by the C++ standard, so a given seed and count give the same
// bytes on any platform and a failure can be repeated. With the default seed, two calls also agree
// with each other: the shorter result is a prefix of the longer one.
Bytes randomBytes(std::size_t count, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

Bytes block(std::uint8_t number, const Bytes& data, std::size_t size, bool crc, std::uint8_t pad = SUB) {
  Bytes out{size == 1024 ? STX : SOH, number, static_cast<std::uint8_t>(~number)};
  out.insert(out.end(), data.begin(), data.end());
  out.resize(3 + size, pad);
  if (crc) {
    const std::uint16_t value = protocols::crc16Xmodem(QByteArrayView(out.data() + 3, static_cast<qsizetype>(size)));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    out.push_back(protocols::sum8(QByteArrayView(out.data() + 3, static_cast<qsizetype>(size))));
  }
  return out;
}

// Drives one engine by hand.
struct Driven {
  explicit Driven(Engine& e) : engine(e) {}
  Engine& engine;
  // Holds what the latest event produced and nothing older, so a test must look at the timer or
  // output before it drives the engine again.
  Actions last{};
  Bytes start() { return step([&](Actions& a) { engine.start(a); }); }
  Bytes feed(const Bytes& bytes) { return step([&](Actions& a) { engine.received(bytes.data(), bytes.size(), a); }); }
  Bytes feed(std::uint8_t byte) { return feed(Bytes{byte}); }
  // Fires the timer at once: no time passes and nothing checks that a timer is running. Tests
  // compare timerMs separately to pin the length of a wait.
  Bytes expire() { return step([&](Actions& a) { engine.timerExpired(a); }); }
  Bytes cancel() { return step([&](Actions& a) { engine.cancel(a); }); }
  // Each event gets a fresh Actions, so the returned bytes are the output of that one event and an
  // empty result means the engine stayed silent.
  Bytes step(const std::function<void(Actions&)>& call) {
    last = Actions{};
    call(last);
    return last.out;
  }
};

TEST(Header, EncodesNameSizeAndOctalTime) {
  const Bytes payload = encodeHeader({"fw.bin", 1025, 0755});
  ASSERT_EQ(payload.size(), 128u);
  const std::string text(payload.begin(), payload.begin() + 23);
  EXPECT_EQ(text, std::string("fw.bin\0" "1025 755 100644\0", 23));
  EXPECT_EQ(parseHeader(payload.data(), payload.size()), (FileInfo{"fw.bin", 1025, 0755}));
  // A name that does not fit in 128 bytes takes a 1024-byte block 0.
  EXPECT_EQ(encodeHeader({std::string(200, 'n'), 1, std::nullopt}).size(), 1024u);
  // The empty block ends the batch.
  const Bytes end = encodeHeader({});
  EXPECT_EQ(end, Bytes(128, 0));
  EXPECT_EQ(parseHeader(end.data(), end.size()), FileInfo{});
}

TEST(Header, ReadsWhatSendersWrite) {
  // One header payload and what parsing it must give; an expected value of nullopt means the
  // header is rejected as a whole, even when its name is readable.
  struct Case {
    std::string payload;
    std::optional<FileInfo> expected;
  };
  const std::vector<Case> cases{
      {std::string("a.txt\0" "12 14763452563 100644 0 3 36", 35), FileInfo{"a.txt", 12, 014763452563}},  // lrzsz's sb
      {std::string("a.txt\0" "12", 8), FileInfo{"a.txt", 12, std::nullopt}},
      {std::string("a.txt\0", 6), FileInfo{"a.txt", std::nullopt, std::nullopt}},
      {std::string("a.txt\0" "12 0", 10), FileInfo{"a.txt", 12, std::nullopt}},  // time 0: unknown
      {std::string("a.txt\0" "x12", 9), std::nullopt},
      {std::string("a.txt\0" "12 9", 10), std::nullopt},  // not octal
      {std::string("no terminator"), std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes payload(c.payload.begin(), c.payload.end());
    // Accepted payloads are filled with zeros to a real block's length. The rejected ones are 9,
    // 10 and 13 bytes long and go in as they are: zeros after "no terminator" would supply the
    // very NUL whose absence is being tested.
    if (c.expected || payload.size() > 13) payload.resize(128, 0);
    EXPECT_EQ(parseHeader(payload.data(), payload.size()), c.expected) << c.payload;
  }
}

// ---- The sender on byte sequences ----

TEST(Sender, ChecksumOrCrcAsTheReceiverAsks) {
  const Bytes data = randomBytes(100);
  for (const bool crc : {false, true}) {
    MemorySource source({{{}, data}});
    Sender sender(Variant::Xmodem, source);
    Driven d(sender);
    EXPECT_TRUE(d.start().empty());  // a sender waits to be asked
    EXPECT_EQ(d.last.timer, Actions::Timer::Start);
    EXPECT_EQ(d.last.timerMs, 60000);
    // Requests repeated before the first was seen are dropped with it.
    EXPECT_EQ(d.feed(crc ? Bytes{'C', 'C', NAK} : Bytes{NAK, NAK}), block(1, data, 128, crc));
    // 100 bytes fit in one block, so its ACK leads straight to the end of the file.
    EXPECT_EQ(d.feed(ACK), Bytes{EOT});
    EXPECT_TRUE(d.feed(ACK).empty());
    EXPECT_EQ(sender.outcome().result, Result::Done);
    // Progress counts bytes of the file, not of the line: 100, although the block carried 128 with
    // its padding.
    EXPECT_EQ(sender.progress().bytes, 100u);
    EXPECT_EQ(sender.progress().retries, 0u);
  }
}

TEST(Sender, OneKilobyteBlocksAndShortOnesForTheRest) {
  // 2348 bytes make two full 1024-byte blocks and a rest of 300, which goes as 128 + 128 + 44.
  // Block numbers run on across the change of size.
  const Bytes data = randomBytes(1024 + 1024 + 300);
  MemorySource source({{{}, data}});
  Sender sender(Variant::Xmodem1k, source);
  Driven d(sender);
  d.start();
  EXPECT_EQ(d.feed('C'), block(1, Bytes(data.begin(), data.begin() + 1024), 1024, true));
  EXPECT_EQ(d.feed(ACK), block(2, Bytes(data.begin() + 1024, data.begin() + 2048), 1024, true));
  EXPECT_EQ(d.feed(ACK), block(3, Bytes(data.begin() + 2048, data.begin() + 2176), 128, true));
  // The range passed here is 172 bytes long; block() cuts it to the first 128.
  EXPECT_EQ(d.feed(ACK), block(4, Bytes(data.begin() + 2176, data.end()), 128, true));
  // The last 44 bytes, followed by 84 of padding.
  EXPECT_EQ(d.feed(ACK), block(5, Bytes(data.begin() + 2304, data.end()), 128, true));
  EXPECT_EQ(d.feed(ACK), Bytes{EOT});
  // A checksum receiver gets 128-byte blocks only.
  MemorySource again({{{}, data}});
  Sender checksum(Variant::Xmodem1k, again);
  Driven c(checksum);
  c.start();
  // The NAK overrides the variant: the same data under Xmodem1k now starts with an SOH block and a
  // checksum.
  EXPECT_EQ(c.feed(NAK), block(1, Bytes(data.begin(), data.begin() + 128), 128, false));
}

TEST(Sender, RetriesOnNakAndSilenceThenGivesUp) {
  MemorySource source({{{}, randomBytes(300)}});
  Sender sender(Variant::Xmodem, source);
  Driven d(sender);
  d.start();
  const Bytes first = d.feed('C');
  // Block 2 differs from block 1 in content, so only the sizes are compared; the bytes are then
  // kept to check that every resend is identical.
  EXPECT_EQ(d.feed(ACK).size(), first.size());  // block 2
  const Bytes second = d.last.out;
  EXPECT_EQ(d.feed(NAK), second);
  EXPECT_EQ(d.expire(), second);
  // Once the transfer is running, the wait for an answer is 10 s, not the 60 s allowed for the
  // receiver to start.
  EXPECT_EQ(d.last.timerMs, 10000);
  EXPECT_TRUE(d.feed(Bytes{'C', 0x55}).empty());  // noise is no answer
  // One NAK and one expiry came before, so these eight bring the count for this block to the limit
  // of ten. NAKs and silence share one count.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.feed(NAK), second);
  EXPECT_EQ(sender.progress().retries, 10u);
  // The eleventh failure ends the transfer: instead of another resend, the receiver is told with
  // two CANs.
  EXPECT_EQ(d.feed(NAK), (Bytes{CAN, CAN}));
  EXPECT_EQ(sender.outcome().result, Result::TooManyRetries);
  EXPECT_EQ(sender.outcome().why, "too many retries at block 2");
  EXPECT_EQ(d.last.timer, Actions::Timer::Stop);
}

TEST(Sender, EndsWhenTheReceiverNeverStartsOrGoesSilentAtTheEnd) {
  {
    MemorySource source({{{}, randomBytes(10)}});
    Sender sender(Variant::Xmodem, source);
    Driven d(sender);
    d.start();
    // Nobody has asked for anything yet, so the sender ends without sending even a CAN.
    EXPECT_TRUE(d.expire().empty());
    EXPECT_EQ(sender.outcome().result, Result::NoAnswer);
    EXPECT_EQ(sender.outcome().why, "no answer within 60 s: the receiver did not start");
  }
  // The end of the file is sent twice, 2 s apart. Unanswered, every block having been
  // confirmed, XMODEM ends Done with a warning; YMODEM, whose receiver must go on, fails.
  for (const Variant variant : {Variant::Xmodem, Variant::Ymodem}) {
    MemorySource source({{{"f", 10, std::nullopt}, randomBytes(10)}});
    Sender sender(variant, source);
    Driven d(sender);
    d.start();
    d.feed('C');
    // The ACK confirms block 0 and the C asks for the data, so block 1 goes out here. XMODEM
    // already sent its block 1 on the first C.
    if (variant == Variant::Ymodem) d.feed(Bytes{ACK, 'C'});
    EXPECT_EQ(d.feed(ACK), Bytes{EOT});
    EXPECT_EQ(d.last.timerMs, 2000);
    // This resend uses up the second of the two EOTs, so the next expiry ends the transfer instead
    // of sending a third.
    EXPECT_EQ(d.feed(NAK), Bytes{EOT});  // some receivers NAK the first EOT
    if (variant == Variant::Xmodem) {
      EXPECT_TRUE(d.expire().empty());
      EXPECT_EQ(sender.outcome().result, Result::Done);
      EXPECT_EQ(sender.outcome().why,
                "the receiver went silent after the last block: every block was confirmed, the end of the file was not");
    } else {
      EXPECT_EQ(d.expire(), (Bytes{CAN, CAN}));
      EXPECT_EQ(sender.outcome().result, Result::NoAnswer);
      EXPECT_EQ(sender.outcome().why, "the receiver went silent after the last block of f");
    }
    // The block was confirmed in both variants, so its bytes count even where the transfer as a
    // whole failed.
    EXPECT_EQ(sender.progress().bytes, 10u);
  }
}

// A port that fails fails the transfer with the port's reason, except where the receiver
// had confirmed all it was owed and then hung up: the end of an XMODEM file (Done with the
// warning) and the end of a YMODEM batch (Done).
TEST(Sender, APortThatFailsEndsTheTransferUnlessEverythingWasConfirmed) {
  const std::string gone = "the device went away (input/output error)";
  const Bytes fileStart{'C'}, headerTaken{ACK, 'C'}, taken{ACK}, again{NAK}, nextFile{'C'};
  const struct {
    const char* name;
    Variant variant;
    std::vector<Bytes> answers;  // the receiver's, before the port fails
    std::string reason;
    Result result;
    std::string why;
    std::uint32_t files;
  } cases[] = {
      {"XMODEM, a block unanswered", Variant::Xmodem, {fileStart}, gone, Result::PortFailed, "the port failed: " + gone, 0},
      {"XMODEM, no reason known", Variant::Xmodem, {fileStart}, "", Result::PortFailed, "the port failed", 0},
      {"XMODEM, the end of the file unanswered", Variant::Xmodem, {fileStart, taken, again}, gone, Result::Done,
       "the port failed after the last block: every block was confirmed, the end of the file was not: " + gone, 1},
      {"YMODEM, the end of the file unanswered", Variant::Ymodem, {fileStart, headerTaken, taken}, gone,
       Result::PortFailed, "the port failed: " + gone, 0},
      {"YMODEM, the next file not asked for", Variant::Ymodem, {fileStart, headerTaken, taken, again, taken}, gone,
       Result::PortFailed, "the port failed: " + gone, 1},
      {"YMODEM, the batch's end unanswered", Variant::Ymodem, {fileStart, headerTaken, taken, again, taken, nextFile},
       gone, Result::Done, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source({{{"f", 10, std::nullopt}, randomBytes(10)}});
    Sender sender(c.variant, source);
    Driven d(sender);
    d.start();
    for (const Bytes& answer : c.answers) d.feed(answer);
    ASSERT_FALSE(sender.finished());
    sender.portFailed(c.reason);
    EXPECT_EQ(sender.outcome().result, c.result);
    EXPECT_EQ(sender.outcome().why, c.why);
    EXPECT_EQ(sender.progress().files, c.files);
  }
}

TEST(Sender, CancelsBothWays) {
  MemorySource source({{{}, randomBytes(500)}});
  Sender sender(Variant::Xmodem, source);
  Driven d(sender);
  d.start();
  d.feed('C');
  // The CAN is forgotten as soon as another byte follows, and the ACK after it still acts: the
  // output is all of block 2, 133 bytes.
  EXPECT_TRUE(d.feed(Bytes{CAN, ACK}).size() > 100);  // a lone CAN is noise
  // Two CANs in a row end the transfer, and nothing is sent in reply because the peer has already
  // stopped.
  EXPECT_TRUE(d.feed(Bytes{CAN, CAN}).empty());
  EXPECT_EQ(sender.outcome().result, Result::PeerCancelled);
  EXPECT_EQ(sender.outcome().why, "cancelled by the peer");

  MemorySource other({{{}, randomBytes(500)}});
  Sender user(Variant::Xmodem, other);
  Driven u(user);
  u.start();
  u.feed('C');
  EXPECT_EQ(u.cancel(), (Bytes{CAN, CAN}));
  EXPECT_EQ(user.outcome().result, Result::Cancelled);
  // Cancelling an engine that has already ended must not send a second pair of CANs.
  EXPECT_TRUE(u.cancel().empty());
}

TEST(Sender, FileThatCannotBeOpenedEndsBeforeAnythingIsSent) {
  MemorySource source({{{}, randomBytes(5)}});
  source.failOpen = true;
  Sender sender(Variant::Ymodem, source);
  Driven d(sender);
  // The failure is already the outcome when start() returns, before any request from the receiver.
  EXPECT_TRUE(d.start().empty());
  EXPECT_EQ(sender.outcome().result, Result::FileFailed);
  EXPECT_EQ(sender.outcome().why, "cannot read it");
}

TEST(Sender, YmodemBatch) {
  const Bytes one = randomBytes(1500), two = randomBytes(0);
  MemorySource source({{{"one", 1500, 0100}, one}, {{"two", 0, std::nullopt}, two}});
  Sender sender(Variant::Ymodem, source);
  Driven d(sender);
  d.start();
  // What answers a request (C) waits a little: the receiver may empty its input right after
  // it. What answers an ACK goes at once.
  EXPECT_EQ(d.feed('C'), block(0, encodeHeader({"one", 1500, 0100}), 128, true, 0));
  EXPECT_EQ(d.last.pauseMs, 20);
  EXPECT_TRUE(d.feed(ACK).empty());
  EXPECT_EQ(d.feed('C'), block(1, Bytes(one.begin(), one.begin() + 1024), 1024, true));
  EXPECT_EQ(d.last.pauseMs, 20);
  EXPECT_EQ(d.feed(ACK), block(2, Bytes(one.begin() + 1024, one.begin() + 1152), 128, true));
  EXPECT_EQ(d.last.pauseMs, 0);
  d.feed(ACK);
  d.feed(ACK);
  d.feed(ACK);
  EXPECT_EQ(d.feed(ACK), Bytes{EOT});
  EXPECT_TRUE(d.feed(ACK).empty());
  EXPECT_EQ(sender.progress().files, 1u);
  EXPECT_EQ(d.feed('C'), block(0, encodeHeader({"two", 0, std::nullopt}), 128, true, 0));
  EXPECT_TRUE(d.feed(Bytes{ACK}).empty());
  EXPECT_EQ(d.feed('C'), Bytes{EOT});  // an empty file has no data blocks
  d.feed(ACK);
  EXPECT_EQ(d.feed('C'), block(0, Bytes(128, 0), 128, true, 0));
  EXPECT_EQ(d.last.pauseMs, 20);
  EXPECT_TRUE(d.feed(ACK).empty());
  EXPECT_EQ(sender.outcome().result, Result::Done);
  EXPECT_EQ(sender.progress().files, 2u);
  EXPECT_EQ(sender.progress().bytes, 1500u);
}

TEST(Sender, UnansweredEndOfBatchCountsAsDelivered) {
  // A batch of one file up to its empty block 0, which is returned.
  const auto toTheEnd = [](Driven& d) {
    d.start();
    d.feed('C');
    d.feed(Bytes{ACK, 'C'});
    d.feed(ACK);
    d.feed(ACK);
    return d.feed('C');
  };
  MemorySource source({{{"a", 1, std::nullopt}, {7}}});
  Sender sender(Variant::Ymodem, source);
  Driven d(sender);
  const Bytes end = toTheEnd(d);
  // Asked again, it goes again; silence after it is the end, with nothing more sent.
  EXPECT_EQ(d.feed(NAK), end);
  EXPECT_TRUE(d.expire().empty());
  EXPECT_EQ(sender.outcome().result, Result::Done);
  // What came after the receiver's last answer is not the protocol's.
  MemorySource again({{{"a", 1, std::nullopt}, {7}}});
  Sender other(Variant::Ymodem, again);
  Driven o(other);
  toTheEnd(o);
  o.feed(Bytes{ACK, '#', '#', ' '});
  EXPECT_EQ(other.outcome().result, Result::Done);
  EXPECT_EQ(other.taken(), 1u);
  // A receiver that left without answering: its side's own text ends the batch at once.
  MemorySource third({{{"a", 1, std::nullopt}, {7}}});
  Sender left(Variant::Ymodem, third);
  Driven l(left);
  toTheEnd(l);
  EXPECT_TRUE(l.feed(Bytes{'=', '>', ' '}).empty());
  EXPECT_EQ(left.outcome().result, Result::Done);
  EXPECT_EQ(left.taken(), 0u);
}

// A YMODEM receiver asks for block 0 with C until it has it: a C after the quiet time is the
// receiver asking again (block 0 was lost), a C sooner crossed block 0 on the line.
TEST(Sender, BlockZeroGoesAgainWhenTheReceiverAsksAgainNotForARequestThatCrossedIt) {
  MemorySource source({{{"a", 1, std::nullopt}, {7}}});
  Sender sender(Variant::Ymodem, source);
  Driven d(sender);
  d.start();
  const Bytes header = d.feed('C');
  ASSERT_EQ(header, block(0, encodeHeader({"a", 1, std::nullopt}), 128, true, 0));
  EXPECT_EQ(d.last.timerMs, 1000);
  EXPECT_TRUE(d.feed('C').empty());
  EXPECT_TRUE(d.expire().empty());
  EXPECT_EQ(d.last.timerMs, 9000);  // 10 s in all for an answer
  EXPECT_EQ(d.feed('C'), header);
  EXPECT_EQ(sender.progress().retries, 1u);
  EXPECT_TRUE(d.feed('C').empty());  // crossed the copy
  EXPECT_TRUE(d.expire().empty());
  EXPECT_EQ(d.expire(), header);  // silence
  EXPECT_EQ(sender.progress().retries, 2u);
  EXPECT_TRUE(d.feed(ACK).empty());
  EXPECT_EQ(d.feed('C'), block(1, {7}, 128, true));
  // Once block 0 is answered a C is no request for it: a data block goes again only on NAK.
  EXPECT_TRUE(d.feed('C').empty());
  EXPECT_EQ(sender.progress().retries, 2u);
}

// ---- The receiver on byte sequences ----

TEST(Receiver, AsksWithCThenFallsBackToNakThenGivesUp) {
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  EXPECT_EQ(d.start(), Bytes{'C'});
  EXPECT_EQ(d.last.timerMs, 3000);
  EXPECT_EQ(d.expire(), Bytes{'C'});
  EXPECT_EQ(d.expire(), Bytes{'C'});
  EXPECT_EQ(d.expire(), Bytes{NAK});
  // Expiries 4 to 19. The next one is the twentieth, and 20 waits of 3 s make the 60 s named in
  // the outcome.
  for (int i = 4; i < 20; ++i) EXPECT_EQ(d.expire(), Bytes{NAK});
  EXPECT_TRUE(d.expire().empty());
  EXPECT_EQ(receiver.outcome().result, Result::NoAnswer);
  EXPECT_EQ(receiver.outcome().why, "no answer within 60 s: the sender did not start");
  // XMODEM announces no file, so the sink has one begun before any block arrives, and it has to be
  // abandoned when none does.
  ASSERT_EQ(sink.files.size(), 1u);
  EXPECT_TRUE(sink.files[0].abandoned);
  // YMODEM asks with C only.
  MemorySink other;
  Receiver ymodem(Variant::Ymodem, other);
  Driven y(ymodem);
  y.start();
  // The third expiry is where the XMODEM receiver above switched to NAK; here it must still be C.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y.expire(), Bytes{'C'});
}

TEST(Receiver, KeepsPaddingUnlessTrimmed) {
  const Bytes data = randomBytes(200);
  for (const bool trim : {false, true}) {
    MemorySink sink;
    Receiver receiver(Variant::Xmodem, sink, {}, trim);
    Driven d(receiver);
    d.start();
    EXPECT_EQ(d.feed(block(1, Bytes(data.begin(), data.begin() + 128), 128, true)), Bytes{ACK});
    EXPECT_EQ(d.last.timerMs, 10000);
    EXPECT_EQ(d.feed(block(2, Bytes(data.begin() + 128, data.end()), 128, true)), Bytes{ACK});
    EXPECT_EQ(d.feed(EOT), Bytes{NAK});  // an EOT counts when it comes twice
    EXPECT_EQ(d.feed(EOT), Bytes{ACK});
    EXPECT_EQ(receiver.outcome().result, Result::Done);
    ASSERT_EQ(sink.files.size(), 1u);
    Bytes expected = data;
    // The 200 bytes arrive in two blocks, 256 bytes with padding. The receiver has no length to go
    // by, so without trimming the 56 SUBs belong to the file, and they count in its progress too.
    if (!trim) expected.resize(256, SUB);
    EXPECT_EQ(sink.files[0].data, expected);
    EXPECT_EQ(receiver.progress().bytes, expected.size());
    EXPECT_TRUE(sink.files[0].complete);
  }
}

TEST(Receiver, BadBlockIsAskedAgainOnceTheLineIsQuiet) {
  const Bytes data = randomBytes(128);
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  Bytes bad = block(1, data, 128, true);
  // Index 50 lies in the data, so the header stays valid and only the CRC can reveal the damage.
  bad[50] ^= 0x10;
  // No NAK goes out at once: the receiver first waits for a second without bytes, so that
  // leftovers of the bad block are not taken for the answer to the NAK.
  EXPECT_TRUE(d.feed(bad).empty());
  EXPECT_EQ(d.last.timerMs, 1000);
  EXPECT_TRUE(d.feed(Bytes{0x33, 0x44}).empty());  // the line is not quiet yet
  EXPECT_EQ(d.expire(), Bytes{NAK});
  // A block cut short is asked again when the bytes stop.
  const Bytes good = block(1, data, 128, true);
  EXPECT_TRUE(d.feed(Bytes(good.begin(), good.begin() + 60)).empty());
  EXPECT_EQ(d.expire(), Bytes{NAK});
  EXPECT_EQ(d.feed(good), Bytes{ACK});
  // The same block again (the ACK was lost): ACKed, not written twice.
  EXPECT_EQ(d.feed(good), Bytes{ACK});
  d.feed(EOT);
  d.feed(EOT);
  EXPECT_EQ(sink.files[0].data, data);
  // The damaged block and the cut one count as retries; the repeated good block does not.
  EXPECT_EQ(receiver.progress().retries, 2u);
}

TEST(Receiver, BlockWhoseHeaderWasDamagedIntoEotDoesNotEndTheFile) {
  const Bytes data = randomBytes(256);
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  d.feed(block(1, Bytes(data.begin(), data.begin() + 128), 128, true));
  Bytes damaged = block(2, Bytes(data.begin() + 128, data.end()), 128, true);
  // One damaged byte can turn SOH into EOT, which is why a single EOT must not close the file.
  damaged[0] = EOT;
  EXPECT_EQ(d.feed(damaged), Bytes{NAK});  // the rest of it is noise: a purge, no answer
  EXPECT_EQ(d.expire(), Bytes{NAK});
  EXPECT_EQ(d.feed(block(2, Bytes(data.begin() + 128, data.end()), 128, true)), Bytes{ACK});
  d.feed(EOT);
  EXPECT_EQ(d.feed(EOT), Bytes{ACK});
  EXPECT_EQ(receiver.outcome().result, Result::Done);
  EXPECT_EQ(sink.files[0].data, data);
}

TEST(Receiver, GivesUpOnTooManyBadBlocksAndOnSilence) {
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  Bytes bad = block(1, randomBytes(128), 128, true);
  // Damages the low byte of the CRC and leaves the data intact.
  bad.back() ^= 1;
  for (int i = 0; i < 10; ++i) {
    d.feed(bad);
    EXPECT_EQ(d.expire(), Bytes{NAK});
  }
  // The eleventh bad block is answered at once, without the wait for a quiet line, since nothing
  // more will be asked for.
  EXPECT_EQ(d.feed(bad), (Bytes{CAN, CAN}));
  EXPECT_EQ(receiver.outcome().why, "too many retries at block 1");

  MemorySink quiet;
  Receiver silent(Variant::Xmodem, quiet);
  Driven s(silent);
  s.start();
  s.feed(block(1, randomBytes(128), 128, true));
  // Silence has the same limit of ten repeated requests, but ends as NoAnswer and names the last
  // block that arrived, not the one that was due.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.expire(), Bytes{NAK});
  EXPECT_EQ(s.expire(), (Bytes{CAN, CAN}));
  EXPECT_EQ(silent.outcome().result, Result::NoAnswer);
  EXPECT_EQ(silent.outcome().why, "the sender went silent after block 1");
  EXPECT_TRUE(quiet.files[0].abandoned);
}

TEST(Receiver, BlockOutOfSequenceCancels) {
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  // The block is intact but is neither the one due nor a repeat of the one before, so asking again
  // could not repair the sequence and the receiver cancels without a retry.
  EXPECT_EQ(d.feed(block(3, randomBytes(128), 128, true)), (Bytes{CAN, CAN}));
  EXPECT_EQ(receiver.outcome().result, Result::ProtocolError);
  EXPECT_EQ(receiver.outcome().why, "block 3 came where block 1 was due");
}

TEST(Receiver, ChecksumSenderAfterBothRequests) {
  // C C C NAK went out; the sender answered the NAK: its block ends one byte short of a
  // CRC trailer, which the quiet that follows tells.
  const Bytes data = randomBytes(128);
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  d.expire();
  d.expire();
  EXPECT_EQ(d.expire(), Bytes{NAK});
  // A checksum block is 132 bytes long and a CRC block 133. Having asked for both, the receiver
  // cannot tell yet whether one more byte is coming, so it holds its answer.
  EXPECT_TRUE(d.feed(block(1, data, 128, false)).empty());
  EXPECT_EQ(d.expire(), Bytes{ACK});
  // The data is the same as in block 1; the number alone makes it a new block. With the trailer
  // settled, the ACK comes without waiting for an expiry.
  EXPECT_EQ(d.feed(block(2, data, 128, false)), Bytes{ACK});  // known from now on
  d.feed(EOT);
  d.feed(EOT);
  EXPECT_EQ(receiver.outcome().result, Result::Done);
  // Or it answered one of the Cs.
  MemorySink crcSink;
  Receiver crc(Variant::Xmodem, crcSink);
  Driven c(crc);
  c.start();
  c.expire();
  c.expire();
  c.expire();
  // All 133 bytes are there, so the CRC can be checked and the block confirmed at once.
  EXPECT_EQ(c.feed(block(1, data, 128, true)), Bytes{ACK});
}

TEST(Receiver, CancelsBothWays) {
  MemorySink sink;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  d.feed(block(1, randomBytes(128), 128, true));
  EXPECT_TRUE(d.feed(Bytes{CAN, CAN}).empty());
  EXPECT_EQ(receiver.outcome().result, Result::PeerCancelled);
  EXPECT_TRUE(sink.files[0].abandoned);

  MemorySink other;
  Receiver user(Variant::Xmodem, other);
  Driven u(user);
  u.start();
  EXPECT_EQ(u.cancel(), (Bytes{CAN, CAN}));
  EXPECT_EQ(user.outcome().result, Result::Cancelled);
  // No block had arrived, yet the file begun at the start still has to be abandoned.
  EXPECT_TRUE(other.files[0].abandoned);
}

TEST(Receiver, SinkThatFailsCancelsTheSender) {
  MemorySink sink;
  sink.failWrite = true;
  Receiver receiver(Variant::Xmodem, sink);
  Driven d(receiver);
  d.start();
  d.feed(block(1, randomBytes(128), 128, true));
  // The write failure is expected to surface in the answer to block 2; the answer to block 1 is
  // left unchecked.
  EXPECT_EQ(d.feed(block(2, randomBytes(128), 128, true)), (Bytes{CAN, CAN}));
  EXPECT_EQ(receiver.outcome().result, Result::FileFailed);
  EXPECT_EQ(receiver.outcome().why, "disk full");

  MemorySink refusing;
  refusing.refuse = true;
  Receiver ymodem(Variant::Ymodem, refusing);
  Driven y(ymodem);
  y.start();
  // YMODEM learns the name from block 0, so a refusal by the sink comes as the answer to that
  // block, before any data is sent.
  EXPECT_EQ(y.feed(block(0, encodeHeader({"x", 1, std::nullopt}), 128, true, 0)), (Bytes{CAN, CAN}));
  EXPECT_EQ(ymodem.outcome().why, "refused");
}

TEST(Receiver, YmodemBatchCutToSizeWithTime) {
  const Bytes one = randomBytes(130), two = randomBytes(1024);
  MemorySink sink;
  Receiver receiver(Variant::Ymodem, sink);
  Driven d(receiver);
  EXPECT_EQ(d.start(), Bytes{'C'});
  EXPECT_EQ(d.feed(block(0, encodeHeader({"one", 130, 01234}), 128, true, 0)), (Bytes{ACK, 'C'}));
  // A repeated block 0 (our ACK was lost) is answered again, the file begun once.
  EXPECT_EQ(d.feed(block(0, encodeHeader({"one", 130, 01234}), 128, true, 0)), (Bytes{ACK, 'C'}));
  // The block holds 130 bytes of data and 894 of padding. The size from block 0 decides where the
  // file ends, so no trimming is asked for.
  EXPECT_EQ(d.feed(block(1, one, 1024, true)), Bytes{ACK});
  EXPECT_EQ(d.feed(EOT), Bytes{NAK});
  EXPECT_EQ(d.feed(EOT), (Bytes{ACK, 'C'}));
  // After the file is closed, a further EOT is answered straight away with ACK and C, without the
  // NAK that a first EOT gets.
  EXPECT_EQ(d.feed(EOT), (Bytes{ACK, 'C'}));  // the sender missed that ACK
  EXPECT_EQ(d.feed(block(0, encodeHeader({"two", std::nullopt, std::nullopt}), 128, true, 0)), (Bytes{ACK, 'C'}));
  EXPECT_EQ(d.feed(block(1, two, 1024, true)), Bytes{ACK});
  EXPECT_EQ(d.feed(EOT), Bytes{NAK});
  EXPECT_EQ(d.feed(EOT), (Bytes{ACK, 'C'}));
  // The empty block 0 gets an ACK without a C, because no file is to follow.
  EXPECT_EQ(d.feed(block(0, Bytes(128, 0), 128, true, 0)), Bytes{ACK});
  EXPECT_EQ(receiver.outcome().result, Result::Done);
  ASSERT_EQ(sink.files.size(), 2u);
  EXPECT_EQ(sink.files[0].info, (FileInfo{"one", 130, 01234}));
  EXPECT_EQ(sink.files[0].data, one);
  EXPECT_EQ(sink.files[1].data, two);  // no size: the whole blocks
  EXPECT_EQ(receiver.progress().files, 2u);
  // The first file counts 130 bytes, not the 1024 its block carried.
  EXPECT_EQ(receiver.progress().bytes, 130u + 1024u);
}

// ---- A sender and a receiver on a simulated line ----

TEST(Line, EverySizeEveryVariantExact) {
  for (const Variant variant : {Variant::Xmodem, Variant::Xmodem1k, Variant::Ymodem}) {
    // The sizes sit on and beside the edges of both block lengths. With 128-byte blocks, 70000
    // bytes need 547 of them, so the one-byte block number wraps past 255 twice.
    for (const std::size_t size : {0, 1, 127, 128, 129, 1023, 1024, 1025, 70000}) {
      SCOPED_TRACE(testing::Message() << "variant " << int(variant) << ", " << size << " bytes");
      const Bytes data = randomBytes(size, static_cast<unsigned>(size));
      MemorySource source({{{"f", size, 1}, data}});
      MemorySink sink;
      Sender sender(variant, source);
      Receiver receiver(variant, sink);
      const LineRun run = runLine(sender, receiver);
      EXPECT_EQ(run.sender.result, Result::Done) << run.sender.why;
      EXPECT_EQ(run.receiver.result, Result::Done) << run.receiver.why;
      ASSERT_EQ(sink.files.size(), 1u);
      if (variant == Variant::Ymodem) {
        EXPECT_EQ(sink.files[0].data, data);
      } else {
        // XMODEM carries no length: exact up to the padding of the last block.
        ASSERT_GE(sink.files[0].data.size(), size);
        // The padding is always shorter than the largest block, so a whole block too many would
        // fail here.
        EXPECT_LT(sink.files[0].data.size(), size + 1024);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), sink.files[0].data.begin()));
        EXPECT_TRUE(std::all_of(sink.files[0].data.begin() + static_cast<std::ptrdiff_t>(size), sink.files[0].data.end(),
                                [](std::uint8_t b) { return b == SUB; }));
      }
      EXPECT_EQ(sender.progress().retries + receiver.progress().retries, 0u);
      // The clock is virtual: zero means that each step was triggered by bytes from the other side
      // and none by a timeout.
      EXPECT_EQ(run.ms, 0);  // no timer had to fire
    }
  }
}

TEST(Line, FlippedByteAndDroppedBlockAreRetried) {
  const Bytes data = randomBytes(5000);
  for (const Variant variant : {Variant::Xmodem, Variant::Xmodem1k, Variant::Ymodem}) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(testing::Message() << "variant " << int(variant) << (drop ? ", dropped" : ", flipped"));
      MemorySource source({{{"f", data.size(), std::nullopt}, data}});
      MemorySink sink;
      Sender sender(variant, source);
      // Trimming lets the XMODEM variants be compared with the source exactly, without allowing
      // for padding.
      Receiver receiver(variant, sink, {}, true);
      bool done = false;
      int blocks = 0;
      // The hook sees each chunk on its way: returning false loses it, returning true delivers it
      // with whatever changes were made in place.
      const LineRun run = runLine(sender, receiver, [&](Bytes& chunk) {
        const bool isBlock = chunk[0] == SOH || chunk[0] == STX;
        // The counter moves only for blocks and only until the fault has happened, so the third
        // block is hit and its resend passes. In YMODEM the header block counts as the first, so
        // the fault falls on data block 2.
        if (done || !isBlock || blocks++ != 2) return true;
        done = true;
        if (drop) return false;
        // The middle of the chunk is always data: index 66 of 133 bytes, or 514 of 1029. Start
        // byte, number and trailer stay intact.
        chunk[chunk.size() / 2] ^= 0x80;
        return true;
      });
      EXPECT_EQ(run.sender.result, Result::Done) << run.sender.why;
      EXPECT_EQ(run.receiver.result, Result::Done) << run.receiver.why;
      ASSERT_EQ(sink.files.size(), 1u);
      EXPECT_EQ(sink.files[0].data, data);
      // The sender counts one resend in both cases, whether a NAK or its own timer caused it.
      EXPECT_EQ(sender.progress().retries, 1u);
      // A bad block costs the quiet second; a lost one the 10 s wait for an answer.
      EXPECT_EQ(run.ms, drop ? 10000 : 1000);
    }
  }
}

TEST(Line, YmodemThreeFilesInOneBatch) {
  std::vector<MemoryFile> files;
  for (int i = 0; i < 3; ++i) {
    // The files are 1, 1001 and 2001 bytes long with different seeds, so contents that got swapped
    // or carried over from one file to the next would show.
    const Bytes data = randomBytes(static_cast<std::size_t>(1000 * i + 1), static_cast<unsigned>(i));
    files.push_back({{"file" + std::to_string(i), data.size(), 1700000000 + i}, data});
  }
  MemorySource source(files);
  MemorySink sink;
  Sender sender(Variant::Ymodem, source);
  Receiver receiver(Variant::Ymodem, sink);
  const LineRun run = runLine(sender, receiver);
  EXPECT_EQ(run.sender.result, Result::Done);
  EXPECT_EQ(run.receiver.result, Result::Done);
  ASSERT_EQ(sink.files.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Name, size and time have all been through the header's text form and back by now, so this
    // checks encoding and parsing together.
    EXPECT_EQ(sink.files[i].info, files[i].info);
    EXPECT_EQ(sink.files[i].data, files[i].data);
    EXPECT_TRUE(sink.files[i].complete);
  }
}

}  // namespace
}  // namespace commtest::transfer
