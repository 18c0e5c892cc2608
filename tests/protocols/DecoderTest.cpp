// Each decoder on tables of frames: Modbus RTU requests, answers read against their request,
// exceptions, a bad or missing CRC; NMEA sentences with good, bad and missing checksums;
// SLIP and COBS payloads and their faults, and payloads framed; the decoders by name.
#include <gtest/gtest.h>

#include "protocols/Crc.h"
#include "protocols/Decoder.h"
#include "protocols/Stuffing.h"
#include "tests/support/QtPrinters.h"

namespace commtest::protocols {

// googletest finds this by argument-dependent lookup, which does not see into the unnamed
// namespace below, so it has to stay out here beside Reading's own namespace. Without it a failed
// comparison would not show the texts. The result prints as the number of its Check value.
void PrintTo(const Reading& reading, std::ostream* os) {
  *os << '"' << reading.text.toStdString() << "\" / \"" << reading.check.toStdString() << "\" / " << int(reading.result);
}

namespace {

// A Modbus frame given in hex without its CRC, with it appended (low byte first).
QByteArray modbus(const char* hex) {
  // fromHex skips characters that are not hex digits, so the tables may put spaces between bytes,
  // as in "00060001 0003".
  QByteArray frame = QByteArray::fromHex(hex);
  const std::uint16_t crc = crc16Modbus(frame);
  // For 010300000005 the CRC is 0xC985, so 85 is appended first and then C9. The other order would
  // make every frame of the tables fail its check.
  frame.append(static_cast<char>(crc & 0xFF)).append(static_cast<char>(crc >> 8));
  return frame;
}

// The reading expected of a frame built by modbus(), whose CRC matches by construction. Only the
// text differs from row to row.
Reading ok(const char* text) { return {QString::fromUtf8(text), QStringLiteral("CRC ok"), Check::Ok}; }

struct Exchange {
  QByteArray frame;
  // Unknown leaves the decoder to judge by the frame's shape and the request before it. Client and
  // Server settle the direction where the shape alone cannot.
  Sender sender;
  Reading reading;
};

// Frames read in order by one decoder.
void expectReadings(DecoderKind kind, const char* name, const std::vector<Exchange>& exchanges) {
  // One decoder serves the whole conversation because it remembers the last request. A new one for
  // each frame would lose the address ranges that the answers are expected to show.
  const std::unique_ptr<Decoder> decoder = makeDecoder(kind);
  for (const Exchange& e : exchanges) EXPECT_EQ(decoder->read(e.frame, e.sender), e.reading) << name << ": " << e.frame.toHex(' ').toStdString();
}

// Rows within a conversation depend on their order. An answer uses up the request it matches: the
// same write sent three times reads as write, wrote, write. An answer from another server does not
// match, so the one from server 3 after a request to server 1 names only a count of registers and
// no addresses.
TEST(ModbusRtu, RequestsAndTheirAnswers) {
  using enum Sender;
  // Coil bits are listed lowest bit first. In the coils conversation the request asks for 0x13 =
  // 19 coils from 0x13 = 19, so 19..37. The answer's bytes CD 6B 05 give 10110011 11010110
  // 10100000, of which the first 19 bits are shown and the padding dropped. With no request
  // pending the count is unknown, so all 24 bits appear. Taken as a request, the same bytes mean
  // address 0x03CD = 973 and count 0x6B05 = 27397, ending at 28369.
  const std::pair<const char*, std::vector<Exchange>> conversations[] = {
      {"a read and its answer",
       {{modbus("010300000005"), Unknown, ok("modbus 1: read holding registers 0..4")},
        {modbus("03030a0011000000000000ffff"), Unknown, ok("modbus 3: 5 holding registers: 17, 0, 0, 0, 65535")},
        {modbus("0104000a0002"), Unknown, ok("modbus 1: read input registers 10..11")},
        {modbus("0104040011ffff"), Unknown, ok("modbus 1: input registers 10..11: 17, 65535")}}},
      // Three bytes of coils answered look like a request of their own: the request before
      // settles it, and without one the sender does.
      {"coils, where request and answer have one shape",
       {{modbus("110100130013"), Unknown, ok("modbus 17: read coils 19..37")},
        {modbus("110103cd6b05"), Unknown, ok("modbus 17: coils 19..37: 1011001111010110101")},
        {modbus("110103cd6b05"), Server, ok("modbus 17: coils (24 bits): 101100111101011010100000")},
        {modbus("110103cd6b05"), Unknown, ok("modbus 17: read coils 973..28369")},
        {modbus("110200c40016"), Client, ok("modbus 17: read discrete inputs 196..217")},
        {modbus("110203acdb35"), Unknown, ok("modbus 17: discrete inputs 196..217: 0011010111011011101011")}}},
      // A server echoes a write of one coil or register: the echo is the answer.
      {"writes and their echoes",
       {{modbus("010600010003"), Unknown, ok("modbus 1: write single register 1 = 3")},
        {modbus("010600010003"), Unknown, ok("modbus 1: wrote single register 1 = 3")},
        {modbus("010600010003"), Unknown, ok("modbus 1: write single register 1 = 3")},
        {modbus("010600010004"), Unknown, ok("modbus 1: write single register 1 = 4")},
        {modbus("010500acff00"), Unknown, ok("modbus 1: write single coil 172 = on")},
        {modbus("010500acff00"), Server, ok("modbus 1: wrote single coil 172 = on")},
        {modbus("010500ac1234"), Client, ok("modbus 1: write single coil 172 = 0x1234 (neither on nor off)")},
        {modbus("01100001000204000a0102"), Unknown, ok("modbus 1: write multiple registers 1..2 = 10, 258")},
        {modbus("011000010002"), Unknown, ok("modbus 1: wrote multiple registers 1..2")},
        {modbus("010f0013000a02cd01"), Unknown, ok("modbus 1: write multiple coils 19..28 = 1011001110")},
        {modbus("010f0013000a"), Unknown, ok("modbus 1: wrote multiple coils 19..28")},
        {modbus("0116000400f20025"), Unknown, ok("modbus 1: mask write register 4: and 00F2 or 0025")},
        {modbus("0116000400f20025"), Unknown, ok("modbus 1: masked register 4: and 00F2 or 0025")},
        {modbus("00060001 0003"), Unknown, ok("modbus 0 (broadcast): write single register 1 = 3")}}},
      {"exceptions, other functions, shapes that fit nothing",
       {{modbus("010300000005"), Unknown, ok("modbus 1: read holding registers 0..4")},
        {modbus("018302"), Unknown, ok("modbus 1: exception 2 (illegal data address) to read holding registers")},
        {modbus("01830c"), Unknown, ok("modbus 1: exception 12 (unknown) to read holding registers")},
        {modbus("0183"), Unknown, ok("modbus 1: exception to read holding registers, no data")},
        {modbus("01080000a537"), Unknown, ok("modbus 1: diagnostics, 4 data bytes: 00 00 A5 37")},
        {modbus("01410102"), Unknown, ok("modbus 1: function 0x41, 2 data bytes: 01 02")},
        {modbus("0103000000"), Unknown, ok("modbus 1: read holding registers, 3 data bytes: 00 00 00")},
        {modbus("0103000000"), Server, ok("modbus 1: read holding registers answer, 3 data bytes: 00 00 00")}}},
      // Malformed frames are read as what they hold, never past it.
      {"a request cut short and its answer, counts of 0",
       {{modbus("01010000"), Client, ok("modbus 1: read coils, 2 data bytes: 00 00")},
        {modbus("01010105"), Server, ok("modbus 1: coils (8 bits): 10100000")},
        {modbus("0101000000"), Client, ok("modbus 1: read coils, 3 data bytes: 00 00 00")},
        {modbus("01010105"), Server, ok("modbus 1: coils (8 bits): 10100000")},
        {modbus("0103000a0000"), Client, ok("modbus 1: read holding registers 10 (count 0)")},
        {modbus("0101000a0000"), Client, ok("modbus 1: read coils 10 (count 0)")}}},
  };
  // Each conversation gets a decoder of its own, so a request left unanswered at the end of one
  // cannot colour the next.
  for (const auto& [name, exchanges] : conversations) expectReadings(DecoderKind::ModbusRtu, name, exchanges);
}

TEST(ModbusRtu, ABadCrcIsMarkedWithTheBytesItShouldHaveBeen) {
  const std::unique_ptr<Decoder> decoder = makeDecoder(DecoderKind::ModbusRtu);
  // The last byte is C8 where C9 belongs. The frame is still read in full and only its check is
  // marked, and the wanted CRC is written in the order it is sent, 85 C9, not as the number
  // 0xC985.
  EXPECT_EQ(decoder->read(QByteArray::fromHex("01030000000585C8"), Sender::Unknown),
            (Reading{u"modbus 1: read holding registers 0..4"_qs, u"CRC bad (want 85C9)"_qs, Check::Bad}));
  // A request that failed its CRC is no request an answer is read against.
  EXPECT_EQ(decoder->read(modbus("110103cd6b05"), Sender::Unknown).text, u"modbus 17: read coils 973..28369"_qs);
  // The shortest frame is four bytes: address, function and two of CRC. The table above has such a
  // frame, an exception with no data. With three bytes nothing can be split off as a CRC, so
  // neither address nor function is read.
  EXPECT_EQ(decoder->read(QByteArray::fromHex("018385"), Sender::Unknown),
            (Reading{u"modbus: 3 bytes, too short for a frame"_qs, u"CRC bad (too short)"_qs, Check::Bad}));
  // A count of one takes the singular "byte".
  EXPECT_EQ(decoder->read(QByteArray::fromHex("01"), Sender::Unknown).text, u"modbus: 1 byte, too short for a frame"_qs);
}

TEST(Nmea, SentencesAndTheirChecksums) {
  using enum Check;
  // The checksum is the XOR of the characters between the leading $ or ! and the *, in two hex
  // digits of either case. After a * with one digit or none it counts as bad, while no * at all
  // counts as missing, which is a different result. Empty fields at the end are kept, a sentence
  // without fields gets no brackets, and unprintable bytes are written as \x escapes. A leading P
  // stands alone as the talker, so PGRME splits into P and GRME.
  const std::pair<QByteArray, Reading> cases[] = {
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
       {u"nmea GP GGA [123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,]"_qs, u"checksum ok"_qs, Ok}},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a\n",
       {u"nmea GP RMC [123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W]"_qs, u"checksum ok"_qs, Ok}},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*46\r\n",
       {u"nmea GP GGA [123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,]"_qs, u"checksum bad"_qs, Bad}},
      {"$GPGGA,1*4\r\n", {u"nmea GP GGA [1]"_qs, u"checksum bad"_qs, Bad}},
      {"$GPGGA,1*\r\n", {u"nmea GP GGA [1]"_qs, u"checksum bad"_qs, Bad}},
      {"$PGRME,15.0,M,45.0,M,25.0,M*1C\r\n", {u"nmea P GRME [15.0,M,45.0,M,25.0,M]"_qs, u"checksum ok"_qs, Ok}},
      {"!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n",
       {u"nmea AI VDM [1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0]"_qs, u"checksum ok"_qs, Ok}},
      {"$GPGLL,4916.45,N,12311.12,W,225444,A\r\n", {u"nmea GP GLL [4916.45,N,12311.12,W,225444,A]"_qs, u"no checksum"_qs, None}},
      {"$GPTXT\r\n", {u"nmea GP TXT"_qs, u"no checksum"_qs, None}},
      {"$GP\x01X,\xff*00\r\n", {u"nmea GP \\x01X [\\xFF]"_qs, u"checksum bad"_qs, Bad}},
      {"garbage\r\n", {u"nmea: garbage"_qs, u"not a sentence"_qs, Bad}},
      {"\r\n", {u"nmea: an empty line"_qs, u"not a sentence"_qs, Bad}},
  };
  // All lines go through one decoder, so anything kept from one sentence would show up in the
  // reading of the next.
  const std::unique_ptr<Decoder> decoder = makeDecoder(DecoderKind::Nmea);
  for (const auto& [line, reading] : cases) EXPECT_EQ(decoder->read(line, Sender::Unknown), reading) << line.toStdString();
}

