#!/usr/bin/python3
"""Relays bytes between two ptys (the sender's side and the receiver's side) and damages
one XMODEM/YMODEM data block on its way to the receiver, once: "flip" inverts one byte in
its middle, "drop" throws the whole block away. Everything else passes unchanged.
"slow" damages nothing: it passes the sender's bytes at most RATE a second, read only as
fast as they go on (so the sender's own flow control holds the rest, and a transfer takes
seconds however fast the ptys are); the receiver's answers pass at once.
"kermit-end" loses the receiver's first COUNT answers to a Kermit sender's end of the
batch (its B packet); everything else passes unchanged.

usage: corrupting_proxy.py SENDER_PTY RECEIVER_PTY flip|drop BLOCK_NUMBER
       corrupting_proxy.py SENDER_PTY RECEIVER_PTY slow RATE
       corrupting_proxy.py SENDER_PTY RECEIVER_PTY kermit-end COUNT
"""
import os
import select
import sys
import termios
import time
import tty

SOH, STX = 0x01, 0x02
TICK = 0.02


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def slow(sender, receiver, rate):
    per_tick = max(1, int(rate * TICK))
    while True:
        ready, _, _ = select.select([sender, receiver], [], [], TICK)
        if receiver in ready:
            os.write(sender, os.read(receiver, 65536))
        if sender in ready:
            os.write(receiver, os.read(sender, per_tick))
            time.sleep(TICK)


def kermit_end(sender, receiver, count):
    # A Kermit packet is MARK (SOH), LEN, SEQ, TYPE, ...: a B is the batch's end. The sender
    # waits for the answer to each packet, so its B and the answer each come whole.
    ended = False
    while True:
        ready, _, _ = select.select([sender, receiver], [], [])
        if sender in ready:
            chunk = os.read(sender, 65536)
            at = chunk.find(bytes([SOH]))
            ended = ended or (0 <= at and len(chunk) > at + 3 and chunk[at + 3] == ord("B"))
            os.write(receiver, chunk)
        if receiver in ready:
            chunk = os.read(receiver, 65536)
            if ended and count > 0 and SOH in chunk:
                count -= 1
                continue
            os.write(sender, chunk)


def main():
    sender, receiver = open_raw(sys.argv[1]), open_raw(sys.argv[2])
    mode, number = sys.argv[3], int(sys.argv[4])
    if mode == "slow":
        slow(sender, receiver, number)
        return
    if mode == "kermit-end":
        kermit_end(sender, receiver, number)
        return
    pending = bytearray()  # sender's bytes not yet judged
    done = False
    while True:
        ready, _, _ = select.select([sender, receiver], [], [])
        if receiver in ready:
            os.write(sender, os.read(receiver, 65536))
        if sender not in ready:
            continue
        pending += os.read(sender, 65536)
        if done:
            os.write(receiver, pending)
            pending.clear()
            continue
        # Find the block's header; keep a possible start of it back until it is whole.
        at = -1
        for i in range(len(pending) - 2):
            if pending[i] in (SOH, STX) and pending[i + 1] == number and pending[i + 2] == 0xFF - number:
                at = i
                break
        if at < 0:
            # Only what could begin the header stays back (the sender waits for an answer
            # after each block: holding more would stop the line).
            keep = 0
            if pending and pending[-1] in (SOH, STX):
                keep = 1
            elif len(pending) >= 2 and pending[-2] in (SOH, STX) and pending[-1] == number:
                keep = 2
            os.write(receiver, pending[:len(pending) - keep])
            del pending[:len(pending) - keep]
            continue
        size = 3 + (1024 if pending[at] == STX else 128) + 2
        if len(pending) - at < size:
            continue
        block = pending[at:at + size]
        if mode == "flip":
            block[size // 2] ^= 0x80
            os.write(receiver, pending[:at] + block + pending[at + size:])
        else:
            os.write(receiver, pending[:at] + pending[at + size:])
        pending.clear()
        done = True


if __name__ == "__main__":
    try:
        main()
    except OSError:
        pass  # a side went away: the test is over
