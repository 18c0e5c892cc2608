#!/usr/bin/python3
"""The terminal's Script menu and Reset board in the real program on a real X server
(Xvfb), with keys typed by xdotool as a person types them.

An interactive bash on the far side of a pty is the device. The console has the focus;
Ctrl+Tab leaves it, Alt+C opens the Script menu and R its Run script…, whose file chooser
takes the script's path typed and Return. The script sends a command and waits for a line
the keys will bring: keys typed into the console meanwhile reach the shell, and the
script's trigger sees the shell's answer. The capture log (--log) holds the script's notes
and the keys that went out; the chooser's script is the first of the recent scripts in
the file beside the send history.

Then on the loopback plug with --reset and --log: Ctrl+Shift+0 typed while the console has
the focus (the console leaves it to the window) resets the board, and the capture log goes
on in boot-reset1.log, its first line the reset's at +0.000.

script_menu_program_test.py COMMTEST
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from program_run import wait_until  # noqa: E402
from x_display import report, start_xvfb, stop  # noqa: E402

SCRIPT = r"""
send("echo from-script-$((2+3))\r")
if not expect("from-script-5\r?\n", 10) then exit(3) end
log("script saw 5")
local seen = {}
on("(typed|keyed)-(\\d)", function(_, how, n) seen[how] = n end)
local waited = 0
while not (seen.typed and seen.keyed) and waited < 30 do sleep(0.05) waited = waited + 0.05 end
log("typed " .. tostring(seen.typed) .. ", keyed " .. tostring(seen.keyed))
"""


class X:
    def __init__(self, display):
        self.display = display
        self.window = None

    def run(self, *argv, timeout=10):
        result = subprocess.run(argv, env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True,
                                timeout=timeout)
        return result.stdout if result.returncode == 0 else None

    def keys(self, *names):
        self.run("xdotool", "key", "--clearmodifiers", *names)

    def type(self, text):
        self.run("xdotool", "type", "--clearmodifiers", "--delay", "5", text)

    def find(self, name, timeout=30):
        found = self.run("xdotool", "search", "--sync", "--onlyvisible", "--name", name, timeout=timeout)
        return found.split()[0] if found else None

    def focus(self, window):
        self.run("xdotool", "windowactivate", "--sync", window)
        self.run("xdotool", "windowfocus", "--sync", window)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def start(commtest, display, work, arguments):
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:", XDG_STATE_HOME=f"{work}/state")
    env.pop("QT_QPA_PLATFORM", None)
    return subprocess.Popen([commtest, "--terminal"] + arguments, env=env, stderr=subprocess.DEVNULL)


def main():
    commtest = sys.argv[1]
    xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="script_menu_program_")
    device = os.path.join(work, "device")
    shell = os.path.join(work, "shell")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\nexec env -i PATH=/usr/bin:/bin TERM=dumb LANG=C.UTF-8 HOME={work} "
                "HISTFILE=/dev/null PS1='$ ' bash --norc --noprofile -i\n")
    os.chmod(shell, 0o755)
    script = os.path.join(work, "beside.lua")
    with open(script, "w") as f:
        f.write(SCRIPT)
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={device}", f"exec:{shell},pty,setsid,ctty,stderr,sane"],
                             stderr=subprocess.DEVNULL)
    programs = []
    failures = []

    def expect(what, ok, detail=""):
        if not ok:
            failures.append(what)
            print(f"FAILED: {what}\n{detail}")
        return ok

    try:
        if not wait_until(lambda: os.path.exists(device), 10):
            print("socat made no pty")
            return 1
        x = X(display)
        log = os.path.join(work, "session.log")
        programs.append(start(commtest, display, work, ["--log", log, device]))
        window = x.find("^commtest")
        if not expect("the terminal's window appears", window is not None):
            return 1
        x.focus(window)
        expect("the port opens", wait_until(lambda: "-- opened" in read(log), 10), read(log))
        x.keys("ctrl+Tab")  # out of the console, which takes Alt+letter
        x.keys("alt+c")
        x.keys("r")
        chooser = x.find("^Run script$", timeout=15)
        if expect("Run script… opens the file chooser", chooser is not None):
            x.type(script)
            x.keys("Return")
        ran = wait_until(lambda: "-- note script saw 5" in read(log), 20)
        expect("the chosen script runs and reads the shell's answer", ran, read(log))
        if ran:
            # The chooser gave the keys back to the send bar: a line from it, then keys into
            # the console (clicked), each reach the shell while the script runs.
            x.focus(window)
            x.type("echo typed-$((3+4))")
            x.keys("Return")
            x.run("xdotool", "mousemove", "--window", window, "400", "300", "click", "1")
            x.type("echo keyed-$((4+5))")
            x.keys("Return")
            expect("a line of the send bar and keys typed into the console reach the shell meanwhile, and the "
                   "script's trigger sees both answers",
                   wait_until(lambda: "-- note typed 7, keyed 9" in read(log), 20), read(log))
            sent = [line.split(" TX ", 1)[1] for line in read(log).splitlines() if " TX " in line]
            expect("the console's keys went out through the window, each as it was typed",
                   any(sent[i:i + 5] == ["k", "e", "y", "e", "d"] for i in range(len(sent))), read(log))
        recent = read(os.path.join(work, "state", "commtest", "recent-scripts")).splitlines()
        expect("the chosen script is the first of the recent scripts", recent[:1] == [script], repr(recent))
        programs[-1].terminate()
        programs[-1].wait(10)

        boot = os.path.join(work, "boot.log")
        programs.append(start(commtest, display, work, ["--reset", "rts=30", "--log", boot, "loop"]))
        window = x.find("^commtest")
        if not expect("the terminal's window appears on the plug", window is not None):
            return 1
        x.focus(window)
        expect("the plug opens", wait_until(lambda: "-- opened loop" in read(boot), 10), read(boot))
        x.keys("ctrl+shift+0")
        second = os.path.join(work, "boot-reset1.log")
        expect("Ctrl+Shift+0 in the console resets the board into a new capture log",
               wait_until(lambda: "-- RTS" in read(second), 10), read(boot) + "\n--\n" + read(second))
        lines = read(second).splitlines()
        expect("its first line is the reset's, at +0.000",
               bool(lines) and re.match(r"^\S+ \S+ \+0\.000 -- reset rts=30; capture log " + re.escape(second) + "$",
                                        lines[0]) is not None, repr(lines))
    finally:
        stop(*programs, socat, xvfb)
        shutil.rmtree(work, ignore_errors=True)
    return report(failures, "the Script menu ran a script beside the keys, and Ctrl+Shift+0 reset the board into a new log")

if __name__ == "__main__":
    sys.exit(main())
