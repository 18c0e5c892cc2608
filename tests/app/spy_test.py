#!/usr/bin/python3
"""The spy and the two-adapter tap, run as a user runs them, between independent peers:
pyserial as the application and as the device across socat pty pairs, and mbpoll polling
pymodbus's RTU server through the spy.

spy_test.py COMMTEST
    The relay: every byte value and 256 KiB of random bytes each way at once arrive
    unchanged, the frame lines on stdout hold exactly what each side sent (APP, DEV), the
    hex capture log has both directions (TX, RX); the rate, stop bits and RTS/CTS the
    application sets are on the device (stty -F), also from an application that turns
    EXTPROC off; closing and opening the link again does not end the spy and what the
    device sent meanwhile is not handed to the next application; SIGTERM ends it with 143,
    the device's settings as found and the link gone. mbpoll reads the server's registers
    through it. The device going away ends it with 1. A link over a file, a symbolic link to
    a file, a folder or /dev/null (each kept whole), a missing device and a command line
    without --link are refused; a stale link to nothing is replaced. The tap prints two
    ports' reads in the order they came, each naming its port, a frame that began first
    before one that ended sooner; mbpoll's request and the server's answer read as Modbus
    through the spy; frames cut at the rate the application set. Exit 0 when all hold.
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import serial

from exchange_test import Checks
from program_run import end_started, holds, remove_left_lock, started, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
MODBUS_SERVER = os.path.join(HERE, "modbus_server.py")


class SocatPair:
    """Two linked ptys: the spy opens `device`, the device peer `peer`."""

    def __init__(self, folder, name):
        self.device, self.peer = f"{folder}/{name}", f"{folder}/{name}-peer"
        self.process = started(subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.device}",
                                                 f"pty,raw,echo=0,link={self.peer}"], stderr=subprocess.DEVNULL))
        if not wait_until(lambda: os.path.exists(self.device) and os.path.exists(self.peer), 10):
            raise RuntimeError("socat made no pty pair")
        remove_left_lock(self.device)
        remove_left_lock(self.peer)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def stty(path):
    return subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True).stdout


def stty_saved(path):
    return subprocess.run(["stty", "-F", path, "-g"], capture_output=True, text=True).stdout


def frames(stdout, readings=False):
    """The frame lines of stdout: [(label, length, bytes)], with readings [(label, length,
    bytes, reading or None)]."""
    found = []
    for line in stdout.decode(errors="replace").splitlines():
        match = re.fullmatch(r"\d\d:\d\d:\d\d\.\d{3}  (\S+)  (\d+)  ([0-9A-F ]*?)(?:  (.*))?", line)
        if match:
            found.append((match.group(1), int(match.group(2)), bytes.fromhex(match.group(3)))
                         + ((match.group(4),) if readings else ()))
    return found


def logged(log_text, mark):
    """The bytes of a hex log's entries of mark (RX or TX), in order."""
    out, taking = bytearray(), False
    for line in log_text.splitlines():
        head = re.match(r"\d{4}-\d\d-\d\d \S+ (?:@\S+ )?(RX|TX|--) ", line)
        if head:
            taking = head.group(1) == mark
        elif taking and line.startswith("  "):
            out += bytes.fromhex(line[8:8 + 48].strip())
    return bytes(out)


