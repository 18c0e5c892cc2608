#!/usr/bin/python3
"""The real program's `-T --monitor`: on a virtual X server, `commtest -T --monitor loop`
maps the terminal on the loopback plug ("commtest — loop 115200 8N1") and the Line
monitor window beside it, and a SIGTERM ends both. Exit 0 when all hold.

terminal_monitor_test.py COMMTEST
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from x_display import start_xvfb  # noqa: E402

WANTED = ("commtest — loop 115200 8N1", "Line monitor")


def titles(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout
    return set(re.findall(r'^\s*0x[0-9a-f]+ "([^"]*)"', tree, re.MULTILINE))


def main():
    commtest = sys.argv[1]
    xvfb, display = start_xvfb()
    program = None
    try:
        with tempfile.TemporaryDirectory() as state:
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_STATE_HOME=state,
                       XDG_RUNTIME_DIR=state, DBUS_SESSION_BUS_ADDRESS=f"unix:path={state}/no-bus")
            program = subprocess.Popen([commtest, "-T", "--monitor", "loop"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
            seen = set()
            deadline = time.monotonic() + 30  # a busy machine starts it slowly
            while time.monotonic() < deadline and program.poll() is None and not all(t in seen for t in WANTED):
                seen = titles(display)
                time.sleep(0.1)
            missing = [t for t in WANTED if t not in seen]
            if missing:
                print(f"FAIL windows {missing} not mapped; seen {sorted(seen)}")
                return 1
            program.send_signal(signal.SIGTERM)
            status = program.wait(20)
            if status != 128 + signal.SIGTERM:
                print(f"FAIL ended with {status}: {program.stderr.read().decode(errors='replace')}")
                return 1
            print("ok the terminal and its Line monitor, ended in order")
            return 0
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
