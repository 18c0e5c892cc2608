#!/usr/bin/python3
"""`commtest --frames` as a user runs it, against independent peers across socat pty pairs:
- an NMEA stream (pyserial) with one bad checksum, a sentence written in pieces, and one
  left open when SIGTERM ends the run (printed, counted, status 143);
- SLIP and COBS frames a peer script encodes itself (leading delimiters, several frames in
  one write, one cut between two writes, a zero inside COBS payloads, a bad SLIP escape);
- plain frames cut by --frame-gap: one written in two halves sooner than the gap stays one,
  two halves further apart than it are two;
- Modbus RTU: mbpoll polls python3-pymodbus's RTU server through a relay that copies both
  directions to the pty --frames reads: the request and its answer read with their CRCs;
- a DEVICE that is not there (status 1, one line);
- stdout closed by the caller (`>&-`): --frames and --spy fail with one line at their first
  frame line instead of losing it.

frames_test.py COMMTEST
"""
import os
import queue
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import serial

from exchange_test import Checks
from program_run import end_started, holds, started, wait_until
from spy_test import MODBUS_SERVER, Program, SocatPair

LINE = re.compile(r"\d\d:\d\d:\d\d\.\d{3}  RX  (\d+)  ([0-9A-F ]+)(?:  (.*))?")


def frame_lines(stdout):
    """The frame lines of stdout as (bytes, reading) with the length checked; a line of
    another form as (None, the line)."""
    found = []
    for line in stdout.decode(errors="replace").splitlines():
        match = LINE.fullmatch(line)
        data = bytes.fromhex(match.group(2)) if match else None
        if not match or len(data) != int(match.group(1)):
            found.append((None, line))
        else:
            found.append((data, match.group(3)))
    return found


def watch(commtest, device, rate, *options):
    """The program watching device at rate, once it has opened it: the port's queues are
    emptied at the open, before the rate is set, so a peer writes once stty reads the rate."""
    program = Program([commtest, "--frames", "-b", str(rate), *options, device])

    def opened():
        speed = subprocess.run(["stty", "-F", device, "speed"], capture_output=True, text=True).stdout.strip()
        return speed == str(rate) or program.process.poll() is not None

    if not wait_until(opened, 10):
        raise RuntimeError(f"--frames did not set {device} to {rate} bit/s")
    return program


def write_steps(path, steps, rate=115200):
    """Writes each (bytes, pause after) of steps to path, flushing each."""
    with serial.Serial(path, rate) as peer:
        for data, pause in steps:
            peer.write(data)
            peer.flush()
            time.sleep(pause)


