#!/usr/bin/python3
"""The real program leaves the port as it found it, whichever way it ends.

orderly_exit_test.py COMMTEST
    For SIGTERM, SIGINT, SIGHUP and SIGQUIT, for SIGTERM during --selftest, and for its X
    server (Xvfb) killed under it: the program holds a pty (after --open, or testing it)
    with its lock file in /run/lock naming it, ends (status 128 + the signal for a signal;
    --selftest within half a second, although a check at 50 bit/s was running), and
    then a pyserial peer without CAP_SYS_ADMIN opens the pty, which the program's
    exclusive flag had kept it from while it ran, stty shows the settings from before
    the program opened it, and the lock file is gone. Then: SIGPIPE is ignored (a closed
    stderr ends nothing) and the ending signals are caught. Exit 0 when all hold.
"""
import os
import signal
import subprocess
import sys
import time

from program_run import holds, lock_of, new_pty, offscreen_env, wait_until
from x_display import start_xvfb

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
PEER_OPENS = "import serial, sys\nserial.Serial(sys.argv[1], 9600, timeout=0).close()\n"


def stty_saved(path):
    return subprocess.run(["stty", "-F", path, "-g"], capture_output=True, text=True, check=True).stdout


def unprivileged_peer_opens(path):
    return subprocess.run(NOBODY + ["/usr/bin/python3", "-c", PEER_OPENS, path], capture_output=True).returncode == 0


class Pty:
    """A pseudo-terminal left cooked at 19200 by a terminal program; the test keeps its master."""

    def __init__(self):
        self.master, self.path = new_pty()
        os.chmod(self.path, 0o666)
        subprocess.run(["stty", "-F", self.path, "sane", "19200"], check=True)
        self.before = stty_saved(self.path)

    def close(self):
        os.close(self.master)


ENDING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)


def default_signals():
    """In the child: each ending signal as a shell starts a program, even under nohup."""
    for number in ENDING_SIGNALS:
        signal.signal(number, signal.SIG_DFL)


def start_program(commtest, arguments, env, stderr=subprocess.DEVNULL):
    return subprocess.Popen([commtest] + arguments, env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                            preexec_fn=default_signals)


def lock_names(path, pid):
    try:
        with open(lock_of(path)) as f:
            return f.read() == "%10d\n" % pid
    except OSError:
        return False


def check_released(what, program, pty, expected_status, end, within=None):
    """Runs one case: the program holding pty, ended by end(); True when it left the pty as found."""
    ok = True
    try:
        if not wait_until(lambda: holds(program.pid, pty.path) and stty_saved(pty.path) != pty.before, 20):
            print(f"{what}: the program never held {pty.path}")
            return False
        if unprivileged_peer_opens(pty.path):
            print(f"{what}: an unprivileged peer opened the pty while the program held it")
            ok = False
        if not lock_names(pty.path, program.pid):
            print(f"{what}: {lock_of(pty.path)} does not name the program")
            ok = False
        started = time.monotonic()
        end()
        status = program.wait(20)
        took = time.monotonic() - started
        if within is not None and took > within:
            print(f"{what}: ended {took:.2f} s after it was asked, more than {within} s")
            ok = False
    except subprocess.TimeoutExpired:
        print(f"{what}: the program did not end")
        program.kill()
        program.wait()
        return False
    if expected_status is not None and status != expected_status:
        print(f"{what}: exit status {status}, expected {expected_status}")
        ok = False
    after = stty_saved(pty.path)
    if after != pty.before:
        print(f"{what}: settings after {after.strip()}, before {pty.before.strip()}")
        ok = False
    if not unprivileged_peer_opens(pty.path):
        print(f"{what}: an unprivileged peer cannot open the pty after the program ended")
        ok = False
    if os.path.exists(lock_of(pty.path)):
        print(f"{what}: {lock_of(pty.path)} is left behind")
        ok = False
    if ok:
        print(f"{what}: ended with status {status}; the pty was free and as before")
    return ok


def signal_cases(commtest):
    ok = True
    for number in ENDING_SIGNALS:
        pty = Pty()
        program = start_program(commtest, ["--open", pty.path], offscreen_env())
        ok = check_released(signal.Signals(number).name, program, pty, 128 + number,
                            lambda: program.send_signal(number)) and ok
        pty.close()
    return ok


def selftest_case(commtest):
    """--selftest ended by SIGTERM inside a round trip at 50 bit/s that nobody answers (it
    would wait seconds for the silence): it stops within half a second."""
    pty = Pty()
    program = start_program(commtest, ["--selftest", "-b", "50", pty.path], offscreen_env())
    ok = check_released("SIGTERM during --selftest", program, pty, 128 + signal.SIGTERM, program.terminate, 0.5)
    pty.close()
    return ok


def x_server_case(commtest):
    xvfb, display = start_xvfb()
    pty = Pty()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    program = start_program(commtest, ["--open", pty.path], env)

    def kill_x():
        xvfb.kill()
        xvfb.wait()

    try:
        return check_released("X server killed", program, pty, None, kill_x)
    finally:
        if xvfb.poll() is None:
            kill_x()
        pty.close()


def signal_mask(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1], 16)
    return 0


def closed_stderr_case(commtest):
    """A failed open writes its cause to stderr; with stderr a pipe nobody reads, the program goes on."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    program = start_program(commtest, ["--open", "/nonexistent/commtest-adapter"], offscreen_env(), write_end)
    os.close(write_end)
    ok = True
    pipe_bit = 1 << (signal.SIGPIPE - 1)
    ending_bits = sum(1 << (number - 1) for number in ENDING_SIGNALS)

    def ready():
        return (signal_mask(program.pid, "SigIgn") & pipe_bit and
                signal_mask(program.pid, "SigCgt") & ending_bits == ending_bits)

    if not wait_until(lambda: program.poll() is not None or ready(), 20):
        print("closed stderr: SIGPIPE is not ignored, or an ending signal is not caught")
        ok = False
    time.sleep(1.5)  # the open is tried, and its line written, once the event loop runs
    if program.poll() is not None:
        print(f"closed stderr: the program ended by itself, status {program.returncode}")
        return False
    program.terminate()
    status = program.wait(20)
    if status != 128 + signal.SIGTERM:
        print(f"closed stderr: status {status} after SIGTERM")
        ok = False
    if ok:
        print("closed stderr: SIGPIPE ignored, the program went on and ended on SIGTERM")
    return ok


def main():
    commtest = sys.argv[1]
    ok = signal_cases(commtest)
    ok = selftest_case(commtest) and ok
    ok = x_server_case(commtest) and ok
    ok = closed_stderr_case(commtest) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
