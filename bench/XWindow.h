#pragma once
// Watching the program's windows on a real X display. Include it after every Qt header:
// Xlib defines macros (Bool, Status, None) that Qt's headers use as names.

#include <poll.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>

namespace commtest::bench {

// A window's title: _NET_WM_NAME (UTF-8) where it has one, else WM_NAME.
inline std::string windowTitle(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == utf8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

// Waits for a top-level window called title (or, with prefix, whose title starts so) to be
// mapped; 0 when none came in time. The display must have selected SubstructureNotify on
// the root window. Titles are compared as UTF-8 (_NET_WM_NAME), else as WM_NAME.
inline Window waitForMapped(Display* display, const char* title, std::chrono::milliseconds timeout,
                            bool prefix = false) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      const std::string name = windowTitle(display, event.xmap.window);
      if (prefix ? name.rfind(title, 0) == 0 : name == title) return event.xmap.window;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return 0;
}

}  // namespace commtest::bench
