#pragma once
// Watching the program's windows on a real X display. Include it after every Qt header:
// Xlib defines macros (Bool, Status, None) that Qt's headers use as names.

#include <poll.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace commtest::bench {

// A window's name: its _NET_WM_NAME (UTF-8), or its WM_NAME when it has none.
inline std::string windowName(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False), utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == utf8 && format == 8)
    name.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  if (!name.empty()) return name;
  char* plain = nullptr;
  if (XFetchName(display, window, &plain) && plain) name = plain;
  if (plain) XFree(plain);
  return name;
}

// Waits for a top-level window called title (or, with prefix, whose name starts with
// title) to be mapped; 0 when none came in time. The display must have selected
// SubstructureNotify on the root window.
inline Window waitForMapped(Display* display, const char* title, std::chrono::milliseconds timeout,
                            bool prefix = false) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      const std::string name = windowName(display, event.xmap.window);
      if (prefix ? name.rfind(title, 0) == 0 : name == title) return event.xmap.window;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return 0;
}

// How long a window's event loop takes to answer: round trips of the window manager's ping
// (_NET_WM_PING), each sent 100 ms after the previous answer (a window manager pings far
// less often; pinging more would load the program measured).
class PingProbe {
 public:
  using Clock = std::chrono::steady_clock;

  PingProbe(Display* display, Window window)
      : display_(display), window_(window), protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
        ping_(XInternAtom(display, "_NET_WM_PING", False)) {}

  // Sends the next ping when it is due; counts a ping still out as taking at least so long.
  void tick() {
    const Clock::time_point now = Clock::now();
    if (waiting_) {
      worstMs_ = std::max(worstMs_, std::chrono::duration<double, std::milli>(now - sentAt_).count());
      return;
    }
    if (now < nextAt_) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = protocols_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping_);
    e.xclient.data.l[1] = ++serial_;
    e.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, window_, False, NoEventMask, &e);
    XFlush(display_);
    sentAt_ = now;
    waiting_ = true;
  }
  // True when event is the answer to the ping out (and takes it).
  bool answer(const XEvent& event) {
    if (!waiting_ || event.type != ClientMessage || event.xclient.data.l[0] != static_cast<long>(ping_) ||
        event.xclient.data.l[1] != serial_)
      return false;
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - sentAt_).count();
    worstMs_ = std::max(worstMs_, ms);
    rounds_.push_back(ms);
    waiting_ = false;
    ++answered_;
    nextAt_ = now + std::chrono::milliseconds(100);
    return true;
  }
  double worstMs() const { return worstMs_; }
  // The round trip that share (0…1) of the answered pings took at most.
  double percentileMs(double share) const {
    if (rounds_.empty()) return 0;
    std::vector<double> sorted = rounds_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())))];
  }
  int answered() const { return answered_; }

 private:
  Display* display_;
  Window window_;
  Atom protocols_, ping_;
  long serial_ = 0;
  bool waiting_ = false;
  Clock::time_point sentAt_, nextAt_;
  double worstMs_ = 0;
  int answered_ = 0;
  std::vector<double> rounds_;
};

}  // namespace commtest::bench
