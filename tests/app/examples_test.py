#!/usr/bin/python3
"""The scripts of examples/scripts/ run as their comments say, against the peers they are
written for.

examples_test.py COMMTEST EXAMPLES
    boot-and-load.lua on a loader-like peer: the countdown stopped, the image sent with
    YMODEM to lrzsz's rb, the loader's CRC-32 the image's; and a loader whose CRC differs
    fails it. linux-login.lua on a login that starts an interactive bash: the command's
    output and status, a wrong password refused. boot-loop-soak.lua on a loader that
    panics on two of its boots: those rounds named, "6 boots, 2 failed", exit 1; and a
    clean soak exits 0. Exit 0 when all hold.
"""
import os
import sys
import zlib

from exchange_test import Checks, run
from script_test import HERE, FarEnd, LoaderPeer


def run_example(commtest, examples, name, far, env):
    script = os.path.join(examples, name)
    return run(commtest, ["-b", "115200", "--script", script, far.device], env=dict(os.environ, **env), cwd=far.dir)


def boot_and_load(commtest, examples, checks):
    for what, flags in (("checked", ""), ("a board whose copy is bad", "--bad-crc ")):
        far = LoaderPeer(40000, flags)
        try:
            status, out, err, took = run_example(commtest, examples, "boot-and-load.lua", far, {"IMAGE": "image.bin"})
            got = far.got()
        finally:
            far.close()
        lines = out.decode().splitlines()
        ok = checks.expect(f"boot-and-load ({what}): the image on the board", got == far.data, f"{len(got)} bytes")
        if flags:
            ok = checks.expect(f"boot-and-load ({what}): status", status == 1, f"{status} {lines} {err!r}") and ok
            ok = checks.expect(f"boot-and-load ({what}): its line", len(lines) == 1 and lines[0].startswith(
                "failed: CRC ") and lines[0].endswith(" in image.bin"), repr(lines)) and ok
        else:
            ok = checks.expect(f"boot-and-load ({what}): status", status == 0, f"{status} {lines} {err!r}") and ok
            ok = checks.expect(f"boot-and-load ({what}): its line", lines == [
                f"loaded image.bin (40000 bytes) at 0x82000000, CRC-32 {zlib.crc32(far.data):08x}"], repr(lines)) and ok
        if ok:
            print(f"ok boot-and-load.lua, {what}: countdown stopped, YMODEM to the loader, CRC-32 compared "
                  f"({took:.2f} s)")


def linux_login(commtest, examples, checks):
    cases = [
        ("a command", {"PASSWORD": "secret", "CMD": "echo hello; echo world"}, 0, ["hello", "world"]),
        ("a command that fails", {"PASSWORD": "secret", "CMD": "ls /nonexistent-dir 2>&1"}, 1, None),
        ("a wrong password", {"PASSWORD": "wrong", "CMD": "true"}, 1, ["failed: login incorrect"]),
    ]
    for what, env, status_wanted, lines_wanted in cases:
        far = FarEnd(f"{HERE}/console_peer.py secret")
        try:
            status, out, err, took = run_example(commtest, examples, "linux-login.lua", far, env)
        finally:
            far.close()
        lines = out.decode().splitlines()
        ok = checks.expect(f"linux-login ({what}): status", status == status_wanted, f"{status} {lines} {err!r}")
        if lines_wanted is not None:
            ok = checks.expect(f"linux-login ({what}): output", lines == lines_wanted, repr(lines)) and ok
        else:
            ok = checks.expect(f"linux-login ({what}): output", any("No such file" in l for l in lines), repr(lines)) and ok
        if ok:
            print(f"ok linux-login.lua, {what} ({took:.2f} s)")


def soak(commtest, examples, checks):
    # Boot 1 is stopped by the script before its rounds; round 2 boots the 3rd time (a
    # panic, then the 4th boot), round 4 the 6th (a panic, then the 7th).
    for what, failing, status_wanted, lines_wanted in (
            ("two boots panic", "3+6", 1, ["panic: boot failed at 0x8000_1234", "round 2: failed (panic)",
                                          "panic: boot failed at 0x8000_1234", "round 4: failed (panic)",
                                          "6 boots, 2 failed"]),
            ("every boot comes up", "", 0, ["6 boots, 0 failed"])):
        far = LoaderPeer(0, f"--fail-boots={failing} ")
        try:
            status, out, err, took = run_example(commtest, examples, "boot-loop-soak.lua", far, {"ROUNDS": "6"})
        finally:
            far.close()
        lines = out.decode().splitlines()
        ok = checks.expect(f"soak ({what}): status", status == status_wanted, f"{status} {out!r} {err!r}")
        # Each panic is logged by the trigger before its round is counted as failed.
        ok = checks.expect(f"soak ({what}): lines", lines == lines_wanted, repr(lines)) and ok
        if ok:
            print(f"ok boot-loop-soak.lua, {what} ({took:.2f} s)")


def main():
    commtest, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    checks = Checks()
    for case in (boot_and_load, linux_login, soak):
        case(commtest, examples, checks)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
