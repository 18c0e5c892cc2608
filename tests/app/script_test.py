#!/usr/bin/python3
"""--script as a user runs it, against real parts.

script_test.py COMMTEST
    An interactive bash on the far side of a pty: sends, expects with captures, a loop, a
    branch, read_line over every line end, an expect that times out and is judged by the
    script. Script faults through the real program: one line with file and line, exit 2,
    a file that does not compile touches no port, a fault at run time leaves the pty as
    found and free. A fleet of four pyserial peers (answers, answers late, answers ERROR,
    silent), each answering only once all four were asked: exit 1 of the first failing
    port, prefixed lines, one summary line each, the run as long as the slowest port. A fleet over a pty, an RFC 2217 port and the loopback
    plug, each with its own echo. A peer that prints a panic line: the trigger answers
    it and takes nothing from the script's reads. SIGTERM during a sleep: 143, the pty as
    found, no lock file. A reader of stdout that stops holds print() back, and SIGTERM
    still ends the run in order. A loader-like peer: the countdown stopped, loady,
    send_file over YMODEM to lrzsz's rb, the file whole on the far side and its CRC read
    after it. An XMODEM receiver whose last ACK comes with its next words: the script
    reads them. --reset: reset() moves the capture log on to a file a boot, timed from its
    reset; refused without a sequence and on a pty's DTR. Exit 0 when all hold.
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import serial

from exchange_test import NOBODY, PEER_OPENS, Checks, SocatPair, run
from program_run import fresh_pty, holds, lock_of, remove_left_lock, stty_saved, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


class FarEnd:
    """socat with the program's pty at `device` and COMMAND on a pty of its own."""

    def __init__(self, command, options="pty,setsid,ctty,stderr,sane", env=None, cwd=None):
        self.dir = tempfile.mkdtemp(prefix="commtest-script-")
        self.device = f"{self.dir}/port"
        self.process = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.device}", f"exec:{command},{options}"],
                                        stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        if not wait_until(lambda: os.path.exists(self.device), 10):
            raise RuntimeError("socat made no pty")
        remove_left_lock(self.device)

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class LoaderPeer(FarEnd):
    """The loader-like peer (loader_peer.py FLAGS) on a pty, with an image of size random
    bytes beside its port to send it; what it received lands in a folder of its own."""

    def __init__(self, size, flags=""):
        self.received = tempfile.mkdtemp(prefix="commtest-loader-")
        super().__init__(f"{HERE}/loader_peer.py {flags}{self.received}", "pty,raw,echo=0,setsid,ctty")
        self.image = os.path.join(self.dir, "image.bin")
        self.data = os.urandom(size)
        with open(self.image, "wb") as f:
            f.write(self.data)

    def got(self, name="image.bin"):
        """What the loader received as name (b"" for nothing), once it is there."""
        path = os.path.join(self.received, name)
        wait_until(lambda: os.path.exists(path), 5)
        return open(path, "rb").read() if os.path.exists(path) else b""

    def close(self):
        super().close()
        shutil.rmtree(self.received, ignore_errors=True)


def released(checks, what, path, before, free_check=True):
    """The pty is back as it was found: its settings, no lock file, and (free_check) free
    for an unprivileged peer. Whether all of that holds."""
    ok = checks.expect(f"{what}: the pty as found", stty_saved(path) == before)
    ok = checks.expect(f"{what}: no lock file", not os.path.exists(lock_of(path)), lock_of(path)) and ok
    if free_check:
        free = subprocess.run(NOBODY + ["/usr/bin/python3", "-c", PEER_OPENS, path], capture_output=True)
        ok = checks.expect(f"{what}: free for another", free.returncode == 0, free.stderr) and ok
    return ok