def sentence(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return f"${body}*{checksum:02X}\r\n".encode()


def nmea(commtest, folder, checks):
    pair = SocatPair(folder, "nmea")
    rmc = sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")
    gga = sentence("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
    bad = gga[:-4] + (b"00" if gga[-4:-2] != b"00" else b"11") + b"\r\n"
    program = watch(commtest, pair.device, 4800, "--decode", "nmea")
    write_steps(pair.peer, [(rmc, 0.05), (gga[:10], 0.01), (gga[10:30], 0.01), (gga[30:], 0.05), (bad + rmc, 0.05),
                            (b"$GPGLL,4916.4", 1.0)])  # read before SIGTERM comes
    status, stdout, stderr = program.stop()
    lines = frame_lines(stdout)
    fields_rmc = "[123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W]"
    fields_gga = "[123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,]"
    want = [(rmc, f"nmea GP RMC {fields_rmc}, checksum ok"), (gga, f"nmea GP GGA {fields_gga}, checksum ok"),
            (bad, f"nmea GP GGA {fields_gga}, checksum bad"), (rmc, f"nmea GP RMC {fields_rmc}, checksum ok"),
            (b"$GPGLL,4916.4", "nmea GP GLL [4916.4], no checksum")]
    checks.expect("nmea: a line a sentence, the bad checksum marked, the open one printed at the end", lines == want,
                  f"{lines}")
    checks.expect("nmea: SIGTERM ends it with 143", status == 143, status)
    checks.expect("nmea: the count on stderr", "commtest: 5 frames, 1 failed its check" in stderr, stderr)
    pair.close()


def slip_encode(payload):
    return b"\xc0" + payload.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def cobs_encode(payload):
    out, block = bytearray(), bytearray()
    for byte in payload + b"\x00":
        if byte == 0 or len(block) == 254:
            out += bytes([len(block) + 1]) + block
            block = bytearray()
            if byte != 0:
                block.append(byte)
        else:
            block.append(byte)
    return bytes(out) + b"\x00"


def stuffed(commtest, folder, checks):
    payloads = [b"\x01\x02\x03", b"\xc0\xdb\x00\xc0", bytes(range(256)) * 2, b"\x00\x00", b"hello"]
    for name, encode in (("slip", slip_encode), ("cobs", cobs_encode)):
        pair = SocatPair(folder, name)
        encoded = [encode(p) for p in payloads]
        steps = [(encoded[0] + encoded[1], 0.05), (encoded[2][:100], 0.02), (encoded[2][100:] + encoded[3], 0.05),
                 (encoded[4], 0.05)]
        if name == "slip":
            steps.append((b"\xc0\x01\xdb\x41\x02\xc0", 0.05))
        program = watch(commtest, pair.device, 57600, "--decode", name, "--timeout", "1")
        write_steps(pair.peer, steps)
        status, stdout, stderr = program.end()
        lines = frame_lines(stdout)
        want = []
        for data, payload in zip(encoded, payloads):
            noun = "byte" if len(payload) == 1 else "bytes"
            reading = f"{name} {len(payload)} {noun}" + (": " + payload.hex(" ").upper() if payload else "")
            want.append((data, reading + ", framing ok"))
        if name == "slip":
            want.append((b"\xc0\x01\xdb\x41\x02\xc0", "slip 1 byte: 01, framing bad (DB 41 is no escape)"))
        checks.expect(f"{name}: each frame's payload as the peer encoded it", lines == want, f"{lines}")
        checks.expect(f"{name}: --timeout of quiet ends it with 0", status == 0, f"{status} {stderr}")
        bad = 1 if name == "slip" else 0
        checks.expect(f"{name}: the count", f"commtest: {len(want)} frames, {bad} failed" in stderr, stderr)
        pair.close()


def gap(commtest, folder, checks):
    pair = SocatPair(folder, "gap")
    program = watch(commtest, pair.device, 19200, "--frame-gap", "150", "--timeout", "1.5")
    write_steps(pair.peer, [(b"\x01\x02\x03", 0.02), (b"\x04\x05\x06", 0.5), (b"\x07\x08", 0.5), (b"\x09", 0.05)])
    status, stdout, stderr = program.end()
    lines = frame_lines(stdout)
    checks.expect("gap: halves sooner than the gap are one frame, further apart two",
                  lines == [(b"\x01\x02\x03\x04\x05\x06", None), (b"\x07\x08", None), (b"\x09", None)], f"{lines}")
    checks.expect("gap: plain frames are counted without a check", "commtest: 3 frames\n" in stderr, stderr)
    checks.expect("gap: status 0", status == 0, status)
    pair.close()


class Relay(threading.Thread):
    """Bytes between an application's pty and a device's, both ways as they come, each piece
    also written to a third pty in the order relayed. A pty has no line time, so an answer
    would follow its request there at once: the copy of the other direction waits until
    TURN seconds after the last copy, as a line's turn-around would."""

    TURN = 0.2

    def __init__(self, app, device, copy):
        super().__init__(daemon=True)
        self.ports = [serial.Serial(path, 9600, timeout=0) for path in (app, device)]
        self.copy = serial.Serial(copy, 115200)
        self.copies = queue.Queue()
        self.copier = threading.Thread(target=self._copy, daemon=True)
        self.stopping = threading.Event()

    def run(self):
        self.copier.start()
        app, device = self.ports
        while not self.stopping.is_set():
            readable, _, _ = select.select([app.fileno(), device.fileno()], [], [], 0.05)
            for source, target in ((app, device), (device, app)):
                if source.fileno() in readable:
                    data = source.read(4096)
                    target.write(data)
                    self.copies.put((source, data))
        self.copies.put(None)

    def _copy(self):
        last_source, last_time = None, 0.0
        for item in iter(self.copies.get, None):
            source, data = item
            if source is not last_source:
                time.sleep(max(0.0, last_time + self.TURN - time.monotonic()))
            self.copy.write(data)
            self.copy.flush()
            last_source, last_time = source, time.monotonic()

    def close(self):
        self.stopping.set()
        self.join(5)
        self.copier.join(5)
        for port in self.ports + [self.copy]:
            port.close()


def modbus(commtest, folder, checks):
    server_pair, app_pair, copy_pair = (SocatPair(folder, name) for name in ("server", "app", "copy"))
    server = started(subprocess.Popen(["/usr/bin/python3", MODBUS_SERVER, server_pair.peer],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    program = watch(commtest, copy_pair.device, 115200, "--decode", "modbus-rtu")
    relay = Relay(app_pair.device, server_pair.device, copy_pair.peer)
    relay.start()
    polled = None
    for _ in range(50):  # the server answers once it has its port open
        polled = subprocess.run(["mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4", "-r", "1",
                                 "-c", "5", "-1", "-o", "1", app_pair.peer], capture_output=True, text=True, timeout=30)
        if polled.returncode == 0:
            break
        time.sleep(0.1)
    relay.close()  # every copy written
    time.sleep(0.2)
    status, stdout, stderr = program.stop()
    server.terminate()
    server.wait()
    registers = re.findall(r"^\[(\d+)\]:\s+(-?\d+)", polled.stdout, re.M)
    checks.expect("modbus: mbpoll reads registers 1..5 through the relay",
                  registers == [(str(i + 1), str(1000 + i)) for i in range(5)], polled.stdout + polled.stderr)
    lines = frame_lines(stdout)
    request = bytes.fromhex("01 03 00 00 00 05 85 C9")
    answer = bytes.fromhex("01 03 0A 03 E8 03 E9 03 EA 03 EB 03 EC")
    want = (answer, "modbus 1: holding registers 0..4: 1000, 1001, 1002, 1003, 1004, CRC ok")
    checks.expect("modbus: the last request read, CRC ok",
                  (request, "modbus 1: read holding registers 0..4, CRC ok") in lines, f"{lines}")
    checks.expect("modbus: its answer read against it, CRC ok",
                  any(data is not None and data.startswith(answer) and len(data) == len(answer) + 2 and reading == want[1]
                      for data, reading in lines), f"{lines}")
    checks.expect("modbus: no frame failed its check", ", 0 failed their check" in stderr, stderr)
    for pair in (server_pair, app_pair, copy_pair):
        pair.close()


def missing(commtest, folder, checks):
    result = subprocess.run([commtest, "--frames", f"{folder}/none"], capture_output=True, text=True, timeout=30)
    checks.expect("missing: status 1 and one line", result.returncode == 1 and len(result.stderr.splitlines()) == 1
                  and result.stderr.startswith("commtest: "), f"{result.returncode} {result.stderr!r}")


def stdout_closed(commtest, folder, checks):
    pair = SocatPair(folder, "closed")
    try:
        for name, argv in (("--frames", ["--frames", "--timeout", "3", pair.device]),
                           ("--spy", ["--spy", pair.device, "--link", f"{folder}/closed-app"])):
            process = started(subprocess.Popen([commtest, *argv], stderr=subprocess.PIPE,
                                               preexec_fn=lambda: os.close(1)))
            if not wait_until(lambda: holds(process.pid, pair.device) or process.poll() is not None, 10):
                process.kill()
            with serial.Serial(pair.peer, 9600) as peer:
                peer.write(b"frame")
                try:
                    status = process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    status = process.wait()
            err = process.stderr.read().decode(errors="replace")
            checks.expect(f"stdout closed: {name} fails with 1 and says so", status == 1 and
                          "commtest: stdout: it was closed when the program started: " in err, f"{status} {err!r}")
    finally:
        pair.close()


def main():
    commtest = sys.argv[1]
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="commtest-frames-")
    try:
        nmea(commtest, folder, checks)
        stuffed(commtest, folder, checks)
        gap(commtest, folder, checks)
        modbus(commtest, folder, checks)
        missing(commtest, folder, checks)
        stdout_closed(commtest, folder, checks)
    finally:
        end_started()  # a check that raised leaves no process holding ctest's output
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{'FAILED' if checks.failed else 'ok'}: frames checks, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
