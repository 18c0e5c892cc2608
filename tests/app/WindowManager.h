#pragma once
// What a window manager does for a window on a real X server, done by the test itself
// (Xlib stays out of the tests' Qt code: it defines Button1, Bool, Status as macros).

namespace commtest::test {

// Sends what a window manager sends when the close button of the X window is pressed
// (WM_PROTOCOLS WM_DELETE_WINDOW); false when the display cannot be opened.
bool pressCloseButton(unsigned long window);

}  // namespace commtest::test
