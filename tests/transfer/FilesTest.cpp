// Received files on disk: the name rule, refusing to replace, nothing left of a failed file,
// the sender's time set.
#include "transfer/Files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace commtest::transfer {
namespace {

// Each row pairs a sent name with the name it may be stored under, where nullopt means refused.
// Directories are cut off first, so "../../x" becomes "x", while "a/.." and "dir/" leave nothing
// usable. The last two rows pin the length limit: 255 bytes pass, 256 do not.
TEST(ReceivedFileName, KeepsTheLastPartAndRefusesTheRest) {
  struct Case {
    std::string sent;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases{
      {"fw.bin", "fw.bin"},
      {"/etc/passwd", "passwd"},
      {"../../x", "x"},
      {"dir/sub/file.hex", "file.hex"},
      {"ünïcode name.txt", "ünïcode name.txt"},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"dir/", std::nullopt},
      {".", std::nullopt},
      {"bad\nname", std::nullopt},
      {std::string("tab\tname"), std::nullopt},
      {"del\x7fname", std::nullopt},
      {std::string(256, 'n'), std::nullopt},
      {std::string(255, 'n'), std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(receivedFileName(c.sent, why), c.stored) << c.sent;
    // The reason is filled in exactly when the name is refused, so a caller can rely on either
    // sign.
    EXPECT_EQ(why.empty(), c.stored.has_value()) << c.sent;
  }
  std::string why;
  // The message shows the escape byte as '?', so a hostile name cannot drive the terminal it is
  // printed on.
  receivedFileName("a\x1b[2Jb", why);
  EXPECT_EQ(why, "the sender's file name 'a?[2Jb' is refused: it holds a control character");
}

std::string readAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll().toStdString();
}

TEST(DiskSink, WholeFilesOnlyWithTheirTime) {
  QTemporaryDir dir;
  DiskSink sink(dir.path().toStdString(), DiskSink::Target::Folder, false);
  std::string why;
  // The sent name points outside the folder, yet the file lands inside it as a.txt: begin()
  // applies the same name rule.
  ASSERT_TRUE(sink.begin({"../a.txt", 3, 1500000000}, why)) << why;
  ASSERT_TRUE(sink.write(reinterpret_cast<const std::uint8_t*>("abc"), 3, why));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.txt")));  // not before it is whole
  ASSERT_TRUE(sink.end(why)) << why;
  EXPECT_EQ(readAll(dir.filePath("a.txt")), "abc");
  EXPECT_EQ(QFileInfo(dir.filePath("a.txt")).lastModified().toSecsSinceEpoch(), 1500000000);
  EXPECT_EQ(sink.written(), std::vector<std::string>{dir.filePath("a.txt").toStdString()});

  // An existing file is not replaced, and the refusal says how to allow it.
  EXPECT_FALSE(sink.begin({"a.txt", 1, std::nullopt}, why));
  EXPECT_EQ(why, dir.filePath("a.txt").toStdString() + " exists (--overwrite replaces it)");
  // A file abandoned midway leaves nothing.
  ASSERT_TRUE(sink.begin({"b.txt", 10, std::nullopt}, why));
  // Only 5 of the announced 10 bytes are written before abandon(), and the listing must then show
  // a.txt alone.
  sink.write(reinterpret_cast<const std::uint8_t*>("12345"), 5, why);
  sink.abandon();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.txt"});

  // With Target::File the path comes from the constructor, so begin() gets an empty FileInfo, as
  // for a protocol that carries no names.
  DiskSink replacing(dir.filePath("a.txt").toStdString(), DiskSink::Target::File, true);
  ASSERT_TRUE(replacing.begin({}, why));
  replacing.write(reinterpret_cast<const std::uint8_t*>("new"), 3, why);
  ASSERT_TRUE(replacing.end(why));
  EXPECT_EQ(readAll(dir.filePath("a.txt")), "new");

  DiskSink nowhere(dir.filePath("missing/x").toStdString(), DiskSink::Target::File, false);
  EXPECT_FALSE(nowhere.begin({}, why));
  // Only the start of the message is compared, since the rest is the reason the open failed.
  EXPECT_NE(why.find("cannot write " + dir.filePath("missing/x").toStdString() + ": "), std::string::npos) << why;
}

TEST(DiskSource, NamesSizesAndErrors) {
  QTemporaryDir dir;
  QFile file(dir.filePath("data.bin"));
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray(3000, 'x'));
  file.close();
  // The second path does not exist, and that shows only when nextFile() reaches it, after the
  // first file has been read.
  DiskSource source({dir.filePath("data.bin").toStdString(), dir.filePath("none").toStdString()});
  std::string why;
  const std::optional<FileInfo> info = source.nextFile(why);
  ASSERT_TRUE(info) << why;
  EXPECT_EQ(info->name, "data.bin");
  EXPECT_EQ(info->size, 3000u);
  EXPECT_TRUE(info->mtime.has_value());
  std::vector<std::uint8_t> buffer(2048);
  // The buffer is smaller than the file, so 3000 bytes come as 2048, then 952, then 0 for the end.
  EXPECT_EQ(source.read(buffer.data(), buffer.size(), why), 2048u);
  EXPECT_EQ(source.read(buffer.data(), buffer.size(), why), 952u);
  EXPECT_EQ(source.read(buffer.data(), buffer.size(), why), 0u);
  EXPECT_FALSE(source.nextFile(why));
  EXPECT_EQ(why, "cannot read " + dir.filePath("none").toStdString() + ": No such file or directory");
}

}  // namespace
}  // namespace commtest::transfer
