#!/usr/bin/python3
"""The commands without a window, run as a user runs them, against an independent pyserial
peer across a socat pty pair.

exchange_test.py COMMTEST
    --send/--expect: a peer that answers, one that answers late, one that never answers
    (exit 1 within the timeout + 0.5 s), a binary answer, a dialogue, a read without
    --expect, a send the far end never takes, a port that cannot be opened and one lost on
    the way, a --pulse the port refuses (a break on plain TCP, DTR or RTS on a pty). --pipe: 16 MiB of
    random bytes each way byte-exact, a reader of stdout that stops for 3 s loses nothing
    and the program's memory stays bounded meanwhile, the loopback plug gives back what it
    is sent, a closed stdin sends nothing and an unreadable one fails the run, a closed
    stdout fails a run that receives bytes (--send and --pipe) with one line, SIGTERM
    mid-stream ends it with the pty's settings as before, its lock file gone and the pty
    free. Exit 0 when all hold.
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import serial

from program_run import SocatPair, fresh_pty, holds, lock_of, new_pty, stty_saved, wait_until

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
PEER_OPENS = "import serial, sys\nserial.Serial(sys.argv[1], 9600, timeout=0).close()\n"


class Peer(threading.Thread):
    """A pyserial peer on path: for each (until, delay, reply) of script it reads until
    `until` came, waits delay seconds and writes reply. It is open once `ready` is set and
    keeps the port open until `done` is set."""

    def __init__(self, path, script):
        super().__init__(daemon=True)
        self.path, self.script = path, script
        self.ready, self.done = threading.Event(), threading.Event()
        self.received, self.failure = b"", None

    def run(self):
        with serial.Serial(self.path, 115200, timeout=0.02) as port:
            self.ready.set()
            for until, delay, reply in self.script:
                deadline = time.monotonic() + 15
                while until not in self.received:
                    if time.monotonic() > deadline:
                        self.failure = f"the peer never received {until!r} (got {self.received!r})"
                        self.ready.set()
                        return
                    self.received += port.read(4096)
                time.sleep(delay)
                port.write(reply)
                port.flush()
            self.done.wait(30)


def run(commtest, arguments, **popen):
    """Runs commtest with arguments to its end: (status, stdout, stderr, seconds)."""
    start = time.monotonic()
    result = subprocess.run([commtest] + arguments, capture_output=True, timeout=60, **popen)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace"), time.monotonic() - start


def own_lines(stderr):
    """stderr without the notice that socat also holds the pty it made."""
    return [line for line in stderr.splitlines() if "also has" not in line]


class Checks:
    def __init__(self):
        self.failed = 0

    def expect(self, what, condition, detail=""):
        if not condition:
            print(f"FAIL {what}: {detail}")
            self.failed += 1
        return condition


def dialogue(commtest, checks, what, script, arguments, status, output=None, seconds=None):
    """Runs arguments against a peer playing script on a fresh pair; checks the status,
    stdout (bytes, or a callable), and the time (a (low, high) range)."""
    pair = SocatPair()
    peer = Peer(pair.peer, script)
    peer.start()
    peer.ready.wait(10)
    try:
        got, out, err, took = run(commtest, arguments + [pair.device])
    finally:
        peer.done.set()
        peer.join(10)
        pair.close()
    ok = checks.expect(f"{what}: status", got == status, f"{got}, stderr {err!r}")
    if peer.failure and status == 0:
        ok = checks.expect(f"{what}: peer", False, peer.failure) and ok
    if output is not None:
        good = output(out) if callable(output) else out == output
        ok = checks.expect(f"{what}: stdout", good, repr(out)) and ok
    if seconds is not None:
        ok = checks.expect(f"{what}: time", seconds[0] <= took <= seconds[1], f"{took:.2f} s") and ok
    if ok:
        print(f"ok {what} ({took:.2f} s)")
    return out, err


def send_expect_cases(commtest, checks):
    dialogue(commtest, checks, "an answer", [(b"AT\r", 0, b"AT\r\r\nOK\r\n")],
             ["--send", "AT\\r", "--expect", "OK"], 0, lambda out: out.startswith(b"AT\r\r\nOK"))
    dialogue(commtest, checks, "a late answer", [(b"AT\r", 1.2, b"OK\r\n")],
             ["--send", "AT\\r", "--expect", "OK", "--timeout", "4"], 0, lambda out: out.startswith(b"OK"), (1.2, 4))
    _, err = dialogue(commtest, checks, "no answer", [], ["--send", "AT\\r", "--expect", "OK", "--timeout", "1"], 1,
                      b"", (1.0, 1.5))
    checks.expect("no answer: one line", own_lines(err) == ["commtest: no match for OK within 1 s (0 bytes received)"],
                  repr(err))
    answer = bytes([0x01, 0x03, 0x02, 0xFF, 0x00, 0x39, 0x9B])
    dialogue(commtest, checks, "a binary answer", [(bytes.fromhex("010300000001840a"), 0, answer)],
             ["--send-hex", "01 03 00 00 00 01 84 0A", "--expect", "\\x01\\x03\\x02\\xff[\\s\\S]{3}"], 0, answer)
    dialogue(commtest, checks, "a dialogue",
             [(b"AT\r", 0, b"AT\r\r\nOK\r\n"), (b"AT+GMR\r", 0.2, b"AT+GMR\r\r\nv1.2\r\nOK\r\n")],
             ["--send", "AT\\r", "--expect", "OK", "--send", "AT+GMR\\r", "--expect", "OK\\r\\n"], 0,
             b"AT\r\r\nOK\r\nAT+GMR\r\r\nv1.2\r\nOK\r\n")
    dialogue(commtest, checks, "a send without --expect reads for the timeout", [(b"hi\r", 0, b"there\r\n")],
             ["--send", "hi\\r", "--timeout", "0.6"], 0, b"there\r\n", (0.6, 3))

    got, out, err, _ = run(commtest, ["--send", "x", "/nonexistent/commtest-port"])
    if checks.expect("a failed open", got == 1 and out == b"" and len(err.splitlines()) == 1 and
                     err.startswith("commtest: /nonexistent/commtest-port: no such device"), f"{got} {err!r}"):
        print("ok a failed open: status 1 and its cause")

    # A far end that never reads: the driver takes what its buffers hold, then nothing more.
    master, path = new_pty()
    got, out, err, took = run(commtest, ["--send", "x" * 120000, "--timeout", "1", path])
    os.close(master)
    lines = own_lines(err)
    if checks.expect("a send that never goes out", got == 1 and len(lines) == 1 and 1 <= took < 3 and
                     re.fullmatch(r"commtest: send: \d+ of 120000 bytes went out within 1 s: output stopped",
                                  lines[0]) is not None, f"{got} {err!r} {took:.2f} s"):
        print(f"ok a send that never goes out: status 1 after the timeout ({lines[0]})")

    master, path = new_pty()
    program = subprocess.Popen([commtest, "--send", "hello", "--expect", "never", "--timeout", "30", path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    said = b""
    deadline = time.monotonic() + 20
    while b"hello" not in said and time.monotonic() < deadline:  # until it has the port and waits
        try:
            if select.select([master], [], [], 0.1)[0]:
                said += os.read(master, 100)
        except OSError:  # no slave side open yet
            time.sleep(0.05)
    if checks.expect("a lost port: the program sent its line", b"hello" in said, repr(said)):
        os.close(master)
        lost_at = time.monotonic()
        status = program.wait(10)
        err = program.stderr.read().decode()
        if checks.expect("a lost port", status == 1 and err == f"commtest: Port lost: {path} is gone.\n" and
                         time.monotonic() - lost_at < 1.5, f"{status} {err!r}"):
            print("ok a lost port: status 1 and one line")
    else:
        program.kill()
        os.close(master)


def pulse_refused(commtest, checks):
    """A pulse the port refuses fails the run before anything is sent: one line that names
    the line, status 1. A break on a plain TCP port, DTR and RTS on a pseudo-terminal (which
    has no modem lines)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    got = []

    def accept():
        connection, _ = server.accept()
        with connection:
            while chunk := connection.recv(4096):
                got.append(chunk)

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    target = f"socket://127.0.0.1:{server.getsockname()[1]}"
    status, _, err, _ = run(commtest, ["--pulse", "break=50", "--send", "x", "--timeout", "0.5", target])
    thread.join(5)
    server.close()
    if checks.expect("a pulse refused", status == 1 and err.startswith("commtest: --pulse: ") and "break" in err
                     and not got, f"status {status}, {err!r}, sent {b''.join(got)!r}"):
        print("ok a pulse refused: one line, status 1, nothing sent")

    for line in ("dtr", "rts"):
        pair = SocatPair()
        try:
            with serial.Serial(pair.peer, 9600, timeout=0) as peer:
                status, _, err, _ = run(commtest, ["--pulse", f"{line}=100", "--send", "x", "--timeout", "0.5",
                                                   pair.device])
                time.sleep(0.2)
                sent = peer.read(100)
            wanted = f"commtest: --pulse: {pair.device} is a pseudo-terminal: it has no {line.upper()} line"
            if checks.expect(f"a {line} pulse on a pty", status == 1 and own_lines(err) == [wanted] and not sent,
                             f"status {status}, {err!r}, sent {sent!r}"):
                print(f"ok a {line} pulse on a pty: one line naming {line.upper()}, status 1, nothing sent")
        finally:
            pair.close()


