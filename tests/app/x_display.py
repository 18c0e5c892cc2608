"""A virtual X server for the tests that need a real display."""
import os
import subprocess
import sys


def start_xvfb():
    """Starts Xvfb on a free display (1024x768); returns the process and its DISPLAY."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def stop(*processes):
    """Ends processes that may still run (a program, socat, Xvfb), each waited for."""
    for process in processes:
        if process and process.poll() is None:
            process.terminate()
            process.wait(10)


def report(failures, passed):
    """The exit status of a test of checks: each failure named on one line, else passed."""
    if failures:
        print(f"{len(failures)} failed: " + "; ".join(failures))
        return 1
    print(passed)
    return 0
