// Framers fed reads at given times: frames cut by quiet (with the line time of a read's own
// bytes taken off), by a delimiter cut between reads, by both, by the longest frame, and led
// by delimiters; when the open frame's deadline falls; the option values of gaps and ends.
#include <gtest/gtest.h>

#include "protocols/Framer.h"
#include "tests/support/QtPrinters.h"

#include <QString>

namespace commtest::protocols {
namespace {

using namespace std::chrono_literals;

const MonoClock::time_point kStart{};

// A read of bytes (hex) at a time in microseconds; with no bytes, the owner's deadline
// timer handing in that time.
struct Step {
  int atUs;
  const char* hex;
};

struct Cut {
  QByteArray hex;
  FrameEnd end;
  int firstUs;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& cut, std::ostream* os) {
  *os << cut.hex.toStdString() << " end " << int(cut.end) << " at " << cut.firstUs << " us";
}

std::vector<Cut> run(const FrameRule& rule, std::initializer_list<Step> steps) {
  Framer framer(rule);
  std::vector<Frame> frames;
  for (const Step& step : steps) {
    const MonoClock::time_point at = kStart + std::chrono::microseconds(step.atUs);
    const QByteArray bytes = QByteArray::fromHex(step.hex);
    if (bytes.isEmpty())
      framer.expire(at, frames);
    else
      framer.feed(bytes, Stamp{at, {}}, frames);
  }
  framer.flush(frames);
  std::vector<Cut> cuts;
  for (const Frame& frame : frames)
    cuts.push_back({frame.bytes.toHex(' '), frame.end,
                    static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(frame.first.monotonic - kStart).count())});
  return cuts;
}

FrameRule gapRule(std::chrono::nanoseconds gap, std::chrono::nanoseconds character = 1ms) {
  FrameRule rule;
  rule.gap = gap;
  rule.characterTime = character;
  return rule;
}

FrameRule endRule(QByteArray delimiter, bool leads = false) {
  FrameRule rule;
  rule.delimiter = std::move(delimiter);
  rule.delimiterLeads = leads;
  return rule;
}

TEST(Framer, QuietEndsAFrameOnceTheReadsOwnLineTimeIsTakenOff) {
  // One character takes 1 ms, the gap is 3.5 ms.
  const FrameRule rule = gapRule(3500us);
  // Bytes 1 ms apart stay together; a pause of 10 ms ends the frame.
  EXPECT_EQ(run(rule, {{0, "01"}, {1000, "02"}, {2000, "03"}, {12000, "04 05"}}),
            (std::vector<Cut>{{"01 02 03", FrameEnd::Gap, 0}, {"04 05", FrameEnd::Flushed, 12000}}));
  // A reader woken only every 14 ms (a FIFO, a USB adapter) gets 14 bytes a time: the line
  // never paused, so nothing is cut.
  EXPECT_EQ(run(rule, {{14000, "0102030405060708090a0b0c0d0e"}, {28000, "0102030405060708090a0b0c0d0e"},
                       {42000, "0102030405060708090a0b0c0d0e"}}).size(),
            1u);
  // The same reads with 4 ms more between them are three frames.
  EXPECT_EQ(run(rule, {{14000, "0102030405060708090a0b0c0d0e"}, {32000, "0102030405060708090a0b0c0d0e"},
                       {50000, "0102030405060708090a0b0c0d0e"}}).size(),
            3u);
  // Quiet exactly the gap ends it; a microsecond less does not.
  EXPECT_EQ(run(rule, {{0, "01"}, {4500, "02"}}).size(), 2u);
  EXPECT_EQ(run(rule, {{0, "01"}, {4499, "02"}}).size(), 1u);
}

TEST(Framer, TheDeadlineIsAGapAndOneCharacterAfterTheLastRead) {
  Framer framer(gapRule(3500us));
  std::vector<Frame> frames;
  EXPECT_EQ(framer.deadline(), std::nullopt);
  framer.feed(QByteArray("\x01\x02"), Stamp{kStart, {}}, frames);
  framer.feed(QByteArray("\x03"), Stamp{kStart + 2ms, {}}, frames);
  ASSERT_EQ(framer.deadline(), kStart + 2ms + 4500us);
  framer.expire(kStart + 2ms + 4499us, frames);
  EXPECT_TRUE(frames.empty());
  framer.expire(kStart + 2ms + 4500us, frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, QByteArray("\x01\x02\x03"));
  EXPECT_EQ(frames[0].end, FrameEnd::Gap);
  EXPECT_EQ(frames[0].last.monotonic, kStart + 2ms);
  EXPECT_EQ(framer.deadline(), std::nullopt);
  // Without a gap nothing ends by quiet.
  Framer lines(endRule("\n"));
  lines.feed(QByteArray("abc"), Stamp{kStart, {}}, frames);
  EXPECT_EQ(lines.deadline(), std::nullopt);
}

TEST(Framer, DelimitersEndFramesWhereverReadsCutThem) {
  struct Case {
    const char* name;
    FrameRule rule;
    std::initializer_list<Step> steps;
    std::vector<Cut> cuts;
  };
  const Case cases[] = {
      {"CR LF cut between reads, a lone LF inside a frame",
       endRule("\r\n"),
       {{0, "41 42 0d"}, {100, "0a 43 0a 0d 0a 44"}},
       {{"41 42 0d 0a", FrameEnd::Delimiter, 0}, {"43 0a 0d 0a", FrameEnd::Delimiter, 100}, {"44", FrameEnd::Flushed, 100}}},
      {"several frames in one read, one byte 0x7e",
       endRule("\x7e"),
       {{0, "01 7e 02 03 7e 7e"}},
       {{"01 7e", FrameEnd::Delimiter, 0}, {"02 03 7e", FrameEnd::Delimiter, 0}, {"7e", FrameEnd::Delimiter, 0}}},
      {"delimiters that lead a frame start it (SLIP)",
       endRule("\xc0", true),
       {{0, "c0 c0 01 c0 c0"}, {50, "02 db dc c0"}},
       {{"c0 c0 01 c0", FrameEnd::Delimiter, 0}, {"c0 02 db dc c0", FrameEnd::Delimiter, 0}}},
      {"a gap or a delimiter, whichever comes first",
       [] {
         FrameRule rule = gapRule(3500us);
         rule.delimiter = "\n";
         return rule;
       }(),
       {{0, "31 32"}, {10000, "33 0a 34"}, {11000, "35 0a"}},
       {{"31 32", FrameEnd::Gap, 0}, {"33 0a", FrameEnd::Delimiter, 10000}, {"34 35 0a", FrameEnd::Delimiter, 10000}}},
      {"the longest frame, then the stream goes on",
       [] {
         FrameRule rule = endRule("\n");
         rule.maxBytes = 3;
         return rule;
       }(),
       {{0, "01 02 03 04"}, {10, "05 0a"}},
       {{"01 02 03", FrameEnd::Full, 0}, {"04 05 0a", FrameEnd::Delimiter, 0}}},
      {"the deadline timer ends a frame; the next read starts the next",
       gapRule(3500us),
       {{0, "01"}, {4500, ""}, {5000, "02"}},
       {{"01", FrameEnd::Gap, 0}, {"02", FrameEnd::Flushed, 5000}}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.rule, c.steps), c.cuts) << c.name;
}

TEST(Framer, GapsAndEndsAsWrittenOnTheCommandLine) {
  const std::pair<const char*, std::optional<std::chrono::nanoseconds>> gaps[] = {
      {"20", 20ms}, {"1.75", 1750us}, {".5", 500us}, {"0.000001", 1ns}, {"60000", 60000ms},
      {"0", std::nullopt}, {"0.0000001", std::nullopt}, {"60000.5", std::nullopt}, {"-1", std::nullopt},
      {"1e3", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"1.2.3", std::nullopt}, {" 5", std::nullopt},
  };
  for (const auto& [text, gap] : gaps) EXPECT_EQ(frameGapNamed(QString::fromLatin1(text)), gap) << text;
  const std::pair<const char*, std::optional<QByteArray>> ends[] = {
      {"lf", QByteArray("\n")}, {"cr", QByteArray("\r")}, {"crlf", QByteArray("\r\n")}, {"0x7E", QByteArray("\x7e")},
      {"0x00", QByteArray(1, '\0')}, {"0Xc0", QByteArray("\xc0")}, {"0x7", std::nullopt}, {"0x+7", std::nullopt},
      {"0x 7", std::nullopt}, {"0x123", std::nullopt}, {"LF", std::nullopt}, {"nul", std::nullopt},
  };
  for (const auto& [text, end] : ends) EXPECT_EQ(frameEndNamed(QString::fromLatin1(text)), end) << text;
  // Written back, each reads as the same.
  for (const char* text : {"lf", "cr", "crlf", "0x7E", "0x00"})
    EXPECT_EQ(frameEndText(*frameEndNamed(QString::fromLatin1(text))), QString::fromLatin1(text));
  for (const char* text : {"20", "1.75", "0.000001", "60000", "0.5"})
    EXPECT_EQ(frameGapText(*frameGapNamed(QString::fromLatin1(text))), QString::fromLatin1(text));
}

TEST(Framer, TheDefaultGapIsThreeAndAHalfCharactersAndAtLeast1_75Ms) {
  // 8N1 is 10 bits a character; Modbus RTU's 8E1 is 11.
  EXPECT_EQ(characterTime(9600, 10), 1041667ns);
  EXPECT_EQ(characterTime(115200, 11.5), 99826ns);
  EXPECT_EQ(defaultFrameGap(characterTime(9600, 10)), 3645834ns);
  EXPECT_EQ(defaultFrameGap(characterTime(19200, 11)), 2005209ns);
  EXPECT_EQ(defaultFrameGap(characterTime(38400, 11)), 1750us);
  EXPECT_EQ(defaultFrameGap(characterTime(115200, 10)), 1750us);
}

}  // namespace
}  // namespace commtest::protocols
