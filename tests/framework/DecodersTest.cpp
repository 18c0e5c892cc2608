// The decoders from received bytes to text: each on a table of whole texts, and each text
// cut at every place (and at every pair of places) between two or three reads, which must
// show exactly what the whole shows.
#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

#include "framework/Decoders.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

// Calls check(pieces) for bytes cut at every place, and at every two places.
void forEveryCut(const QByteArray& bytes, const std::function<void(const QByteArrayList&)>& check) {
  // With j starting at i, pieces may be empty, so empty reads and the uncut text are covered too.
  // A text of n bytes gives (n+1)(n+2)/2 cuts: 2 bytes give 6.
  for (qsizetype i = 0; i <= bytes.size(); ++i)
    for (qsizetype j = i; j <= bytes.size(); ++j) check(QByteArrayList{bytes.first(i), bytes.sliced(i, j - i), bytes.sliced(j)});
}

// Names a failing cut by its bytes, since a piece may hold half a character: C3 A9 cut in the
// middle prints as "c3 | a9", and an empty piece leaves its place blank.
QString cuts(const QByteArrayList& pieces) {
  QStringList hex;
  for (const QByteArray& piece : pieces) hex << QString::fromLatin1(piece.toHex(' '));
  return hex.join(u" | ");
}

// The table's expected text serves twice: for one feed of the whole, then for the joined output of
// three feeds at each cut. A cut may fall inside a character or between CR and LF, so the decoder
// has to carry both over to the next feed.
TEST(Utf8Lines, ShowsEveryByteAsTheWholeTextWhereverReadsCutIt) {
  const QChar bad(QChar::ReplacementCharacter);
  const struct {
    const char* name;
    QByteArray bytes;
    QString shown;
  } cases[] = {
      {"ASCII", "Hello, world", u"Hello, world"_qs},
      {"2-byte", "caf\xC3\xA9", u"caf\u00E9"_qs},
      {"3-byte", "\xE2\x82\xAC 5", u"\u20AC 5"_qs},
      {"4-byte", "x\xF0\x9F\x98\x80y", "x" + QString::fromUcs4(U"\U0001F600", 1) + "y"},
      {"line ends", "a\r\nb\rc\nd", u"a\nb\nc\nd"_qs},
      {"CR LF twice", "\r\n\r\n", u"\n\n"_qs},
      {"CR then CR LF", "ab\r\r\ncd", u"ab\n\ncd"_qs},
      {"LF LF", "ab\n\ncd", u"ab\n\ncd"_qs},
      {"LF CR", "\n\r", u"\n\n"_qs},
      {"character then CR LF", "\xC3\xA9\r\n\xC3\xA9", u"\u00E9\n\u00E9"_qs},
      {"invalid byte", "a\xFF" "b", "a" + QString(bad) + "b"},
      {"lone continuation", "\x80" "c", QString(bad) + "c"},
      {"Latin-1 e acute", "caf\xE9!", "caf" + QString(bad) + "!"},
      {"sequence ended early", "\xE2\x82z", QString(2, bad) + "z"},  // one U+FFFD a byte
      {"byte order mark", "\xEF\xBB\xBFx", QChar(0xFEFF) + QString("x")},
      {"zero bytes", QByteArray("a\0b\0", 4), QString("a") + QChar(0) + "b" + QChar(0)},
  };
  for (const auto& c : cases) {
    Utf8Lines whole;
    EXPECT_EQ(whole.feed(c.bytes), c.shown) << c.name;
    forEveryCut(c.bytes, [&](const QByteArrayList& pieces) {
      Utf8Lines decoder;
      QString shown;
      for (const QByteArray& piece : pieces) shown += decoder.feed(piece);
      EXPECT_EQ(shown, c.shown) << c.name << ", cut " << cuts(pieces).toStdString();
      // The cases end on a finished character or on a byte already shown as U+FFFD, so nothing may
      // be left waiting.
      EXPECT_TRUE(decoder.held().isEmpty()) << c.name;
    });
  }
}

