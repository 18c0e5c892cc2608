/*
 * Tests the client end of a Telnet link with serial port control, from raw bytes up to option
 * negotiation. Received streams go through Parser, which separates plain data from events; an
 * event then goes either to decodeServerMessage, which yields a typed message or nothing, or to
 * ClientOptions, which appends its answer to an output buffer. The encoders append to a caller's
 * buffer as well, so a test that reuses one clears it before the next comparison. The parser keeps
 * its state between feeds, which is why the same streams are replayed cut at many places.
 */
#include <gtest/gtest.h>

#include "device/Rfc2217.h"

#include <numeric>

namespace commtest {
namespace {

using namespace telnet;
using Kind = Event::Kind;

// What one run of the parser delivered. Data and events are separate lists, so comparing them does
// not show how they were interleaved; EventsKeepTheirPlaceAmongTheData checks that through
// dataBefore.
struct Parsed {
  Bytes data;
  std::vector<Event> events;
  bool operator==(const Parsed&) const = default;
};

// Feeds the stream cut at the given positions (ascending) into a fresh parser.
Parsed parse(const Bytes& stream, std::vector<std::size_t> cuts = {}, Parser* used = nullptr) {
  Parser own;
  Parser& parser = used ? *used : own;
  Parsed out;
  // The end of the stream is the last cut, so the tail is fed too. With no other cuts the whole
  // stream goes in as one piece.
  cuts.push_back(stream.size());
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    // Positions must not descend, or the unsigned length to - from would wrap to a huge count.
    // Equal positions are fine and make an empty feed.
    parser.feed(stream.data() + from, to - from, out.data, out.events);
    from = to;
  }
  return out;
}

// The payload is given as the parser delivers it, with doubled IACs already reduced to one and
// without the option byte.
Event sb(std::uint8_t option, Bytes payload) { return Event{Kind::Subnegotiation, option, std::move(payload)}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct ParserCase {
  const char* name;
  Bytes stream;
  Parsed expected;
};

// Each stream must end with its last sequence complete, because the cut test joins them all into
// one; an unfinished sequence would swallow the start of the following case.
const std::vector<ParserCase>& parserCases() {
  static const std::vector<ParserCase> cases = {
      {"plain data", {'a', 0, 'b', 0x0d}, {{'a', 0, 'b', 0x0d}, {}}},
      {"doubled IAC is one 0xFF", {IAC, IAC, 'x', IAC, IAC, IAC, IAC}, {{0xff, 'x', 0xff, 0xff}, {}}},
      {"negotiation",
       {IAC, WILL, kEcho, 'a', IAC, WONT, kSuppressGoAhead, IAC, DO, kComPortOption, IAC, DONT, kBinary},
       {{'a'},
        {{Kind::Will, kEcho, {}}, {Kind::Wont, kSuppressGoAhead, {}}, {Kind::Do, kComPortOption, {}},
         {Kind::Dont, kBinary, {}}}}},
      {"subnegotiation with doubled IAC inside",
       {'<', IAC, SB, kComPortOption, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE, '>'},
       {{'<', '>'}, {sb(kComPortOption, {101, 0, 0, 0xff, 0xff})}}},
      {"commands between data", {'a', IAC, NOP, 'b', IAC, GA, 'c', IAC, SE},
       {{'a', 'b', 'c'}, {{Kind::Command, NOP, {}}, {Kind::Command, GA, {}}, {Kind::Command, SE, {}}}}},
      {"subnegotiation ended by another command",
       {IAC, SB, kComPortOption, 107, IAC, WILL, kBinary, 'z'},
       {{'z'}, {sb(kComPortOption, {107}), {Kind::Will, kBinary, {}}}}},
      {"empty subnegotiation says nothing", {IAC, SB, IAC, SE, 'q'}, {{'q'}, {}}},
      {"subnegotiation of option 255", {IAC, SB, IAC, IAC, 1, IAC, SE}, {{}, {sb(0xff, {1})}}},
      {"subnegotiation without option ended by a command", {IAC, SB, IAC, DO, kEcho},
       {{}, {{Kind::Do, kEcho, {}}}}},
  };
  return cases;
}

TEST(TelnetParser, TableOfStreams) {
  for (const ParserCase& c : parserCases()) {
    EXPECT_EQ(parse(c.stream), c.expected) << c.name;
  }
}

// One stream holding every case in turn, cut at every one and every two positions and
// fed a byte at a time: every cut gives what the whole stream gives.
TEST(TelnetParser, AnyCutOfTheStreamGivesTheSameResult) {
  Bytes stream;
  Parsed whole;
  for (const ParserCase& c : parserCases()) {
    stream.insert(stream.end(), c.stream.begin(), c.stream.end());
    whole.data.insert(whole.data.end(), c.expected.data.begin(), c.expected.data.end());
    whole.events.insert(whole.events.end(), c.expected.events.begin(), c.expected.events.end());
  }
  // The uncut stream has to pass first; only then does a later mismatch point to the cutting and
  // not to the joined cases.
  ASSERT_EQ(parse(stream), whole);
  std::vector<std::size_t> everyByte(stream.size());
  // The cuts are 0, 1, 2 and so on, and parse adds the end. The first feed is therefore empty and
  // each later one holds a single byte.
  std::iota(everyByte.begin(), everyByte.end(), 0);
  EXPECT_EQ(parse(stream, everyByte), whole);
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    ASSERT_EQ(parse(stream, {i}), whole) << "cut at " << i;
    // Starting j at i includes equal cuts, which put an empty feed in the middle of the stream,
    // possibly inside a sequence. ASSERT stops at the first bad pair instead of reporting
    // thousands.
    for (std::size_t j = i; j <= stream.size(); ++j) {
      ASSERT_EQ(parse(stream, {i, j}), whole) << "cuts at " << i << " and " << j;
    }
  }
}

// dataBefore counts the data bytes that the same feed call appended before the event, so it needs
// the size of the output at the start of that call added to it. Cut at 4, the first feed leaves x,
// a, b, so afterFirst is 3; the subnegotiation then follows one more byte, c, giving 3 + 1 = 4,
// and the DO follows c and 0xFF, giving 5.
TEST(TelnetParser, EventsKeepTheirPlaceAmongTheData) {
  const Bytes stream{'a', IAC, NOP, 'b', 'c', IAC, SB, kComPortOption, 112, 1, IAC, SE, IAC, IAC, IAC, DO, kBinary};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Parser parser;
    Bytes data{'x'};  // earlier data: places count from here
    std::vector<Event> first, second;
    parser.feed(stream.data(), cut, data, first);
    const std::size_t afterFirst = data.size();
    parser.feed(stream.data() + cut, stream.size() - cut, data, second);
    std::vector<std::size_t> places;
    for (const Event& e : first) places.push_back(1 + e.dataBefore);
    for (const Event& e : second) places.push_back(afterFirst + e.dataBefore);
    EXPECT_EQ(places, (std::vector<std::size_t>{2, 4, 5})) << "cut at " << cut;
    EXPECT_EQ(data, (Bytes{'x', 'a', 'b', 'c', 0xff}));
  }
}

