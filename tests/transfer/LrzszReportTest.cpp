// lrzsz's -vv reports read as events: the lines rz and sz of Debian's lrzsz write (taken from
// real runs), a line cut anywhere between reads, and lines that say nothing of the files.
#include "transfer/LrzszReport.h"

#include <gtest/gtest.h>

namespace commtest::transfer {
namespace {

using Kind = LrzszEvent::Kind;

LrzszEvent begin(const std::string& name) { return {Kind::Begin, name, 0, std::nullopt, false, ""}; }
LrzszEvent progress(std::uint64_t bytes, std::optional<std::uint64_t> size, bool closed) {
  return {Kind::Progress, "", bytes, size, closed, ""};
}
LrzszEvent skipped(const std::string& name, const std::string& why) { return {Kind::Skipped, name, 0, std::nullopt, false, why}; }
LrzszEvent problem(const std::string& text) { return {Kind::Problem, "", 0, std::nullopt, false, text}; }

std::vector<LrzszEvent> readAll(const std::string& text, std::size_t piece) {
  LrzszReport report;
  std::vector<LrzszEvent> events;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::vector<LrzszEvent> some = report.feed(text.data() + at, std::min(piece, text.size() - at));
    events.insert(events.end(), some.begin(), some.end());
  }
  const std::vector<LrzszEvent> last = report.finish();
  events.insert(events.end(), last.begin(), last.end());
  return events;
}

TEST(LrzszReport, WhatRzAndSzSayOfTheirFiles) {
  const std::vector<std::pair<std::string, std::vector<LrzszEvent>>> cases{
      // rz: two files, then a third skipped because one of its name exists.
      {"rz waiting to receive.\r                                                                     \rReceiving: s1.bin\n"
       "\rBytes received:    1024/   3000   BPS:5883516 ETA 00:00  \rBytes received:    3000/   3000   BPS:14855858       \r\n"
       "\r                                 \rReceiving: UP PER.BIN\n"
       "\rBytes received:    5000/   5000   BPS:26715312                \r\n"
       "file exists, skipped: s1.bin\nSkipped\r\nTransfer complete\n",
       {begin("s1.bin"), progress(1024, 3000, false), progress(3000, 3000, true), begin("UP PER.BIN"), progress(5000, 5000, true),
        skipped("s1.bin", "a file of that name exists")}},
      // sz: the last line of a file has no size; the receiver skipped the second file.
      {"Sending: s1.bin\n\rBytes Sent:   1024/   3000   BPS:939612   ETA 00:00  \rBytes Sent:   3000   BPS:2111226        \n"
       "Sending: s1.bin\nsz: skipped: /tmp/tx/s1.bin\n\r\nTransfer complete\n",
       {begin("s1.bin"), progress(1024, 3000, false), progress(3000, std::nullopt, true), begin("s1.bin"),
        skipped("/tmp/tx/s1.bin", "the receiver skipped it")}},
      // rz's greeting ends in no line end when a skip follows it at once.
      {"rz waiting to receive.file exists, skipped: /tmp/tx/zsrc/abs.bin\nSkipped\r\nTransfer complete\n",
       {skipped("/tmp/tx/zsrc/abs.bin", "a file of that name exists")}},
      // rz refusing what it cannot or may not write.
      {"Receiving: sub/x.bin\nrz: cannot open sub/x.bin: No such file or directory\nSkipped",
       {begin("sub/x.bin"), skipped("sub/x.bin", "cannot open it: No such file or directory")}},
      {"Receiving: /etc/x\nrz:\tSecurity Violation\nrz: caught signal -1; exiting\nRetry 0: Got TIMEOUT\n",
       {begin("/etc/x"), problem("rz:\tSecurity Violation"), problem("rz: caught signal -1; exiting")}},
  };
  for (const auto& [text, expected] : cases) {
    for (const std::size_t piece : {text.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(testing::Message() << "in pieces of " << piece << ": " << text.substr(0, 40));
      const std::vector<LrzszEvent> events = readAll(text, piece);
      ASSERT_EQ(events.size(), expected.size());
      for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], expected[i]) << "event " << i;
    }
  }
}

TEST(LrzszReport, ABrokenNumberIsAProblemNotAProgress) {
  EXPECT_EQ(LrzszReport::classify("Bytes received: lots"), std::nullopt);
  EXPECT_EQ(LrzszReport::classify("Bytes received:  10/ x"), std::nullopt);
  EXPECT_EQ(LrzszReport::classify("   \b\b  "), std::nullopt);
  EXPECT_EQ(LrzszReport::classify("something else"), problem("something else"));
}

}  // namespace
}  // namespace commtest::transfer
