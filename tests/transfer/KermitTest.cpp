// Kermit's packet layer and engines alone: C-Kermit's own packets (captured from its sends
// with each block check) read, rebuilt byte for byte and decoded; prefixing on tables and
// round trips; the send-init fields and what two sides agree; the engines on byte
// sequences (a small loader-like receiver's answers, C-Kermit's packet stream, faults);
// and a sender and a receiver on a simulated line that damages both directions.
#include "tests/transfer/KermitFixture.h"

#include <gtest/gtest.h>

#include <ctime>

namespace commtest::transfer {
namespace {

using kermit::Packet;
using kermit::PacketReader;
using kermit::Params;
using kermit::Prefixes;
using namespace test::kermitfixture;

TEST(KermitPackets, CKermitsPacketsReadRebuiltAndDecoded) {
  const Prefixes theirs{'#', 0, '~'};
  for (const Capture& capture : kCaptures) {
    SCOPED_TRACE(capture.check);
    Bytes stream, file;
    for (const std::string& hex : capture.packets) stream = cat({stream, fromHex(hex)});
    const std::vector<Packet> packets = packetsIn(stream, capture.check);
    ASSERT_EQ(packets.size(), 7u);
    const std::string types = {static_cast<char>(packets[0].type), static_cast<char>(packets[1].type),
                               static_cast<char>(packets[2].type), static_cast<char>(packets[3].type),
                               static_cast<char>(packets[4].type), static_cast<char>(packets[5].type),
                               static_cast<char>(packets[6].type)};
    EXPECT_EQ(types, "SFADDZB");
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Packet& p = packets[i];
      EXPECT_EQ(p.seq, i);
      // Built again from its type, number and data field: the same bytes, long form included.
      EXPECT_EQ(framed(p.type, p.seq, p.data, p.type == 'S' ? 1 : capture.check), fromHex(capture.packets[i])) << i;
      if (p.type == 'D') {
        ASSERT_TRUE(kermit::decodeData(p.data.data(), p.data.size(), theirs, file));
      }
    }
    EXPECT_EQ(file, allBytes());
    EXPECT_EQ(packets[1].data, bytes("all.bin"));
  }
  // Its repeat counts: 300 NULs, "abc", five '~', a hundred 0xFF, '#'.
  const Bytes field = bytes("~~#@~~#@~~#@~2#@abc~%#~~~#\xbf~&#\xbf##");
  Bytes runs;
  ASSERT_TRUE(kermit::decodeData(field.data(), field.size(), theirs, runs));
  Bytes expected(300, 0);
  expected = cat({expected, bytes("abc~~~~~"), Bytes(100, 0xFF), bytes("#")});
  EXPECT_EQ(runs, expected);
}

TEST(KermitPackets, ChecksAndTheCrc) {
  const Bytes digits = bytes("123456789");
  EXPECT_EQ(kermit::crc16Kermit(digits.data(), digits.size()), 0x2189);  // CRC-16/KERMIT's check value
  struct Case {
    int type;
    std::string expected;
  };
  // The sum of "123456789" is 0x1DD: folded to 6 bits 0x20; 12 bits 0x1DD; the CRC 0x2189.
  for (const Case& c : {Case{1, "@"}, Case{2, "'="}, Case{3, "\"&)"}}) {
    Bytes out;
    kermit::appendCheck(out, digits.data(), digits.size(), c.type);
    EXPECT_EQ(out, bytes(c.expected)) << c.type;
  }
}

TEST(KermitPackets, ReaderFindsPacketsInNoiseAndRefusesDamage) {
  const Bytes one = framed('D', 5, bytes("hello"), 3), two = framed('Z', 6, {}, 3);
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<unsigned> seqs;  // of the packets read whole (99: one read as damaged)
  };
  Bytes flipped = one;
  flipped[6] ^= 0x01;
  Bytes longPacket = framed('D', 7, Bytes(300, 'x'), 3);
  Bytes badHeader = longPacket;
  badHeader[4] ^= 0x01;  // a length digit: the header check fails
  const Bytes cut(one.begin(), one.begin() + 6);
  const std::vector<Case> cases{
      {"noise around", cat({bytes("\r\n junk"), one, bytes("\x7f\xff"), two}), {5, 6}},
      {"a MARK starts over", cat({cut, two}), {6}},
      {"a flipped byte", cat({flipped, two}), {99, 6}},
      {"a long packet", longPacket, {7}},
      {"a damaged long header", cat({badHeader, two}), {99, 6}},
      {"a length that is no length", cat({bytes("\x01\x1f"), two}), {6}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, c.stream.size()}) {
      PacketReader reader;
      std::vector<unsigned> seqs;
      for (std::size_t at = 0; at < c.stream.size();) {
        const std::size_t size = std::min(chunk, c.stream.size() - at);
        for (std::size_t used = 0; used < size;) {
          used += reader.feed(c.stream.data() + at + used, size - used);
          if (!reader.ready()) break;
          const std::optional<Packet> p = kermit::openFrame(reader.frame(), 3);
          seqs.push_back(p ? p->seq : 99);
        }
        at += size;
      }
      EXPECT_EQ(seqs, c.seqs) << c.what << ", chunks of " << chunk;
    }
  }
}