// The payload values 0 to 99 contain no 0xFF, so the only doubled IAC is the one inserted after
// 80. The surplus must be dropped without losing track of the framing: the closing IAC SE is still
// recognised, and k comes out as data.
TEST(TelnetParser, OverlongSubnegotiationIsCutAndCounted) {
  Bytes stream{IAC, SB, kComPortOption};
  for (int i = 0; i < 100; ++i) {
    stream.push_back(static_cast<std::uint8_t>(i));
    if (i == 80) stream.insert(stream.end(), {IAC, IAC});  // past the cut: doubled IAC dropped too
  }
  stream.insert(stream.end(), {IAC, SE, 'k'});
  Parser parser;
  // Three bytes precede the payload, so the cuts fall after 7 and after 67 payload bytes. The
  // length limit thus has to hold across feeds, not within one.
  const Parsed got = parse(stream, {10, 70}, &parser);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].payload.size(), Parser::kMaxSubnegotiation);
  EXPECT_EQ(got.events[0].payload[63], 63);
  EXPECT_EQ(got.data, Bytes{'k'});
  // The counter goes up once for the subnegotiation, not once for each dropped byte.
  EXPECT_EQ(parser.oversized(), 1u);
}

// Each reset falls at a different unfinished point. After the first, b is data and not more
// payload; after the second, which follows a lone IAC, WILL and c are data and not a negotiation
// of option c. What was delivered before a reset stays in the output.
TEST(TelnetParser, ResetForgetsAHalfSequence) {
  Parser parser;
  Parsed out;
  const Bytes start{'a', IAC, SB, kComPortOption, 1};
  parser.feed(start.data(), start.size(), out.data, out.events);
  parser.reset();
  const Bytes next{'b', IAC};
  parser.feed(next.data(), next.size(), out.data, out.events);
  parser.reset();
  const Bytes last{WILL, 'c'};
  parser.feed(last.data(), last.size(), out.data, out.events);
  EXPECT_EQ(out.data, (Bytes{'a', 'b', WILL, 'c'}));
  EXPECT_TRUE(out.events.empty());
}

