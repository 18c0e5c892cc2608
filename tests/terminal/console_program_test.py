#!/usr/bin/python3
"""The console of the real program on a real X server (Xvfb) with a real shell as the device:
an interactive bash with no rc files and a plain prompt on the far side of a pty (socat), keys
typed into the window with xdotool, and what the screen shows read back through Select All +
Copy (Ctrl+Shift+A, Ctrl+Shift+C) from the X clipboard. A typed command runs; Tab completion,
Ctrl+C and the arrow keys reach the shell; a line redrawn with CR or BS shows its last state;
cursor addressing puts text at its row and column; a full-screen program (vi) draws on the
alternate screen and quits with the screen as it was.

console_program_test.py COMMTEST
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from program_run import wait_until  # noqa: E402
from x_display import start_xvfb  # noqa: E402


class Console:
    def __init__(self, display, window):
        self.display, self.window = display, window

    def x(self, *argv, timeout=10):
        result = subprocess.run(argv, env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True,
                                timeout=timeout)
        return result.stdout if result.returncode == 0 else None

    def keys(self, *names):
        self.x("xdotool", "key", "--clearmodifiers", "--window", self.window, *names)

    def type(self, text):
        self.x("xdotool", "type", "--clearmodifiers", "--delay", "5", "--window", self.window, text)

    def line(self, text):
        self.type(text)
        self.keys("Return")

    def screen(self):
        """What Select All + Copy gives: the scrollback and the screen, a line each."""
        self.x("xdotool", "windowfocus", "--sync", self.window)
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+shift+a", "ctrl+shift+c")
        return self.x("xclip", "-selection", "clipboard", "-o", timeout=5) or ""

    def until(self, check, seconds=20):
        """Waits until check(screen lines) holds; returns the last lines seen."""
        seen = []

        def holds():
            seen[:] = self.screen().split("\n")
            return check(seen)
        wait_until(holds, seconds)
        return seen


def main():
    commtest = sys.argv[1]
    vi = shutil.which("vi") or shutil.which("vim.tiny")
    xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="console_program_")
    device = os.path.join(work, "device")
    shell = os.path.join(work, "shell")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\nexec env -i PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 HOME={work} "
                "HISTFILE=/dev/null PS1='$ ' bash --norc --noprofile -i\n")
    os.chmod(shell, 0o755)
    os.makedirs(os.path.join(work, "completion", "only-one-dir-here"))
    with open(os.path.join(work, "file.txt"), "w") as f:
        f.write("alpha\nbeta\ngamma\n")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={device}", f"exec:{shell},pty,setsid,ctty,stderr,sane"],
                             stderr=subprocess.DEVNULL)
    program = None
    failures = []

    def expect(what, ok, lines):
        if not ok:
            failures.append(what)
            print(f"FAILED: {what}; the screen:\n" + "\n".join(lines[-30:]))

    try:
        if not wait_until(lambda: os.path.exists(device), 10):
            print("socat made no pty")
            return 1
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:")
        env.pop("QT_QPA_PLATFORM", None)
        # Answers on: the shell reads the screen's size from the console's answer below.
        program = subprocess.Popen([commtest, "--terminal", "--answer-queries", device], env=env,
                                   stderr=subprocess.DEVNULL)
        found = Console(display, None).x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^commtest",
                                         timeout=30)
        if not found:
            print("the terminal's window did not appear")
            return 1
        c = Console(display, found.split()[0])
        c.x("xdotool", "windowfocus", "--sync", c.window)
        opened = re.compile(r"\d\d:\d\d:\d\d\.\d{3} -- opened ")
        lines = c.until(lambda s: any(opened.match(l) for l in s))
        expect("the port's opening is a line of its own, with its time", any(opened.match(l) for l in lines), lines)

        c.keys("Return")  # a prompt after the open
        # The device learns the screen's size as from any terminal: it asks where the cursor
        # goes at the far corner, and the console (answers allowed) tells it.
        c.line(r"IFS='[;' read -rs -d R -p $'\e7\e[999;999H\e[6n\e8' esc rows cols; stty rows $rows cols $cols; "
               r"echo size-$rows-$cols")
        lines = c.until(lambda s: any(re.fullmatch(r"size-\d+-\d+", l) for l in s))
        size = next((l for l in lines if re.fullmatch(r"size-\d+-\d+", l)), None)
        expect("the shell learns the screen's size from the console's answer", size is not None, lines)
        c.line("echo $((6*7))")
        lines = c.until(lambda s: "42" in s)
        expect("a typed command runs", "42" in lines, lines)

        c.line(f"cd {work}")
        c.type("ls -d completion/o")
        c.keys("Tab")
        c.keys("Return")
        lines = c.until(lambda s: "completion/only-one-dir-here/" in s)
        expect("Tab completion reaches the shell", "completion/only-one-dir-here/" in lines, lines)

        c.line("sleep 1000")
        c.keys("ctrl+c")
        c.line("echo after-$((1+1))")
        lines = c.until(lambda s: "after-2" in s)
        expect("Ctrl+C stops the running command", "after-2" in lines, lines)

        c.line("echo hist-$((3*3))")
        c.until(lambda s: s.count("hist-9") >= 1)
        c.keys("Up")
        c.keys("Return")
        lines = c.until(lambda s: s.count("hist-9") >= 2)
        expect("Up brings back the last command", lines.count("hist-9") >= 2, lines)

        c.line(r"printf 'step 1\rstep 2\rdone-cr\n'; printf 'count 3\b2\b1\n'")
        lines = c.until(lambda s: "done-cr" in s and "count 1" in s)
        expect("a line redrawn with CR shows its last state", "done-cr" in lines, lines)
        expect("a countdown redrawn with BS shows its last state", "count 1" in lines, lines)

        c.line(r"printf '\e[H\e[2J\e[3;1HTOP\e[6;12HX\e[9;1H'")
        lines = c.until(lambda s: "TOP" in s and " " * 11 + "X" in s)
        at = lines.index("TOP") if "TOP" in lines else -1
        expect("cursor addressing puts text at its row and column",
               at >= 0 and at + 3 < len(lines) and lines[at + 3] == " " * 11 + "X", lines)

        if vi and size:
            c.line(f"{vi} -u NONE file.txt")
            lines = c.until(lambda s: "alpha" in s and "gamma" in s and "~" in s)
            expect("vi draws its screen", "beta" in lines and "~" in lines, lines)
            c.type(":q")
            c.keys("Return")
            c.line("echo back-from-vi")
            lines = c.until(lambda s: "back-from-vi" in s and "~" not in s)
            expect("vi quits and the screen is as it was", "TOP" in lines and "~" not in lines and "alpha" not in lines,
                   lines)
        elif not vi:
            failures.append("no vi to run (vim-tiny)")
    finally:
        if program:
            program.terminate()
            program.wait(10)
        socat.terminate()
        socat.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failed: " + "; ".join(failures))
        return 1
    print("the console ran a shell and vi as a terminal does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
