#!/usr/bin/env python3
"""Checks the modem lines and line settings a port's hardware saw during one
flash, from QEMU's trace (-msg timestamp=on), for an FTDI adapter
(-trace 'usb_serial_*') or a 16550 UART (-trace serial_write -trace
serial_update_parameters):

  - opening the tty raises DTR and RTS (the kernel does, before any program runs);
  - the program's first modem-line change lowers both;
  - DTR rises only once the line is 115200 8N1 (and, on the adapter, without
    flow control);
  - RTS is never raised again, and the last change leaves DTR low (close).

Prints the sequence from the open on, with times relative to it, and the
window in which the kernel held DTR and RTS high.
Usage: check_modem_trace.py ftdi|uart TRACE_LOG
The UART's events are taken between the guest's marks in its scratch register
(0xa5 before the flash, 0x5a after), since the console's UART traces too.
"""
import re
import sys

EVENT = re.compile(r"^\d+@(?P<t>[\d.]+):(?P<name>\w+) (?P<rest>.*)$")
FTDI_REQUESTS = {0x4000: "reset", 0x4001: "modem lines", 0x4002: "flow control", 0x4003: "baud",
                 0x4004: "data bits", 0x4009: "set latency", 0xC005: "modem status",
                 0xC00A: "get latency"}
UART_REGISTERS = {2: "FCR", 3: "LCR", 4: "MCR"}  # the interrupt enables are left out


class Step:
    """One thing the hardware saw: a text to show, and what it changes."""

    def __init__(self, t, text, dtr=None, rts=None, line=None, flow=None):
        self.t, self.text, self.dtr, self.rts, self.line, self.flow = t, text, dtr, rts, line, flow


def events(path):
    with open(path) as log:
        for line in log:
            match = EVENT.match(line.strip())
            if match:
                yield float(match["t"]), match["name"], match["rest"]


def ftdi_steps(path):
    """FTDI modem-control values carry a mask byte (0x0100 DTR, 0x0200 RTS)."""
    steps, data, baud = [], None, None
    for t, name, rest in events(path):
        control = re.search(r"got control (0x[0-9a-f]+), value (0x[0-9a-f]+)", rest)
        if name == "usb_serial_handle_control" and control:
            request, value = int(control[1], 16), int(control[2], 16)
            text = f"{FTDI_REQUESTS.get(request, hex(request))} {value:#06x}"
            if request != 0x4001:
                steps.append(Step(t, text))
                continue
            dtr = bool(value & 1) if value & 0x100 else None
            rts = bool(value & 2) if value & 0x200 else None
            steps.append(Step(t, text + lines_text(dtr, rts), dtr=dtr, rts=rts))
        elif name == "usb_serial_set_data":
            data = re.search(r"parity (\w), data bits (\d+), stop bits (\d+)", rest).groups()
            steps.append(Step(t, f"  data: {rest.split(' ', 2)[2]}", line=(baud, data)))
        elif name == "usb_serial_set_baud":
            baud = int(re.search(r"baud rate (\d+)", rest)[1])
            steps.append(Step(t, f"  baud: {baud}", line=(baud, data)))
        elif name == "usb_serial_set_flow_control":
            flow = int(re.search(r"flow control (\d+)", rest)[1])
            steps.append(Step(t, f"  flow control: {flow}", flow=flow))
    return steps


def uart_steps(path):
    """Every write of the UART's modem-control register sets both lines."""
    steps, marked = [], False
    for t, name, rest in events(path):
        write = re.search(r"addr (0x[0-9a-f]+) val (0x[0-9a-f]+)", rest)
        if name == "serial_write" and write:
            register, value = int(write[1], 16), int(write[2], 16)
            if register == 7:
                marked = value == 0xA5
            elif marked and register == 4:
                dtr, rts = bool(value & 1), bool(value & 2)
                steps.append(Step(t, f"MCR {value:#04x}" + lines_text(dtr, rts), dtr=dtr, rts=rts))
            elif marked and register in UART_REGISTERS and register != 0:
                steps.append(Step(t, f"{UART_REGISTERS[register]} {value:#04x}"))
        elif name == "serial_update_parameters" and marked:
            match = re.search(r"baudrate=(\d+) parity='?(\w)'? data=(\d+) stop=(\d+)", rest)
            baud, data = int(match[1]), match.group(2, 3, 4)
            steps.append(Step(t, f"  line: {rest}", line=(baud, data), flow=0))
    return steps


def lines_text(dtr, rts):
    parts = [f"{name}={int(level)}" for name, level in (("DTR", dtr), ("RTS", rts)) if level is not None]
    return " (" + " ".join(parts) + ")"


def check(steps):
    opened = next((i for i, s in enumerate(steps) if s.dtr and s.rts), None)
    if opened is None:
        return "no open of the port (DTR and RTS raised together) in the trace"
    t0 = steps[opened].t
    shown = max((i for i in range(opened) if steps[i].text.startswith("reset")), default=opened)
    for step in steps[shown:]:
        print(f"  {1000 * (step.t - t0):8.1f} ms  {step.text}")
    changes = [i for i in range(opened + 1, len(steps)) if steps[i].dtr is not None or steps[i].rts is not None]
    if not changes:
        return "no modem-line change after the open"
    first = steps[changes[0]]
    if first.dtr is not False or first.rts is not False:
        return f"the first modem-line change after the open is '{first.text}', not DTR and RTS low"
    print(f"window with DTR and RTS high after the open: {1000 * (first.t - t0):.1f} ms")
    rise = next((i for i in changes if steps[i].dtr), None)
    if rise is None:
        return "DTR never rose for the transfer"
    line = next((s.line for s in reversed(steps[:rise]) if s.line), None)
    flow = next((s.flow for s in reversed(steps[:rise]) if s.flow is not None), None)
    if not line or not line[0] or abs(line[0] - 115200) > 1152 or tuple(line[1] or ()) != ("N", "8", "1"):
        return f"when DTR rose the line was {line}, not 115200 8N1"
    if flow != 0:
        return f"when DTR rose flow control was {flow}, not off"
    if any(steps[i].rts for i in changes):
        return "RTS was raised again after the first modem-line change"
    if steps[changes[-1]].dtr is not False:
        return f"the last modem-line change '{steps[changes[-1]].text}' does not leave DTR low"
    return None


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    problem = check(ftdi_steps(path) if kind == "ftdi" else uart_steps(path))
    if problem:
        print(f"FAIL: {problem}")
        sys.exit(1)
