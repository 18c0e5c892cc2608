// What lrzsz's reports and the private folder's contents make of a ZMODEM receive's files:
// moved into place only when closed whole and wholly on the disk, with a new file's
// permissions whatever rz gave it; everything else named and left behind, and gone with the
// folder. And a send's file that changed size meanwhile.
#include "transfer/LrzszFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace commtest::transfer {
namespace {

namespace fs = std::filesystem;

LrzszEvent begin(const std::string& name) { return {LrzszEvent::Kind::Begin, name, 0, std::nullopt, false, ""}; }
LrzszEvent progress(std::uint64_t bytes, std::uint64_t size, bool closed) {
  return {LrzszEvent::Kind::Progress, "", bytes, size, closed, ""};
}

TEST(LrzszFiles, AReceivedFileIsPlacedOnlyWhenWholeOnTheDisk) {
  struct Case {
    const char* label;
    std::string onDisk;             // what rz wrote to a.bin in the private folder
    std::vector<LrzszEvent> events;
    bool existing;                  // the target holds a.bin already
    bool overwrite;
    std::string problem;            // "" when placed; {T} stands for the target
  };
  const std::vector<Case> cases{
      {"whole", "abc", {begin("a.bin"), progress(1, 3, false), progress(3, 3, true)}, false, false, ""},
      {"whole, replacing", "abc", {begin("a.bin"), progress(3, 3, true)}, true, true, ""},
      {"exists", "abc", {begin("a.bin"), progress(3, 3, true)}, true, false, "{T}/a.bin exists (--overwrite replaces it)"},
      {"ended short", "ab", {begin("a.bin"), progress(2, 3, true)}, false, false, "the sender ended a.bin at 2 of 3 bytes"},
      {"short on the disk", "ab", {begin("a.bin"), progress(3, 3, true)}, false, false,
       "cannot write {T}/a.bin: only 2 of 3 bytes reached the disk"},
      {"never closed", "a", {begin("a.bin"), progress(1, 3, false)}, false, false, "a.bin did not arrive whole: 1 of 3 bytes"},
      {"skipped", "", {{LrzszEvent::Kind::Skipped, "/etc/x", 0, std::nullopt, false, "a file of that name exists"}}, false, false,
       "rz skipped /etc/x (a file of that name exists)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QTemporaryDir root;
    const std::string target = root.path().toStdString();
    if (c.existing) std::ofstream(target + "/a.bin") << "old";
    std::string why;
    std::unique_ptr<StagingFolder> staging = StagingFolder::create(target, why);
    ASSERT_TRUE(staging) << why;
    std::string privateFolder;
    for (const fs::directory_entry& entry : fs::directory_iterator(target))
      if (entry.is_directory()) privateFolder = entry.path().string();
    ASSERT_FALSE(privateFolder.empty());
    if (!c.onDisk.empty()) {
      std::ofstream(privateFolder + "/a.bin") << c.onDisk;
      ::chmod((privateFolder + "/a.bin").c_str(), 04777);  // whatever the sender asked for
    }
    {
      LrzszFiles files(*staging, c.overwrite);
      for (const LrzszEvent& event : c.events) files.handle(event);
      files.interrupted();
      if (c.problem.empty()) {
        EXPECT_TRUE(files.problems().empty()) << files.problems().front();
        EXPECT_EQ(files.placed(), std::vector<std::string>{target + "/a.bin"});
        EXPECT_EQ(files.bytes(), 3u);
        std::ifstream in(target + "/a.bin");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
        const fs::perms mode = fs::status(target + "/a.bin").permissions();
        EXPECT_EQ(mode & (fs::perms::set_uid | fs::perms::others_write), fs::perms::none);
      } else {
        std::string expected = c.problem;
        if (const std::size_t at = expected.find("{T}"); at != std::string::npos) expected.replace(at, 3, target);
        EXPECT_EQ(files.problems(), std::vector<std::string>{expected});
        EXPECT_TRUE(files.placed().empty());
      }
    }
    staging.reset();
    // Only the target's own file is left: the private folder went, with what it held.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(target)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (c.existing || c.problem.empty() ? std::vector<std::string>{"a.bin"} : std::vector<std::string>{}));
  }
}

TEST(LrzszFiles, ASentFileThatChangedSizeIsNamed) {
  QTemporaryDir root;
  const std::string path = root.filePath("s.bin").toStdString();
  std::ofstream(path) << "12345";
  LrzszFiles files({path});
  files.handle(begin("s.bin"));
  EXPECT_EQ(files.current(), path);
  files.handle(progress(3, 5, false));
  EXPECT_EQ(files.bytes(), 3u);
  fs::resize_file(path, 3);
  files.handle({LrzszEvent::Kind::Progress, "", 3, std::nullopt, true, ""});
  EXPECT_EQ(files.problems(), std::vector<std::string>{path + " changed size while it was sent: 5 bytes when it began, 3 now"});
  EXPECT_EQ(files.bytes(), 3u);
}

}  // namespace
}  // namespace commtest::transfer