TEST(Utf8Lines, HoldsTheFirstBytesOfACutCharacterUntilTheRestComes) {
  Utf8Lines decoder;
  // F0 opens a four-byte character, so two bytes are held back while "ab" is shown at once.
  EXPECT_EQ(decoder.feed("ab\xF0\x9F"), u"ab"_qs);
  EXPECT_EQ(decoder.held(), QByteArray("\xF0\x9F"));
  EXPECT_EQ(decoder.feed("\x98"), QString());
  EXPECT_EQ(decoder.held(), QByteArray("\xF0\x9F\x98"));
  EXPECT_EQ(decoder.feed("\x80"), QString::fromUcs4(U"\U0001F600", 1));
  // Without the reset, C3 and A9 would join into U+00E9; after it, A9 is a continuation byte on
  // its own and shows as U+FFFD.
  decoder.feed("\xC3");
  decoder.reset();
  EXPECT_EQ(decoder.feed("\xA9"), QString(QChar::ReplacementCharacter)) << "reset forgets what was held";
}

TEST(Utf8Lines, AnLfAfterACrIsItsOwnLineOnceOtherTextCameBetween) {
  Utf8Lines decoder;
  EXPECT_EQ(decoder.feed("x\r"), u"x\n"_qs);
  EXPECT_EQ(decoder.feed(""), QString()) << "an empty read changes nothing";
  // Stands in for other text shown after the CR. Without this call the LF would be taken as the
  // second half of a CR LF and dropped, as happens two feeds further down.
  decoder.forgetCr();
  EXPECT_EQ(decoder.feed("\ny"), u"\ny"_qs);
  EXPECT_EQ(decoder.feed("\r"), u"\n"_qs);
  EXPECT_EQ(decoder.feed("\n"), QString());
  EXPECT_EQ(decoder.feed("\n"), u"\n"_qs) << "only the LF right after the CR joins it";
}

// Kept, a CR that no LF follows stays for the view that returns to the line's start; a CR
// LF is one line end, and cut between two reads it comes as CR then LF.
TEST(Utf8Lines, KeptLoneCrStaysAndCrLfStillEndsALineOnce) {
  // Within a single feed, the CR directly before an LF is dropped and other CRs stay: "ab\r\r\ncd"
  // keeps the first of its two.
  const struct {
    QByteArray bytes;
    QString shown;
  } cases[] = {
      {"a\r\nb\rc\nd", u"a\nb\rc\nd"_qs},
      {"10%\r20%\r", u"10%\r20%\r"_qs},
      {"ab\r\r\ncd", u"ab\r\ncd"_qs},
      {"\n\r\xC3\xA9\b", u"\n\r\u00E9\b"_qs},
  };
  for (const auto& c : cases) {
    Utf8Lines whole(Utf8Lines::LoneCr::Kept);
    EXPECT_EQ(whole.feed(c.bytes), c.shown) << c.bytes.toStdString();
    forEveryCut(c.bytes, [&](const QByteArrayList& pieces) {
      Utf8Lines decoder(Utf8Lines::LoneCr::Kept);
      QString shown;
      for (const QByteArray& piece : pieces) shown += decoder.feed(piece);
      // A CR LF cut between reads is the only difference: a CR that an LF follows returns to
      // the start of a line the LF ends, which changes nothing.
      static const QRegularExpression crsBeforeLf(u"\r+\n"_qs);
      // Both sides are reduced before comparing. For "a\r\nb" cut after the CR, the pieces show
      // "a\r\nb" and the whole shows "a\nb"; both become "a\nb". CRs with no LF after them are
      // still compared exactly.
      EXPECT_EQ(shown.replace(crsBeforeLf, u"\n"_qs), QString(c.shown).replace(crsBeforeLf, u"\n"_qs))
          << cuts(pieces).toStdString();
    });
  }
  Utf8Lines decoder(Utf8Lines::LoneCr::Kept);
  // The CR is handed out at once instead of being held for the next read, so the LF that follows
  // must come through, or the line would not end.
  EXPECT_EQ(decoder.feed("x\r"), u"x\r"_qs);
  EXPECT_EQ(decoder.feed("\ny"), u"\ny"_qs) << "the LF of a CR LF cut between reads is not dropped";
}

