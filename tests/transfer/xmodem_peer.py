#!/usr/bin/python3
"""python3-xmodem on a pty: an XMODEM peer independent of lrzsz and of commtest.

usage: xmodem_peer.py send|receive|cancel FILE PTY [xmodem|xmodem1k]
       xmodem_peer.py hangup FILE LINK [xmodem|xmodem1k] [ACKS]
Exits 0 when the library reports success, 1 otherwise. "cancel" is a receiver that takes
the first block, then cancels (CAN CAN) once the second begins to arrive. "hangup" is a
receiver on a pty of its own (LINK is made to point at it, and it starts once LINK.go
exists) that closes the pty, a hang-up for whoever holds it, in place of its ACKS-th ACK
(by default the one that would confirm the end of the file): it exits 0 once it closed.
"""
import os
import sys
import time

import serial
from xmodem import XMODEM


def hang_up(path, link, mode, acks):
    """The hangup receiver: exits 0 once it closed its pty in place of the chosen ACK."""
    import select
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
    from program_run import new_pty
    master, slave = new_pty()
    os.symlink(slave, link)
    while not os.path.exists(link + ".go"):
        time.sleep(0.01)
    state = {"last": b"", "acks": 0}

    def getc(size, timeout=1):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < size:
            ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            data += os.read(master, size - len(data))
        state["last"] = data[-1:]
        return data or None

    def putc(data, timeout=1):
        if data == b"\x06":
            state["acks"] += 1
            if state["acks"] == acks or (acks == 0 and state["last"] == b"\x04"):
                os.close(master)
                os.unlink(link)
                sys.exit(0)
        return os.write(master, data)

    with open(path, "wb") as stream:
        XMODEM(getc, putc, mode=mode).recv(stream, crc_mode=1, retry=20, timeout=2)
    sys.exit(1)  # the transfer ended before the ACK it was to close in place of


def main():
    direction, path, port = sys.argv[1], sys.argv[2], sys.argv[3]
    mode = sys.argv[4] if len(sys.argv) > 4 else "xmodem"
    if direction == "hangup":
        hang_up(path, port, mode, int(sys.argv[5]) if len(sys.argv) > 5 else 0)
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
