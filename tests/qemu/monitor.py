#!/usr/bin/env python3
"""Sends one monitor command line (as typed at QEMU's monitor, for example
"device_del b1" or "info usb") to a running QEMU over its QMP socket and
prints the answer. Usage: monitor.py SOCKET COMMAND-LINE"""
import json
import socket
import sys


def call(stream, command, **arguments):
    stream.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
    stream.flush()
    while True:
        answer = json.loads(stream.readline())
        if "return" in answer or "error" in answer:
            return answer


def main(path, command_line):
    with socket.socket(socket.AF_UNIX) as sock:
        sock.connect(path)
        stream = sock.makefile("rw")
        json.loads(stream.readline())  # the greeting
        call(stream, "qmp_capabilities")
        answer = call(stream, "human-monitor-command", **{"command-line": command_line})
    if "error" in answer:
        print(answer["error"].get("desc", answer), file=sys.stderr)
        return 1
    print(answer["return"], end="")
    # device_add and friends answer errors as text, not as a QMP error.
    return 1 if answer["return"].startswith("Error") else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