TEST(DecimalLines, ListsEveryByteValueOnALineOfItsOwn) {
  const DecimalLines decimal;
  // The explicit length keeps the zero byte, which would otherwise end the literal. FF must list
  // as 255, not -1, whether or not char is signed.
  EXPECT_EQ(decimal.feed(QByteArray("\x41\x00\xff", 3)), u"65\n0\n255\n"_qs);
  EXPECT_EQ(decimal.feed(QByteArray()), QString());
  QByteArray all;
  QString expected;
  for (int value = 0; value < 256; ++value) {
    all.append(static_cast<char>(value));
    expected += QString::number(value) + u'\n';
  }
  EXPECT_EQ(decimal.feed(all), expected);
}

// Consecutive byte values from first, wrapping after 255, so a misplaced byte shows up in a dump:
// counting(12, 0x7c) runs from 7c to 87.
QByteArray counting(int size, int first = 0) {
  QByteArray bytes;
  for (int i = 0; i < size; ++i) bytes.append(static_cast<char>(first + i));
  return bytes;
}

TEST(HexRows, LaysOutRowsAsTheCaptureLogDoesWithAnEightDigitOffsetAndAnOpenRow) {
  HexRows rows;
  EXPECT_EQ(rows.feed("AT\r\n"), QByteArray());
  // The 12 missing bytes are padded with three spaces apiece, which keeps the text column in line
  // with that of a full row.
  EXPECT_EQ(rows.openRow(), QByteArray("00000000  41 54 0d 0a") + QByteArray(12 * 3, ' ') + "  |AT..|");
  EXPECT_EQ(rows.held(), QByteArray("AT\r\n"));
  // Twelve bytes fill the open row to 16 and it is returned as a finished line; "xyz" opens the
  // next one at 0x10.
  EXPECT_EQ(rows.feed(counting(12, 0x7c) + "xyz"),
            "00000000  41 54 0d 0a 7c 7d 7e 7f 80 81 82 83 84 85 86 87  |AT..|}~.........|\n");
  EXPECT_EQ(rows.openRow(), QByteArray("00000010  78 79 7a") + QByteArray(13 * 3, ' ') + "  |xyz|");
  // The offset counts the bytes of the open row too: 16 + 3.
  EXPECT_EQ(rows.offset(), 19u);
  rows.reset();
  EXPECT_EQ(rows.openRow(), QByteArray());
  EXPECT_EQ(rows.feed("0123456789abcdef"), "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n")
      << "the offset starts again at 0";
}

TEST(HexRows, RowsAcrossReadsAreTheRowsOfTheWhole) {
  // 37 bytes make two full rows and leave five bytes open, so both feed() and openRow() have
  // something to compare for each cut.
  const QByteArray bytes = counting(37, 0x30);
  HexRows whole;
  const QByteArray expected = whole.feed(bytes);
  ASSERT_EQ(expected.count('\n'), 2);
  forEveryCut(bytes, [&](const QByteArrayList& pieces) {
    HexRows rows;
    QByteArray shown;
    for (const QByteArray& piece : pieces) shown += rows.feed(piece);
    EXPECT_EQ(shown, expected) << cuts(pieces).toStdString();
    EXPECT_EQ(rows.openRow(), whole.openRow());
  });
}

