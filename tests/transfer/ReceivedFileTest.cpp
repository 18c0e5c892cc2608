// Where a received file may be written: every kind of thing that can stand at its name (a
// link dangling out of the folder, a link to a file outside, a folder, a FIFO, a device, a
// socket), for a name from the peer and for a path the user named, with and without
// --overwrite; what is refused leaves everything as it was and no temporary behind.
#include "tests/transfer/FolderFixture.h"
#include "transfer/Files.h"
#include "transfer/ReceivedFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace commtest::transfer {
namespace {

using test::Entry;
using test::Folders;
using test::label;
using test::readText;
namespace fs = std::filesystem;

// Receives "new" as ok.bin through sink; the result and its why.
std::pair<bool, std::string> receive(DiskSink& sink) {
  std::string why;
  if (!sink.begin({"ok.bin", 3, std::nullopt}, why)) return {false, why};
  if (!sink.write(reinterpret_cast<const std::uint8_t*>("new"), 3, why)) return {false, why};
  return {sink.end(why), why};
}

struct Case {
  Entry entry;
  bool overwrite;
  bool written;
  const char* why;  // refused: what follows the path (the peer's case) or the whole line (PATH, X for the path)
};

TEST(ReceivedFile, ANameFromThePeerIsNeverWrittenThroughALinkOrIntoAnythingButARegularFile) {
  const std::vector<Case> cases{
      {Entry::None, false, true, ""},
      {Entry::File, false, false, " exists (--overwrite replaces it)"},
      {Entry::File, true, true, ""},
      {Entry::DanglingLinkOut, false, false, " is a symbolic link, not a regular file: refused"},
      {Entry::DanglingLinkOut, true, false, " is a symbolic link, not a regular file: refused"},
      {Entry::LinkToFileOutside, true, false, " is a symbolic link, not a regular file: refused"},
      {Entry::LinkToFileInside, true, false, " is a symbolic link, not a regular file: refused"},
      {Entry::Folder, false, false, " is a folder, not a regular file: refused"},
      {Entry::Folder, true, false, " is a folder, not a regular file: refused"},
      {Entry::Fifo, true, false, " is a FIFO, not a regular file: refused"},
      {Entry::Device, true, false, " is a character device, not a regular file: refused"},
      {Entry::Socket, true, false, " is a socket, not a regular file: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << label(c.entry) << (c.overwrite ? ", --overwrite" : ""));
    Folders folders(c.entry);
    DiskSink sink(folders.recv.string(), DiskSink::Target::Folder, c.overwrite);
    const auto [done, why] = receive(sink);
    EXPECT_EQ(done, c.written);
    if (c.written) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(fs::symlink_status(folders.name).type(), fs::file_type::regular);
      EXPECT_EQ(readText(folders.name), "new");
      EXPECT_EQ(sink.written(), std::vector<std::string>{folders.name.string()});
      // A file replaced keeps its permissions.
      if (c.entry == Entry::File) {
        EXPECT_EQ(fs::status(folders.name).permissions() & fs::perms::all, fs::perms(0640));
      }
    } else {
      EXPECT_EQ(why, folders.name.string() + c.why);
      EXPECT_EQ(folders.state(), folders.before);  // nothing written, nothing left behind
    }
  }
}

TEST(ReceivedFile, APathTheUserNamedFollowsALinkOnlyToARegularFileAndSaysSo) {
  const std::vector<Case> cases{
      {Entry::None, false, true, ""},
      {Entry::File, false, false, "X exists (--overwrite replaces it)"},
      {Entry::File, true, true, ""},
      {Entry::LinkToFileOutside, true, true, ""},
      {Entry::LinkToFileOutside, false, false, "OUTSIDE/existing exists (--overwrite replaces it)"},
      {Entry::DanglingLinkOut, true, false, "X is a symbolic link to ../outside/newfile, which is not a regular file: refused"},
      {Entry::LinkToFolder, true, false, "X is a symbolic link to OUTSIDE, which is not a regular file: refused"},
      {Entry::Folder, false, false, "X is a folder, not a regular file: refused"},
      {Entry::Folder, true, false, "X is a folder, not a regular file: refused"},
      {Entry::Fifo, true, false, "X is a FIFO, not a regular file: refused"},
      {Entry::Device, true, false, "X is a character device, not a regular file: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << label(c.entry) << (c.overwrite ? ", --overwrite" : ""));
    Folders folders(c.entry);
    const std::string outside = fs::canonical(folders.outside).string();
    DiskSink sink(folders.name.string(), DiskSink::Target::File, c.overwrite);
    const auto [done, why] = receive(sink);
    EXPECT_EQ(done, c.written);
    if (!c.written) {
      std::string expected = c.why;
      for (const auto& [mark, with] : {std::pair<std::string, std::string>{"X", folders.name.string()}, {"OUTSIDE", outside}})
        if (const std::size_t at = expected.find(mark); at != std::string::npos) expected.replace(at, mark.size(), with);
      EXPECT_EQ(why, expected);
      EXPECT_EQ(folders.state(), folders.before);
      continue;
    }
    EXPECT_EQ(why, "");
    if (c.entry == Entry::LinkToFileOutside) {
      // The link stays; the file it points at is the one written, and the user is told.
      EXPECT_EQ(fs::read_symlink(folders.name), "../outside/existing");
      EXPECT_EQ(readText(folders.outside / "existing"), "new");
      EXPECT_EQ(sink.notices(), std::vector<std::string>{folders.name.string() +
                                                         " is a symbolic link: the file it points at is written, " + outside +
                                                         "/existing"});
      EXPECT_EQ(sink.written(), std::vector<std::string>{outside + "/existing"});
    } else {
      EXPECT_EQ(readText(folders.name), "new");
      EXPECT_TRUE(sink.notices().empty());
    }
  }
}

// A file abandoned or refused at its end leaves no temporary, and one that appears at the
// name while the file is received is not replaced.
TEST(ReceivedFile, NothingIsLeftOfAFileThatDidNotBecomeFinal) {
  const auto hidden = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  Folders folders(Entry::None);
  std::string why, notice;
  {
    std::unique_ptr<ReceivedFile> file = ReceivedFile::inFolder(folders.recv.string(), "ok.bin", false, why);
    ASSERT_TRUE(file) << why;
    ASSERT_TRUE(file->write(reinterpret_cast<const std::uint8_t*>("12345"), 5, why));
    EXPECT_EQ(hidden(folders.recv).size(), 2u);  // other.bin and the temporary
  }
  EXPECT_EQ(hidden(folders.recv), std::vector<std::string>{"other.bin"});

  std::unique_ptr<ReceivedFile> file = ReceivedFile::inFolder(folders.recv.string(), "ok.bin", false, why);
  ASSERT_TRUE(file) << why;
  file->write(reinterpret_cast<const std::uint8_t*>("new"), 3, why);
  fs::create_symlink("../outside/newfile", folders.name);  // another program's, meanwhile
  EXPECT_FALSE(file->commit(std::nullopt, why, notice));
  EXPECT_EQ(why, folders.name.string() + " is a symbolic link, not a regular file: refused");
  EXPECT_EQ(hidden(folders.recv), (std::vector<std::string>{"ok.bin", "other.bin"}));
  EXPECT_FALSE(fs::exists(folders.outside / "newfile"));
}

TEST(ReceivedFile, TheSendersTimeOnlyWhenPlausible) {
  const std::int64_t now = 1800000000;
  EXPECT_TRUE(plausibleTime(1500000000, now));
  EXPECT_TRUE(plausibleTime(now + 3600, now));  // a clock a little ahead
  EXPECT_FALSE(plausibleTime(now + 2 * 86400, now));
  EXPECT_FALSE(plausibleTime(15000000000, now));  // the year 2445
  EXPECT_FALSE(plausibleTime(0, now));
  EXPECT_FALSE(plausibleTime(-5, now));

  Folders folders(Entry::None);
  DiskSink sink(folders.recv.string(), DiskSink::Target::Folder, false);
  std::string why;
  const std::int64_t year2446 = 15034204800;  // 2446-06-01
  ASSERT_TRUE(sink.begin({"late.bin", 1, year2446}, why)) << why;
  sink.write(reinterpret_cast<const std::uint8_t*>("x"), 1, why);
  ASSERT_TRUE(sink.end(why)) << why;
  const fs::path late = folders.recv / "late.bin";
  EXPECT_EQ(sink.notices(), std::vector<std::string>{late.string() + ": the sender's modification time (year 2446) is not applied"});
  struct stat st {};
  ASSERT_EQ(::stat(late.c_str(), &st), 0);
  EXPECT_LT(st.st_mtim.tv_sec, ::time(nullptr) + 60);
}

}  // namespace
}  // namespace commtest::transfer