TEST(TelnetEncoder, EveryByteValueSurvivesTheRoundTrip) {
  Bytes all(256);
  std::iota(all.begin(), all.end(), 0);
  Bytes wire;
  appendData(wire, all.data(), all.size());
  EXPECT_EQ(wire.size(), 257u) << "only 0xFF is doubled";
  EXPECT_EQ(wire[255], IAC);
  EXPECT_EQ(wire[256], IAC);
  // 1 MiB of every value, read back in chunks of an odd size.
  Bytes big;
  // 4096 blocks of 256 values make 1 MiB, and each block grows to 257 bytes on the wire.
  for (int i = 0; i < 4096; ++i) big.insert(big.end(), all.begin(), all.end());
  wire.clear();
  appendData(wire, big.data(), big.size());
  std::vector<std::size_t> cuts;
  // 1021 leaves a remainder of 250 when divided by 257, so each cut falls seven places earlier in
  // its block than the one before. Over about a thousand cuts each place in the block is hit,
  // including the one between the two halves of a doubled IAC.
  for (std::size_t at = 1021; at < wire.size(); at += 1021) cuts.push_back(at);
  const Parsed back = parse(wire, cuts);
  EXPECT_EQ(back.data, big);
  EXPECT_TRUE(back.events.empty());
}

TEST(TelnetEncoder, NegotiationAndSubnegotiation) {
  Bytes out;
  appendNegotiation(out, WILL, kComPortOption);
  const std::uint8_t payload[] = {1, 0xff, 2};
  appendSubnegotiation(out, kComPortOption, payload, 3);
  // Only the 0xFF inside the payload is doubled; the IACs that frame the commands stay single. The
  // option is written as 44 here so that a wrong constant would show.
  EXPECT_EQ(out, (Bytes{IAC, WILL, 44, IAC, SB, 44, 1, IAC, IAC, 2, IAC, SE}));
}

TEST(Rfc2217Encoder, ClientCommandsOnTheWire) {
  using namespace rfc2217;
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*append)(Bytes&);
    Bytes value;  // after IAC SB 44, before IAC SE
  };
  // The values are in wire form, with 0xFF already doubled. A rate takes four bytes, highest
  // first: 9600 is 0x2580, giving 0, 0, 0x25, 0x80, while 0x0001ffff gives 0, 1 and then two
  // doubled bytes, six in all.
  const Case cases[] = {
      {"baud 9600", [](Bytes& b) { appendSetBaudrate(b, 9600); }, {1, 0, 0, 0x25, 0x80}},
      {"baud 115200", [](Bytes& b) { appendSetBaudrate(b, 115200); }, {1, 0, 0x01, 0xc2, 0x00}},
      {"baud with 0xFF bytes", [](Bytes& b) { appendSetBaudrate(b, 0x0001ffff); }, {1, 0, 1, IAC, IAC, IAC, IAC}},
      {"baud request", [](Bytes& b) { appendSetBaudrate(b, 0); }, {1, 0, 0, 0, 0}},
      {"data size 7", [](Bytes& b) { appendSetDatasize(b, 7); }, {2, 7}},
      {"parity none", [](Bytes& b) { appendSetParity(b, Parity::None); }, {3, 1}},
      {"parity odd", [](Bytes& b) { appendSetParity(b, Parity::Odd); }, {3, 2}},
      {"parity even", [](Bytes& b) { appendSetParity(b, Parity::Even); }, {3, 3}},
      {"parity mark", [](Bytes& b) { appendSetParity(b, Parity::Mark); }, {3, 4}},
      {"parity space", [](Bytes& b) { appendSetParity(b, Parity::Space); }, {3, 5}},
      {"stop 1", [](Bytes& b) { appendSetStopsize(b, StopSize::One); }, {4, 1}},
      {"stop 2", [](Bytes& b) { appendSetStopsize(b, StopSize::Two); }, {4, 2}},
      {"stop 1.5", [](Bytes& b) { appendSetStopsize(b, StopSize::OnePointFive); }, {4, 3}},
      {"no flow control", [](Bytes& b) { appendSetControl(b, Control::FlowNone); }, {5, 1}},
      {"XON/XOFF", [](Bytes& b) { appendSetControl(b, Control::FlowXonXoff); }, {5, 2}},
      {"hardware flow", [](Bytes& b) { appendSetControl(b, Control::FlowHardware); }, {5, 3}},
      {"break on", [](Bytes& b) { appendSetControl(b, Control::BreakOn); }, {5, 5}},
      {"break off", [](Bytes& b) { appendSetControl(b, Control::BreakOff); }, {5, 6}},
      {"DTR on", [](Bytes& b) { appendSetControl(b, Control::DtrOn); }, {5, 8}},
      {"DTR off", [](Bytes& b) { appendSetControl(b, Control::DtrOff); }, {5, 9}},
      {"RTS on", [](Bytes& b) { appendSetControl(b, Control::RtsOn); }, {5, 11}},
      {"RTS off", [](Bytes& b) { appendSetControl(b, Control::RtsOff); }, {5, 12}},
      {"purge receive", [](Bytes& b) { appendPurgeData(b, Purge::Receive); }, {12, 1}},
      {"purge transmit", [](Bytes& b) { appendPurgeData(b, Purge::Transmit); }, {12, 2}},
      {"purge both", [](Bytes& b) { appendPurgeData(b, Purge::Both); }, {12, 3}},
      {"line state mask", [](Bytes& b) { appendSetLinestateMask(b, 0x1e); }, {10, 0x1e}},
      {"modem state mask all", [](Bytes& b) { appendSetModemstateMask(b, 0xff); }, {11, IAC, IAC}},
  };
  for (const Case& c : cases) {
    Bytes out;
    c.append(out);
    EXPECT_EQ(out, concat({{IAC, SB, kComPortOption}, c.value, {IAC, SE}})) << c.name;
  }
}

