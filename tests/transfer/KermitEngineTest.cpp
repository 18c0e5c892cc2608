// The Kermit engines on byte sequences: what the sender offers and how it follows a small
// loader-like receiver and a full one, the receiver fed C-Kermit's own packet stream, their
// retries, refusals and cancels; then a sender and a receiver on a simulated line that
// damages and loses what passes both ways.
#include "tests/transfer/KermitFixture.h"

#include <gtest/gtest.h>

#include <ctime>

namespace commtest::transfer {
namespace {

using kermit::Packet;
using kermit::Prefixes;
using namespace test::kermitfixture;
using test::MemoryFile;
using test::MemorySink;
using test::MemorySource;

const std::string kOurInit = "~* @-#Y3~*!~~0___F\"U1@";
const Bytes kLoaderAnswer = framed('Y', 0, bytes("~* @-#Y1 "));
const Bytes kCKermitAnswer = framed('Y', 0, bytes("~/ @-#Y3~^>J)0___F\"U1@"));

std::string typesOf(const std::vector<Packet>& packets) {
  std::string types;
  for (const Packet& p : packets) types += static_cast<char>(p.type);
  return types;
}

std::string text(const Bytes& data) { return {data.begin(), data.end()}; }

// Answers every packet the sender sends with an empty ACK until it ends; the packets it sent.
std::vector<Packet> ackAll(Driven& d, std::vector<Packet> sent, int limit = 5000) {
  std::vector<Packet> all = sent;
  while (!d.engine.finished() && !sent.empty() && limit-- > 0) {
    const Packet p = sent.back();
    sent = d.feed(framed('Y', p.seq, {}, d.check));
    all.insert(all.end(), sent.begin(), sent.end());
  }
  return all;
}

// ---- The sender ----

// Starts d's sender and answers it as C-Kermit does up to its attributes (packet 2), which
// wait for their answer.
void toTheAttributes(Driven& d) {
  d.start();
  d.check = 3;
  d.feed(kCKermitAnswer);
  d.feed(framed('Y', 1, {}, 3));
}

// A sender of a one-byte file "f", started: its S is out.
struct Sending {
  MemorySource source{{{{"f", 1, std::nullopt}, {7}}}};
  KermitSender sender{source};
  Driven d{sender};
  Sending() { d.start(); }
};

TEST(KermitSender, OffersShortPacketsFirstAndFollowsASmallReceiver) {
  const Bytes data = mixed(1000);
  MemorySource source({{{"fw.bin", 1000, 1700000000}, data}});
  KermitSender sender(source);
  Driven d(sender);
  const Packet init = Driven::one(d.start());
  EXPECT_EQ(init.type, 'S');
  EXPECT_EQ(init.seq, 0u);
  EXPECT_EQ(text(init.data), kOurInit);
  EXPECT_LE(d.last.out.size(), 2 + 94u);  // a short packet, check 1
  EXPECT_EQ(d.last.timerMs, 3000);
  // The loader takes 94, check 1, no repeat counts, no attributes: the file header, then
  // data at once, every packet short and checked with type 1.
  const Packet header = Driven::one(d.feed(kLoaderAnswer));
  EXPECT_EQ(header.type, 'F');
  EXPECT_EQ(text(header.data), "fw.bin");
  EXPECT_EQ(d.last.timerMs, 10000);  // the time the loader asked for
  const std::vector<Packet> all = ackAll(d, {header});
  EXPECT_EQ(sender.outcome().result, Result::Done);
  EXPECT_EQ(sender.outcome().why, "");
  const std::string types = typesOf(all);
  EXPECT_EQ(types.front(), 'F');
  EXPECT_EQ(types.substr(types.size() - 2), "ZB");
  EXPECT_EQ(types.find('A'), std::string::npos);
  for (const Packet& p : all) EXPECT_LE(p.data.size(), 94u - 2 - 1) << p.seq;
  EXPECT_EQ(dataOf(all, Prefixes{'#', 0, 0}), data);
  EXPECT_EQ(sender.progress().bytes, 1000u);
  EXPECT_EQ(sender.progress().files, 1u);
  EXPECT_EQ(sender.progress().retries, 0u);
}

// A source that notes the most bytes it was asked for at once: a driver holds that much of a
// stream before each call.
class AskedSource final : public FileSource {
 public:
  explicit AskedSource(MemorySource& inner) : inner_(inner) {}
  std::optional<FileInfo> nextFile(std::string& why) override { return inner_.nextFile(why); }
  std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t max, std::string& why) override {
    most = std::max(most, max);
    return inner_.read(buffer, max, why);
  }
  std::size_t most = 0;

