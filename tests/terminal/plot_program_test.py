#!/usr/bin/python3
"""The real program's plot on a real X server (Xvfb): `commtest --plot` on one end of a socat
pty pair, a pyserial peer writing 500 lines of two named series to the other; Ctrl+C typed
into the window (xdotool) puts the CSV on the X clipboard, read back with xclip. The CSV must
hold exactly the values sent, in order, one row per line.

With "nmea" the peer writes NMEA sentences (GPRMC with speed and course, GPGGA between
them) and the plot runs with --plot-match picking the speed and course of each GPRMC by
position: the CSV must hold those two series and nothing of the other sentences.

plot_program_test.py COMMTEST [nmea]
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from program_run import wait_until  # noqa: E402
from x_display import start_xvfb  # noqa: E402

import serial  # noqa: E402

LINES = 500


def x_tool(display, *argv, timeout=10):
    result = subprocess.run(argv, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                            timeout=timeout)
    return result.stdout if result.returncode == 0 else None


def sent_values():
    """The lines the peer writes and the values they carry: temp with up to three
    decimals and an exponent now and then, adc a whole number."""
    lines, values = [], []
    for i in range(LINES):
        temp = round(20 + (i * 37 % 1000) / 100.0 - 5, 3) if i % 50 else (i + 1) * 1.5e-7
        adc = (i * 7919) % 4096 - 2048
        lines.append(f"temp={temp!r} adc={adc}\r\n")
        values.append((temp, float(adc)))
    return lines, values


NMEA_MATCH = r"^\$GPRMC,(?:[^,]*,){6}(?<knots>[^,]*),(?<course>[^,]*)"


def nmea_sentence(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return f"${body}*{checksum:02X}\r\n"


def sent_sentences():
    """GPRMC sentences with their speed and course, each after a GPGGA whose numbers (and
    checksum) must not count."""
    lines, values = [], []
    for i in range(LINES):
        knots, course = round(i * 0.37 % 60, 1), round(i * 7.3 % 360, 1)
        lines.append(nmea_sentence(f"GPGGA,1235{i % 60:02d},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"))
        lines.append(nmea_sentence(f"GPRMC,1235{i % 60:02d},A,4807.038,N,01131.000,E,{knots:05.1f},{course:05.1f},"
                                   "230394,003.1,W"))
        values.append((knots, course))
    return lines, values


def clipboard_rows(display, window):
    """Types Ctrl+C into the window and returns the CSV on the clipboard as rows of cells."""
    x_tool(display, "xdotool", "windowfocus", "--sync", window)
    x_tool(display, "xdotool", "key", "--clearmodifiers", "ctrl+c")
    text = x_tool(display, "xclip", "-selection", "clipboard", "-o", timeout=5)
    if not text:
        return None
    return [row.split(",") for row in text.split("\n") if row]


def main():
    commtest = sys.argv[1]
    nmea = sys.argv[2:] == ["nmea"]
    xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="plot_program_")
    ours, peers = os.path.join(work, "ours"), os.path.join(work, "peer")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={ours}", f"pty,raw,echo=0,link={peers}"],
                             stderr=subprocess.DEVNULL)
    program = None
    try:
        if not wait_until(lambda: os.path.exists(ours) and os.path.exists(peers), 10):
            print("socat made no pty pair")
            return 1
        # No session bus: Qt would have D-Bus start one for the fresh X display (a daemon
        # left behind, and a leak inside libdbus that LeakSanitizer reports).
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:")
        env.pop("QT_QPA_PLATFORM", None)
        match = ["--plot-match", NMEA_MATCH] if nmea else []
        program = subprocess.Popen([commtest, "--plot", "-b", "115200", *match, ours], env=env,
                                   stderr=subprocess.PIPE, text=True)
        found = x_tool(display, "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Plot", timeout=30)
        if not found:
            print("the plot window did not appear")
            return 1
        window = found.split()[0]

        lines, values = sent_sentences() if nmea else sent_values()
        with serial.Serial(peers, 115200, write_timeout=10) as peer:
            peer.write("".join(lines).encode())
            peer.flush()

        rows = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            rows = clipboard_rows(display, window)
            if rows and len(rows) >= LINES + 1:
                break
            time.sleep(0.2)
        if not rows:
            print("nothing came on the clipboard")
            return 1
        failures = []
        if rows[0] != (["time_s", "knots", "course"] if nmea else ["time_s", "temp", "adc"]):
            failures.append(f"header {rows[0]}")
        data = rows[1:]
        if len(data) != LINES:
            failures.append(f"{len(data)} rows, {LINES} lines sent")
        last_time = 0.0
        for i, (row, (temp, adc)) in enumerate(zip(data, values)):
            if len(row) != 3 or float(row[1]) != temp or float(row[2]) != adc:
                failures.append(f"row {i}: {row}, sent {temp!r} and {adc!r}")
                continue
            t = float(row[0])
            if t < last_time or len(row[0].split(".")[1]) != 3:
                failures.append(f"row {i}: time {row[0]} after {last_time}")
            last_time = t
        program.send_signal(signal.SIGTERM)
        status = program.wait(15)
        if status != 128 + signal.SIGTERM:
            failures.append(f"exit status {status} on SIGTERM: {program.stderr.read()}")
        for failure in failures[:20]:
            print(failure)
        if failures:
            return 1
        print(f"the clipboard's CSV holds the {LINES} rows sent, in order")
        return 0
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        socat.terminate()
        socat.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