// Server codes are the client's plus 100, so 101 answers command 1, and a bare client code such as
// 7 is rejected. The length must fit the command exactly: four value bytes for the rate, one for
// the other numbers, none for suspend and resume, while a signature takes its text as it comes. 0,
// 1, 0xc2, 0 reads as 0x1c200, which is 115200.
TEST(Rfc2217Decoder, ServerMessages) {
  using namespace rfc2217;
  struct Case {
    const char* name;
    Event event;
    std::optional<ServerMessage> expected;
  };
  const Case cases[] = {
      {"modem state", sb(kComPortOption, {107, 0x31}), ServerMessage{Command::NotifyModemstate, 0x31, {}}},
      {"line state", sb(kComPortOption, {106, 0x0e}), ServerMessage{Command::NotifyLinestate, 0x0e, {}}},
      {"baud answer", sb(kComPortOption, {101, 0, 1, 0xc2, 0}), ServerMessage{Command::SetBaudrate, 115200, {}}},
      {"data size answer", sb(kComPortOption, {102, 7}), ServerMessage{Command::SetDatasize, 7, {}}},
      {"control answer", sb(kComPortOption, {105, 8}), ServerMessage{Command::SetControl, 8, {}}},
      {"purge answer", sb(kComPortOption, {112, 3}), ServerMessage{Command::PurgeData, 3, {}}},
      {"suspend", sb(kComPortOption, {108}), ServerMessage{Command::FlowcontrolSuspend, 0, {}}},
      {"resume", sb(kComPortOption, {109}), ServerMessage{Command::FlowcontrolResume, 0, {}}},
      {"signature", sb(kComPortOption, {100, 'h', 'i'}), ServerMessage{Command::Signature, 0, {'h', 'i'}}},
      {"short baud", sb(kComPortOption, {101, 0, 0x25, 0x80}), std::nullopt},
      {"long value", sb(kComPortOption, {107, 1, 2}), std::nullopt},
      {"missing value", sb(kComPortOption, {106}), std::nullopt},
      {"client code", sb(kComPortOption, {7, 0x30}), std::nullopt},
      {"unknown code", sb(kComPortOption, {113, 0}), std::nullopt},
      {"empty", sb(kComPortOption, {}), std::nullopt},
      {"other option", sb(kBinary, {107, 0x30}), std::nullopt},
      {"not a subnegotiation", Event{Kind::Do, kComPortOption, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeServerMessage(c.event), c.expected) << c.name;
  }
}

// Binary and suppress go-ahead are requested for both directions, the port option only as our own
// WILL. With false passed to the constructor that last offer is left out.
TEST(TelnetOptions, OpeningRequests) {
  Bytes out;
  ClientOptions options;
  options.start(out);
  EXPECT_EQ(out, (Bytes{IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSuppressGoAhead, IAC, DO,
                        kSuppressGoAhead, IAC, WILL, kComPortOption}));
  EXPECT_FALSE(options.settled());
  out.clear();
  ClientOptions plain(false);
  plain.start(out);
  EXPECT_EQ(out, (Bytes{IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSuppressGoAhead, IAC, DO,
                        kSuppressGoAhead}));
}

// The server's side of a session, step by step, with the client's answer to each step.
TEST(TelnetOptions, AnswersEachRequestOnceAndRefusesTheRest) {
  using Side = ClientOptions::Side;
  struct Step {
    Event::Kind kind;
    std::uint8_t option;
    Bytes answer;
  };
  // The steps share one ClientOptions, so their order matters: the same DO for binary first
  // settles our offer and later finds it already on. An answer is due only when a request changes
  // the state or must be refused; replying to a mere confirmation could keep both ends answering
  // each other forever.
  const Step steps[] = {
      {Kind::Will, kEcho, {IAC, DONT, kEcho}},               // never wanted: refused
      {Kind::Do, kBinary, {}},                               // answers our WILL
      {Kind::Will, kBinary, {}},                             // answers our DO
      {Kind::Do, kSuppressGoAhead, {}},
      {Kind::Wont, kSuppressGoAhead, {}},                    // refuses our DO
      {Kind::Do, kComPortOption, {}},
      {Kind::Do, 24, {IAC, WONT, 24}},                       // terminal type: not ours
      {Kind::Do, kBinary, {}},                               // already on: no answer, no loop
      {Kind::Will, kSuppressGoAhead, {IAC, DO, kSuppressGoAhead}},  // offered again later: agreed
      {Kind::Dont, kBinary, {IAC, WONT, kBinary}},           // switched off by the server
      {Kind::Dont, kBinary, {}},                             // already off
      {Kind::Wont, kEcho, {}},
      {Kind::Will, kComPortOption, {IAC, DO, kComPortOption}},  // offered by the server too
  };
  ClientOptions options;
  Bytes out;
  options.start(out);
  for (const Step& s : steps) {
    // Drops the opening requests, and later the previous answer, so that each comparison sees this
    // step alone.
    out.clear();
    options.handle(Event{s.kind, s.option, {}}, out);
    EXPECT_EQ(out, s.answer) << "after event " << int(s.kind) << " for option " << int(s.option);
  }
  EXPECT_TRUE(options.settled());
  EXPECT_EQ(options.ours(kComPortOption), Side::On);
  EXPECT_TRUE(options.comPortAgreed());
  // The two directions are independent: the server's DONT switched off our binary side, while its
  // own, agreed by WILL, stays on.
  EXPECT_EQ(options.ours(kBinary), Side::Off);
  EXPECT_EQ(options.theirs(kBinary), Side::On);
  EXPECT_EQ(options.theirs(kSuppressGoAhead), Side::On);
  EXPECT_EQ(options.theirs(kEcho), Side::Off);
}

// A DONT that answers our offer calls for no reply, but it still counts as an answer. Once the
// other two options are answered both ways, the port option alone keeps settled() false, and its
// refusal completes the negotiation.
TEST(TelnetOptions, RefusedComPortOptionIsVisible) {
  ClientOptions options;
  Bytes out;
  options.start(out);
  out.clear();
  for (std::uint8_t o : {kBinary, kSuppressGoAhead}) {
    options.handle(Event{Kind::Do, o, {}}, out);
    options.handle(Event{Kind::Will, o, {}}, out);
  }
  EXPECT_FALSE(options.settled());
  options.handle(Event{Kind::Dont, kComPortOption, {}}, out);
  // The buffer was not cleared after the loop, so this also covers the four confirmations there.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(options.settled());
  // Refused marks an offer that was turned down, unlike Off, which the previous test expects for
  // an option that was on and then switched off.
  EXPECT_EQ(options.ours(kComPortOption), ClientOptions::Side::Refused);
  EXPECT_FALSE(options.comPortAgreed());
  // A client that did not offer the option refuses the server's request for it.
  ClientOptions plain(false);
  // The refusals need no earlier start(), and both directions are turned down: DO gets WONT and
  // WILL gets DONT.
  plain.handle(Event{Kind::Do, kComPortOption, {}}, out);
  plain.handle(Event{Kind::Will, kComPortOption, {}}, out);
  EXPECT_EQ(out, (Bytes{IAC, WONT, kComPortOption, IAC, DONT, kComPortOption}));
  EXPECT_FALSE(plain.comPortAgreed());
}

}  // namespace
}  // namespace commtest
