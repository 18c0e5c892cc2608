#!/usr/bin/python3
"""A board's boot loader on its console, for tests and examples: run on the far side of a
pty (socat pty,raw,echo=0,link=A exec:'loader_peer.py DIR',pty,raw,echo=0,setsid,ctty).

loader_peer.py [--countdown S] [--fail-boots N+M+...] [--stop-after-boots K] [--bad-crc] DIR
    Each boot prints a banner and "Hit any key to stop autoboot:  S" counting down each
    second; a key stops it at the prompt "=> ". Boots named by --fail-boots (1 = the
    first) print a panic line instead and boot again after a moment. Without a key the
    countdown ends in "Starting kernel ..." and a "login:" prompt that takes nothing.
    At the prompt (the loader echoes what it is typed, as loaders do):
        loady         "## Ready for binary (ymodem) download ..." then lrzsz's rb into DIR
        loadx         "## Ready for binary (xmodem) download ..." then rx -c DIR/loadx.bin
        crc32         "crc32 for 82000000 ... N ==> XXXXXXXX": the last file received's (with
                      --bad-crc one bit of it flipped first, as a board that lost it)
        version       "Board loader 2.0 (test)"
        reset         "resetting ..." and a new boot
        anything else "Unknown command 'WORD' - try 'help'"
    --stop-after-boots K ends the loader when it would boot the K+1-th time.
"""
import argparse
import os
import select
import subprocess
import sys
import time
import zlib

OUT, IN = 1, 0


def say(text):
    os.write(OUT, text.encode() if isinstance(text, str) else text)


def key_within(seconds):
    ready, _, _ = select.select([IN], [], [], seconds)
    if ready:
        os.read(IN, 64)
        return True
    return False


def read_line():
    """A command line, echoed as typed, ended by CR or LF; None at end of input."""
    line = b""
    while True:
        byte = os.read(IN, 1)
        if not byte:
            return None
        if byte in (b"\r", b"\n"):
            say("\r\n")
            return line.decode(errors="replace").strip()
        if byte in (b"\x7f", b"\b"):
            line = line[:-1]
            continue
        line += byte
        say(byte)


def receive(command, directory, state):
    before = set(os.listdir(directory))
    if command == "loady":
        say("## Ready for binary (ymodem) download to 0x82000000 at 115200 bps...\r\n")
        run = ["rb", "-q"]
    else:
        say("## Ready for binary (xmodem) download to 0x82000000 at 115200 bps...\r\n")
        run = ["rx", "-q", "-c", "loadx.bin"]  # lrzsz takes no path with a folder in it
    done = subprocess.run(run, cwd=directory, stdin=IN, stdout=OUT, stderr=subprocess.DEVNULL)
    new = sorted(set(os.listdir(directory)) - before) or (["loadx.bin"] if command == "loadx" else [])
    if done.returncode == 0 and new:
        state["last"] = os.path.join(directory, new[0])
        size = os.path.getsize(state["last"])
        say(f"## Total Size      = 0x{size:08x} = {size} Bytes\r\n")
    else:
        say(f"## Download failed (status {done.returncode})\r\n")


def prompt_loop(directory, state):
    """The prompt's commands; returns True for a reset, False at end of input."""
    while True:
        say("=> ")
        line = read_line()
        if line is None:
            return False
        word = line.split()[0] if line.split() else ""
        if not word:
            continue
        if word in ("loady", "loadx"):
            receive(word, directory, state)
        elif word == "crc32":
            if "last" not in state:
                say("crc32: nothing loaded\r\n")
            else:
                data = open(state["last"], "rb").read()
                if state["bad_crc"]:  # a board whose RAM lost a bit
                    data = bytes([data[0] ^ 0x10]) + data[1:]
                say(f"crc32 for 82000000 ... {len(data):08x} ==> {zlib.crc32(data):08x}\r\n")
        elif word == "version":
            say("Board loader 2.0 (test)\r\n")
        elif word == "reset":
            say("resetting ...\r\n")
            return True
        else:
            say(f"Unknown command '{word}' - try 'help'\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--countdown", type=int, default=3)
    parser.add_argument("--fail-boots", default="")
    parser.add_argument("--stop-after-boots", type=int, default=0)
    parser.add_argument("--bad-crc", action="store_true")
    parser.add_argument("directory")
    args = parser.parse_args()
    failing = {int(n) for n in args.fail_boots.split("+") if n}  # "+": a comma would end socat's address
    state = {"bad_crc": args.bad_crc}
    boot = 0
    while True:
        boot += 1
        if args.stop_after_boots and boot > args.stop_after_boots:
            return
        time.sleep(0.05)
        say("\r\n\r\nBoard loader 2.0 (test)\r\n\r\nDRAM:  512 MiB\r\n")
        if boot in failing:
            say("data abort\r\nPANIC: boot failed at 0x8000_1234\r\nresetting ...\r\n")
            time.sleep(0.2)
            continue
        stopped = False
        for left in range(args.countdown, 0, -1):
            say(f"\rHit any key to stop autoboot: {left:2d} ")
            if key_within(1.0):
                stopped = True
                break
        say("\r\n")
        if not stopped:
            say("Starting kernel ...\r\n\r\ndebian login: ")
            if not key_within(3600):
                return
            continue
        if not prompt_loop(args.directory, state):
            return


if __name__ == "__main__":
    main()