def script_file(folder, source, name="check.lua"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(source)
    return path


def without_sharer(text):
    return [line for line in text.splitlines() if "also has" not in line]


BASH_SCRIPT = r"""
send("stty -onlcr; PS1=$(echo RE)ADY'> '\r")
expect("READY> ")
send("echo sum=$((6*7)) word=$(echo abc)\r")
local whole, sum, word = expect("sum=(\\d+) word=(\\w+)")
print("captured", sum, word)
-- a loop with a branch on what comes back
local odd = 0
for n = 1, 5 do
  send("echo value=$((" .. n .. " * 3))\r")
  local _, v = expect("value=(\\d+)\r?\n")
  if tonumber(v) % 2 == 1 then odd = odd + 1 end
end
print("odd", odd)
expect("READY> ")
send("printf 'one\\r\\ntwo\\nthree\\rfour\\r\\n'\r")
expect("printf[^\n]*\n")
local lines = {}
for i = 1, 4 do lines[#lines + 1] = read_line() end
print(table.concat(lines, "|"))
-- an expect that times out is the script's to judge
if expect("never printed", 0.3) == nil then print("timed out as judged") end
exit(odd == 3 and 0 or 1)
"""


def bash_console(commtest, checks):
    env = dict(os.environ, TERM="dumb", HOME="/tmp")
    far = FarEnd("bash --norc --noprofile -i", env=env)
    try:
        path = script_file(far.dir, BASH_SCRIPT)
        status, out, err, took = run(commtest, ["--script", path, far.device])
    finally:
        far.close()
    lines = out.decode(errors="replace").splitlines()
    ok = checks.expect("bash: status", status == 0, f"{status}: {out!r} {err!r}")
    ok = checks.expect("bash: output", lines == ["captured\t42\tabc", "odd\t3", "one|two|three|four",
                                                  "timed out as judged"], repr(lines)) and ok
    if ok:
        print(f"ok an interactive bash on a pty: captures, a loop, a branch, every line end, a judged timeout "
              f"({took:.2f} s)")


def faults(commtest, checks):
    folder = tempfile.mkdtemp(prefix="commtest-script-")
    master, path, _ = fresh_pty()
    cases = [
        ("syntax", "print('a'\n", "bad.lua:2: ')' expected (to close '(' at line 1) near <eof>", False),
        ("run time", "send('x')\nlocal t\nt.field = 1\n", "bad.lua:3: attempt to index a nil value (local 't')", True),
        ("argument", "send('x')\nexpect(42, 'soon')\n",
         "bad.lua:2: bad argument #2 to 'expect' (number expected, got string)", True),
    ]
    try:
        for what, source, line, opens in cases:
            # The free check's peer leaves its own settings: each case starts from these.
            subprocess.run(["stty", "-F", path, "sane", "19200"], check=True)
            before = stty_saved(path)
            script_file(folder, source, "bad.lua")
            status, out, err, _ = run(commtest, ["--script", "bad.lua", path], cwd=folder)
            sent = b""
            while True:
                try:
                    os.set_blocking(master, False)
                    sent += os.read(master, 100)
                except (BlockingIOError, OSError):
                    break
            ok = checks.expect(f"fault ({what}): status 2", status == 2, f"{status} {err!r}")
            ok = checks.expect(f"fault ({what}): one line", without_sharer(err) == [line], repr(err)) and ok
            ok = checks.expect(f"fault ({what}): ran as far as it got", sent == (b"x" if opens else b""), repr(sent)) and ok
            ok = released(checks, f"fault ({what})", path, before) and ok
            if ok:
                print(f"ok a fault of the script ({what}): one line with file and line, exit 2, the port released")
    finally:
        os.close(master)
        shutil.rmtree(folder, ignore_errors=True)


FLEET_SCRIPT = r"""
send("AT\r")
local answer = expect("OK|ERROR")
if answer == nil then print("no answer") exit(3) end
print("answer " .. answer)
if answer ~= "OK" then exit(1) end
"""


class FleetPeer(threading.Thread):
    """A pyserial peer of a fleet: once "AT\\r" came it waits until every peer of the
    fleet has had its own (so the run cannot pass one port after the other), then answers
    after delay (None: never)."""

    def __init__(self, path, delay, answer, everyone):
        super().__init__(daemon=True)
        self.path, self.delay, self.answer, self.everyone = path, delay, answer, everyone
        self.ready, self.done = threading.Event(), threading.Event()

    def run(self):
        with serial.Serial(self.path, 115200, timeout=0.02) as port:
            self.ready.set()
            got = b""
            deadline = time.monotonic() + 20
            while b"AT\r" not in got and time.monotonic() < deadline:
                got += port.read(100)
            try:
                self.everyone.wait(20)
            except threading.BrokenBarrierError:
                return
            if self.delay is not None:
                time.sleep(self.delay)
                port.write(self.answer)
                port.flush()
            self.done.wait(30)


def fleet(commtest, checks):
    # Answers in 0.5 s, in 2.0 s, ERROR in 1.0 s, nothing (the script gives up after 2.5 s).
    plays = [(0.5, b"OK\r\n"), (2.0, b"OK\r\n"), (1.0, b"ERROR\r\n"), (None, b"")]
    pairs = [SocatPair() for _ in plays]
    everyone = threading.Barrier(len(plays))
    peers = [FleetPeer(pair.peer, delay, answer, everyone) for pair, (delay, answer) in zip(pairs, plays)]
    for peer in peers:
        peer.start()
        peer.ready.wait(10)
    folder = tempfile.mkdtemp(prefix="commtest-script-")
    try:
        path = script_file(folder, FLEET_SCRIPT)
        status, out, err, took = run(commtest, ["--timeout", "2.5", "--script", path] + [p.device for p in pairs])
    finally:
        for peer in peers:
            peer.done.set()
            peer.join(10)
        for pair in pairs:
            pair.close()
        shutil.rmtree(folder, ignore_errors=True)
    names = [p.device for p in pairs]
    lines = out.decode().splitlines()
    summary = lines[-4:]
    ok = checks.expect("fleet: status of the first failing port", status == 1, f"{status} {err!r}")
    # The peers answer only once all four have been asked: the ports ran at once.
    ok = checks.expect("fleet: prefixed lines", sorted(lines[:-4]) == sorted(
        [f"{names[0]}: answer OK", f"{names[1]}: answer OK", f"{names[2]}: answer ERROR", f"{names[3]}: no answer"]),
        repr(lines)) and ok
    ok = checks.expect("fleet: one summary line per port, in order", summary == [
        f"{names[0]}: passed", f"{names[1]}: passed", f"{names[2]}: failed (exit 1): answer ERROR",
        f"{names[3]}: failed (exit 3): no answer"], repr(summary)) and ok
    # As long as the slowest port: the silent one's 2.5 s at least.
    ok = checks.expect("fleet: as long as the slowest port", took >= 2.5, f"{took:.2f} s") and ok
    if ok:
        print(f"ok four ports at once (answers, late, ERROR, silent): exit 1, prefixed lines, the summary "
              f"({took:.2f} s)")


def fleet_kinds(commtest, checks):
    """A fleet over every kind of port: a pseudo-terminal, a port on an RFC 2217 server
    (a loopback plug served by pyserial) and the built-in loopback plug."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    number = probe.getsockname()[1]
    probe.close()
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "device", "rfc2217_server.py"), str(number)])
    # Looked for in the kernel's table: a connection would take the server's one client.
    listening = wait_until(lambda: f":{number:04X} 00000000:0000 0A" in open("/proc/net/tcp").read(), 10)
    far = FarEnd("cat", "pty,raw,echo=0")
    folder = tempfile.mkdtemp(prefix="commtest-script-")
    network = f"rfc2217://127.0.0.1:{number}"
    try:
        script = script_file(folder, "send('ping ' .. port .. '\\r')\n"
                                     "local _, who = expect('ping ([^\\r]+)\\r', 5)\n"
                                     "print('echo ' .. tostring(who))\n"
                                     "if who ~= port then exit(1) end\n")
        status, out, err, took = run(commtest, ["--script", script, far.device, network, "loop"])
    finally:
        far.close()
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    lines = out.decode().splitlines()
    names = [far.device, network, "loop"]
    ok = checks.expect("fleet of kinds: the server listened", listening)
    ok = checks.expect("fleet of kinds: status", status == 0, f"{status} {lines} {err!r}") and ok
    ok = checks.expect("fleet of kinds: each port its own echo",
                       sorted(lines[:3]) == sorted(f"{name}: echo {name}" for name in names), repr(lines)) and ok
    ok = checks.expect("fleet of kinds: the summary", lines[3:] == [f"{name}: passed" for name in names],
                       repr(lines)) and ok
    if ok:
        print(f"ok a fleet over a pty, an RFC 2217 port and the loopback plug: each its own echo ({took:.2f} s)")


PANIC_PEER = r"""
import serial, sys, time
with serial.Serial(sys.argv[1], 115200, timeout=0.05) as port:
    got = b""
    while b"start\r" not in got:
        got += port.read(100)
    for i in range(5):
        port.write(b"tick %d\r\n" % i)
        time.sleep(0.05)
    port.write(b"Kernel PANIC: not syncing\r\n")
    deadline = time.monotonic() + 10
    while b"reset\r" not in got and time.monotonic() < deadline:
        got += port.read(100)
    port.write(b"after the panic\r\n" if b"reset\r" in got else b"no reset came\r\n")
    time.sleep(1)
"""

TRIGGER_SCRIPT = r"""
local panics = 0
on("PANIC: ([^\r]+)\r", function(line, why)
  panics = panics + 1
  print("trigger: " .. why)
  send("reset\r")
end)
send("start\r")
-- the reads see every line, the panic's too: the trigger took nothing
local lines = {}
while true do
  local line = read_line(5)
  if line == nil then break end
  lines[#lines + 1] = line
  if line == "after the panic" or line == "no reset came" then break end
end
print(#lines .. " lines, last: " .. lines[#lines] .. ", panics: " .. panics)
"""


def trigger(commtest, checks):
    pair = SocatPair()
    peer = subprocess.Popen(["/usr/bin/python3", "-c", PANIC_PEER, pair.peer])
    try:
        time.sleep(0.3)
        path = script_file(pair.dir, TRIGGER_SCRIPT)
        status, out, err, took = run(commtest, ["--script", path, pair.device])
    finally:
        peer.wait(15)
        pair.close()
    lines = out.decode().splitlines()
    ok = checks.expect("trigger: status", status == 0, f"{status} {err!r}")
    ok = checks.expect("trigger: answered, nothing taken",
                       lines == ["trigger: not syncing", "7 lines, last: after the panic, panics: 1"], repr(lines)) and ok
    if ok:
        print(f"ok a panic line: the trigger answers it, the reads still see every line ({took:.2f} s)")


def terminated(commtest, checks):
    master, path, before = fresh_pty()
    folder = tempfile.mkdtemp(prefix="commtest-script-")
    script = script_file(folder, "send('hi')\nsleep(30)\n")
    program = subprocess.Popen([commtest, "--script", script, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        held = wait_until(lambda: holds(program.pid, path) and stty_saved(path) != before, 20)
        came = arrived(master, b"hi")
        program.send_signal(signal.SIGTERM)
        status = program.wait(20)
    finally:
        if program.poll() is None:
            program.kill()
        shutil.rmtree(folder, ignore_errors=True)
    ok = checks.expect("SIGTERM: it had the pty and sent", held and came)
    ok = checks.expect("SIGTERM: status", status == 128 + signal.SIGTERM, str(status)) and ok
    ok = released(checks, "SIGTERM", path, before, free_check=False) and ok
    os.close(master)
    if ok:
        print("ok SIGTERM during sleep(): status 143, the pty as found, no lock file")


def stalled_stdout(commtest, checks):
    """A reader of stdout that stops: the script's prints wait for it, and SIGTERM still
    ends the run in order."""
    master, path, before = fresh_pty()
    folder = tempfile.mkdtemp(prefix="commtest-script-")
    script = script_file(folder, "send('go')\nwhile true do print(string.rep('x', 1000)) end\n")
    reader, writer = os.pipe()
    program = subprocess.Popen([commtest, "--script", script, path], stdout=writer, stderr=subprocess.DEVNULL)
    os.close(writer)
    try:
        went = arrived(master, b"go")
        time.sleep(0.5)  # the pipe is full by now and the script waits in print()
        running = program.poll() is None
        program.send_signal(signal.SIGTERM)
        try:
            status = program.wait(20)
        except subprocess.TimeoutExpired:
            program.kill()
            status = program.wait()
    finally:
        os.close(reader)
        shutil.rmtree(folder, ignore_errors=True)
    ok = checks.expect("a stalled stdout: the script ran and waited", went and running)
    ok = checks.expect("a stalled stdout: SIGTERM's status", status == 128 + signal.SIGTERM, str(status)) and ok
    ok = released(checks, "a stalled stdout", path, before, free_check=False) and ok
    os.close(master)
    if ok:
        print("ok a reader of stdout that stops: print() waits, SIGTERM still ends the run in order")


def arrived(master, text, seconds=10):
    """Whether text comes out of the pty's master within seconds (no slave open yet: EIO,
    waited through)."""
    got = b""

    def look():
        nonlocal got
        if select.select([master], [], [], 0.05)[0]:
            try:
                got += os.read(master, 100)
            except OSError:
                time.sleep(0.02)
        return text in got
    return wait_until(look, seconds)


LOADER_SCRIPT = r"""
expect("Hit any key to stop autoboot", 10)
send(" ")
expect("=> ")
send("loady\r")
expect("Ready for binary \\(ymodem\\) download[^\n]*\n")
local ok, why = send_file(IMAGE, "ymodem")
if not ok then print("failed: " .. why) exit(1) end
send("\r")
expect("=> ", 5)
send("crc32\r")
local _, crc = expect("==> ([0-9a-f]{8})", 5)
print(crc)
"""

# An XMODEM receiver that answers the file's end with its ACK and its own next words in
# one write, as a loader does that prints its prompt right away.
XMODEM_PEER = r"""
import os, select, sys
def read(n):
    data = b""
    while len(data) < n:
        data += os.read(0, n - len(data))
    return data
read(1)  # the script is there: it asks for the file
os.write(1, b"C")
blocks = 0
while True:
    head = read(1)
    if head == b"\x04":
        os.write(1, b"\x06loaded %d blocks\r\n=> " % blocks)
        break
    size = 128 if head == b"\x01" else 1024
    read(2 + size + 2)
    blocks += 1
    os.write(1, b"\x06")
select.select([0], [], [], 5)
"""

XMODEM_SCRIPT = r"""
send("s")
local ok, why = send_file(IMAGE, "xmodem")
if not ok then print("failed: " .. why) exit(1) end
-- What the receiver said with its last ACK came in the transfer's last read: it is the script's.
local _, blocks = expect("loaded (\\d+) blocks\r\n=> ", 2)
print("blocks", blocks)
"""


def loader(commtest, checks):
    far = LoaderPeer(50000)
    try:
        path = script_file(far.dir, f"IMAGE = {far.image!r}\n" + LOADER_SCRIPT)
        status, out, err, took = run(commtest, ["-b", "115200", "--script", path, far.device])
        got = far.got()
    finally:
        far.close()
    ok = checks.expect("loader: status", status == 0, f"{status} {out!r} {err!r}")
    ok = checks.expect("loader: the file whole on the far side", got == far.data, f"{len(got)} bytes") and ok
    ok = checks.expect("loader: its CRC read after the transfer",
                       out.decode().splitlines() == [f"{zlib.crc32(far.data):08x}"], repr(out)) and ok
    if ok:
        print(f"ok a loader-like peer: countdown stopped, loady, YMODEM to rb, the file whole, then its CRC "
              f"({took:.2f} s)")


def after_transfer(commtest, checks):
    """What a receiver says in the same read as its last ACK goes to the script."""
    folder = tempfile.mkdtemp(prefix="commtest-script-")
    peer = os.path.join(folder, "xmodem-peer")
    with open(peer, "w") as f:
        f.write("#!/usr/bin/python3\n" + XMODEM_PEER)
    os.chmod(peer, 0o755)
    far = FarEnd(peer, "pty,raw,echo=0,setsid,ctty")
    try:
        image = os.path.join(far.dir, "image.bin")
        with open(image, "wb") as f:
            f.write(os.urandom(1000))
        script = script_file(far.dir, f"IMAGE = {image!r}\n" + XMODEM_SCRIPT)
        status, out, err, took = run(commtest, ["--script", script, far.device])
    finally:
        far.close()
        shutil.rmtree(folder, ignore_errors=True)
    ok = checks.expect("after a transfer: status", status == 0, f"{status} {out!r} {err!r}")
    ok = checks.expect("after a transfer: the receiver's words read", out == b"blocks\t8\n", repr(out)) and ok
    if ok:
        print(f"ok what a receiver says with its last ACK is the script's to read ({took:.2f} s)")


RESET_SCRIPT = r"""
print(reset())
send("one\r\n")
print(read_line(2))
print(reset())
log("second boot")
"""


def resets(commtest, checks):
    """--reset: reset() pulses the sequence and the capture log goes on in a new file from
    each reset, its lines timed from it; without a sequence, or on a line that cannot move
    (a pty's DTR), reset() is false with why and no log moves."""
    folder = tempfile.mkdtemp(prefix="commtest-reset-")
    try:
        path = script_file(folder, RESET_SCRIPT)
        log = os.path.join(folder, "soak.log")
        status, out, err, took = run(commtest, ["--reset", "dtr=20,rts=10", "--log", log, "--script", path, "loop"])
        ok = checks.expect("reset: status", status == 0, f"{status} {out!r} {err!r}")
        ok = checks.expect("reset: answers", out.decode().splitlines() == ["true", "one", "true", "second boot"],
                           repr(out)) and ok
        logs = sorted(name for name in os.listdir(folder) if name.endswith(".log"))
        ok = checks.expect("reset: a log a boot", logs == ["soak-reset1.log", "soak-reset2.log", "soak.log"],
                           repr(logs)) and ok
        text = {name: open(os.path.join(folder, name)).read().splitlines() for name in logs}
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
        first = os.path.join(folder, "soak-reset1.log")
        told = rf"^{stamp} \+0\.000 -- reset dtr=20,rts=10; capture log {re.escape(first)}$"
        ok = checks.expect("reset: the old log ends with the reset", bool(re.match(told, text["soak.log"][-1])),
                           repr(text["soak.log"])) and ok
        boot = text["soak-reset1.log"]
        ok = checks.expect("reset: the new log starts at it", bool(re.match(told, boot[0])), repr(boot)) and ok
        timed = [re.match(rf"^{stamp} \+(\d+\.\d{{3}}) (RX|TX|--) ", line) for line in boot]
        ok = checks.expect("reset: every line timed from the reset, in order",
                           all(timed) and [float(m.group(1)) for m in timed] == sorted(float(m.group(1)) for m in timed)
                           and any(line.endswith(" RX one\\r\\n") for line in boot), repr(boot)) and ok
        ok = checks.expect("reset: the second boot's log", any(line.endswith("-- note second boot")
                                                               for line in text["soak-reset2.log"]),
                           repr(text["soak-reset2.log"])) and ok

        status, out, _, _ = run(commtest, ["--script", path, "loop"])
        ok = checks.expect("reset: no sequence", out.decode().splitlines()[0] == "false\tno reset sequence was given (--reset)",
                           repr(out)) and ok
        master, pty, _ = fresh_pty()
        try:
            status, out, err, _ = run(commtest, ["--reset", "dtr=20", "--log", os.path.join(folder, "pty.log"),
                                                 "--script", path, pty])
        finally:
            os.close(master)
        ok = checks.expect("reset: a pty's DTR", out.decode().splitlines()[:1] ==
                           [f"false\tDTR cannot be pulsed: {pty} is a pseudo-terminal: it has no DTR line"],
                           f"{out!r} {err!r}") and ok
        ok = checks.expect("reset: no log moved for it", not os.path.exists(os.path.join(folder, "pty-reset1.log")),
                           repr(os.listdir(folder))) and ok
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if ok:
        print(f"ok reset(): the sequence, a capture log a boot timed from its reset, refusals told ({took:.2f} s)")


def main():
    commtest = os.path.abspath(sys.argv[1])
    checks = Checks()
    for case in (bash_console, faults, fleet, fleet_kinds, trigger, terminated, stalled_stdout, loader, after_transfer,
                 resets):
        case(commtest, checks)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
