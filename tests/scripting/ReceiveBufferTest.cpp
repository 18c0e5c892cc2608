/*
 * Feeds literal bytes to a ReceiveBuffer and to a Triggers set and compares what they give back.
 * Lines, expression matches and counted reads all take from the front of one buffer, so in a test
 * that mixes them each expected value depends on what the calls before it consumed. A Search is
 * kept by the caller and handed in again when the same wait goes on after more bytes. Triggers are
 * fed the bytes directly and carry an unfinished match over from one feed to the next.
 */
#include "scripting/ReceiveBuffer.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace commtest::scripting {
namespace {

// The lines read_line() gives, in order, for bytes arriving in the pieces given.
QList<QByteArray> linesOf(const QList<QByteArray>& pieces) {
  ReceiveBuffer buffer;
  QList<QByteArray> lines;
  for (const QByteArray& piece : pieces) {
    // Each piece is drained before the next one is added, so a line end cut between two pieces is
    // met half arrived.
    buffer.append(piece);
    while (std::optional<QByteArray> line = buffer.takeLine()) lines << *line;
  }
  return lines;
}

TEST(ReceiveBuffer, LinesEndInCrLfLfOrALoneCrWhereverTheirPiecesAreCut) {
  struct Case {
    QList<QByteArray> pieces;
    QList<QByteArray> lines;
  };
  // In the third case the CR after b is followed by another CR, so b ends there, and the second CR
  // with its LF ends an empty line: three lines from six bytes.
  const Case cases[] = {
      {{"a\r\nb\nc\rd\r\n"}, {"a", "b", "c", "d"}},
      {{"a\r", "\nb\r\n"}, {"a", "b"}},       // CR LF cut between two reads is one end
      {{"a\r", "b\r", "\r\n"}, {"a", "b", ""}},  // a lone CR, then an empty line
      {{"\n\n"}, {"", ""}},
      {{"no end yet"}, {}},
      {{"x\r\n\r\n"}, {"x", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.pieces), c.lines) << c.pieces.join("|").toStdString();
}

TEST(ReceiveBuffer, AMatchConsumesThroughItsEndAndGivesItsGroupsAsBytes) {
  ReceiveBuffer buffer;
  buffer.append(QByteArray("boot\xff\r\nversion 1.2 (rc)\r\n> ", 26));
  ReceiveBuffer::Search search;
  const auto found = buffer.takeMatch(receivedBytesRegex("version (\\d+)\\.(\\d+)( beta)?"), search);
  ASSERT_TRUE(found);
  // The whole match and three groups. The optional last one keeps its place as nullopt, so group
  // numbers do not shift.
  ASSERT_EQ(found->groups.size(), 4u);
  EXPECT_EQ(found->groups[0], QByteArray("version 1.2"));
  EXPECT_EQ(found->groups[1], QByteArray("1"));
  EXPECT_EQ(found->groups[3], std::nullopt);  // took no part
  // The match also took the unmatched bytes before it, so the next line starts right after "1.2".
  EXPECT_EQ(buffer.takeLine(), QByteArray(" (rc)"));
  // A byte beyond ASCII is matched as itself.
  buffer.append(QByteArray("\x01\x03\x02\xff\x00", 5));
  // The five bytes were added with their length given because the last is zero, which would end a
  // C string.
  ReceiveBuffer::Search binary;
  EXPECT_TRUE(buffer.takeMatch(receivedBytesRegex("\\x03\\x02\\xff\\x00"), binary));
}

TEST(ReceiveBuffer, AWaitedSearchFindsAMatchCutAcrossArrivalsAndNothingIsTakenUntilThen) {
  ReceiveBuffer buffer;
  ReceiveBuffer::Search search;
  // The $ holds only at the end of what has arrived so far.
  const QRegularExpression prompt = receivedBytesRegex("login: $");
  buffer.append("Debian 12 log");
  EXPECT_FALSE(buffer.takeMatch(prompt, search));
  // All 13 bytes of "Debian 12 log" are still there after the failed search.
  EXPECT_EQ(buffer.size(), 13);
  buffer.append("in: ");
  EXPECT_TRUE(buffer.takeMatch(prompt, search));
  EXPECT_EQ(buffer.size(), 0);
}

TEST(ReceiveBuffer, ReadTakesAtLeastOneAndAtMostCountBytes) {
  ReceiveBuffer buffer;
  // Nothing to read is nullopt, not an empty array.
  EXPECT_EQ(buffer.take(4), std::nullopt);
  buffer.append("abcdef");
  EXPECT_EQ(buffer.take(4), QByteArray("abcd"));
  EXPECT_EQ(buffer.take(4), QByteArray("ef"));
}

TEST(ReceiveBuffer, BeyondItsLimitTheOldestUnreadBytesGoAndAreCounted) {
  ReceiveBuffer buffer(8);
  buffer.append("0123456789");
  // Ten bytes against a limit of 8: "0" and "1" go. Asking resets the count, so a loss is told
  // once.
  EXPECT_EQ(buffer.takeDropped(), 2u);
  EXPECT_EQ(buffer.take(100), QByteArray("23456789"));
  EXPECT_EQ(buffer.takeDropped(), 0u);
}

// A match is taken as soon as it is there: a pattern ends with what follows its last
// group ("\r") where that group's end matters.
TEST(Triggers, EachMatchFiresOnceAcrossArrivalsAndAnOffTriggerNoMore) {
  Triggers triggers;
  // Without the \r the first feed would already match and report "ou"; with it the match waits for
  // "ch\r" and gives "ouch".
  const int panic = triggers.add(receivedBytesRegex("PANIC: (\\w+)\r"));
  const int prompt = triggers.add(receivedBytesRegex("=> "));
  std::vector<std::pair<int, QByteArray>> fired;
  const auto feed = [&](const QByteArray& bytes) {
    // The last group is the captured word for the first expression and the whole match for the
    // second, which has no groups.
    for (const Triggers::Fired& one : triggers.feed(bytes)) fired.emplace_back(one.handle, *one.match.groups.back());
  };
  feed("ok\r\nPANIC: ou");
  feed("ch\r\n=> PANIC: again\r\n");
  ASSERT_EQ(fired.size(), 3u);
  // Within one feed the matches come by trigger in the order added, not by position: "=> " arrived
  // before "again" but is told after it.
  EXPECT_EQ(fired[0], std::pair(panic, QByteArray("ouch")));
  EXPECT_EQ(fired[1], std::pair(panic, QByteArray("again")));
  EXPECT_EQ(fired[2].first, prompt);
  EXPECT_TRUE(triggers.remove(panic));
  EXPECT_FALSE(triggers.remove(panic));
  fired.clear();
  feed("PANIC: gone\r\n=> ");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, prompt);
}

TEST(Triggers, AnExpressionThatMatchesNothingNeverFires) {
  Triggers triggers;
  // x* also matches the empty string at each place in "abc". Only the "xx" in "axxb" has a length,
  // so that feed fires once.
  triggers.add(receivedBytesRegex("x*"));
  EXPECT_TRUE(triggers.feed("abc").empty());
  EXPECT_EQ(triggers.feed("axxb").size(), 1u);
}

}  // namespace
}  // namespace commtest::scripting
