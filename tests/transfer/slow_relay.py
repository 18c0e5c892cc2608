#!/usr/bin/python3
"""Relays bytes between two ptys (the sender's side and the receiver's side), the sender's
at most RATE bytes a second, read only as fast as they go on, so that the sender's own
flow control holds the rest and a transfer takes seconds however fast the ptys are. The
receiver's answers pass at once.

usage: slow_relay.py SENDER_PTY RECEIVER_PTY RATE
"""
import os
import select
import sys
import time
import tty

TICK = 0.02


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def main():
    sender, receiver = open_raw(sys.argv[1]), open_raw(sys.argv[2])
    per_tick = max(1, int(int(sys.argv[3]) * TICK))
    while True:
        ready, _, _ = select.select([sender, receiver], [], [], TICK)
        if receiver in ready:
            os.write(sender, os.read(receiver, 65536))
        if sender in ready:
            os.write(receiver, os.read(sender, per_tick))
            time.sleep(TICK)


if __name__ == "__main__":
    try:
        main()
    except OSError:
        pass  # a side went away: the test is over
