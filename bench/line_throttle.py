#!/usr/bin/python3
"""Joins two ptys as a serial line would: each direction at RATE bytes a second, every byte
arriving LATENCY seconds after it left the wire (an adapter's or a network's delay).

usage: line_throttle.py PTY_A PTY_B RATE LATENCY
"""
import collections
import os
import select
import sys
import time
import tty


def main():
    a, b = (os.open(path, os.O_RDWR | os.O_NOCTTY) for path in sys.argv[1:3])
    for fd in (a, b):
        tty.setraw(fd)
    rate, latency = float(sys.argv[3]), float(sys.argv[4])
    # Per direction: (source, destination, pieces with the time they arrive, when the wire is free)
    ways = [[a, b, collections.deque(), 0.0], [b, a, collections.deque(), 0.0]]
    while True:
        now = time.monotonic()
        timeout = 0.05
        for way in ways:
            pieces = way[2]
            while pieces and pieces[0][0] <= now:
                os.write(way[1], pieces.popleft()[1])
            if pieces:
                timeout = min(timeout, pieces[0][0] - now)
        ready, _, _ = select.select([a, b], [], [], max(timeout, 0))
        now = time.monotonic()
        for way in ways:
            if way[0] not in ready:
                continue
            data = os.read(way[0], 4096)
            start = max(now, way[3])
            for at in range(0, len(data), 64):
                piece = data[at:at + 64]
                start += len(piece) / rate
                way[2].append((start + latency, piece))
            way[3] = start


if __name__ == "__main__":
    try:
        main()
    except OSError:
        pass  # a side went away: the run is over
