#!/usr/bin/python3
"""Record and replay, run as a user runs them: a hex capture log recorded by --pipe from a
pyserial peer that sends three pieces with pauses, then played back.

replay_test.py COMMTEST
    --replay LOG --link PATH: a pyserial application that opens PATH gets the recorded bytes,
    each piece never before its recorded time since the open and not long after it, at speed
    1 and 2; the run ends by itself with 0. --replay LOG DEVICE: a peer across a socat pair
    gets the bytes, and stdout has them as DEV frame lines. A log with a "dropped" line, a text log, a log without
    monotonic times or with one out of range, and a log that is no regular file (/dev/zero, a FIFO) are refused with 2
    at once. A log of 40 MB is played whole, to an application that reads nothing for its first second, while the
    program's memory stays below the log's size; a log named in
    bytes that are no UTF-8 is found; a pause of 30 days in a log is waited for without a word from Qt, and SIGTERM
    ends the wait. Exit 0 when all hold.
"""
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import serial

from program_run import SocatPair, end_started, started, wait_until


def hex_entry(seconds, mark, data):
    """One entry of a hex capture log: its head line at monotonic SECONDS and its rows."""
    out = [f"2026-12-15 12:01:09.047 @{seconds} {mark} {len(data)} byte{'' if len(data) == 1 else 's'}\n"]
    for at in range(0, len(data), 16):
        row = data[at:at + 16]
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in row)
        out.append(f"  {at:04x}  {' '.join(f'{b:02x}' for b in row):<47}  |{text}|\n")
    return "".join(out)



PIECES = [(b"one", 0.3), (b"two", 0.6), (b"three\x00\xff", 0)]


def record(commtest, folder):
    """A hex log of what the peer sent, and the recorded times of the pieces since its first entry."""
    pair = SocatPair()
    device, peer = pair.device, pair.peer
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
    pair.close()
    times = [float(t) for t in re.findall(r"^\S+ \S+ @(\d+\.\d{6}) ", open(log).read(), re.M)]
    received = [float(t) for t in re.findall(r"^\S+ \S+ @(\d+\.\d{6}) RX ", open(log).read(), re.M)]
    return log, [t - times[0] for t in received]


