#!/usr/bin/python3
"""A dialogue and then a transfer on one open of the port, as a boot loader is told to
receive and then gets its file; and a transfer whose receiver asked before the port opened.

loader_transfer_test.py COMMTEST
    A loader-like peer (its countdown, a prompt, then lrzsz's rb for loady, rx -c for
    loadx): `--expect autoboot --send ' ' --expect '=> ' --send 'loady\\r' --expect READY
    --send-file F --protocol ymodem` (and loadx with xmodem-1k) brings the file whole;
    stdout is what the loader said up to the last match and then the transfer's summary
    line (the receiver's first C, which came after the prompt, is not printed: it went to
    the transfer); exit 0. A dialogue whose expect never matches exits 1 with its line and
    sends no file. `rx -c` started before the program opens the port: its first C, waiting
    when the port opens, is the first thing the capture log has the port receive, and the
    file arrives whole. Exit 0 when all hold.
"""
import datetime
import os
import re
import shutil
import sys
import tempfile

from exchange_test import Checks, run
from program_run import wait_until
from script_test import FarEnd, LoaderPeer

DIALOGUE = ["--expect", "autoboot", "--send", " ", "--expect", "=> "]


def loader(commtest, checks, command, protocol, name):
    far = LoaderPeer(30000)
    try:
        status, out, err, took = run(commtest, ["-b", "115200"] + DIALOGUE + [
            "--send", command + "\\r", "--expect", "Ready for binary[^\\n]*\\n", "--send-file", far.image,
            "--protocol", protocol, far.device])
        got = far.got(name)
    finally:
        far.close()
    text = out.decode(errors="replace")
    what = f"{command} then --send-file over {protocol}"
    ok = checks.expect(f"{what}: status", status == 0, f"{status} {text!r} {err!r}")
    if protocol.startswith("xmodem"):  # XMODEM pads its last block; the loader keeps it
        got = got[:len(far.data)]
    ok = checks.expect(f"{what}: the file whole", got == far.data, f"{len(got)} bytes") and ok
    ok = checks.expect(f"{what}: stdout up to the last match, then the summary",
                       re.search(r"=> " + command + r"\r\n## Ready for binary \(" + protocol[:6] +
                                 r"\) download[^\n]*\r\nsent \S*image\.bin: 30,000 bytes in [0-9.]+ s", text) is not None
                       and text.endswith("\n") and text.index("sent ") == text.rindex("\n", 0, len(text) - 1) + 1,
                       repr(text)) and ok
    if ok:
        print(f"ok {what}: one open, the file whole, stdout up to the match then the summary ({took:.2f} s)")


def no_match(commtest, checks):
    far = LoaderPeer(1000)
    try:
        status, out, err, _ = run(commtest, DIALOGUE + ["--send", "loady\\r", "--expect", "never said", "--timeout", "1",
                                                        "--send-file", far.image, "--protocol", "ymodem", far.device])
        files = os.listdir(far.received)
    finally:
        far.close()
    lines = [line for line in err.splitlines() if "also has" not in line]
    ok = checks.expect("a dialogue that does not match: status", status == 1, f"{status} {err!r}")
    ok = checks.expect("a dialogue that does not match: its line",
                       len(lines) == 1 and lines[0].startswith("commtest: no match for never said within 1 s"),
                       repr(lines)) and ok
    ok = checks.expect("a dialogue that does not match: no file sent", files == [], repr(files)) and ok
    if ok:
        print("ok a dialogue that does not match before a transfer: exit 1, its line, no file")


def receiver_first(commtest, checks):
    """rx -c asks (C) before the program opens the port; the open keeps that C."""
    folder = tempfile.mkdtemp(prefix="commtest-rx-")
    copy = os.path.join(folder, "copy.bin")
    # rx runs under a shell that keeps the pty a while after rx ends: a port that went away
    # with the last ACK would fail the send on its own account.
    with open(os.path.join(folder, "rx-then-wait"), "w") as f:
        f.write("#!/bin/sh\nrx -c -q copy.bin\nsleep 10\n")
    os.chmod(os.path.join(folder, "rx-then-wait"), 0o755)
    far = FarEnd(os.path.join(folder, "rx-then-wait"), "pty,raw,echo=0,setsid,ctty", cwd=folder)
    try:
        image = os.path.join(far.dir, "image.bin")
        data = os.urandom(20000)
        with open(image, "wb") as f:
            f.write(data)
        log = os.path.join(far.dir, "log.txt")
        wait_until(lambda: False, 0.5)  # rx has asked by now
        status, out, err, took = run(commtest, ["--log", log, "--send-file", image, "--protocol", "xmodem-1k",
                                                far.device])
        wait_until(lambda: os.path.exists(copy) and os.path.getsize(copy) >= len(data), 5)
        got = open(copy, "rb").read()[:len(data)] if os.path.exists(copy) else b""
        entries = [line for line in open(log, encoding="utf-8", errors="replace").read().splitlines()
                   if re.match(r"^\d{4}-", line)]
    finally:
        far.close()
        shutil.rmtree(folder, ignore_errors=True)
    ok = checks.expect("receiver first: status", status == 0, f"{status} {err!r}")
    ok = checks.expect("receiver first: the file whole", got == data, f"{len(got)} bytes") and ok
    # The log: "opened", then what the port had waiting: rx's C, before anything was sent.
    first_rx = next((i for i, line in enumerate(entries) if " RX " in line), None)
    first_tx = next((i for i, line in enumerate(entries) if " TX " in line), None)
    ok = checks.expect("receiver first: its C is the first thing received, before any send",
                       first_rx is not None and first_tx is not None and first_rx < first_tx and
                       entries[first_rx].endswith(" RX C"), repr(entries[:4])) and ok

    def stamp(line):
        return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
    if first_rx is not None:
        # rx asks again only after 10 s: a C read at once after the open was waiting already.
        waited = (stamp(entries[first_rx]) - stamp(entries[0])).total_seconds()
        ok = checks.expect("receiver first: the waiting C read right after the open", waited < 5,
                           f"{waited:.2f} s") and ok
    if ok:
        print(f"ok a receiver that asked before the open: its C kept, the file whole ({took:.2f} s)")


def main():
    commtest = os.path.abspath(sys.argv[1])
    checks = Checks()
    loader(commtest, checks, "loady", "ymodem", "image.bin")
    loader(commtest, checks, "loadx", "xmodem-1k", "loadx.bin")
    no_match(commtest, checks)
    receiver_first(commtest, checks)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
