#!/usr/bin/python3
"""A pyserial peer that waits for one message, whatever came on the line before it.

marker_peer.py PORT HEX
    Opens PORT, drops what is already waiting (the rest of a transfer that was cancelled),
    sends one ENQ byte (0x05) to say it is listening, then reads until the bytes HEX have
    come, at most 10 s. Prints "peer: found" and exits 0 when they came.
"""
import sys
import time

import serial


def main():
    marker = bytes.fromhex(sys.argv[2])
    with serial.Serial(sys.argv[1], 9600, timeout=0.2) as s:
        s.reset_input_buffer()
        s.write(b"\x05")
        s.flush()
        seen = b""
        deadline = time.monotonic() + 10
        while marker not in seen and time.monotonic() < deadline:
            seen = (seen + s.read(4096))[-65536:]
    found = marker in seen
    print("peer: found" if found else f"peer: not found, last bytes {seen[-64:].hex(' ')}")
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
