#!/usr/bin/python3
"""The terminal's text view of the real program on a real X server (Xvfb): `commtest --terminal
--timestamps` (the text view, each line stamped) on one end of a socat pty pair, a pyserial
peer on the other writing what boot loaders and tools write: a progress line redrawn with CR
step by step, a countdown redrawn with backspaces, a coloured status redrawn with CR, a
shorter progress line after CR and an erase to the line's end, and a CR LF cut between two
writes. What the view shows is read back through Select All + Copy
(Ctrl+Shift+A, Ctrl+Shift+C) from the X clipboard: each line once, in its last state, with
no control character left in it.

text_view_program_test.py COMMTEST
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from program_run import SocatPair, wait_until  # noqa: E402
from x_display import start_xvfb  # noqa: E402

import serial  # noqa: E402

STAMP = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} ")

# Each piece is written on its own, a little after the one before, so most come in reads of
# their own; the view must show the same whichever way reads cut them.
PIECES = [b"boot\r\n"] + [b"Loading: %d%%\r" % p for p in range(0, 101, 10)] + [b"\r\n"] + \
    [b"Hit any key to stop autoboot:  3 "] + [b"\b\b\b %d " % n for n in (2, 1, 0)] + [b"\r\n"] + \
    [b"[\x1b[33m....\x1b[0m] network\r", b"[\x1b[32m OK \x1b[0m] network\r\n"] + \
    [b"copied 100%\r", b"\x1b[Kcopied 5%\r\n"] + [b"cut here\r", b"\nend\r\n"]
SHOWN = ["boot", "Loading: 100%", "Hit any key to stop autoboot:  0 ", "[ OK ] network", "copied 5%", "cut here", "end"]


def main():
    commtest = sys.argv[1]
    xvfb, display = start_xvfb()
    pair = SocatPair()
    program = None

    def x(*argv, timeout=10):
        result = subprocess.run(argv, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                                timeout=timeout)
        return result.stdout if result.returncode == 0 else None

    try:
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:")
        env.pop("QT_QPA_PLATFORM", None)
        program = subprocess.Popen([commtest, "--terminal", "--timestamps", "-b", "115200", pair.device], env=env,
                                   stderr=subprocess.DEVNULL)
        found = x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^commtest", timeout=30)
        if not found:
            print("the terminal's window did not appear")
            return 1
        window = found.split()[0]

        def shown():
            """The view's lines, as Select All + Copy give them."""
            x("xdotool", "windowfocus", "--sync", window)
            x("xdotool", "key", "--clearmodifiers", "ctrl+shift+a", "ctrl+shift+c")
            text = x("xclip", "-selection", "clipboard", "-o", timeout=5) or ""
            return text.split("\n")

        with serial.Serial(pair.peer, 115200, write_timeout=10) as peer:
            # Until the view shows a line the peer wrote, the port may not be open yet.
            def ready():
                peer.write(b"ready\r\n")
                return any(line.endswith(" ready") for line in shown())
            if not wait_until(ready, 30):
                print("the view never showed what the peer wrote")
                return 1
            for piece in PIECES:
                peer.write(piece)
                peer.flush()
                time.sleep(0.02)
            lines = []

            def ended():
                lines[:] = shown()
                return any(line.endswith(" end") for line in lines)
            wait_until(ended, 20)

        last_ready = max(i for i, line in enumerate(lines) if line.endswith(" ready"))
        after = lines[last_ready + 1:]
        failures = []
        if not all(STAMP.match(line) for line in after if line):
            failures.append("a line without its time stamp")
        text = [STAMP.sub("", line) for line in after]
        if text[:len(SHOWN)] != SHOWN or any(text[len(SHOWN):]):
            failures.append(f"the lines shown are {text}, expected {SHOWN}")
        if any(c in "".join(after) for c in "\r\b\x1b"):
            failures.append("a control character shows")
        if failures:
            print("FAILED: " + "; ".join(failures) + "\nthe view:\n" + "\n".join(lines[-20:]))
            return 1
        print("the text view shows each redrawn line once, in its last state")
        return 0
    finally:
        if program:
            program.terminate()
            program.wait(10)
        pair.close()
        xvfb.terminate()
        xvfb.wait(10)


if __name__ == "__main__":
    sys.exit(main())
