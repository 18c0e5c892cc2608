#pragma once
// Watching the program's windows on a real X display. Include it after every Qt header:
// Xlib defines macros (Bool, Status, None) that Qt's headers use as names.

#include <poll.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>

namespace commtest::bench {

// Waits for a top-level window called title to be mapped; 0 when none came in time. The
// display must have selected SubstructureNotify on the root window.
inline Window waitForMapped(Display* display, const char* title, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      char* name = nullptr;
      const bool match = XFetchName(display, event.xmap.window, &name) && name && std::string(name) == title;
      if (name) XFree(name);
      if (match) return event.xmap.window;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return 0;
}

}  // namespace commtest::bench
