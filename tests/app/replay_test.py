#!/usr/bin/python3
"""Record and replay, run as a user runs them: a hex capture log recorded by --pipe from a
pyserial peer that sends three pieces with pauses, then played back.

replay_test.py COMMTEST
    --replay LOG --link PATH: a pyserial application that opens PATH gets the recorded bytes,
    each piece never before its recorded time since the open and not long after it, at speed
    1 and 2; the run ends by itself with 0. --replay LOG DEVICE: a peer across a socat pair
    gets the bytes, and stdout has them as DEV frame lines. A log with a "dropped" line, a text log and a log without monotonic times
    are refused with 2. Exit 0 when all hold.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import serial

from program_run import remove_left_lock, wait_until

PIECES = [(b"one", 0.3), (b"two", 0.6), (b"three\x00\xff", 0)]


def socat_pair(folder, name):
    a, b = f"{folder}/{name}", f"{folder}/{name}-peer"
    process = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                               stderr=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(a) and os.path.exists(b), 10)
    remove_left_lock(a)
    remove_left_lock(b)
    return process, a, b


def record(commtest, folder):
    """A hex log of what the peer sent, and the recorded times of the pieces since its first entry."""
    socat, device, peer = socat_pair(folder, "rec")
    log = f"{folder}/rec.log"

    def send():
        with serial.Serial(peer, 9600) as port:
            time.sleep(0.3)
            for piece, pause in PIECES:
                port.write(piece)
                port.flush()
                time.sleep(pause)

    sender = threading.Thread(target=send)
    sender.start()
    subprocess.run([commtest, "--pipe", "--timeout", "1.5", "--log", log, "--log-format", "hex", device],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)
    sender.join()
    socat.terminate()
    socat.wait()
    times = [float(t) for t in re.findall(r"^\S+ \S+ @(\d+\.\d{6}) ", open(log).read(), re.M)]
    received = [float(t) for t in re.findall(r"^\S+ \S+ @(\d+\.\d{6}) RX ", open(log).read(), re.M)]
    return log, [t - times[0] for t in received]


def replay_to_link(commtest, folder, log, due, speed, failures):
    link = f"{folder}/app"
    program = subprocess.Popen([commtest, "--replay", log, "--link", link, "--replay-speed", str(speed),
                                "--timeout", "0.3"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wait_until(lambda: os.path.islink(link), 10)
    opened = time.monotonic()
    port = serial.Serial(link, 9600, timeout=5)
    arrivals, got = [], b""
    for piece, _ in PIECES:
        first = port.read(1)
        arrivals.append(time.monotonic() - opened)
        got += first + port.read(len(piece) - 1)
    want = b"".join(p for p, _ in PIECES)
    if got != want:
        failures.append(f"speed {speed}: the application got {got!r}, not {want!r}")
    for k, (arrival, recorded) in enumerate(zip(arrivals, due)):
        scheduled = recorded / speed
        if arrival < scheduled - 0.002:
            failures.append(f"speed {speed}: piece {k} came {arrival:.3f} s after the open, before {scheduled:.3f} s")
        if arrival > scheduled + 0.5:
            failures.append(f"speed {speed}: piece {k} came {arrival:.3f} s after the open, long after {scheduled:.3f} s")
    try:
        status = program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
        status = None
    port.close()
    if status != 0:
        failures.append(f"speed {speed}: the replay ended with {status}: {program.stderr.read()!r}")


def replay_to_device(commtest, folder, log, failures):
    socat, device, peer = socat_pair(folder, "dev")
    with serial.Serial(peer, 9600, timeout=5) as port:
        result = subprocess.run([commtest, "--replay", log, "--replay-speed", "10", device], capture_output=True,
                                timeout=30)
        want = b"".join(p for p, _ in PIECES)
        got = port.read(len(want))
    if result.returncode != 0 or got != want:
        failures.append(f"into DEVICE: status {result.returncode}, the peer got {got!r}: {result.stderr!r}")
    lines = re.findall(rb"^\d\d:\d\d:\d\d\.\d{3}  (\S+)  (\d+)  ([0-9A-F ]+)$", result.stdout, re.M)
    played = b"".join(bytes.fromhex(data.decode()) for label, _, data in lines if label == b"DEV")
    if played != want or any(label != b"DEV" or int(n) != len(bytes.fromhex(data.decode())) for label, n, data in lines):
        failures.append(f"into DEVICE: the frame lines are not DEV frames of what was played: {result.stdout!r}")
    if b"frames" not in result.stderr:
        failures.append(f"into DEVICE: no count of frames on stderr: {result.stderr!r}")
    socat.terminate()
    socat.wait()


def refusals(commtest, folder, log, failures):
    text = open(log).read()
    cases = {
        "dropped": (text + "2026-12-15 12:01:09.030 -- log: 3 entries (120 bytes) dropped while the file fell behind\n",
                    "entries were dropped"),
        "text": ("2026-12-15 12:01:09.047 RX AT\\r\\r\\nOK\\r\\n\n", "not an entry of a hex capture log"),
        "old": (re.sub(r" @\d+\.\d{6}", "", text), "no monotonic time"),
    }
    for name, (content, why) in cases.items():
        path = f"{folder}/{name}.log"
        open(path, "w").write(content)
        result = subprocess.run([commtest, "--replay", path, "--link", f"{folder}/never"], capture_output=True,
                                text=True, timeout=30)
        if result.returncode != 2 or why not in result.stderr or os.path.lexists(f"{folder}/never"):
            failures.append(f"refused {name}: status {result.returncode}: {result.stderr!r}")


def main():
    commtest = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="commtest-replay-")
    failures = []
    try:
        log, due = record(commtest, folder)
        if len(due) != len(PIECES):
            failures.append(f"the recording has {len(due)} RX entries, not {len(PIECES)}: {open(log).read()}")
        else:
            replay_to_link(commtest, folder, log, due, 1, failures)
            replay_to_link(commtest, folder, log, due, 2, failures)
            replay_to_device(commtest, folder, log, failures)
            refusals(commtest, folder, log, failures)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print(f"{'FAILED' if failures else 'ok'}: replay checks, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