TEST(HexRows, ARowCutShortGoesOnAtItsOffset) {
  HexRows hex;
  EXPECT_EQ(hex.feed("0123456789abcdefAT"),
            "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n");
  // cut() returns the open row as a finished, padded line without going back to a multiple of 16.
  // The 18 bytes so far put the next row at 0x12, and its 16 bytes put the one after at 0x22.
  EXPECT_EQ(hex.cut(), "00000010  41 54                                            |AT|\n");
  EXPECT_EQ(hex.cut(), "") << "nothing open";
  EXPECT_EQ(hex.offset(), 18u);
  EXPECT_EQ(hex.feed(QByteArray(17, 'x')),
            "00000012  78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n");
  EXPECT_EQ(hex.openRow(), "00000022  78                                               |x|");
  // Sixteen bytes on from fffffff8 is 100000008, which needs a ninth digit.
  hex.startAt(0xfffffff8ull);
  EXPECT_EQ(hex.feed(QByteArray(17, 'y')).left(10), "fffffff8  ");
  EXPECT_EQ(hex.openRow().left(11), "100000008  ") << "the offset takes the digits it needs";
}

TEST(HexRows, TheCaptureLogDumpsEachEntryFromOffsetZeroWithItsLastRowPadded) {
  QByteArray in = counting(20, 0x3c);
  // Replaces 3d, so the first row also shows a zero byte as 00 and a dot.
  in[1] = '\0';
  QByteArray out;
  appendHexDump(out, in);
  EXPECT_EQ(out,
            "  0000  3c 00 3e 3f 40 41 42 43 44 45 46 47 48 49 4a 4b  |<.>?@ABCDEFGHIJK|\n"
            "  0010  4c 4d 4e 4f                                      |LMNO|\n");
  out.clear();
  // 0x10010 bytes are 4097 full rows, and the last of them starts at 0x10000, the first offset
  // with five digits.
  appendHexDump(out, QByteArray(0x10010, 'a'));
  EXPECT_TRUE(out.endsWith("  10000  61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61  |aaaaaaaaaaaaaaaa|\n"))
      << "the offset widens past four digits";
}

// Escapes a text in one go, with no later read to wait for, so a character cut short at the end is
// escaped byte by byte.
QByteArray escaped(const QByteArray& bytes) {
  QByteArray out;
  appendEscaped(out, bytes);
  return out;
}

TEST(EscapedText, EscapesControlsAndBadUtf8ButKeepsText) {
  struct Case {
    QByteArray in, out;
  };
  // Bytes count as text only when they form a whole, valid character that is no control: e2 82 ac
  // stays, while e2 82 alone is escaped, as is the well-formed c2 85.
  const Case cases[] = {
      {"hello", "hello"},
      {QByteArray("a\r\nb\t\0c", 7), "a\\r\\nb\\t\\x00c"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[0m\x7f", "\\x1b[0m\\x7f"},
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},           // a whole UTF-8 character stays
      {"\xe2\x82", "\\xe2\\x82"},                     // cut short (the rest in the next read)
      {"\xc2\x85", "\\xc2\\x85"},                     // C1 control NEL
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
      {"\xf0\x9f\x99\x82!", "\xf0\x9f\x99\x82!"},
      {"\xff", "\\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in.toHex(' ').constData();
}

TEST(EscapedText, AStreamKeepsACharacterCutBetweenReadsWhole) {
  // Ends with two different bad bytes: ff can start no character and is escaped at once, while c3
  // could be the first half of one and has to wait.
  const QByteArray bytes = "\xe2\x82\xac\r\n\xf0\x9f\x99\x82 \\\xff\xc3";
  forEveryCut(bytes, [&](const QByteArrayList& pieces) {
    EscapedText text;
    QByteArray shown;
    for (const QByteArray& piece : pieces) shown += text.feed(piece);
    EXPECT_EQ(text.held(), QByteArray("\xc3")) << cuts(pieces).toStdString();
    // No more bytes will come, so finish() gives out the held c3 as an escape, which makes the
    // joined pieces equal to the text escaped in one go.
    shown += text.finish();
    EXPECT_EQ(shown, escaped(bytes)) << cuts(pieces).toStdString();
    EXPECT_TRUE(text.held().isEmpty());
  });
}

}  // namespace
}  // namespace commtest
