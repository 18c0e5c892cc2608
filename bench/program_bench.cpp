// program_bench PROGRAM UI_FILE [IDLE_SECONDS]: the whole program on a real X display
// (run it under xvfb-run). Starts PROGRAM with COM1 on the loopback plug and measures
//   - start-up: from exec to the window "Form1" being mapped, and the RSS then;
//   - idle: after a real click on Open, IDLE_SECONDS (default 20) with nothing to do:
//     CPU seconds used (utime + stime from /proc/<pid>/stat, and the scheduler's finer
//     account) and the peak RSS;
//   - idle on a pty with nothing arriving, in turns (two turns of IDLE_SECONDS / 2 each):
//     an empty Qt window with the test window's two 100 ms timers (empty_window, beside
//     this program), the test window with and without --live opened from the command line
//     and left without the keyboard focus (no window manager gives it one), the same two
//     with the focus (Memo1 has it, its text cursor blinking: two paints a second), and the
//     test window focused and opened with Tab Tab Space (the focus goes to Open: no cursor),
//     as the peer bench opens it; and the ratios of like with like. The pty has no modem
//     lines (the peer bench's shim gives every tool three, at a cost to each poll).
// A second click on Open at the end must bring up the "COM Port has been opened!" box:
// the proof that the port stayed open through the idle time.
// The Open button's place comes from the stored form (UI_FILE), as the window uses it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRect>
#include <QXmlStreamReader>

// After every Qt header: Xlib defines macros (Bool, Status, None) that Qt's headers use as names.
#include "bench/XWindow.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figures.h"
#include "bench/Process.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::schedulerCpuSeconds;
using commtest::bench::statusKb;
using commtest::bench::waitForMapped;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "program_bench: %s\n", why.c_str());
  std::exit(1);
}

// The geometry the stored form gives the widget called name.
QRect storedGeometry(const QString& uiFile, const QString& name) {
  QFile file(uiFile);
  if (!file.open(QIODevice::ReadOnly)) fail("cannot read " + uiFile.toStdString());
  QXmlStreamReader xml(&file);
  bool inWidget = false;
  QRect rect;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("widget")) inWidget = xml.attributes().value("name") == name;
    if (!inWidget) continue;
    if (xml.name() == QLatin1String("x")) rect.moveLeft(xml.readElementText().toInt());
    if (xml.name() == QLatin1String("y")) rect.moveTop(xml.readElementText().toInt());
    if (xml.name() == QLatin1String("width")) rect.setWidth(xml.readElementText().toInt());
    if (xml.name() == QLatin1String("height")) {
      rect.setHeight(xml.readElementText().toInt());
      return rect;
    }
  }
  fail("no geometry for " + name.toStdString());
}

// utime + stime of pid, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold spaces
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15 are utime and stime
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

void click(Display* display, Window window, const QRect& button) {
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), button.center().x(), button.center().y(), &x,
                        &y, &child);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, 20);
  XFlush(display);
}

pid_t startProgram(const char* program, const std::vector<std::string>& arguments, const std::string& com1 = "loop") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("COMMTEST_COM1", com1.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  return pid;
}

// A window idling on the pty: its program and arguments (@ stands for the pty), its title,
// whether it gets the keyboard focus, and the keys typed into it then (X key symbols).
struct Idler {
  std::string program;
  std::vector<std::string> arguments;
  const char* title;
  bool focused = false;
  std::vector<KeySym> keys;
};

void type(Display* display, const std::vector<KeySym>& keys) {
  for (const KeySym key : keys) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XFlush(display);
}

// The window idles for seconds on path: its share of one core in percent, from the
// scheduler's account.
double idleShare(Display* display, const Idler& idler, const std::string& path, int seconds) {
  std::vector<std::string> arguments = idler.arguments;
  for (std::string& a : arguments)
    if (a == "@") a = path;
  const pid_t pid = startProgram(idler.program.c_str(), arguments, path);
  const Window window = waitForMapped(display, idler.title, std::chrono::seconds(30));
  if (window && idler.focused) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type(display, idler.keys);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // opened and settled
  const double before = schedulerCpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = schedulerCpuSeconds(pid) - before;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (!window) fail(std::string("the window \"") + idler.title + "\" did not appear within 30 s");
  return 100.0 * used / seconds;
}

