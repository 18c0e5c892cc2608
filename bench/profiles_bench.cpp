// profiles_bench PROGRAM: a profiles file of 10,000, 20,000 and 200,000 profiles (four
// entries each, a comment between them, as a hand-kept file has): the file read and parsed
// in-process, and the whole program applying the last profile (-P to a one-byte send on the
// loopback plug, read for 50 ms after it), saving one more (--save-profile: read, edit, write, under its lock) and
// listing them all with every entry checked (--profiles), each start to exit. Medians of 3.
#include "bench/Figures.h"
#include "framework/ProfileFile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::median;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "profiles_bench: %s\n", why.c_str());
  std::exit(1);
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// argv to its exit with stdout and stderr gone, in ms; fails unless it exits 0.
double runMs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) fail("cannot start " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = msSince(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[1] + " … did not exit 0");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: profiles_bench PROGRAM");
  const std::string program = argv[1];
  char pattern[] = "/tmp/profiles_bench-XXXXXX";
  if (!::mkdtemp(pattern)) fail("mkdtemp");
  const std::string home = pattern;
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::unsetenv("DISPLAY");
  const std::filesystem::path file = std::filesystem::path(home) / "commtest" / "profiles.conf";
  std::filesystem::create_directories(file.parent_path());

  for (const int count : {10000, 20000, 200000}) {
    {
      std::ofstream out(file, std::ios::trunc);
      for (int i = 0; i < count; ++i)
        out << "# board " << i << "\n[board-" << i << "]\ndevice = loop\nbaudrate = " << 1200 + i % 1000
            << "\nparity = even\nf1 = AT\\r\n\n";
    }
    const double megabytes = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::vector<double> read, apply, save, list;
    for (int round = 0; round < 3; ++round) {
      const auto start = Clock::now();
      const auto parsed = commtest::ProfileFile::read(QString::fromStdString(file.string()));
      read.push_back(msSince(start));
      if (!std::holds_alternative<commtest::ProfileFile>(parsed)) fail("the file does not parse");
      const std::string last = "board-" + std::to_string(count - 1);
      apply.push_back(runMs({program, "-P", last, "--send", "x", "--timeout", "0.05"}));
      save.push_back(runMs({program, "-b", "9600", "loop", "--save-profile", "extra-" + std::to_string(round)}));
      list.push_back(runMs({program, "--profiles"}));
    }
    char what[96];
    std::snprintf(what, sizeof what, "%d profiles (%.1f MB): read and parsed in-process", count, megabytes);
    figure(what, median(read), "ms");
    std::snprintf(what, sizeof what, "  -P the last one, a send on the loopback plug: start to exit");
    figure(what, median(apply), "ms");
    std::snprintf(what, sizeof what, "  --save-profile one more: start to exit");
    figure(what, median(save), "ms");
    std::snprintf(what, sizeof what, "  --profiles, every entry checked: start to exit");
    figure(what, median(list), "ms");
  }
  std::filesystem::remove_all(home);
  return 0;
}
