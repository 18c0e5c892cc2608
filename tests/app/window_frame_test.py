#!/usr/bin/python3
"""The window's outer geometry on a real X server (Xvfb), first with no window manager,
then under Debian's openbox, which draws frames.

window_frame_test.py COMMTEST
    With no window manager the window itself is 546x383 at 170,126 (it has no frame);
    under openbox its frame (the window plus _NET_FRAME_EXTENTS) is 546x383 at 170,126.
    Exit 0 when both hold.
"""
import os
import re
import subprocess
import sys
import time

from x_display import start_xvfb

EXPECTED = (170, 126, 546, 383)


def x_tool(display, *argv):
    result = subprocess.run(argv, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else ""


def outer_geometry(display):
    """The frame's geometry of the window named Form1 (the window's own without a frame)."""
    info = x_tool(display, "xwininfo", "-name", "Form1")
    numbers = [re.search(rf"{key}:\s*(-?\d+)", info) for key in
               ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
    if not all(numbers):
        return None
    x, y, w, h = (int(n.group(1)) for n in numbers)
    extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)", x_tool(display, "xprop", "-name", "Form1", "_NET_FRAME_EXTENTS"))
    left, right, top, bottom = (int(e) for e in extents.groups()) if extents else (0, 0, 0, 0)
    return x - left, y - top, w + left + right, h + top + bottom, (left, right, top, bottom)


def check_window(commtest, display, framed):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([commtest], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        seen = None
        deadline = time.monotonic() + 10  # a sanitized build on a busy machine starts slowly
        while time.monotonic() < deadline:
            seen = outer_geometry(display)
            if seen and seen[:4] == EXPECTED and (seen[4] != (0, 0, 0, 0)) == framed:
                time.sleep(0.3)  # and it stays so
                seen = outer_geometry(display)
                break
            time.sleep(0.05)
    finally:
        program.terminate()
        program.wait(5)
    what = "under openbox" if framed else "with no window manager"
    if not seen or seen[:4] != EXPECTED or (seen[4] != (0, 0, 0, 0)) != framed:
        print(f"{what}: outer geometry {seen} (x, y, width, height, frame extents), expected {EXPECTED}")
        return False
    print(f"{what}: outer geometry {seen[:4]}, frame extents {seen[4]}")
    return True


def main():
    commtest = sys.argv[1]
    xvfb, display = start_xvfb()
    wm = None
    try:
        ok = check_window(commtest, display, framed=False)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20  # a loaded machine starts it slowly
        while "window id" not in x_tool(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
            if time.monotonic() > deadline:
                sys.exit("openbox did not start")
            time.sleep(0.05)
        ok = check_window(commtest, display, framed=True) and ok
    finally:
        for process in (wm, xvfb):
            if process:
                process.terminate()
                process.wait(5)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
