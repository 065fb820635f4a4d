"""Production-line benchmark: N boards flashed in parallel by one velmora-cli
flash, paced at 115200 over pseudo-terminals, against one board; and one board
through ser2net (RFC 2217, chardelay off) against the same board direct.
Prints figures; asserts nothing. Usage: production_bench.py CLI"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1]
work = tempfile.mkdtemp(prefix="velmora-production-")


def firmware(name, *sample_args):
    path = os.path.join(work, name)
    subprocess.run([CLI, "sample", path, *sample_args], check=True, stdout=subprocess.DEVNULL)
    return path


def start_device(*options):
    device = subprocess.Popen([CLI, "simulate", *options], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return device, device.stdout.readline().strip()


def flash(ports, path):
    """Wall seconds and CPU seconds (user + system) of one flash run."""
    args = [CLI, "flash", "--timeout", "10", "--file", path]
    for port in ports:
        args += ["--port", port]
    started = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "flash failed"
    return time.monotonic() - started, usage.ru_utime + usage.ru_stime


def boards(count, path):
    devices = [start_device("--baud", "115200") for _ in range(count)]
    wall, cpu = flash([port for _, port in devices], path)
    for device, _ in devices:
        device.wait()
    return wall, cpu


paced = firmware("paced.bin", "--sealed", "--size", "32768")
ONLY_NETWORK = "--network" in sys.argv
print("## N boards at once, paced at 115200, about 32 KiB each (median of 3)")
print("| boards | wall s | wall / one board | CPU ms per board |")
print("|---|---|---|---|")
one = None
for count in () if ONLY_NETWORK else (1, 4, 8, 16):
    runs = [boards(count, paced) for _ in range(3)]
    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[1] for r in runs) * 1000 / count
    one = one or wall
    print(f"| {count} | {wall:.3f} | {wall / one:.3f} | {cpu:.1f} |")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def through_ser2net(path, baud, repeats):
    link = os.path.join(work, "device.pty")
    options = ["--serve", "--link", link] + (["--baud", str(baud)] if baud else [])
    device, _ = start_device(*options)
    port = free_port()
    config = os.path.join(work, "ser2net.yaml")
    with open(config, "w") as out:
        out.write(f"connection: &rfc\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                  f"  connector: serialdev,{link},115200n81,local\n  options:\n    chardelay: false\n"
                  "    net-to-dev-bufsize: 4096\n    dev-to-net-bufsize: 4096\n")
    server = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P", os.path.join(work, "ser2net.pid")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Listening, as /proc/net/tcp says: a test connection would make ser2net
    # open and flush the device, which could swallow the first run's hello.
    for _ in range(500):
        with open("/proc/net/tcp") as table:
            if any(f"0100007F:{port:04X}" in line and line.split()[3] == "0A" for line in table):
                break
        time.sleep(0.01)
    results = {"direct": [], "rfc2217": []}
    for _ in range(repeats):
        results["direct"].append(flash([link], path)[0])
        results["rfc2217"].append(flash([f"rfc2217://127.0.0.1:{port}"], path)[0])
    server.terminate()
    server.wait()
    device.terminate()
    device.wait()
    return {name: statistics.median(walls) for name, walls in results.items()}


print("\n## One board through ser2net (RFC 2217, chardelay: false) against the same board direct")
print("| load | direct wall s | through ser2net wall s | ser2net / direct |")
print("|---|---|---|---|")
big = firmware("big.bin", "--sealed", "--size", "1048000")
for title, path, baud, repeats in (("about 1 MiB unpaced, median of 5", big, 0, 5),
                                   ("about 32 KiB paced at 115200, median of 5", paced, 115200, 5)):
    r = through_ser2net(path, baud, repeats)
    print(f"| {title} | {r['direct']:.3f} | {r['rfc2217']:.3f} | {r['rfc2217'] / r['direct']:.3f} |")
