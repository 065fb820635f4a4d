#!/usr/bin/env python3
"""Checks the requests an FTDI adapter received during one flash, from QEMU's
usb_serial trace (-trace 'usb_serial_*' -msg timestamp=on):

  - opening the tty raises DTR and RTS (the kernel does, before any program runs);
  - the program's first modem-line request lowers both;
  - DTR rises only once the line is 115200 8N1 without flow control;
  - RTS is never raised again, and the last request leaves DTR low (close).

Prints the sequence from the open on, with times relative to it, and the
window in which the kernel held DTR and RTS high.
Usage: check_ftdi_trace.py TRACE_LOG
"""
import re
import sys

EVENT = re.compile(r"^\d+@(?P<t>[\d.]+):(?P<name>usb_serial_\w+) dev [\d:]+ (?P<rest>.*)$")
REQUESTS = {0x4000: "reset", 0x4001: "modem lines", 0x4002: "flow control", 0x4003: "baud",
            0x4004: "data bits", 0x4009: "set latency", 0xC005: "modem status",
            0xC00A: "get latency"}
MODEM, DTR, RTS = 0x4001, 0x0101, 0x0202


def parse(path):
    events = []
    with open(path) as log:
        for line in log:
            match = EVENT.match(line.strip())
            if match:
                events.append((float(match["t"]), match["name"], match["rest"]))
    return events


def control(event):
    match = re.match(r"got control (0x[0-9a-f]+), value (0x[0-9a-f]+)", event[2])
    return (int(match[1], 16), int(match[2], 16)) if match and event[1].endswith("handle_control") else None


def raises(value, line):
    return value & line == line


def lowers(value, line):
    return value & line == line & 0xFF00


def describe(request, value):
    text = f"{REQUESTS.get(request, hex(request))} {value:#06x}"
    if request == MODEM:
        parts = [f"{name}={int(raises(value, bit))}" for name, bit in (("DTR", DTR), ("RTS", RTS))
                 if value & bit & 0xFF00]
        text += " (" + " ".join(parts) + ")"
    return text


def main(path):
    events = parse(path)
    opened = next((i for i, e in enumerate(events)
                   if control(e) and control(e)[0] == MODEM and raises(control(e)[1], DTR | RTS)), None)
    if opened is None:
        return "no open of the adapter (DTR and RTS raised together) in the trace"
    t0 = events[opened][0]
    # The sequence is shown from the open's reset request on.
    shown = max((i for i, e in enumerate(events[:opened]) if control(e) and control(e)[0] == 0x4000),
                default=opened)
    modem = [(i, control(e)[1]) for i, e in enumerate(events) if i > opened and control(e)
             and control(e)[0] == MODEM]
    for t, name, rest in events[shown:]:
        request = control((t, name, rest))
        what = describe(*request) if request else f"{name[len('usb_serial_'):]}: {rest}"
        print(f"  {1000 * (t - t0):8.1f} ms  {what}")
    if not modem:
        return "no modem-line request after the open"
    first, value = modem[0]
    if not (lowers(value, DTR) and lowers(value, RTS)):
        return f"the first modem-line request after the open is {value:#06x}, not DTR and RTS low"
    print(f"window with DTR and RTS high after the open: {1000 * (events[first][0] - t0):.1f} ms")
    rise = next((i for i, v in modem if raises(v, DTR)), None)
    if rise is None:
        return "DTR never rose for the transfer"
    # The data bits are set at the open, before the kernel raises the lines.
    state = {name: rest for _, name, rest in events[:rise]}
    expected = {"usb_serial_set_data": "parity N, data bits 8, stop bits 1",
                "usb_serial_set_flow_control": "flow control 0"}
    for name, wanted in expected.items():
        if wanted not in state.get(name, ""):
            return f"when DTR rose, {name} was '{state.get(name)}', not '{wanted}'"
    baud = re.search(r"baud rate (\d+)", state.get("usb_serial_set_baud", ""))
    if not baud or abs(int(baud[1]) - 115200) > 115200 * 0.01:
        return f"when DTR rose the baud rate was {baud[1] if baud else 'never set'}, not 115200"
    if any(raises(v, RTS) for _, v in modem):
        return "RTS was raised again after the first modem-line request"
    if not lowers(modem[-1][1], DTR):
        return f"the last modem-line request {modem[-1][1]:#06x} does not leave DTR low"
    return None


if __name__ == "__main__":
    problem = main(sys.argv[1])
    if problem:
        print(f"FAIL: {problem}")
        sys.exit(1)
