/*
 * Builds a throwaway directory tree for a test and reduces it to text, so that changes can be
 * found by comparing strings. The constructor makes both folders, fills them, puts the chosen
 * entry in place and only then stores the first snapshot. A test can act on the tree, call state()
 * again and compare the result with that snapshot. The tree lasts as long as the object, whose
 * destructor closes the socket before the temporary directory goes.
 */
#pragma once
// A folder to receive into, with one of every kind of thing that can stand at the name a
// file arrives under, and a folder beside it that nothing may touch.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace commtest::transfer::test {

namespace fs = std::filesystem;

enum class Entry { None, File, DanglingLinkOut, LinkToFileOutside, LinkToFileInside, LinkToFolder, Folder, Fifo, Device, Socket };

inline const char* label(Entry entry) {
  switch (entry) {
    case Entry::None: return "nothing";
    case Entry::File: return "a regular file";
    case Entry::DanglingLinkOut: return "a dangling link out of the folder";
    case Entry::LinkToFileOutside: return "a link to a file outside";
    case Entry::LinkToFileInside: return "a link to a file inside";
    case Entry::LinkToFolder: return "a link to a folder";
    case Entry::Folder: return "a folder";
    case Entry::Fifo: return "a FIFO";
    case Entry::Device: return "a character device";
    case Entry::Socket: return "a socket";
  }
  return "";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces existing content. The temporary stream is destroyed at the end of the statement, so the
// bytes are written out before the next step.
inline void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// root/recv (the folder received into, holding other.bin) and root/outside (holding
// existing), with entry made at root/recv/ok.bin.
struct Folders {
  QTemporaryDir root;
  fs::path recv, outside, name;
  // Stays -1 unless the entry is a socket; the destructor relies on that.
  int socket = -1;
  explicit Folders(Entry entry) {
    recv = fs::path(root.path().toStdString()) / "recv";
    outside = fs::path(root.path().toStdString()) / "outside";
    fs::create_directory(recv);
    fs::create_directory(outside);
    writeText(outside / "existing", "outside");
    writeText(recv / "other.bin", "other");
    name = recv / "ok.bin";
    switch (entry) {
      case Entry::None: break;
      case Entry::File:
        writeText(name, "old");
        ::chmod(name.c_str(), 0640);
        break;
      // Relative targets resolve from the link's own folder, recv, so this names
      // root/outside/newfile, which is never made here. A write that followed the link would
      // create it, and state() would list it.
      case Entry::DanglingLinkOut: fs::create_symlink("../outside/newfile", name); break;
      case Entry::LinkToFileOutside: fs::create_symlink("../outside/existing", name); break;
      case Entry::LinkToFileInside: fs::create_symlink("other.bin", name); break;
      case Entry::LinkToFolder: fs::create_symlink("../outside", name); break;
      case Entry::Folder: fs::create_directory(name); break;
      case Entry::Fifo: ::mkfifo(name.c_str(), 0600); break;
      // EXPECT only records a failure, so construction goes on and the snapshot then lacks ok.bin.
      case Entry::Device: EXPECT_EQ(::mknod(name.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0) << "mknod needs root"; break;
      case Entry::Socket: {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
        // Binding is what creates the socket's entry at this path.
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
      }
    }
    // Must come last, or the entry itself would count as a change.
    before = state();
  }
  ~Folders() {
    if (socket >= 0) ::close(socket);
  }
  // What both folders hold: each entry's name, kind and (files) content; link targets.
  std::string state() const {
    std::string text;
    for (const fs::path& folder : {recv, outside}) {
      std::vector<std::string> lines;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // Doesn't follow links: a dangling one is still listed as a link, with its target.
        const fs::file_status status = entry.symlink_status();
        std::string line = entry.path().filename().string() + " " + std::to_string(static_cast<int>(status.type()));
        // Only regular files are opened, since reading a FIFO without a writer would block.
        if (status.type() == fs::file_type::symlink) line += " -> " + fs::read_symlink(entry.path()).string();
        else if (status.type() == fs::file_type::regular) line += " '" + readText(entry.path()) + "'";
        lines.push_back(line);
      }
      // Directory iteration has no specified order; sorting makes snapshots comparable.
      std::sort(lines.begin(), lines.end());
      for (const std::string& line : lines) text += line + "\n";
    }
    return text;
  }
  std::string before;
};

}  // namespace commtest::transfer::test