TEST(KermitPackets, PrefixingOnATable) {
  const Prefixes plain{'#', 0, 0}, repeat{'#', 0, '~'}, eighth{'#', '&', '~'}, cautious{'#', 0, 0, false};
  struct Case {
    Bytes data;
    Prefixes prefixes;
    std::string encoded;
  };
  const std::vector<Case> cases{
      {bytes("ab"), plain, "ab"},
      {{0x00, 0x01, 0x0D, 0x1F, 0x7F}, plain, "#@#A#M#_#?"},
      {{0x81, 0xFF, 0xA3, 0x80}, plain, "#\xc1#\xbf#\xa3#\xc0"},  // the eighth bit kept, control still prefixed
      {bytes("#~&"), plain, "##~&"},                           // '~' and '&' only matter while in use
      {bytes("#~&"), eighth, "###~#&"},
      {{0xC1, 0x81, 0xA6}, eighth, "&A&#A&#&"},
      {bytes("aaa"), repeat, "aaa"},                           // three are cheaper as they are
      {bytes("aaaa"), repeat, "~$a"},
      {Bytes(100, 0), repeat, "~~#@~&#@"},                     // runs of 94 at most
      {Bytes(5, 0xFF), eighth, "~%&#?"},
      {bytes("~~~~"), repeat, "~$#~"},
      // For a full Kermit: only what a line, a driver or a terminal may act on.
      {{0x02, 0x05, 0x1B, 0x82, 0x9B, 0x08}, cautious, "\x02\x05\x1b\x82\x9b\x08"},
      {{0x00, 0x01, 0x03, 0x0D, 0x11, 0x7F, 0xFF, 0x81, 0x8A}, cautious, "#@#A#C#M#Q#?#\xbf#\xc1#\xca"},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(kermit::encodeData(c.data.data(), c.data.size(), 1000, c.prefixes, out), c.data.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.encoded);
    Bytes back;
    ASSERT_TRUE(kermit::decodeData(out.data(), out.size(), c.prefixes, back));
    EXPECT_EQ(back, c.data);
  }
  // A field that ends inside a prefixed character cannot be decoded.
  for (const std::string cut : {"ab#", "~", "~$", "&"}) {
    Bytes out;
    EXPECT_FALSE(kermit::decodeData(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(), eighth, out)) << cut;
  }
}

TEST(KermitPackets, EveryByteRoundTripsInFieldsOfEveryRoom) {
  Bytes data = allBytes();
  data = cat({data, Bytes(200, 0x23), Bytes(3, 0), allBytes(), Bytes(95, 0xFE)});
  for (const Prefixes& prefixes :
       {Prefixes{'#', 0, 0}, Prefixes{'#', 0, '~'}, Prefixes{'#', '&', '~'}, Prefixes{'#', 0, '~', false}}) {
    for (std::size_t room = 3; room < 120; room += 13) {
      // Pieces as a sender cuts them: none larger than room, none splitting a character.
      Bytes back;
      std::size_t at = 0;
      while (at < data.size()) {
        Bytes field;
        const std::size_t took = kermit::encodeData(data.data() + at, data.size() - at, room, prefixes, field);
        ASSERT_GT(took, 0u);
        ASSERT_LE(field.size(), room);
        EXPECT_EQ(std::count(field.begin(), field.end(), kermit::MARK), 0);
        ASSERT_TRUE(kermit::decodeData(field.data(), field.size(), prefixes, back));
        at += took;
      }
      EXPECT_EQ(back, data) << "room " << room << " repeat " << int(prefixes.repeat) << " eighth " << int(prefixes.eighthBit);
    }
  }
  // With more to come, a run that reaches the end of what is at hand waits for the rest.
  Bytes out;
  const Bytes partial = cat({bytes("ab"), Bytes(10, 'z')});
  EXPECT_EQ(kermit::encodeData(partial.data(), partial.size(), 100, {'#', 0, '~'}, out, true), 2u);
}

// ---- Send-init ----

