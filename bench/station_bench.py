"""Station benchmark: 8 boards paced at 115200 over pseudo-terminals, flashed
by velmora-cli station once with nobody watching and once with its event
stream read (as an open page reads it) and /api/state asked twice a second.
Prints the wall time until the last board is done and the station process's
CPU time (user + system, every thread) as a share of one core; asserts
nothing. Usage: station_bench.py CLI"""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

CLI = sys.argv[1]
BOARDS = 8
work = tempfile.mkdtemp(prefix="velmora-station-")
firmware = os.path.join(work, "paced.bin")
subprocess.run([CLI, "sample", firmware, "--sealed", "--size", "32768"], check=True, stdout=subprocess.DEVNULL)


def watch(url, token, stop):
    """Reads the event stream and asks for the state, as a page and a script would."""
    headers = {"Authorization": "Bearer " + token}
    events = {"count": 0}

    def stream():
        request = urllib.request.Request(url + "/api/events", headers=headers)
        with urllib.request.urlopen(request) as reply:
            while not stop.is_set():
                line = reply.readline()
                if not line:
                    break
                events["count"] += line.startswith(b"data: ")

    def poll():
        while not stop.wait(0.5):
            with urllib.request.urlopen(urllib.request.Request(url + "/api/state", headers=headers)) as reply:
                json.load(reply)

    threads = [threading.Thread(target=stream, daemon=True), threading.Thread(target=poll, daemon=True)]
    for thread in threads:
        thread.start()
    return events


def run(watched):
    links = [os.path.join(work, f"b{i}.pty") for i in range(BOARDS)]
    devices = [subprocess.Popen([CLI, "simulate", "--baud", "115200", "--link", link], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL) for link in links]
    while not all(os.path.exists(link) for link in links):
        time.sleep(0.01)
    args = [CLI, "station", "--no-browser", "--listen", "127.0.0.1:0", "--file", firmware]
    for link in links:
        args += ["--port", link]
    started = time.monotonic()
    station = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    address = station.stderr.readline()
    url, token = re.search(r"(http://[^/]+)/\?token=(\w+)", address).groups()
    stop = threading.Event()
    events = watch(url, token, stop) if watched else {"count": 0}
    done = 0
    for line in station.stdout:
        done += ": done:" in line
        if done == BOARDS:
            break
    wall = time.monotonic() - started
    stop.set()
    station.send_signal(signal.SIGINT)
    station.stdout.read()
    _, status, usage = os.wait4(station.pid, 0)
    for device in devices:
        device.wait()
    return wall, (usage.ru_utime + usage.ru_stime) / (time.monotonic() - started), events["count"]


print(f"## velmora-cli station, {BOARDS} boards paced at 115200, 32 KiB each (median of 3)")
print("| page | wall s | station CPU (share of one core) | events read |")
print("|---|---|---|---|")
figures = {}
for watched in (False, True):
    runs = [run(watched) for _ in range(3)]
    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[1] for r in runs)
    figures[watched] = wall
    print(f"| {'open' if watched else 'none'} | {wall:.3f} | {cpu * 100:.1f} % | {max(r[2] for r in runs)} |")
print(f"\nwith the page / without: {figures[True] / figures[False]:.3f}")