TEST(Stuffing, SlipAndCobsPayloadsAndTheirFaults) {
  using enum Check;
  const auto good = [](const char* text) { return Reading{QString::fromLatin1(text), u"framing ok"_qs, Ok}; };
  // The text holds what was unpacked before the fault, so a damaged frame still shows its first
  // bytes.
  const auto bad = [](const char* text, const char* fault) {
    return Reading{QString::fromLatin1(text), QStringLiteral("framing bad (%1)").arg(QLatin1String(fault)), Bad};
  };
  // Code FF means 254 data bytes follow and, unlike smaller codes, no zero is implied after them.
  QByteArray cobsLong = QByteArray::fromHex("ff");
  // The values 01 to FE fill that block exactly and contain no zero, which could not stand inside
  // a block.
  for (int i = 1; i < 255; ++i) cobsLong += static_cast<char>(i);
  // Code 02 brings one more byte, 01, and 00 ends the frame. The payload is 254 + 1 = 255 bytes; a
  // zero wrongly added after the full block would make it 256.
  cobsLong += QByteArray::fromHex("020100");
  // Byte positions in the faults count from 1: in C0 01 C0 02 C0 the stray END is byte 3. In SLIP,
  // DB DC stands for C0 and DB DD for DB. In COBS a code n is followed by n - 1 bytes and then an
  // implied zero, except after the last block: 03 11 22 02 33 00 gives 11 22 00 33. Zeros before
  // the first code are skipped. In the last row the zero implied after 11 is already in the
  // payload when the stray zero byte is met, hence 11 00.
  const std::tuple<DecoderKind, QByteArray, Reading> cases[] = {
      {DecoderKind::Slip, QByteArray::fromHex("c001dbdc02dbddc0"), good("slip 4 bytes: 01 C0 02 DB")},
      {DecoderKind::Slip, QByteArray::fromHex("c0c0c001c0"), good("slip 1 byte: 01")},
      {DecoderKind::Slip, QByteArray::fromHex("c0"), good("slip 0 bytes")},
      {DecoderKind::Slip, QByteArray::fromHex("01db4102c0"), bad("slip 1 byte: 01", "DB 41 is no escape")},
      {DecoderKind::Slip, QByteArray::fromHex("01dbc0"), bad("slip 1 byte: 01", "ESC at the frame's end")},
      {DecoderKind::Slip, QByteArray::fromHex("0102"), bad("slip 2 bytes: 01 02", "no END after it")},
      {DecoderKind::Slip, QByteArray::fromHex("c001c002c0"), bad("slip 1 byte: 01", "END inside the frame at byte 3")},
      {DecoderKind::Cobs, QByteArray::fromHex("031122023300"), good("cobs 4 bytes: 11 22 00 33")},
      {DecoderKind::Cobs, QByteArray::fromHex("00000101 00"), good("cobs 1 byte: 00")},
      {DecoderKind::Cobs, QByteArray::fromHex("0100"), good("cobs 0 bytes")},
      {DecoderKind::Cobs, cobsLong, [] {
         QString text = QStringLiteral("cobs 255 bytes: ");
         // Each value is padded to two digits and followed by a space, so the final 01 is added
         // separately, without one.
         for (int i = 1; i < 255; ++i) text += QStringLiteral("%1 ").arg(i, 2, 16, QChar(u'0')).toUpper();
         return Reading{text + u"01"_qs, u"framing ok"_qs, Check::Ok};
       }()},
      {DecoderKind::Cobs, QByteArray::fromHex("05112200"), bad("cobs 2 bytes: 11 22", "code 05 at byte 1 runs past the end")},
      {DecoderKind::Cobs, QByteArray::fromHex("031122"), bad("cobs 2 bytes: 11 22", "no zero byte after it")},
      {DecoderKind::Cobs, QByteArray::fromHex("0211000222 00"), bad("cobs 2 bytes: 11 00", "zero byte inside the frame at byte 3")},
  };
  // A new decoder for every row, as the kind changes between them.
  for (const auto& [kind, frame, reading] : cases)
    EXPECT_EQ(makeDecoder(kind)->read(frame, Sender::Unknown), reading) << frame.toHex(' ').toStdString();
}