 private:
  MemorySource& inner_;
};

TEST(KermitSender, FullReceiverGetsAttributesLongPacketsAndRepeatCounts) {
  // Two files: the second mostly one byte over and over.
  const Bytes one = mixed(20000, 3);
  Bytes two(50000, 0xFF);
  two[100] = 0;
  MemorySource files({{{"one", 20000, 1700000000}, one}, {{"two", 50000, std::nullopt}, two}});
  AskedSource source(files);
  KermitSender sender(source);
  Driven d(sender);
  d.start();
  d.check = 3;
  ASSERT_EQ(typesOf(d.feed(kCKermitAnswer)), "F");
  const Packet attributes = Driven::one(d.feed(framed('Y', 1, bytes("one"), 3)));
  EXPECT_EQ(attributes.type, 'A');
  const kermit::Attributes told = kermit::parseAttributes(attributes.data);
  EXPECT_EQ(told.size, 20000u);
  EXPECT_EQ(told.mtime, 1700000000);
  const std::vector<Packet> all = ackAll(d, {attributes});
  EXPECT_EQ(sender.outcome().result, Result::Done);
  EXPECT_EQ(typesOf(all).substr(0, 3), "ADD");
  EXPECT_EQ(typesOf(all).back(), 'B');
  // C-Kermit takes 3999: the data fields fill that (less the long header and the CRC, and
  // less a prefixed character that would not fit whole).
  EXPECT_LE(all[1].data.size(), 3999u - 5 - 3);
  EXPECT_GE(all[1].data.size(), 3999u - 5 - 3 - 3);
  std::size_t packetsOfTwo = 0;
  bool inTwo = false;
  Bytes got;
  for (const Packet& p : all) {
    if (p.type == 'F') inTwo = text(p.data) == "two";
    if (p.type == 'D' && inTwo) ++packetsOfTwo;
  }
  EXPECT_EQ(dataOf(all, Prefixes{'#', 0, '~'}), cat({one, two}));
  // 50000 bytes go in repeat counts of 94, each packet taking kKermitMostRead bytes at most
  // (about 300 characters): a stream's reads must be whole.
  EXPECT_EQ(packetsOfTwo, (50000 + kKermitMostRead - 1) / kKermitMostRead);
  EXPECT_LE(source.most, kKermitMostRead);
  EXPECT_EQ(sender.progress().files, 2u);
  EXPECT_EQ(sender.progress().bytes, 70000u);
}

TEST(KermitSender, SendsAgainOnNakSilenceAndDamageThenGivesUp) {
  MemorySource source({{{"f", 300, std::nullopt}, mixed(300)}});
  KermitSender sender(source);
  Driven d(sender);
  d.start();
  d.feed(kLoaderAnswer);
  const Packet first = Driven::one(d.feed(framed('Y', 1, {})));
  ASSERT_EQ(first.type, 'D');
  const Bytes packet = d.last.out;
  EXPECT_EQ(d.feed(framed('N', 2, {})).size(), 1u);
  EXPECT_EQ(d.last.out, packet);
  EXPECT_EQ(typesOf(d.expire()), "D");
  EXPECT_EQ(d.last.out, packet);
  Bytes damaged = framed('Y', 2, {});
  damaged[3] = 'N';  // its check no longer holds
  EXPECT_EQ(typesOf(d.feed(damaged)), "D");
  EXPECT_TRUE(d.feed(framed('Y', 7, {})).empty());  // another packet's answer is no answer
  EXPECT_TRUE(d.feed(bytes("noise\r\n")).empty());
  EXPECT_EQ(sender.progress().retries, 3u);
  // The NAK of the next packet says this one came.
  const Packet second = Driven::one(d.feed(framed('N', 3, {})));
  EXPECT_EQ(second.type, 'D');
  EXPECT_EQ(second.seq, 3u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(typesOf(d.expire()), "D");
  const Packet error = Driven::one(d.expire());
  EXPECT_EQ(error.type, 'E');
  EXPECT_EQ(text(error.data), "too many retries at data packet 2 of f");
  EXPECT_EQ(sender.outcome().result, Result::TooManyRetries);
  EXPECT_EQ(sender.outcome().why, "too many retries at data packet 2 of f");
  EXPECT_EQ(d.last.timer, Actions::Timer::Stop);
}

TEST(KermitSender, TakesARepeatedAnswerAndAnUnansweredEndAsDelivered) {
  {
    // A receiver that asked with NAK while the S was on its way answers it twice.
    Sending s;
    Driven& d = s.d;
    KermitSender& sender = s.sender;
    EXPECT_EQ(typesOf(d.feed(framed('N', 0, {}))), "S");
    d.check = 3;
    EXPECT_EQ(typesOf(d.feed(kCKermitAnswer)), "F");
    EXPECT_TRUE(d.feed(kCKermitAnswer).empty());
    EXPECT_EQ(typesOf(d.feed(framed('Y', 1, {}, 3))), "A");
    d.feed(framed('Y', 2, {}, 3));
    d.feed(framed('Y', 3, {}, 3));
    EXPECT_EQ(typesOf(d.feed(framed('Y', 4, {}, 3))), "B");
    EXPECT_EQ(d.last.timerMs, 2000);
    EXPECT_EQ(typesOf(d.expire()), "B");
    EXPECT_TRUE(d.expire().empty());
    EXPECT_EQ(sender.outcome().result, Result::Done);
    EXPECT_EQ(sender.outcome().why,
              "the receiver went silent after the last file: every file was confirmed, the end of the batch was not");
    EXPECT_EQ(sender.progress().retries, 1u);
  }
  {
    MemorySource source({{{}, {1}}});
    source.failOpen = true;
    KermitSender sender(source);
    Driven d(sender);
    EXPECT_TRUE(d.start().empty());
    EXPECT_EQ(sender.outcome().result, Result::FileFailed);
    EXPECT_EQ(sender.outcome().why, "cannot read it");
  }
}

TEST(KermitSender, EndsAsTheReceiverOrTheUserSays) {
  struct Case {
    const char* what;
    std::function<void(Driven&)> act;  // after the first data packet went out (seq 3)
    std::string types;                 // what the sender sent in answer, in order
    Result result;
    std::string why;
  };
  const std::vector<Case> cases{
      {"an error packet", [](Driven& d) { d.feed(framed('E', 3, bytes("Disk full"), 3)); }, "", Result::PeerCancelled,
       "cancelled by the peer: Disk full"},
      {"an error packet before the agreement (check 1)", [](Driven& d) { d.feed(framed('E', 0, bytes("Bye"), 1)); }, "",
       Result::PeerCancelled, "cancelled by the peer: Bye"},
      // A receiver may empty its input before it answers: the E waits for the answer.
      {"the user's cancel, told once the answer came",
       [](Driven& d) {
         EXPECT_TRUE(d.cancel().empty());
         EXPECT_FALSE(d.engine.finished());
         d.feed(framed('Y', 3, {}, 3));
       },
       "E", Result::Cancelled, "cancelled"},
      {"the user's cancel, told when no answer comes",
       [](Driven& d) {
         d.cancel();
         EXPECT_EQ(d.last.timerMs, 2000);
         EXPECT_TRUE(d.cancel().empty());
         d.expire();
       },
       "E", Result::Cancelled, "cancelled"},
      {"the receiver asks to stop",
       [](Driven& d) {
         d.feed(framed('Y', 3, bytes("X"), 3));
         d.feed(framed('Y', 4, {}, 3));
         d.feed(framed('Y', 5, {}, 3));
       },
       "ZB", Result::PeerCancelled, "the receiver stopped the transfer"},
  };
  for (const Case& c : cases) {
    MemorySource source({{{"f", 5000, std::nullopt}, mixed(5000)}});
    KermitSender sender(source);
    Driven d(sender);
    toTheAttributes(d);
    ASSERT_EQ(typesOf(d.feed(framed('Y', 2, bytes("Y"), 3))), "D") << c.what;
    const std::size_t from = d.sent.size();
    c.act(d);
    EXPECT_EQ(d.typesSince(from), c.types) << c.what;
    EXPECT_EQ(sender.outcome().result, c.result) << c.what;
    EXPECT_EQ(sender.outcome().why, c.why) << c.what;
    EXPECT_TRUE(d.cancel().empty()) << c.what;  // nothing once finished
  }
}

TEST(KermitSender, ARefusedFileIsSkippedAndTheSendFails) {
  MemorySource source({{{"old", 10, std::nullopt}, mixed(10)}, {{"new", 10, std::nullopt}, mixed(10, 2)}});
  KermitSender sender(source);
  Driven d(sender);
  toTheAttributes(d);
  const Packet skip = Driven::one(d.feed(framed('Y', 2, bytes("N1"), 3)));  // refused by its size
  EXPECT_EQ(skip.type, 'Z');
  EXPECT_EQ(text(skip.data), "D");
  const Packet next = Driven::one(d.feed(framed('Y', 3, {}, 3)));
  EXPECT_EQ(next.type, 'F');
  EXPECT_EQ(text(next.data), "new");
  ackAll(d, {next});
  EXPECT_EQ(sender.outcome().result, Result::FileFailed);
  EXPECT_EQ(sender.outcome().why, "the receiver refused old");
  EXPECT_EQ(sender.progress().files, 1u);
}

// ---- The receiver ----

TEST(KermitReceiver, TakesCKermitsPacketsWithEachCheck) {
  for (const Capture& capture : kCaptures) {
    SCOPED_TRACE(capture.check);
    MemorySink sink;
    KermitReceiver receiver(sink);
    Driven d(receiver);
    const Packet nak = Driven::one(d.start());  // at once: a sender that lost its S sends it again
    EXPECT_EQ(nak.type, 'N');
    EXPECT_EQ(nak.seq, 0u);
    EXPECT_EQ(d.last.timerMs, 3000);
    const Packet answer = Driven::one(d.feed(fromHex(capture.packets[0])));
    ASSERT_EQ(answer.type, 'Y');
    // This side's offer with C-Kermit's check; no eighth-bit prefixing (it only offered it).
    EXPECT_EQ(text(answer.data), "~* @-#N" + std::to_string(capture.check) + "~*!~~0___F\"U1@");
    EXPECT_EQ(d.last.timerMs, 15000);  // C-Kermit's TIME
    d.check = capture.check;
    std::string answers;
    for (std::size_t i = 1; i < capture.packets.size(); ++i) {
      const Packet p = Driven::one(d.feed(fromHex(capture.packets[i])));
      EXPECT_EQ(p.seq, i);
      answers += static_cast<char>(p.type);
      if (i == 1) {
        EXPECT_EQ(text(p.data), "all.bin");  // the name it is stored under
      }
    }
    EXPECT_EQ(answers, "YYYYYY");
    EXPECT_EQ(receiver.outcome().result, Result::Done);
    ASSERT_EQ(sink.files.size(), 1u);
    EXPECT_EQ(sink.files[0].info.name, "all.bin");
    EXPECT_EQ(sink.files[0].info.size, 256u);
    EXPECT_TRUE(sink.files[0].info.mtime.has_value());
    EXPECT_EQ(sink.files[0].data, allBytes());
    EXPECT_TRUE(sink.files[0].complete);
    EXPECT_EQ(receiver.progress().bytes, 256u);
    EXPECT_EQ(receiver.progress().files, 1u);
  }
}

// A receiver past the send-init (check 3) and the file header of "f".
struct Receiving {
  MemorySink sink;
  KermitReceiver receiver{sink};
  Driven d{receiver};
  Receiving() {
    d.start();
    d.feed(framed('S', 0, bytes("~/ @-#Y3~^>J)0___F\"U1@")));
    d.check = 3;
    d.feed(framed('F', 1, bytes("f"), 3));
  }
};

TEST(KermitReceiver, AnswersRepeatsAgainAndNaksWhatIsDamagedOrMissing) {
  Receiving r;
  Driven& d = r.d;
  const Bytes one = framed('D', 2, bytes("hello"), 3);
  EXPECT_EQ(typesOf(d.feed(one)), "Y");
  const Bytes answer = d.last.out;
  EXPECT_EQ(typesOf(d.feed(one)), "Y");  // the sender missed the answer
  EXPECT_EQ(d.last.out, answer);
  Bytes damaged = framed('D', 3, bytes(" world"), 3);
  damaged[5] ^= 0x02;
  const Packet nak = Driven::one(d.feed(damaged));
  EXPECT_EQ(nak.type, 'N');
  EXPECT_EQ(nak.seq, 3u);
  EXPECT_EQ(Driven::one(d.feed(framed('D', 9, bytes("?"), 3))).type, 'N');  // out of order
  EXPECT_EQ(Driven::one(d.expire()).type, 'N');                           // silence
  EXPECT_EQ(d.last.timerMs, 15000);
  EXPECT_EQ(typesOf(d.feed(cat({bytes("\r"), framed('D', 3, bytes(" world"), 3)}))), "Y");
  d.feed(framed('Z', 4, {}, 3));
  EXPECT_EQ(typesOf(d.feed(framed('B', 5, {}, 3))), "Y");
  EXPECT_EQ(r.receiver.outcome().result, Result::Done);
  EXPECT_EQ(text(r.sink.files.at(0).data), "hello world");
  EXPECT_EQ(r.receiver.progress().retries, 3u);
}

TEST(KermitReceiver, GivesUpAfterTenTries) {
  Receiving r;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(typesOf(r.d.expire()), "N") << i;
  const Packet error = Driven::one(r.d.expire());
  EXPECT_EQ(error.type, 'E');
  EXPECT_EQ(r.receiver.outcome().result, Result::NoAnswer);
  EXPECT_EQ(r.receiver.outcome().why, "the sender went silent after 0 bytes of f");
  EXPECT_EQ(text(error.data), r.receiver.outcome().why);
}

TEST(KermitReceiver, EndsOnRefusalsErrorsAndPacketsOutOfPlace) {
  struct Case {
    const char* what;
    std::function<void(Receiving&)> act;
    Result result;
    std::string why;
    bool errorSent;      // an E packet went to the sender
    bool fileAbandoned;  // a file was begun and thrown away
  };
  const std::vector<Case> cases{
      {"the sink refuses the file",
       [](Receiving& r) {
         r.sink.refuse = true;
         r.d.feed(framed('D', 2, bytes("x"), 3));
       },
       Result::FileFailed, "refused", true, false},
      {"a write fails",
       [](Receiving& r) {
         r.sink.failWrite = true;
         r.d.feed(framed('D', 2, bytes("x"), 3));
       },
       Result::FileFailed, "disk full", true, true},
      {"the sender's error", [](Receiving& r) { r.d.feed(framed('E', 2, bytes("Interrupted"), 3)); }, Result::PeerCancelled,
       "cancelled by the peer: Interrupted", false, false},
      // The E goes as the answer to the next packet (a sender may empty its input before it
      // sends), or after 2 s.
      {"the user's cancel",
       [](Receiving& r) {
         r.d.feed(framed('D', 2, bytes("x"), 3));
         EXPECT_TRUE(r.d.cancel().empty());
         EXPECT_EQ(r.d.last.timerMs, 2000);
         EXPECT_EQ(typesOf(r.d.feed(framed('D', 3, bytes("y"), 3))), "E");
       },
       Result::Cancelled, "cancelled", true, true},
      {"the user's cancel with nothing more from the sender",
       [](Receiving& r) {
         r.d.cancel();
         EXPECT_EQ(typesOf(r.d.expire()), "E");
       },
       Result::Cancelled, "cancelled", true, false},
      {"the sender discards the file",
       [](Receiving& r) {
         r.d.feed(framed('D', 2, bytes("x"), 3));
         r.d.feed(framed('Z', 3, bytes("D"), 3));
         r.d.feed(framed('B', 4, {}, 3));
       },
       Result::PeerCancelled, "the sender discarded f", false, true},
      {"a file that ends short of the size its attributes announced",
       [](Receiving& r) {
         r.d.feed(framed('A', 2, bytes("1\"10"), 3));
         r.d.feed(framed('D', 3, bytes("hello"), 3));
         r.d.feed(framed('Z', 4, {}, 3));
       },
       Result::ProtocolError, "the sender ended f at 5 of 10 bytes", true, true},
      {"data where a file header is due",
       [](Receiving& r) {
         r.d.feed(framed('Z', 2, {}, 3));
         r.d.feed(framed('D', 3, bytes("x"), 3));
       },
       Result::ProtocolError, "a packet of type D came where a file header was due", true, false},
      {"a text header", [](Receiving& r) { r.d.feed(framed('X', 2, bytes("x"), 3)); }, Result::ProtocolError,
       "a packet of type X came where file data was due", true, false},
      {"a field cut inside a prefix", [](Receiving& r) { r.d.feed(framed('D', 2, bytes("ab#"), 3)); },
       Result::ProtocolError, "a packet of type D cannot be decoded", true, false},
  };
  for (const Case& c : cases) {
    Receiving r;
    const std::size_t from = r.d.sent.size();
    c.act(r);
    EXPECT_EQ(r.receiver.outcome().result, c.result) << c.what;
    EXPECT_EQ(r.receiver.outcome().why, c.why) << c.what;
    EXPECT_EQ(r.d.typesSince(from).find('E') != std::string::npos, c.errorSent) << c.what;
    EXPECT_EQ(!r.sink.files.empty() && r.sink.files.back().abandoned, c.fileAbandoned) << c.what;
  }
  // A name that would leave the folder is refused at the file header.
  MemorySink sink;
  KermitReceiver receiver(sink);
  Driven d(receiver);
  d.start();
  d.feed(framed('S', 0, bytes("~/ @-#Y1")));
  EXPECT_EQ(typesOf(d.feed(framed('F', 1, bytes("..")))), "E");
  EXPECT_EQ(receiver.outcome().result, Result::FileFailed);
  EXPECT_EQ(receiver.outcome().why, "the sender's file name '..' is refused: it names no file");
  EXPECT_TRUE(sink.files.empty());
}

// Until the other side starts, each asks again every 3 s (the S again, a NAK) for as long as
// it is to wait, the last time sooner when that is no multiple of 3 s; then it gives up.
TEST(KermitEngines, AskAgainUntilTheWaitIsOver) {
  for (const int waitMs : {60000, 5000}) {
    Timing timing;
    timing.startWaitMs = waitMs;
    MemorySource source({{{"f", 1, std::nullopt}, {7}}});
    KermitSender sender(source, timing);
    MemorySink sink;
    KermitReceiver receiver(sink, timing);
    const std::pair<Engine*, std::string> engines[] = {{&sender, "receiver"}, {&receiver, "sender"}};
    for (const auto& [engine, other] : engines) {
      SCOPED_TRACE(testing::Message() << other << ", " << waitMs << " ms");
      Driven d(*engine);
      const Bytes first = (d.start(), d.last.out);
      int waited = 0;
      while (!engine->finished() && waited < 100000) {
        waited += d.last.timerMs;
        EXPECT_EQ(d.last.timerMs, std::min(3000, waitMs - (waited - d.last.timerMs)));
        const std::vector<Packet> again = d.expire();
        if (!engine->finished()) {
          EXPECT_TRUE(again.size() == 1 && d.last.out == first) << waited;
        }
      }
      EXPECT_EQ(waited, waitMs);
      EXPECT_EQ(engine->outcome().result, Result::NoAnswer);
      EXPECT_EQ(engine->outcome().why, "no answer within " + std::to_string(waitMs / 1000) + " s: the " + other + " did not start");
      EXPECT_EQ(engine->progress().retries, 0u);
    }
  }
}

// Before the send-init exchange no packet of the peer's need come: the E goes at once.
TEST(KermitEngines, ACancelBeforeTheExchangeGoesAtOnce) {
  MemorySource source({{{"f", 1, std::nullopt}, {7}}});
  KermitSender sender(source);
  MemorySink sink;
  KermitReceiver receiver(sink);
  for (Engine* engine : {static_cast<Engine*>(&sender), static_cast<Engine*>(&receiver)}) {
    Driven d(*engine);
    d.start();
    EXPECT_EQ(typesOf(d.cancel()), "E");
    EXPECT_EQ(engine->outcome().result, Result::Cancelled);
    EXPECT_EQ(d.last.timer, Actions::Timer::Stop);
  }
}

// What comes after the packet that ends the transfer (a boot loader's prompt) is not the
// protocol's: the engine takes only up to it.
TEST(KermitEngines, WhatFollowsTheLastPacketIsLeft) {
  Sending s;
  const std::vector<Packet> sent = ackAll(s.d, {Driven::one(s.d.feed(kLoaderAnswer))}, 3);
  ASSERT_EQ(typesOf(sent), "FDZB");
  const Bytes last = framed('Y', sent.back().seq, {});
  s.d.feed(cat({last, bytes("\r\n## Total Size = 0x00000001\r\n=> ")}));
  EXPECT_EQ(s.sender.outcome().result, Result::Done);
  EXPECT_EQ(s.sender.taken(), last.size());

  Receiving r;
  r.d.feed(framed('Z', 2, {}, 3));
  const Bytes end = framed('B', 3, {}, 3);
  r.d.feed(cat({end, bytes("$ ")}));
  EXPECT_EQ(r.receiver.outcome().result, Result::Done);
  EXPECT_EQ(r.receiver.taken(), end.size());
}

// ---- Both on a simulated line ----

TEST(KermitLine, FilesArriveWholeThroughDamageAndLossBothWays) {
  struct Fault {
    const char* what;
    int chunk;     // which chunk of its side (counted from 1), 0 none
    bool answers;  // the receiver's side
    char kind;     // 'f' flip a byte, 'd' drop the chunk, 'c' cut it short
    bool retried;  // a retry is counted (a lost S is asked for again at the start: none)
  };
  const Fault faults[] = {{"clean", 0, false, 0, false},          {"a flipped data byte", 6, false, 'f', true},
                          {"a lost packet", 5, false, 'd', true},   {"a cut packet", 7, false, 'c', true},
                          {"a flipped answer", 5, true, 'f', true}, {"a lost answer", 6, true, 'd', true},
                          {"the S lost", 1, false, 'd', false}};
  for (const std::size_t size : {0, 1, 91, 3000, 70000}) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << fault.what);
      const Bytes data = mixed(size, static_cast<unsigned>(size));
      MemorySource source({{{"f.bin", size, 1600000000}, data}});
      MemorySink sink;
      KermitSender sender(source);
      KermitReceiver receiver(sink);
      int counts[2] = {0, 0};
      const auto damage = [&](bool answers) {
        return [&, answers](Bytes& chunk) {
          if (fault.answers != answers || ++counts[answers] != fault.chunk) return true;
          if (fault.kind == 'f') chunk[chunk.size() / 2] ^= 0x04;
          if (fault.kind == 'c') chunk.resize(chunk.size() / 2);
          return fault.kind != 'd';
        };
      };
      const test::LineRun run = test::runLine(sender, receiver, damage(false), 100000, damage(true));
      EXPECT_EQ(run.sender.result, Result::Done) << run.sender.why;
      EXPECT_EQ(run.receiver.result, Result::Done) << run.receiver.why;
      // The answer to B is the receiver's last word: when that is what was lost, the
      // sender ends with its warning (every file having been confirmed).
      const bool lastAnswerHit = fault.answers && counts[1] == fault.chunk;
      if (!lastAnswerHit) {
        EXPECT_EQ(run.sender.why, "");
      }
      ASSERT_EQ(sink.files.size(), 1u);
      EXPECT_EQ(sink.files[0].data, data);
      EXPECT_EQ(sink.files[0].info.mtime, 1600000000);
      const bool damaged = fault.chunk != 0 && counts[fault.answers] >= fault.chunk;
      EXPECT_EQ(sender.progress().retries + receiver.progress().retries > 0, damaged && fault.retried);
    }
  }
}


