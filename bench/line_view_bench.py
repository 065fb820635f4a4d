#!/usr/bin/env python3
"""How much `velmora-cli line` draws on a terminal: STATIONS retained
statuses on a local mosquitto, read by `line --count STATIONS` on a
pseudo-terminal. Prints the time until every status was taken and shown
(the program exits after the last one), the bytes written to the terminal,
and the bytes per station. Prints figures; asserts nothing.

Usage: bench/line_view_bench.py CLI [STATIONS ...]   (default 500 2000)
"""

import fcntl
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_broker(folder, port):
    conf = os.path.join(folder, "bench.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                "max_queued_messages 0\nmax_inflight_messages 0\n")
        if os.getuid() == 0:
            f.write("user root\n")
    broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):  # until it accepts, bounded
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return broker
        except OSError:
            time.sleep(0.01)
    broker.kill()
    raise SystemExit("mosquitto did not start")


def remaining_length(n):
    out = bytearray()
    while True:
        byte, n = n % 128, n // 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def mqtt_string(text):
    data = text.encode()
    return struct.pack("!H", len(data)) + data


def publish_retained(port, messages):
    """MQTT 3.1.1 by hand: CONNECT, retained QoS 0 PUBLISHes, DISCONNECT."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        body = mqtt_string("MQTT") + bytes([4, 0x02]) + struct.pack("!H", 60) + mqtt_string("line-bench-pub")
        s.sendall(bytes([0x10]) + remaining_length(len(body)) + body)
        if s.recv(4)[:1] != b"\x20":
            raise SystemExit("the broker refused the publisher")
        for topic, payload in messages:
            body = mqtt_string(topic) + payload.encode()
            s.sendall(bytes([0x31]) + remaining_length(len(body)) + body)
        # A PINGREQ answered means every PUBLISH before it was read.
        s.sendall(b"\xc0\x00")
        while s.recv(2)[:1] != b"\xd0":
            pass
        s.sendall(b"\xe0\x00")


def status(i):
    sha = "%064x" % (i % 3 == 0)
    return ('{"schema":1,"state":"online","since":"2026-12-18T06:00:00.000Z","time":"2026-12-18T07:00:00.000Z",'
            '"firmware":{"name":"qor.bin","sha256":"%s"},"counts":{"ok":%d,"failed":%d},'
            '"last":{"slot":"left","result":"ok","time":"2026-12-18T07:00:00.000Z"}}' % (sha, 40 + i, i % 5))


def run_line(cli, port, stations):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(cli, [cli, "line", f"mqtt://127.0.0.1:{port}/bench", "--count", str(stations)])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 160, 0, 0))  # a 160 x 50 window
    os.set_blocking(fd, False)
    started = time.monotonic()
    written = 0
    while True:
        ready, _, _ = select.select([fd], [], [], 120)
        if not ready:
            os.kill(pid, 9)
            break
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            break  # the program ended and its terminal closed
        if not chunk:
            break
        written += len(chunk)
    seconds = time.monotonic() - started
    os.waitpid(pid, 0)
    return seconds, written


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    counts = [int(n) for n in sys.argv[2:]] or [500, 2000]
    with tempfile.TemporaryDirectory() as folder:
        for stations in counts:
            port = free_port()
            broker = start_broker(folder, port)
            try:
                publish_retained(port, [(f"bench/station-{i:05d}/status", status(i)) for i in range(stations)])
                seconds, written = run_line(cli, port, stations)
                print(f"{stations} stations: {seconds:.2f} s to show every retained status, "
                      f"{written / 1e6:.2f} MB to the terminal ({written / stations:.0f} bytes a station)")
            finally:
                broker.kill()
                broker.wait()


if __name__ == "__main__":
    main()
