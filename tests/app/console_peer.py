#!/usr/bin/python3
"""A Linux console's login on the far side of a pty (run by socat exec with pty,setsid,ctty,
sane: cooked, with echo, as a getty leaves it): "debian login: ", "Password: " without
echo, then an interactive bash whose prompt is "root@debian:~# ". A wrong name or password
gets "Login incorrect" and the login prompt again; an empty name the prompt again.

console_peer.py PASSWORD
"""
import os
import sys
import termios


def say(text):
    os.write(1, text.encode())


def read_line():
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    return line.rstrip("\r\n")


def echo(on):
    attributes = termios.tcgetattr(0)
    attributes[3] = attributes[3] | termios.ECHO if on else attributes[3] & ~termios.ECHO
    termios.tcsetattr(0, termios.TCSANOW, attributes)


def main():
    password = sys.argv[1]
    while True:
        say("\ndebian login: ")
        user = read_line()
        if not user:
            continue
        echo(False)
        say("Password: ")
        given = read_line()
        echo(True)
        say("\n")
        if user == "root" and given == password:
            break
        say("\nLogin incorrect\n")
    env = dict(os.environ, PS1="root@debian:~# ", TERM="dumb", HOME="/tmp")
    os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)


if __name__ == "__main__":
    main()
