#!/usr/bin/python3
"""An independent serial peer, built on pyserial.

serial_peer.py PORT SEND EXPECT
    Opens PORT, sends SEND bytes of the pattern i % 256 (so 256 bytes are every value
    once), then reads EXPECT bytes and checks they are the same pattern. Exit 0 when all
    matched.
serial_peer.py PORT --send-file FILE
    Opens PORT, writes the bytes of FILE as fast as the port takes them, then keeps the
    port open until the other side answers with one ACK byte (0x06), so that nothing still
    on its way is cut off by a hang-up. Exit 0 when all were written and the ACK came.
serial_peer.py PORT --receive N
    Opens PORT, sends one ENQ byte (0x05) to say it is listening, then reads N bytes and
    prints them in hex on one line ("peer: received e2 82 ac"). Exit 0 when N came.
serial_peer.py PORT --echo READY
    Opens PORT, creates the file READY to say it is listening, then sends back every byte
    it receives until the other side has been silent for 10 s or hangs up.
"""
import sys
import time

import serial


def pattern(n):
    return bytes(i % 256 for i in range(n))


def send_file(port, path):
    with open(path, "rb") as f:
        data = f.read()
    with serial.Serial(port, 115200, write_timeout=60, timeout=60) as s:
        # In slices: pyserial copies what is left of a buffer after every partial write,
        # which makes one write of many megabytes quadratic.
        for start in range(0, len(data), 65536):
            s.write(data[start:start + 65536])
        s.flush()
        ack = s.read(1)
    print(f"peer: sent {len(data)} bytes of {path}, answer {ack!r}")
    return 0 if ack == b"\x06" else 1


def receive(port, count):
    with serial.Serial(port, 9600, timeout=10) as s:
        s.write(b"\x05")
        s.flush()
        got = s.read(count)
    print(f"peer: received {got.hex(' ')}")
    return 0 if len(got) == count else 1


def echo(port, ready):
    with serial.Serial(port, 115200, timeout=10) as s:
        open(ready, "w").close()
        total = 0
        while True:
            try:
                got = s.read(max(1, s.in_waiting))
            except serial.SerialException:
                break
            if not got:
                break
            s.write(got)
            total += len(got)
    print(f"peer: echoed {total} bytes")
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--echo":
        return echo(sys.argv[1], sys.argv[3])
    if len(sys.argv) == 4 and sys.argv[2] == "--send-file":
        return send_file(sys.argv[1], sys.argv[3])
    if len(sys.argv) == 4 and sys.argv[2] == "--receive":
        return receive(sys.argv[1], int(sys.argv[3]))
    port, send, expect = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with serial.Serial(port, 9600, timeout=0.2) as s:
        s.write(pattern(send))
        s.flush()
        got = bytearray()
        deadline = time.monotonic() + 10
        while len(got) < expect and time.monotonic() < deadline:
            got += s.read(expect - len(got))
    want = pattern(expect)
    if bytes(got) != want:
        first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        print(f"peer: got {len(got)} of {expect} bytes, first difference at {first}")
        return 1
    print(f"peer: sent {send}, received {expect} byte-exact")
    return 0


if __name__ == "__main__":
    sys.exit(main())
