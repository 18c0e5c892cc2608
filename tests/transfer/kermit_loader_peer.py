#!/usr/bin/python3
"""A small Kermit receiver as boot loaders' loadb has one: it answers the send-init with
short packets of at most 94, check type 1, no repeat or eighth-bit prefixing and no
capabilities, and takes exactly one file into memory. It is strict where such a receiver is
simple: a packet longer than it said it takes, a long packet, an attribute packet (it never
offered them) or an unknown packet type ends it with exit status 3 and the reason on stderr.
A damaged packet is NAKed. The file goes to OUTPUT once the batch has ended (B).

usage: kermit_loader_peer.py PTY OUTPUT
"""
import os
import select
import sys
import tty

MARK, CR = 0x01, 0x0D
MAXL = 94


def tochar(n):
    return n + 32


def unchar(c):
    return c - 32


def check1(body):
    s = sum(body)
    return tochar((s + ((s & 0xC0) >> 6)) & 0x3F)


def packet(seq, kind, data=b""):
    body = bytes([tochar(len(data) + 3), tochar(seq), ord(kind)]) + data
    return bytes([MARK]) + body + bytes([check1(body), CR])


def decode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        i += 1
        if c == ord("#"):
            c = data[i]
            i += 1
            if 0x3F <= (c & 0x7F) <= 0x5F:
                c ^= 64
        out.append(c)
    return bytes(out)


def give_up(why):
    print("loader: " + why, file=sys.stderr, flush=True)
    sys.exit(3)


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.held = bytearray()

    def send(self, data):
        os.write(self.fd, data)

    def packet(self, timeout):
        """The next packet as (seq, type, data); None on timeout, "bad" when damaged."""
        while True:
            start = self.held.find(bytes([MARK]))
            if start >= 0:
                del self.held[:start]
                if len(self.held) >= 2:
                    length = unchar(self.held[1])
                    if length == 0:
                        give_up("a long packet came: this receiver takes short ones only")
                    if length > MAXL:
                        give_up("a packet of %d came: this receiver takes %d at most" % (length, MAXL))
                    if len(self.held) >= length + 2:
                        body = bytes(self.held[1:length + 1])
                        check = self.held[length + 1]
                        del self.held[:length + 2]
                        if check1(body) != check or length < 3:
                            return "bad"
                        return unchar(body[1]), chr(body[2]), body[3:]
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return None
            self.held += os.read(self.fd, 4096)


def main():
    line = Line(sys.argv[1])
    output = sys.argv[2]
    data = bytearray()
    expected = 0
    last_ack = None
    tries = 0
    while True:
        got = line.packet(10)
        if got is None or got == "bad":
            tries += 1
            if tries > 10:
                give_up("too many retries")
            line.send(packet(expected, "N"))
            continue
        seq, kind, field = got
        if seq == (expected - 1) % 64 and last_ack is not None:
            line.send(last_ack)  # the sender missed the answer
            continue
        if seq != expected:
            line.send(packet(expected, "N"))
            continue
        tries = 0
        if kind == "S":
            # MAXL 94, TIME 10, no padding, EOL CR, '#', 8-bit line ('Y'), check 1, no repeat.
            answer = b"~* @-#Y1 "
        elif kind == "F":
            answer = b""
        elif kind == "D":
            data += decode(field)
            answer = b""
        elif kind == "Z":
            answer = b""
        elif kind == "B":
            line.send(packet(seq, "Y"))
            with open(output, "wb") as f:
                f.write(data)
            return
        elif kind == "E":
            give_up("the sender stopped: " + decode(field).decode("latin-1"))
        else:
            give_up("a packet of type %s came, which this receiver does not take" % kind)
        last_ack = packet(seq, "Y", answer)
        line.send(last_ack)
        expected = (expected + 1) % 64


if __name__ == "__main__":
    main()
