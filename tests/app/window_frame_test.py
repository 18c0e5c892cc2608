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
    """One start of the program; on a busy machine its first connection to a fresh X server
    has been seen to fail once in a while (the program then ends at once with status 2 and
    its no-display line): that start is reported and made again."""
    for attempt in (1, 2):
        ok, ended_at_once = check_window_once(commtest, display, framed)
        if ok or not ended_at_once or attempt == 2:
            return ok
        print("the program could not reach the X server; starting it again")
    return False


def check_window_once(commtest, display, framed):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([commtest], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        seen = None
        deadline = time.monotonic() + 30  # a sanitized build on a busy machine starts slowly
        while time.monotonic() < deadline and program.poll() is None:
            seen = outer_geometry(display)
            if seen and seen[:4] == EXPECTED and (seen[4] != (0, 0, 0, 0)) == framed:
                time.sleep(0.3)  # and it stays so
                seen = outer_geometry(display)
                break
            time.sleep(0.05)
        ended_by_itself = program.poll()
    finally:
        program.terminate()
        _, stderr_bytes = program.communicate(timeout=10)
    what = "under openbox" if framed else "with no window manager"
    if not seen or seen[:4] != EXPECTED or (seen[4] != (0, 0, 0, 0)) != framed:
        print(f"{what}: outer geometry {seen} (x, y, width, height, frame extents), expected {EXPECTED}")
        if ended_by_itself is not None:
            print(f"{what}: the program ended by itself with status {ended_by_itself}")
        print(stderr_bytes.decode(errors="replace")[-2000:])
        return False, ended_by_itself == 2 and seen is None
    print(f"{what}: outer geometry {seen[:4]}, frame extents {seen[4]}")
    return True, False


def start_openbox(display):
    """openbox on display, once it has announced itself; on a busy machine a start has been
    seen to never announce, so a second one is tried before giving up."""
    env = dict(os.environ, DISPLAY=display)
    for attempt in (1, 2):
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15  # a loaded machine starts it slowly
        while time.monotonic() < deadline and wm.poll() is None:
            if "window id" in x_tool(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
                return wm
            time.sleep(0.05)
        wm.terminate()
        _, errors = wm.communicate(timeout=5)
        print(f"openbox start {attempt} did not announce itself (status {wm.returncode}): "
              f"{errors.decode(errors='replace')[-500:]}")
    sys.exit("openbox did not start")


def main():
    commtest = sys.argv[1]
    xvfb, display = start_xvfb()
    wm = None
    try:
        ok = check_window(commtest, display, framed=False)
        wm = start_openbox(display)
        ok = check_window(commtest, display, framed=True) and ok
    finally:
        for process in (wm, xvfb):
            if process:
                process.terminate()
                process.wait(5)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
