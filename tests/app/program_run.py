"""What the Python tests of the real program share: waiting for a condition, the
environment of a window without a display, whether a process holds a device, where a
port's lock file is, a socat pty pair, and the processes a test started, ended however
its checks end."""
import os
import shutil
import subprocess
import tempfile
import termios
import time


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def offscreen_env():
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    return env


def lock_of(path):
    """The UUCP lock file of a device under /dev, as minicom names it."""
    return "/run/lock/LCK.." + os.path.realpath(path)[len("/dev/"):].replace("/", "_")


def holds(pid, path):
    """Whether process pid has path (or what the link path names) open; its descriptors
    may come and go meanwhile."""
    target = os.path.realpath(path)
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                return True
        except OSError:
            pass
    return False


# Every process a test started(), for end_started(): one left running when a check raised
# (a socat holding ctest's output) would hold the test until its timeout.
_STARTED = []


def started(process):
    """process (a Popen), ended by end_started() if it still runs then."""
    _STARTED.append(process)
    return process


def end_started():
    """Kills and reaps every started() process that still runs. Call it in a finally."""
    while _STARTED:
        process = _STARTED.pop()
        if process.poll() is None:
            process.kill()
            process.wait()


def remove_left_lock(path):
    """A pty was just made: a lock file of its name can only be left over from a program
    killed while it had an earlier pty of that number (here or in another run on the
    machine), and would make an open say it took it over. C-Kermit names the lock of
    /dev/pts/N by N alone."""
    for lock in (lock_of(path), "/run/lock/LCK.." + os.path.basename(os.path.realpath(path))):
        try:
            os.unlink(lock)
        except FileNotFoundError:
            pass


def new_pty():
    """A pty no program holds: (master, slave path)."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    remove_left_lock(path)
    return master, path


def stty_saved(path):
    return subprocess.run(["stty", "-F", path, "-g"], capture_output=True, text=True, check=True).stdout


def fresh_pty():
    """A pty no program holds, open to all, at sane 19200: (master, slave path, its settings)."""
    master, path = new_pty()
    os.chmod(path, 0o666)
    subprocess.run(["stty", "-F", path, "sane", "19200"], check=True)
    return master, path, stty_saved(path)


def raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return not termios.tcgetattr(fd)[3] & (termios.ECHO | termios.ICANON)
    finally:
        os.close(fd)


class SocatPair:
    """Two linked ptys: the program opens `device`, the peer `peer`."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="commtest-pair-")
        self.device, self.peer = f"{self.dir}/a", f"{self.dir}/b"
        self.process = started(subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.device}",
                                                 f"pty,raw,echo=0,link={self.peer}"], stderr=subprocess.DEVNULL))
        if not wait_until(lambda: os.path.exists(self.device) and os.path.exists(self.peer), 10):
            raise RuntimeError("socat made no pty pair")
        # socat makes a link before it sets raw,echo=0 on the pty: both ends are used once raw.
        if not wait_until(lambda: all(raw(end) for end in (self.device, self.peer)), 10):
            raise RuntimeError("socat did not make its ptys raw")
        remove_left_lock(self.device)
        remove_left_lock(self.peer)

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
