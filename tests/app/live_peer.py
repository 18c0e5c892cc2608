#!/usr/bin/python3
"""A pyserial peer that sends text in pieces, each its own write, with a pause after each
long enough for the receiving side to read it on its own.

live_peer.py PORT HEX...
    Writes each HEX piece (bytes in hex) to PORT, pausing 0.15 s after each. Exit 0 when
    all were written.
"""
import sys
import time

import serial


def main():
    with serial.Serial(sys.argv[1], 115200, write_timeout=10) as s:
        for piece in sys.argv[2:]:
            s.write(bytes.fromhex(piece))
            s.flush()
            time.sleep(0.15)
    print(f"peer: wrote {len(sys.argv) - 2} pieces")
    return 0


if __name__ == "__main__":
    sys.exit(main())
