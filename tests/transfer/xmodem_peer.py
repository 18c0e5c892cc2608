#!/usr/bin/python3
"""python3-xmodem on a pty: an XMODEM peer independent of lrzsz and of commtest.

usage: xmodem_peer.py send|receive|cancel FILE PTY [xmodem|xmodem1k]
Exits 0 when the library reports success, 1 otherwise. "cancel" is a receiver that takes
the first block, then cancels (CAN CAN) once the second begins to arrive.
"""
import sys
import time

import serial
from xmodem import XMODEM


def main():
    direction, path, port = sys.argv[1], sys.argv[2], sys.argv[3]
    mode = sys.argv[4] if len(sys.argv) > 4 else "xmodem"
    line = serial.Serial(port, 115200, timeout=0)

    def getc(size, timeout=1):
        line.timeout = timeout
        data = line.read(size)
        return data or None

    def putc(data, timeout=1):
        return line.write(data)

    modem = XMODEM(getc, putc, mode=mode)
    if direction == "cancel":
        line.write(b"C")
        line.timeout = 10
        line.read(3 + 1024 + 2 if mode == "xmodem1k" else 3 + 128 + 2)
        line.write(b"\x06")
        line.read(1)
        line.write(b"\x18\x18")
        line.flush()
        time.sleep(1)  # the pty stays open until the cancel has crossed it
        sys.exit(0)
    if direction == "send":
        with open(path, "rb") as stream:
            ok = modem.send(stream, retry=20)
    else:
        with open(path, "wb") as stream:
            # Asks again every 2 s: the first request may be purged when the other side opens its port.
            ok = modem.recv(stream, crc_mode=1, retry=20, timeout=2) is not None
    line.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