// The empty window is built beside this program.
std::string emptyWindow() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "empty_window").string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: program_bench PROGRAM UI_FILE [IDLE_SECONDS]");
  const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 20;
  const QRect open = storedGeometry(QString::fromLocal8Bit(argv[2]), QStringLiteral("Button1"));
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("no X display (run it under xvfb-run)");
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) fail("the X server has no XTEST");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto start = Clock::now();
  const pid_t pid = startProgram(argv[1], {});
  const auto stop = [&] {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  };
  const Window form = waitForMapped(display, "Form1", std::chrono::seconds(30));
  const double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!form) stop(), fail("the window did not appear within 30 s");
  figure("start-up: exec to the window shown", startupMs, "ms", 0);
  figure("start-up: RSS with the window shown", statusKb(pid, "VmRSS") / 1024.0, "MiB", 1);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it settle after the first paint
  click(display, form, open);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpuBefore = cpuSeconds(pid), schedBefore = schedulerCpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double cpuUsed = cpuSeconds(pid) - cpuBefore;
  const double schedUsed = schedulerCpuSeconds(pid) - schedBefore;
  const long peakKb = statusKb(pid, "VmHWM");

  click(display, form, open);  // open again: the program must say it is open already
  const bool stillOpen = waitForMapped(display, "Error", std::chrono::seconds(5)) != 0;
  stop();
  if (!stillOpen) fail("the port was not open through the idle time (no box on the second Open)");
  char what[96];
  std::snprintf(what, sizeof what, "idle %d s, port open on the loopback plug: CPU used", idleSeconds);
  figure(what, cpuUsed, "s", 3);
  figure("idle: the same to the nanosecond (scheduler's account)", schedUsed, "s", 4);
  figure("idle: CPU share of one core", 100.0 * schedUsed / idleSeconds, "%", 3);
  figure("idle: peak RSS", peakKb / 1024.0, "MiB", 1);

  // A pty whose other side stays open and silent: the window's port sees nothing arrive.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("no pseudo-terminal");
  const std::string pty = ::ptsname(master);
  const int turn = std::max(1, idleSeconds / 2);
  const std::string program = argv[1];
  const std::vector<KeySym> openWithKeys = {XK_Tab, XK_Tab, XK_space};
  enum { Empty, Plain, Live, PlainFocused, LiveFocused, PlainByKeys, kIdlers };
  const Idler idlers[kIdlers] = {
      {emptyWindow(), {"@"}, "empty", true, {}},
      {program, {"--open", "@"}, "Form1", false, {}},
      {program, {"--live", "--open", "@"}, "Form1", false, {}},
      {program, {"--open", "@"}, "Form1", true, {}},
      {program, {"--live", "--open", "@"}, "Form1", true, {}},
      {program, {}, "Form1", true, openWithKeys},
  };
  double share[kIdlers] = {};
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kIdlers; ++i) share[i] += idleShare(display, idlers[i], pty, turn) / 2;
  ::close(master);
  const char* idlerText[kIdlers] = {"the empty window (two 100 ms timers)",
                                    "--open, no focus",
                                    "--live --open, no focus",
                                    "--open, focused (Memo1's cursor blinks)",
                                    "--live --open, focused (the same)",
                                    "focused, opened by Tab Tab Space"};
  std::printf("idle on a pty, nothing arriving, in turns (2 x %d s each):\n", turn);
  for (int i = 0; i < kIdlers; ++i) {
    char label[128];
    std::snprintf(label, sizeof label, "idle on a pty: %s", idlerText[i]);
    figure(label, share[i], "%", 3);
  }
  const auto ratio = [&](int a, int b) { return share[b] > 0 ? share[a] / share[b] : 0; };
  figure("idle on a pty: Tab Tab Space / the empty window (at most 1.2)", ratio(PlainByKeys, Empty), "x", 2);
  figure("idle on a pty: --live / without, no focus (at most 1.15)", ratio(Live, Plain), "x", 2);
  figure("idle on a pty: --live / without, both focused (at most 1.15)", ratio(LiveFocused, PlainFocused), "x", 2);
  figure("idle on a pty: --live focused / Tab Tab Space (the peer bench)", ratio(LiveFocused, PlainByKeys), "x", 2);
  XCloseDisplay(display);
  return 0;
}
