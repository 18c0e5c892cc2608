/*
 * Copies a program into a world-readable temporary folder and builds the setpriv command that runs
 * the copy under another uid. The constructor does all the copying and rewrites ASAN_OPTIONS to
 * match; command() only assembles arguments from the stored paths, and run() passes them to
 * runProcess. The copies last as long as the object, so it must outlive whatever runs them.
 */
#include "tests/support/Unprivileged.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace commtest::test {
namespace fs = std::filesystem;

namespace {

// ASAN_OPTIONS with its suppressions=PATH pointed at copy, and the PATH it named ("" when
// it names none).
std::pair<std::string, std::string> withSuppressionsAt(const std::string& options, const std::string& copy) {
  std::string out, named;
  std::size_t start = 0;
  // The options are split at colons and empty items dropped: "a=1::suppressions=/x/s" gives
  // "a=1:suppressions=" plus copy, and "/x/s" as the name. The last item sets start to size + 1,
  // which ends the loop.
  while (start <= options.size()) {
    std::size_t end = options.find(':', start);
    if (end == std::string::npos) end = options.size();
    std::string item = options.substr(start, end - start);
    if (item.rfind("suppressions=", 0) == 0) {
      // 13 is the length of "suppressions=".
      named = item.substr(13);
      item = "suppressions=" + copy;
    }
    if (!item.empty()) out += (out.empty() ? "" : ":") + item;
    start = end + 1;
  }
  return {out, named};
}

}  // namespace

Unprivileged::Unprivileged(const std::string& program) {
  std::string pattern = (fs::temp_directory_path() / "commtest-unprivileged-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  // mkdtemp creates the folder for its owner alone, so others need read and execute added to get
  // in.
  fs::permissions(folder_, readable);
  program_ = folder_ + "/" + fs::path(program).filename().string();
  fs::copy_file(program, program_);
  fs::permissions(program_, readable);
  if (const char* options = std::getenv("ASAN_OPTIONS")) {
    const std::string copy = folder_ + "/asan.supp";
    auto [rewritten, named] = withSuppressionsAt(options, copy);
    if (!named.empty()) {
      fs::copy_file(named, copy);
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    // With no file named, the options are kept exactly as they were.
    asanOptions_ = named.empty() ? options : rewritten;
  }
}

Unprivileged::~Unprivileged() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::vector<std::string> Unprivileged::command(std::uint32_t uid, const std::vector<std::string>& arguments) const {
  const std::string id = std::to_string(uid);
  // The ids are changed first and env then starts the program, so the copy runs wholly as uid with
  // the rewritten options in its environment.
  std::vector<std::string> argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "env"};
  if (!asanOptions_.empty()) argv.push_back("ASAN_OPTIONS=" + asanOptions_);
  argv.push_back(program_);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

ProcessResult Unprivileged::run(std::uint32_t uid, const std::vector<std::string>& arguments,
                                std::chrono::milliseconds timeout) const {
  return runProcess(command(uid, arguments), timeout);
}

}  // namespace commtest::test