TEST(KermitParams, ReadAndAgreed) {
  const Bytes ckermit = bytes("~/ @-#Y3~^>J)0___F\"U1@");
  const Params theirs = kermit::parseParams(ckermit.data(), ckermit.size());
  EXPECT_EQ(theirs.maxLength, 94u);
  EXPECT_EQ(theirs.timeout, 15u);
  EXPECT_EQ(theirs.eol, kermit::CR);
  EXPECT_EQ(theirs.eighthBit, 'Y');
  EXPECT_EQ(theirs.check, 3);
  EXPECT_EQ(theirs.repeat, '~');
  EXPECT_TRUE(theirs.longPackets && theirs.windows && theirs.attributes);
  EXPECT_EQ(theirs.window, 30u);
  EXPECT_EQ(theirs.longLength, 3999u);
  // Absent and blank fields have the protocol's defaults.
  const Params none = kermit::parseParams(nullptr, 0);
  EXPECT_EQ(none, Params{});
  const Bytes loader = bytes("~* @-#Y1 ");
  const Params small = kermit::parseParams(loader.data(), loader.size());
  EXPECT_EQ(small.maxLength, 94u);
  EXPECT_EQ(small.check, 1);
  EXPECT_EQ(small.repeat, ' ');
  EXPECT_FALSE(small.longPackets || small.attributes);
  EXPECT_EQ(kermit::parseParams(bytes("~*").data(), 2).check, 1);

  Params mine;
  mine.maxLength = 94;
  mine.timeout = 10;
  mine.eighthBit = 'Y';
  mine.check = 3;
  mine.repeat = '~';
  mine.longPackets = mine.attributes = true;
  mine.longLength = 9024;
  mine.system = "U1";
  EXPECT_EQ(kermit::encodeParams(mine), bytes("~* @-#Y3~*!~~0___F\"U1@"));
  EXPECT_EQ(kermit::parseParams(kermit::encodeParams(mine).data(), kermit::encodeParams(mine).size()).longLength, 9024u);

  struct Case {
    const char* what;
    std::string theirs;
    int check;
    std::uint8_t eighthBit, repeat;
    bool longPackets, attributes;
    std::size_t dataRoom;
  };
  const std::vector<Case> cases{
      // C-Kermit: everything offered; it takes 3999 (less the long header and the CRC).
      {"C-Kermit", "~/ @-#Y3~^>J)0___F\"U1@", 3, 0, '~', true, true, 3999 - 5 - 3},
      {"a loader", "~* @-#Y1 ", 1, 0, 0, false, false, 94 - 2 - 1},
      {"nothing", "", 1, 0, 0, false, false, 80 - 2 - 1},
      {"asks for the eighth-bit prefix", "~* @-#&3~", 3, '&', '~', false, false, 94 - 2 - 3},
      // Checks that differ: type 1.
      {"long packets of no given length", "~* @-#N2~\"", 1, 0, '~', true, false, 500 - 5 - 1},
      {"short packets of 40", "H* @-#Y3", 3, 0, 0, false, false, 40 - 2 - 3},
  };
  for (const Case& c : cases) {
    const Params peer = kermit::parseParams(reinterpret_cast<const std::uint8_t*>(c.theirs.data()), c.theirs.size());
    const kermit::Agreement a = kermit::agree(mine, peer);
    EXPECT_EQ(a.framing.check, c.check) << c.what;
    EXPECT_EQ(a.sending.eighthBit, c.eighthBit) << c.what;
    EXPECT_EQ(a.sending.repeat, c.repeat) << c.what;
    EXPECT_EQ(a.longPackets, c.longPackets) << c.what;
    EXPECT_EQ(a.attributes, c.attributes) << c.what;
    EXPECT_EQ(a.dataRoom, c.dataRoom) << c.what;
    EXPECT_EQ(a.sending.everyControl, !c.longPackets) << c.what;  // a small receiver gets every one prefixed
    // As a receiver: the sender's choices where this side can take them, and the same agreement.
    const Params answer = kermit::answerTo(peer, mine);
    const kermit::Agreement back = kermit::agree(peer, answer);
    EXPECT_EQ(back.framing.check, peer.check) << c.what;
    EXPECT_EQ(back.sending.eighthBit, c.eighthBit) << c.what;
    EXPECT_EQ(back.sending.repeat, peer.repeat == '~' ? '~' : 0) << c.what;
    EXPECT_FALSE(answer.windows) << c.what;
  }
}

TEST(KermitAttributes, WrittenAndReadAsCKermitDoes) {
  // C-Kermit's attributes for a 256-byte file of 2027-01-02 22:39:48 local time.
  const Bytes ckermit = bytes(".\"U1\"\"B8#120270102 22:39:48!!11#256,#644-!3@ ");
  const kermit::Attributes read = kermit::parseAttributes(ckermit);
  EXPECT_EQ(read.size, 256u);
  std::tm tm{};
  tm.tm_year = 2027 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 22;
  tm.tm_min = 39;
  tm.tm_sec = 48;
  tm.tm_isdst = -1;
  EXPECT_EQ(read.mtime, static_cast<std::int64_t>(std::mktime(&tm)));

  const FileInfo info{"f", 1048576, read.mtime};
  const Bytes written = kermit::encodeAttributes(info);
  EXPECT_EQ(written, bytes("\"\"B8#120270102 22:39:48!$10241'1048576"));
  const kermit::Attributes back = kermit::parseAttributes(written);
  EXPECT_EQ(back.size, 1048576u);
  EXPECT_EQ(back.mtime, read.mtime);
  // Not-quite dates and sizes are left unknown; a length past the end stops the reading.
  EXPECT_EQ(kermit::parseAttributes(bytes("#(2027x102")).mtime, std::nullopt);
  EXPECT_EQ(kermit::parseAttributes(bytes("1\"1x")).size, std::nullopt);
  EXPECT_EQ(kermit::parseAttributes(bytes("1%12")).size, std::nullopt);
  EXPECT_EQ(kermit::parseAttributes(bytes("#&990102")).mtime.has_value(), true);  // two-digit years
}

}  // namespace
}  // namespace commtest::transfer
