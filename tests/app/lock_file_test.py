#!/usr/bin/python3
"""The program and minicom keep out of each other's ports through /run/lock.

lock_file_test.py COMMTEST
    1. commtest holds a pty (--open, offscreen): /run/lock/LCK..pts_N names its pid in
       the HDB format, and minicom, started on the same pty, refuses it ("is locked").
       SIGTERM ends commtest in order and the lock file is gone.
    2. minicom holds a pty: commtest --check names it as the lock's holder and exits 1;
       the window's open fails the same way (its stderr line).
Exit 0 when all hold.
"""
import os
import signal
import subprocess
import sys
import time

from program_run import lock_of, new_pty, offscreen_env, wait_until


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def minicom(path):
    """minicom on path in a terminal of its own (script makes one), as a person starts it."""
    return subprocess.Popen(["script", "-qec", f"minicom -D {path}", "/dev/null"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, TERM="xterm"),
                            start_new_session=True)


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def commtest_holds_minicom_refuses(commtest):
    ok = True
    master, path = new_pty()
    lock = lock_of(path)
    program = subprocess.Popen([commtest, "--open", path], env=offscreen_env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    expected = "%10d\n" % program.pid
    if not wait_until(lambda: read(lock) == expected, 20):
        print(f"commtest holds: {lock} is {read(lock)!r}, expected {expected!r}")
        ok = False
    peer = minicom(path)
    try:
        out, _ = peer.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        end_group(peer)
        out = b"(minicom did not give up)"
    if b"is locked" not in out:
        print(f"commtest holds: minicom did not refuse {path}: {out[-200:]!r}")
        ok = False
    program.send_signal(signal.SIGTERM)
    status = program.wait(20)
    if status != 128 + signal.SIGTERM:
        print(f"commtest holds: status {status} after SIGTERM")
        ok = False
    if os.path.exists(lock):
        print(f"commtest holds: {lock} is left after SIGTERM")
        ok = False
    os.close(master)
    if ok:
        print("commtest holds: its lock file named it, minicom refused the port, SIGTERM removed the lock")
    return ok


def minicom_holds_commtest_refuses(commtest):
    ok = True
    master, path = new_pty()
    lock = lock_of(path)
    peer = minicom(path)
    try:
        if not wait_until(lambda: read(lock) is not None and read(lock).strip().isdigit(), 20):
            print(f"minicom holds: minicom made no lock file {lock}")
            return False
        pid = int(read(lock))
        expected = f"{path} is busy: minicom (pid {pid}) holds the lock file {lock}"
        check = subprocess.run([commtest, "--check", path], capture_output=True, text=True, timeout=20)
        if check.returncode != 1 or not check.stderr.startswith(f"commtest: {expected}\n"):
            print(f"minicom holds: --check said (status {check.returncode}): {check.stderr}")
            ok = False
        window = subprocess.Popen([commtest, "--open", path], env=offscreen_env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        line = ""
        deadline = time.monotonic() + 20
        while expected not in line and time.monotonic() < deadline:
            line = window.stderr.readline()
            if not line and window.poll() is not None:
                break
        window.terminate()
        window.wait(20)
        if expected not in line:
            print(f"minicom holds: the window's open did not say {expected!r}")
            ok = False
        if read(lock) != "%10d\n" % pid:
            print(f"minicom holds: its lock file was touched: {read(lock)!r}")
            ok = False
    finally:
        end_group(peer)
        if os.path.exists(lock):
            os.unlink(lock)  # minicom killed leaves it behind
        os.close(master)
    if ok:
        print("minicom holds: --check and the window named it as the lock's holder")
    return ok


def main():
    commtest = sys.argv[1]
    ok = commtest_holds_minicom_refuses(commtest)
    ok = minicom_holds_commtest_refuses(commtest) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
