#!/usr/bin/python3
"""An RFC 2217 server for tests: pyserial's PortManager around pyserial's loop:// port
(TX->RX, RTS->CTS, DTR->DSR, CD always on), serving one client at a time on
127.0.0.1:PORT until it is terminated.

    rfc2217_server.py PORT
"""
import socket
import sys
import threading
import time

import serial
import serial.rfc2217


def serve(client, port):
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lock = threading.Lock()

    class Connection:
        def write(self, data):
            with lock:
                client.sendall(data)

    manager = serial.rfc2217.PortManager(port, Connection())
    alive = [True]

    def to_network():
        while alive[0]:
            try:
                data = port.read(port.in_waiting or 1)
                if data:
                    Connection().write(b"".join(manager.escape(data)))
                manager.check_modem_lines()
            except (OSError, serial.SerialException):
                break

    reader = threading.Thread(target=to_network, daemon=True)
    reader.start()
    try:
        while True:
            data = client.recv(4096)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    alive[0] = False
    reader.join(2)
    client.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(1)
    while True:
        client, _ = listener.accept()
        port = serial.serial_for_url("loop://", timeout=0.05)
        serve(client, port)
        port.close()
        time.sleep(0)


if __name__ == "__main__":
    main()