class Program:
    """The program running with its stdout and stderr read as they come (a frame line
    stdout does not take holds the relay back)."""

    def __init__(self, argv):
        self.process = started(subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        self.out, self.err = bytearray(), bytearray()
        self.readers = [threading.Thread(target=self._drain, args=(s, b), daemon=True)
                        for s, b in ((self.process.stdout, self.out), (self.process.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _drain(stream, into):
        for chunk in iter(lambda: stream.read1(65536), b""):
            into.extend(chunk)

    def end(self, timeout=20):
        """Waits for the end: (status, stdout, stderr); None when it did not end in time."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        for reader in self.readers:
            reader.join(5)
        return status, bytes(self.out), self.err.decode(errors="replace")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.end()


def start_spy(commtest, device, link, *extra):
    spy = Program([commtest, "--spy", device, "--link", link, *extra])
    if not wait_until(lambda: os.path.islink(link) or spy.process.poll() is not None, 10):
        raise RuntimeError("the spy made no link")
    return spy


def exchange(app, dev, to_device, to_app):
    """Writes both streams at once from both ends and reads both whole; (device got, app got)."""
    got = {}

    def pump(port, data, key, want):
        writer = threading.Thread(target=lambda: (port.write(data), port.flush()))
        writer.start()
        received = bytearray()
        deadline = time.monotonic() + 60
        while len(received) < want and time.monotonic() < deadline:
            received += port.read(want - len(received))
        writer.join()
        got[key] = bytes(received)

    a = threading.Thread(target=pump, args=(app, to_device, "app", len(to_app)))
    d = threading.Thread(target=pump, args=(dev, to_app, "dev", len(to_device)))
    a.start(), d.start()
    a.join(), d.join()
    return got["dev"], got["app"]


def relay(commtest, folder, checks):
    pair = SocatPair(folder, "relay")
    link, log = f"{folder}/app", f"{folder}/relay.log"
    before = stty_saved(pair.device)
    spy = start_spy(commtest, pair.device, link, "--log", log, "--log-format", "hex")
    dev = serial.Serial(pair.peer, 115200, timeout=0.5)
    app = serial.Serial(link, 115200, stopbits=serial.STOPBITS_TWO, rtscts=True, timeout=0.5)
    followed = wait_until(lambda: all(w in stty(pair.device).split() for w in ("115200", "cstopb", "crtscts")), 5)
    checks.expect("spy: the application's 115200, 2 stop bits and RTS/CTS are on the device", followed,
                  stty(pair.device))
    app.rtscts = False  # a pty has no CTS: the device's output would wait for ever
    checks.expect("spy: RTS/CTS off again", wait_until(lambda: "-crtscts" in stty(pair.device).split(), 5))
    generator = random.Random(35)
    to_device = bytes(range(256)) + generator.randbytes(256 * 1024)
    to_app = bytes(range(255, -1, -1)) + generator.randbytes(256 * 1024)
    dev_got, app_got = exchange(app, dev, to_device, to_app)
    checks.expect("spy: the device got every byte the application sent, unchanged", dev_got == to_device,
                  f"{len(dev_got)} of {len(to_device)} bytes")
    checks.expect("spy: the application got every byte the device sent, unchanged", app_got == to_app,
                  f"{len(app_got)} of {len(to_app)} bytes")

    # Closed: what the device sends meanwhile goes nowhere; opened again, the spy goes on.
    app.close()
    time.sleep(0.2)
    dev.write(b"nobody hears this")
    dev.flush()
    time.sleep(0.3)
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    attributes = termios.tcgetattr(fd)
    # As libmodbus does: the settings built from nothing, EXTPROC off with the rest.
    attributes[0:4] = [0, 0, termios.CS8 | termios.CREAD | termios.CLOCAL, 0]
    attributes[4] = attributes[5] = termios.B4800
    termios.tcsetattr(fd, termios.TCSANOW, attributes)
    reopened = serial.Serial()
    reopened.port = link
    os.set_blocking(fd, False)
    stale = b""
    time.sleep(0.2)
    try:
        stale = os.read(fd, 100)
    except BlockingIOError:
        pass
    checks.expect("spy: what the device sent while nobody had the link open is not handed to the next", stale == b"",
                  repr(stale))
    os.write(fd, b"after")
    dev.timeout = 5
    checks.expect("spy: the reopened link still relays to the device", dev.read(5) == b"after")
    checks.expect("spy: 4800 set with EXTPROC off is on the device before the bytes after it",
                  "4800" in stty(pair.device).split(), stty(pair.device))
    dev.write(b"back")
    dev.flush()
    got = b""
    deadline = time.monotonic() + 5
    while len(got) < 4 and time.monotonic() < deadline:
        try:
            got += os.read(fd, 4 - len(got))
        except BlockingIOError:
            time.sleep(0.01)
    checks.expect("spy: and from the device", got == b"back", repr(got))
    os.close(fd)
    dev.close()

    status, stdout, stderr = spy.stop()
    checks.expect("spy: SIGTERM ends it with 143", status == 143, f"{status} {stderr!r}")
    checks.expect("spy: the device's settings as they were found", stty_saved(pair.device) == before)
    checks.expect("spy: the link is gone with it", not os.path.lexists(link))
    lines = frames(stdout)
    app_bytes = b"".join(b for label, n, b in lines if label == "APP")
    dev_bytes = b"".join(b for label, n, b in lines if label == "DEV")
    checks.expect("spy: frame lengths match their bytes", all(n == len(b) for _, n, b in lines))
    checks.expect("spy: APP frames hold what the application sent", app_bytes == to_device + b"after",
                  f"{len(app_bytes)} bytes")
    checks.expect("spy: DEV frames hold what the device sent", dev_bytes == to_app + b"nobody hears this" + b"back",
                  f"{len(dev_bytes)} bytes")
    text = open(log).read()
    checks.expect("spy: the log's TX entries are what the application sent", logged(text, "TX") == app_bytes)
    checks.expect("spy: the log's RX entries are what the device sent", logged(text, "RX") == dev_bytes)
    checks.expect("spy: data bits and parity said once to come from the command line",
                  stderr.count("data bits and parity") == 1, stderr)
    pair.close()


def modbus(commtest, folder, checks):
    pair = SocatPair(folder, "modbus")
    server = started(subprocess.Popen(["/usr/bin/python3", MODBUS_SERVER, pair.peer], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE))
    link = f"{folder}/modbus-app"
    spy = start_spy(commtest, pair.device, link, "--decode", "modbus-rtu")
    # The server answers once it has the port open.
    polled = None
    for _ in range(50):
        polled = subprocess.run(["mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4", "-r", "3",
                                 "-c", "4", "-1", "-o", "1", link], capture_output=True, text=True, timeout=30)
        if polled.returncode == 0:
            break
        time.sleep(0.1)
    registers = re.findall(r"^\[(\d+)\]:\s+(-?\d+)", polled.stdout, re.M)
    checks.expect("modbus: mbpoll reads registers 3..6 through the spy",
                  registers == [("3", "1002"), ("4", "1003"), ("5", "1004"), ("6", "1005")],
                  polled.stdout + polled.stderr)
    _, stdout, stderr = spy.stop()
    lines = [(label, data, reading) for label, _, data, reading in frames(stdout, readings=True)]
    request = bytes.fromhex("01 03 00 02 00 04 E5 C9")
    answer = bytes.fromhex("01 03 08 03 EA 03 EB 03 EC 03 ED")
    asked = ("APP", request, "modbus 1: read holding registers 2..5, CRC ok")
    checks.expect("modbus: the request as an APP frame, read", asked in lines, lines)
    # The last request is the one answered (mbpoll may have asked before the server listened).
    last = max((i for i, line in enumerate(lines) if line == asked), default=None)
    told = lines[last + 1] if last is not None and last + 1 < len(lines) else None
    checks.expect("modbus: right after it the answer as a DEV frame, read against it",
                  told is not None and told[0] == "DEV" and told[1][:-2] == answer
                  and told[2] == "modbus 1: holding registers 2..5: 1002, 1003, 1004, 1005, CRC ok", lines)
    checks.expect("modbus: the count on stderr, none failed its check",
                  re.search(r"commtest: \d+ frames, 0 failed their check", stderr), stderr)
    server.terminate()
    server.wait()
    pair.close()


def framed_at_the_followed_rate(commtest, folder, checks):
    """Frames are cut at the character time of the rate the application set (115200: a
    frame ends 1.75 ms after its last byte), not the command line's (1200: 29 ms, and 100
    bytes take 833 ms on the line, so a pause of 10 ms after them is none)."""
    pair = SocatPair(folder, "rate")
    link = f"{folder}/rate-app"
    spy = start_spy(commtest, pair.device, link, "-b", "1200")
    app = serial.Serial(link, 115200)
    wait_until(lambda: "115200" in stty(pair.device).split(), 5)
    for piece in (b"\x01" * 100, b"\x02" * 100):
        app.write(piece)
        app.flush()
        time.sleep(0.01)
    app.close()
    _, stdout, stderr = spy.stop()
    lines = frames(stdout)
    checks.expect("rate: two writes 10 ms apart at 115200 bit/s are two frames",
                  lines == [("APP", 100, b"\x01" * 100), ("APP", 100, b"\x02" * 100)],
                  f"{[(label, n, data[:1]) for label, n, data in lines]} {stderr!r}")
    pair.close()


def device_goes_away(commtest, folder, checks):
    pair = SocatPair(folder, "gone")
    link = f"{folder}/gone-app"
    spy = start_spy(commtest, pair.device, link)
    app = serial.Serial(link, 9600, timeout=0.2)
    pair.close()
    status, _, stderr = spy.end(10)
    checks.expect("gone: the spy ends with 1 when the device goes away", status == 1, f"{status} {stderr!r}")
    checks.expect("gone: and says so", "lost" in stderr.lower(), stderr)
    checks.expect("gone: the link is removed", not os.path.lexists(link))
    app.close()


def refusals(commtest, folder, checks):
    pair = SocatPair(folder, "refused")
    taken = f"{folder}/a-file"
    open(taken, "w").write("mine")
    result = subprocess.run([commtest, "--spy", pair.device, "--link", taken], capture_output=True, text=True)
    checks.expect("refused: a link over a file", result.returncode == 1 and
                  f"commtest: --link: {taken} exists and is not a symbolic link" in result.stderr, result.stderr)
    checks.expect("refused: the file is left alone", open(taken).read() == "mine")
    # A symbolic link is replaced only when an earlier run could have left it: to a pty, or
    # to nothing. One to a file or a folder is someone's own, and kept whole.
    os.mkdir(f"{folder}/a-folder")
    for name, target in (("to-file", taken), ("to-folder", f"{folder}/a-folder"), ("to-null", "/dev/null")):
        link = f"{folder}/{name}"
        os.symlink(target, link)
        result = subprocess.run([commtest, "--spy", pair.device, "--link", link], capture_output=True, text=True,
                                timeout=30)
        checks.expect(f"refused: a link {name}", result.returncode == 1 and
                      f"commtest: --link: {link} is a symbolic link to {target}: only one to a pseudo-terminal or to "
                      f"nothing (an earlier run's) is replaced" in result.stderr, result.stderr)
        checks.expect(f"refused: the link {name} is left alone", os.readlink(link) == target)
    checks.expect("refused: what the links lead to is left alone", open(taken).read() == "mine" and
                  os.path.isdir(f"{folder}/a-folder"))
    stale = f"{folder}/stale"
    os.symlink(f"{folder}/gone-pty", stale)
    spy = start_spy(commtest, pair.device, stale)
    replaced = wait_until(lambda: os.path.realpath(stale).startswith("/dev/pts/"), 10)
    status, _, err = spy.stop()
    checks.expect("a stale link (to nothing) is replaced, and removed at the end", replaced and status == 143 and
                  not os.path.lexists(stale), err)
    result = subprocess.run([commtest, "--spy", f"{folder}/none", "--link", f"{folder}/l"], capture_output=True,
                            text=True)
    checks.expect("refused: a missing device", result.returncode == 1 and not os.path.lexists(f"{folder}/l"),
                  result.stderr)
    result = subprocess.run([commtest, "--spy", pair.device], capture_output=True, text=True)
    checks.expect("refused: no --link", result.returncode == 2 and "--spy needs --link" in result.stderr,
                  result.stderr)
    pair.close()


def tap(commtest, folder, checks):
    first, second = SocatPair(folder, "tap1"), SocatPair(folder, "tap2")
    program = Program([commtest, "--spy-tap", first.device, second.device])
    one, two = serial.Serial(first.peer, 9600), serial.Serial(second.peer, 9600)
    # Both ports are open once the program holds the second (it opens them in order).
    wait_until(lambda: holds(program.process.pid, second.device), 10)
    sent = [(one, first.device, b"\x10\x00\x11"), (two, second.device, b"\x20\x01"), (one, first.device, b"\x12")]
    for count, (port, _, data) in enumerate(sent, 1):
        port.write(data)
        port.flush()
        wait_until(lambda: len(frames(bytes(program.out))) >= count, 10)
    status, stdout, stderr = program.stop()
    lines = frames(stdout)
    checks.expect("tap: each port's frames in the order they came, naming the port",
                  lines == [(name, len(data), data) for _, name, data in sent], f"{lines} {stderr!r}")
    checks.expect("tap: SIGTERM ends it with 143", status == 143, status)

    # Frames cut at line ends: one the second port ends while the first port's began before
    # it and is still open comes after that one.
    program = Program([commtest, "--spy-tap", first.device, second.device, "--frame-end", "lf"])
    wait_until(lambda: holds(program.process.pid, second.device), 10)
    for port, data in ((one, b"a1"), (two, b"b\n"), (one, b"a2\n")):
        port.write(data)
        port.flush()
        time.sleep(0.3)
    wait_until(lambda: len(frames(bytes(program.out))) >= 2, 10)
    status, stdout, stderr = program.stop()
    lines = frames(stdout)
    checks.expect("tap: a frame that began first is shown first, however late it ended",
                  lines == [(first.device, 5, b"a1a2\n"), (second.device, 2, b"b\n")], f"{lines} {stderr!r}")
    checks.expect("tap: the count on stderr", "commtest: 2 frames\n" in stderr, stderr)
    first.close(), second.close()


def main():
    commtest = sys.argv[1]
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="commtest-spy-")
    try:
        relay(commtest, folder, checks)
        modbus(commtest, folder, checks)
        framed_at_the_followed_rate(commtest, folder, checks)
        device_goes_away(commtest, folder, checks)
        refusals(commtest, folder, checks)
        tap(commtest, folder, checks)
    finally:
        end_started()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{'FAILED' if checks.failed else 'ok'}: spy checks, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