def pipe_each_way(commtest, checks):
    """16 MiB each way: stdin to the peer, the peer to stdout, both byte-exact."""
    size = 16 << 20
    work = tempfile.mkdtemp(prefix="commtest-pipe-")
    to_peer, from_peer = os.urandom(size), os.urandom(size)
    with open(f"{work}/in", "wb") as f:
        f.write(to_peer)
    pair = SocatPair()
    received = bytearray()
    done = threading.Event()
    opened = threading.Event()

    def peer():
        with serial.Serial(pair.peer, 115200, timeout=0.05) as port:
            opened.set()

            def reader():
                while len(received) < size and not done.is_set():
                    received.extend(port.read(65536))
            thread = threading.Thread(target=reader, daemon=True)
            thread.start()
            wait_until(lambda: received or done.is_set(), 30)  # the program has the port open
            for start in range(0, size, 65536):
                port.write(from_peer[start:start + 65536])
            thread.join(120)
            done.wait(120)

    thread = threading.Thread(target=peer, daemon=True)
    thread.start()
    opened.wait(10)
    start = time.monotonic()
    with open(f"{work}/in", "rb") as stdin, open(f"{work}/out", "wb") as stdout:
        status = subprocess.run([commtest, "--pipe", pair.device], stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=300).returncode
    took = time.monotonic() - start
    done.set()
    thread.join(10)
    pair.close()
    with open(f"{work}/out", "rb") as f:
        out = f.read()
    shutil.rmtree(work, ignore_errors=True)
    ok = checks.expect("pipe 16 MiB each way: status", status == 0, str(status))
    ok = checks.expect("pipe 16 MiB each way: the peer got stdin", bytes(received) == to_peer,
                       f"{len(received)} bytes, first difference at {first_difference(received, to_peer)}") and ok
    ok = checks.expect("pipe 16 MiB each way: stdout got the peer's", out == from_peer,
                       f"{len(out)} bytes, first difference at {first_difference(out, from_peer)}") and ok
    if ok:
        print(f"ok pipe 16 MiB each way, byte-exact ({took:.1f} s)")


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def pipe_stalled_reader(commtest, checks):
    """stdout unread for 3 s while the peer sends 8 MiB: nothing is lost, memory stays bounded."""
    size = 8 << 20
    data = os.urandom(size)
    pair = SocatPair()
    go = threading.Event()

    def peer():
        with serial.Serial(pair.peer, 115200, timeout=0.05) as port:
            go.set()
            while port.read(1) != b"x":  # the program has the port open and sent the start byte
                pass
            for start in range(0, size, 65536):
                port.write(data[start:start + 65536])
            port.flush()
            time.sleep(1)

    thread = threading.Thread(target=peer, daemon=True)
    thread.start()
    go.wait(10)
    program = subprocess.Popen([commtest, "--pipe", "--timeout", "2", pair.device], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    program.stdin.write(b"x")
    program.stdin.close()
    peak = 0
    stop = time.monotonic() + 3
    while time.monotonic() < stop:  # nobody reads stdout meanwhile
        peak = max(peak, rss_mb(program.pid))
        time.sleep(0.1)
    out = program.stdout.read()
    status = program.wait(30)
    err = program.stderr.read().decode()
    thread.join(10)
    pair.close()
    ok = checks.expect("pipe with a stalled reader: status", status == 0, f"{status} {err!r}")
    ok = checks.expect("pipe with a stalled reader: nothing lost", out == data,
                       f"{len(out)} of {size} bytes, first difference at {first_difference(out, data)}") and ok
    # A sanitized build keeps freed blocks in its quarantine and maps shadow memory: its RSS
    # says nothing of what the program holds, so the bound is checked on the plain build.
    if "ASAN_OPTIONS" not in os.environ:
        ok = checks.expect("pipe with a stalled reader: bounded memory", peak < 40, f"{peak:.1f} MB") and ok
    ok = checks.expect("pipe with a stalled reader: no loss told", "lost" not in err, repr(err)) and ok
    if ok:
        print(f"ok pipe with stdout unread for 3 s: 8 MiB whole, RSS at most {peak:.1f} MB")


def pipe_on_the_plug(commtest, checks):
    """The loopback plug sends back what stdin holds, at the pace its receive queue takes."""
    data = os.urandom(256 << 10)
    status, out, err, took = run(commtest, ["--pipe", "--timeout", "0.3", "loop"], input=data)
    if checks.expect("pipe on the loopback plug", status == 0 and out == data and err == "",
                     f"status {status}, {len(out)} bytes, first difference at {first_difference(out, data)}, {err!r}"):
        print(f"ok pipe on the loopback plug: 256 KiB back whole ({took:.2f} s)")


def closing(descriptor, commtest):
    """A command running commtest with descriptor closed, as a shell's `N>&-` does (a
    preexec_fn would run Python in a child forked from this threaded process)."""
    return ["/bin/sh", "-c", f'exec "$0" "$@" {descriptor}>&-', commtest]


def pipe_ends_with_its_stdin(commtest, checks):
    """A stdin the caller closed is no stdin (the program reads none of its own files in its
    place and sends nothing); a stdin that cannot be read fails the run, status 1."""
    shell, *command = closing(0, commtest)
    status, out, err, _ = run(shell, command + ["--pipe", "--timeout", "0.3", "loop"])
    if checks.expect("pipe with stdin closed", status == 0 and out == b"" and err == "",
                     f"status {status}, {len(out)} bytes back ({out[:64]!r}), {err!r}"):
        print("ok pipe with stdin closed: nothing sent, status 0")
    folder = os.open(tempfile.gettempdir(), os.O_RDONLY)
    try:
        status, out, err, _ = run(commtest, ["--pipe", "--timeout", "0.3", "loop"], stdin=folder)
    finally:
        os.close(folder)
    if checks.expect("pipe with a stdin that cannot be read", status == 1 and "commtest: stdin: " in err,
                     f"status {status}, {err!r}"):
        print("ok pipe with a stdin that cannot be read: one line, status 1")


def stdout_closed(commtest, checks):
    """A stdout the caller closed cannot take what the port receives: one line and status 1
    once bytes come, for --send and --pipe alike; a run that receives nothing loses nothing."""
    master, quiet = new_pty()
    cases = [("--send", ["--send", "hello", "--timeout", "0.3", "loop"], b"", 1,
              "commtest: stdout is closed: the 5 bytes the port received cannot be written"),
             ("--pipe", ["--pipe", "--timeout", "0.3", "loop"], b"hi", 1,
              "commtest: stdout is closed: the 2 bytes the port received cannot be written"),
             ("--send to a port that answers nothing", ["--send", "x", "--timeout", "0.3", quiet], b"", 0, None)]
    for what, arguments, stdin, status, line in cases:
        shell, *command = closing(1, commtest)
        got, _, err, _ = run(shell, command + arguments, input=stdin)
        lines = own_lines(err)
        if checks.expect(f"{what} with stdout closed", got == status and lines == ([line] if line else []),
                         f"status {got}, {err!r}"):
            print(f"ok {what} with stdout closed: status {status}" + (", one line" if line else ""))
    os.close(master)


def pipe_terminated(commtest, checks):
    """SIGTERM while bytes stream both ways: status 143, the pty as found, free, no lock file."""
    master, path, before = fresh_pty()
    stop = threading.Event()

    def echo():  # the far end sends back all that comes, and some of its own
        while not stop.is_set():
            try:
                chunk = os.read(master, 65536)
                os.write(master, chunk + b"more")
            except OSError:
                time.sleep(0.01)
    program = subprocess.Popen([commtest, "--pipe", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    threading.Thread(target=echo, daemon=True).start()

    def feed():
        try:
            while not stop.is_set():
                program.stdin.write(os.urandom(4096))
                program.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    def drain():
        while program.stdout.read(65536):
            pass
    threading.Thread(target=feed, daemon=True).start()
    threading.Thread(target=drain, daemon=True).start()
    held = wait_until(lambda: holds(program.pid, path) and stty_saved(path) != before, 20)
    time.sleep(0.5)
    program.send_signal(signal.SIGTERM)
    status = program.wait(20)
    stop.set()
    ok = checks.expect("pipe ended by SIGTERM: it had the pty", held)
    ok = checks.expect("pipe ended by SIGTERM: status", status == 128 + signal.SIGTERM, str(status)) and ok
    ok = checks.expect("pipe ended by SIGTERM: settings as before", stty_saved(path) == before) and ok
    ok = checks.expect("pipe ended by SIGTERM: lock file gone", not os.path.exists(lock_of(path)), lock_of(path)) and ok
    opened = subprocess.run(NOBODY + ["/usr/bin/python3", "-c", PEER_OPENS, path], capture_output=True).returncode == 0
    ok = checks.expect("pipe ended by SIGTERM: free for an unprivileged peer", opened) and ok
    os.close(master)
    if ok:
        print("ok pipe ended by SIGTERM mid-stream: status 143, the pty as found and free")


def main():
    commtest = sys.argv[1]
    checks = Checks()
    send_expect_cases(commtest, checks)
    pulse_refused(commtest, checks)
    pipe_each_way(commtest, checks)
    pipe_stalled_reader(commtest, checks)
    pipe_on_the_plug(commtest, checks)
    pipe_ends_with_its_stdin(commtest, checks)
    stdout_closed(commtest, checks)
    pipe_terminated(commtest, checks)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