def replay_to_link(commtest, folder, log, due, speed, failures):
    link = f"{folder}/app"
    program = started(subprocess.Popen([commtest, "--replay", log, "--link", link, "--replay-speed", str(speed),
                                        "--timeout", "0.3"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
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
    pair = SocatPair()
    device, peer = pair.device, pair.peer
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
    pair.close()


def refusals(commtest, folder, log, failures):
    text = open(log).read()
    cases = {
        "dropped": (text + "2026-12-15 12:01:09.030 -- log: 3 entries (120 bytes) dropped while the file fell behind\n",
                    "entries were dropped"),
        "text": ("2026-12-15 12:01:09.047 RX AT\\r\\r\\nOK\\r\\n\n", "not an entry of a hex capture log"),
        "old": (re.sub(r" @\d+\.\d{6}", "", text), "no monotonic time"),
    }
    cases["time out of range"] = (hex_entry("99999999999999.000000", "RX", b"x") +
                                  hex_entry("99999999999999.000001", "RX", b"y"), "line 1: the monotonic time")
    for name, (content, why) in cases.items():
        path = f"{folder}/{name}.log"
        open(path, "w").write(content)
        result = subprocess.run([commtest, "--replay", path, "--link", f"{folder}/never"], capture_output=True,
                                text=True, timeout=30)
        if result.returncode != 2 or why not in result.stderr or os.path.lexists(f"{folder}/never"):
            failures.append(f"refused {name}: status {result.returncode}: {result.stderr!r}")
    # What is no regular file is refused before it is read: /dev/zero would never end (an
    # address-space limit keeps a fault from taking the machine's memory), a FIFO without a
    # writer never open.
    fifo = f"{folder}/fifo.log"
    os.mkfifo(fifo)
    limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    for name in ("/dev/zero", fifo):
        try:
            result = subprocess.run([commtest, "--replay", name, "--link", f"{folder}/never"], capture_output=True,
                                    text=True, timeout=10, preexec_fn=limit)
            status, err = result.returncode, result.stderr
        except subprocess.TimeoutExpired:
            status, err = None, "did not end"
        if status != 2 or "is not a regular file" not in err:
            failures.append(f"refused {name}: status {status}: {err!r}")


def big_log(commtest, folder, failures):
    """40 MB of log (8 MiB the device sent) played whole to an application that first reads
    nothing for a second; the program never holds the log."""
    log, link = f"{folder}/big.log", f"{folder}/big"
    piece = bytes(range(256)) * 16
    rows = hex_entry("0.000000", "RX", piece).split("\n", 1)[1]
    count = 2048
    with open(log, "w") as out:
        for i in range(count):
            out.write(f"2026-12-15 12:01:09.047 @{1000 + i // 1000000}.{i % 1000000:06d} RX 4096 bytes\n" + rows)
    size_mb = os.path.getsize(log) / 2 ** 20
    program = started(subprocess.Popen([commtest, "--replay", log, "--link", link, "--replay-speed", "1000",
                                        "--timeout", "0.2"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    if not wait_until(lambda: os.path.islink(link) or program.poll() is not None, 30):
        failures.append("big log: no link within 30 s")
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    # Everything is due at once and the application reads nothing for a second: the most
    # that may wait unsent fills, and the play must wait for room, then go on.
    time.sleep(1)
    got, deadline = 0, time.monotonic() + 60
    while got < count * len(piece) and time.monotonic() < deadline:
        if select.select([fd], [], [], 1)[0]:
            got += len(os.read(fd, 1 << 16))
    os.close(fd)
    try:
        status = program.wait(20)
    except subprocess.TimeoutExpired:
        program.kill()
        status = None
    if got != count * len(piece) or status != 0:
        failures.append(f"big log: the application got {got} of {count * len(piece)} bytes, status {status}: "
                        f"{program.stderr.read()!r}")
    # The most any child of this test held (each of them is the program, or socat).
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if peak >= size_mb:
        failures.append(f"big log: the program's memory reached {peak:.0f} MB for a log of {size_mb:.0f} MB")


def odd_logs(commtest, folder, failures):
    """A log named in bytes that are no UTF-8; a pause of 30 days, waited for in order."""
    name = os.fsencode(folder) + b"/r\xff.log"
    with open(name, "w") as out:
        out.write(hex_entry("1000.000000", "RX", b"first") + hex_entry("1000.000001", "RX", b"second"))
    result = subprocess.run([os.fsencode(commtest), b"--replay", name, b"--replay-speed", b"1000", b"loop"],
                            capture_output=True, timeout=30)
    if result.returncode != 0 or not re.search(rb"  DEV  \d+  66 69 72 73 74", result.stdout):
        failures.append(f"a log named in bytes: status {result.returncode}: {result.stderr!r}")
    pause, link = f"{folder}/pause.log", f"{folder}/pause"
    with open(pause, "w") as out:
        out.write(hex_entry("1000.000000", "RX", b"first") + hex_entry("2593000.000000", "RX", b"a month later"))
    program = started(subprocess.Popen([commtest, "--replay", pause, "--link", link], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE))
    wait_until(lambda: os.path.islink(link), 10)
    # Opened as it is (pyserial empties the input after its open: what came at once would go).
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    first, deadline = b"", time.monotonic() + 10
    while len(first) < 5 and time.monotonic() < deadline:
        if select.select([fd], [], [], 1)[0]:
            first += os.read(fd, 5 - len(first))
    time.sleep(0.3)
    program.send_signal(signal.SIGTERM)
    try:
        status = program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
        status = None
    os.close(fd)
    err = program.stderr.read().decode(errors="replace")
    foreign = [line for line in err.splitlines() if not line.startswith("commtest: ")]
    if first != b"first" or status != 128 + signal.SIGTERM or foreign:
        failures.append(f"a pause of 30 days: got {first!r}, status {status}, lines not of commtest: {foreign}")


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
        big_log(commtest, folder, failures)
        odd_logs(commtest, folder, failures)
    finally:
        end_started()  # a check that raised leaves no process holding ctest's output
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print(f"{'FAILED' if failures else 'ok'}: replay checks, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