TEST(Stuffing, PayloadsFramedAsTheirDecodersTakeThemBack) {
  QByteArray run254;
  // 254 bytes without a zero is the longest run one COBS block can hold, so the cases below sit
  // right at the edge of a second block.
  for (int i = 1; i <= 254; ++i) run254 += static_cast<char>(i);
  // DB must be replaced before C0. The other way round, the DB that escapes C0 would be escaped
  // again, giving DB DD DC. The run holds one of each, so the result is 256 bytes long. replace()
  // changes its object in place, hence the copy.
  const QByteArray run254Escaped = QByteArray(run254).replace("\xdb", "\xdb\xdd").replace("\xc0", "\xdb\xdc");
  // A payload that ends on a full block gets no further code, only the closing 00. With a zero
  // after the 254 bytes two codes of 01 follow: the first supplies the zero that FF does not
  // imply, the second is the empty last block. Zeros are added as QByteArray(1, '\0') because a
  // string literal would be cut at its first zero.
  const std::tuple<QByteArray, QByteArray, QByteArray> cases[] = {
      // payload, SLIP, COBS
      {QByteArray::fromHex("01c002db"), QByteArray::fromHex("c001dbdc02dbddc0"), QByteArray::fromHex("0501c002db00")},
      {QByteArray::fromHex("11220033"), QByteArray::fromHex("c011220033c0"), QByteArray::fromHex("031122023300")},
      {QByteArray::fromHex("00"), QByteArray::fromHex("c000c0"), QByteArray::fromHex("010100")},
      {QByteArray(), QByteArray::fromHex("c0c0"), QByteArray::fromHex("0100")},
      {run254, "\xc0" + run254Escaped + "\xc0", "\xff" + run254 + QByteArray(1, '\0')},
      {run254 + QByteArray(1, '\0'), "\xc0" + run254Escaped + QByteArray(1, '\0') + "\xc0",
       "\xff" + run254 + QByteArray::fromHex("010100")},
  };
  for (const auto& [payload, slip, cobs] : cases) {
    EXPECT_EQ(slipFrame(payload), slip) << payload.toHex(' ').toStdString();
    EXPECT_EQ(cobsFrame(payload), cobs) << payload.toHex(' ').toStdString();
    // The exact bytes are compared above; this and the next line check that unpacking them
    // restores the payload, also when it is empty.
    EXPECT_EQ(unslip(slip).payload, payload);
    EXPECT_EQ(uncobs(cobs).payload, payload);
  }
}

TEST(Decoders, ByName) {
  EXPECT_EQ(decoderNames(), (QStringList{u"plain"_qs, u"modbus-rtu"_qs, u"nmea"_qs, u"slip"_qs, u"cobs"_qs}));
  for (const QString& name : decoderNames()) {
    const std::optional<DecoderKind> kind = decoderNamed(name);
    // ASSERT rather than EXPECT, since the next line dereferences kind and must not run on an
    // empty optional.
    ASSERT_TRUE(kind) << name.toStdString();
    EXPECT_EQ(decoderName(*kind), name);
  }
  // Names match whole and in their exact case: neither the start of "modbus-rtu" nor a capitalised
  // "nmea" is accepted.
  EXPECT_EQ(decoderNamed(u"modbus"), std::nullopt);
  EXPECT_EQ(decoderNamed(u"NMEA"), std::nullopt);
  // The plain decoder gives a default Reading whatever the bytes are.
  EXPECT_EQ(makeDecoder(DecoderKind::Plain)->read("anything", Sender::Unknown), Reading{});
}

}  // namespace
}  // namespace commtest::protocols
