#!/usr/bin/python3
"""An independent serial peer, built on pyserial: serial_peer.py PORT SEND EXPECT.

Opens PORT, sends SEND bytes of the pattern i % 256 (so 256 bytes are every value once),
then reads EXPECT bytes and checks they are the same pattern. Exit 0 when all matched.
"""
import sys
import time

import serial


def pattern(n):
    return bytes(i % 256 for i in range(n))


def main():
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
