#!/usr/bin/python3
"""The desktop entry starts the terminal, and docks can tie its window to the entry.

desktop_entry_test.py COMMTEST DESKTOP_FILE
    On Xvfb under openbox, runs the entry's Exec line (its program replaced by COMMTEST):
    the window "commtest — Terminal" must map with WM_CLASS naming the entry's
    StartupWMClass, carry an icon (_NET_WM_ICON), be resizable (no maximum size equal to
    its minimum), and end with status 128 + SIGTERM when terminated. Exit 0 when all hold.
"""
import configparser
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from window_frame_test import start_openbox, x_tool  # noqa: E402
from x_display import start_xvfb  # noqa: E402

TITLE = "commtest — Terminal"


def window_id(display):
    """The id of the window titled TITLE, "0" when there is none (xprop -name compares titles
    in the locale's encoding, which need not be UTF-8)."""
    tree = x_tool(display, "xwininfo", "-root", "-tree")
    found = re.search(r"^\s*(0x[0-9a-f]+) " + re.escape(f'"{TITLE}"'), tree, re.MULTILINE)
    return found.group(1) if found else "0"


def main():
    commtest, desktop_file = sys.argv[1], sys.argv[2]
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(desktop_file, encoding="utf-8")
    section = entry["Desktop Entry"]
    argv = shlex.split(section["Exec"])
    failures = []
    if argv[0] != "commtest" or "--terminal" not in argv[1:]:
        failures.append(f"Exec is {section['Exec']!r}, not the terminal")
    argv[0] = commtest
    wm_class = section.get("StartupWMClass", "")

    xvfb, display = start_xvfb()
    wm = program = None
    try:
        wm = start_openbox(display)
        with tempfile.TemporaryDirectory() as state:
            # No session bus: with a display, libdbus would start one of its own, and a sanitized
            # build reports at exit the buffer libdbus keeps (not the program's).
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_STATE_HOME=state, XDG_RUNTIME_DIR=state,
                       DBUS_SESSION_BUS_ADDRESS=f"unix:path={state}/no-bus")
            program = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            props = ""
            deadline = time.monotonic() + 30  # a sanitized build on a busy machine starts slowly
            while time.monotonic() < deadline and program.poll() is None:
                props = x_tool(display, "xprop", "-id", window_id(display), "WM_CLASS", "_NET_WM_ICON", "WM_NORMAL_HINTS")
                if "WM_CLASS" in props and "_NET_WM_ICON(CARDINAL)" in props:
                    break
                time.sleep(0.1)
            if "WM_CLASS" not in props:
                failures.append(f"no window called {TITLE!r} appeared")
            else:
                classes = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', props)
                if not classes or wm_class not in classes.groups():
                    failures.append(f"WM_CLASS {classes.groups() if classes else None} does not name StartupWMClass {wm_class!r}")
                if "_NET_WM_ICON(CARDINAL)" not in props:
                    failures.append("the window has no icon")
                minimum = re.search(r"minimum size: (\d+) by (\d+)", props)
                maximum = re.search(r"maximum size: (\d+) by (\d+)", props)
                if maximum and minimum and maximum.groups() == minimum.groups():
                    failures.append(f"the window cannot be resized: {props}")
            program.send_signal(signal.SIGTERM)
            _, errors = program.communicate(timeout=10)
            if program.returncode != 128 + signal.SIGTERM:
                failures.append(f"ended with status {program.returncode}: {errors.decode(errors='replace')[-1000:]}")
    finally:
        for process in (program, wm, xvfb):
            if process and process.poll() is None:
                process.kill()
                process.wait(5)
    for failure in failures:
        print(f"desktop_entry_test: {failure}")
    if not failures:
        print(f"desktop_entry_test: {' '.join(shlex.split(section['Exec']))} maps {TITLE!r}, WM_CLASS {wm_class}, with its icon")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