TEST(KermitLine, EveryAgreementCarriesEveryByte) {
  // Each side offering less: the sender's check and eighth-bit prefixing, the receiver's
  // long packets, attributes, repeat counts and short packet length.
  Bytes data = cat({allBytes(), Bytes(500, '~'), Bytes(300, 0x80 | '#'), mixed(5000, 9), Bytes(3, '&')});
  for (const int check : {1, 2, 3}) {
    for (const std::uint8_t eighthBit : {std::uint8_t{'Y'}, std::uint8_t{'&'}}) {
      for (const bool full : {false, true}) {
        SCOPED_TRACE(testing::Message() << "check " << check << ", eighth bit " << eighthBit << (full ? ", all" : ", little"));
        kermit::Params senderOffer = defaultOffer(), receiverOffer = defaultOffer();
        senderOffer.check = check;
        senderOffer.eighthBit = eighthBit;
        receiverOffer.longPackets = receiverOffer.attributes = full;
        receiverOffer.repeat = full ? '~' : ' ';
        receiverOffer.maxLength = full ? 94 : 40;
        MemorySource source({{{"f", data.size(), 1600000000}, data}});
        MemorySink sink;
        KermitSender sender(source, Timing{}, senderOffer);
        KermitReceiver receiver(sink, Timing{}, receiverOffer);
        const test::LineRun run = test::runLine(sender, receiver);
        EXPECT_EQ(run.sender.result, Result::Done) << run.sender.why;
        EXPECT_EQ(run.receiver.result, Result::Done) << run.receiver.why;
        ASSERT_EQ(sink.files.size(), 1u);
        EXPECT_EQ(sink.files[0].data, data);
        EXPECT_EQ(sink.files[0].info.mtime, full ? std::optional<std::int64_t>(1600000000) : std::nullopt);
        EXPECT_EQ(sender.progress().retries + receiver.progress().retries, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace commtest::transfer
