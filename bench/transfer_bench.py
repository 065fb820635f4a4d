#!/usr/bin/env python3
"""Transfer benchmark: velmora-cli flash beside the bare C host, both sending to
the same reference device over a pseudo-terminal; the window beside the
headless flash; and lrzsz XMODEM-1K for scale. Prints figures; asserts nothing.
Usage: transfer_bench.py CLI YARDSTICK_DIR [--quick] [--repeats N] [--only unpaced,paced,window,storm,lrzsz]"""

import json
import os
import pty
import random
import statistics
import subprocess
import sys
import tempfile
import time
import tty

CLI, TOOLS = sys.argv[1], sys.argv[2]
WINDOW = os.path.join(os.path.dirname(CLI), "..", "bench", "velmora-window-bench")
QUICK = "--quick" in sys.argv
ONLY = sys.argv[sys.argv.index("--only") + 1].split(",") if "--only" in sys.argv else None


def wanted(section):
    return ONLY is None or section in ONLY
WIRE_LIMIT = 11520.0  # bytes/s of 8N1 at 115200 bit/s
work = tempfile.mkdtemp(prefix="velmora-bench-")
link = os.path.join(work, "dev.pty")


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def firmware(name, *sample_args):
    path = os.path.join(work, name)
    run(CLI, "sample", path, *sample_args)
    image = path + ".image"
    out = run(CLI, "inspect", path, "--image", image).stdout
    length = int(out.split("transfer length:")[1].split()[0])
    return path, image, length


def one_transfer(host, firmware_path, image_path, length, baud):
    device = subprocess.Popen([os.path.join(TOOLS, "reference-device"), link, str(length), str(baud)],
                              stdout=subprocess.PIPE, text=True)
    assert device.stdout.readline().startswith("READY")
    started = time.monotonic()
    if host == "velmora":
        subprocess.run([CLI, "flash", "--port", link, "--file", firmware_path], check=True,
                       stdout=subprocess.DEVNULL)
    elif host == "window":
        folder = os.path.join(work, "window")
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "qor.bin")
        if not os.path.exists(target):
            os.symlink(firmware_path, target)
        out = subprocess.run([WINDOW, link, folder], check=True, capture_output=True, text=True).stdout
        window_figures = json.loads(out.strip().splitlines()[-1])  # after the loader's debug lines
    else:
        subprocess.run([os.path.join(TOOLS, "reference-host"), link, image_path], check=True,
                       stdout=subprocess.DEVNULL)
    wall = time.monotonic() - started
    figures = json.loads(device.stdout.readline())
    device.wait()
    figures["wall_s"] = wall
    if host == "window":
        figures.update(window_figures)
    return figures


def median_of(runs, key):
    return statistics.median(r[key] for r in runs)


def compare(title, firmware_spec, baud, repeats):
    path, image, length = firmware_spec
    print(f"\n## {title}: T = {length} bytes, {(length + 255) // 256} packets, "
          f"{'paced at ' + str(baud) if baud else 'unpaced'}, median of {repeats}")
    print("| host | packets/s | payload bytes/s | share of wire | turnaround median us | turnaround p99 us |")
    print("|---|---|---|---|---|---|")
    # The hosts take turns in a random order each round, so that drift in the
    # machine's load and effects of the order hit both alike.
    results = {"reference": [], "velmora": []}
    for _ in range(repeats):
        for host in random.sample(list(results), len(results)):
            results[host].append(one_transfer(host, path, image, length, baud))
    for host, runs in results.items():
        share = f"{100 * median_of(runs, 'payload_Bps') / WIRE_LIMIT:.1f}%" if baud else "-"
        print(f"| {'bare C host' if host == 'reference' else 'velmora-cli flash'} | "
              f"{median_of(runs, 'pkts_per_s'):.0f} | {median_of(runs, 'payload_Bps'):.0f} | {share} | "
              f"{median_of(runs, 'turn_med_us'):.1f} | {median_of(runs, 'turn_p99_us'):.1f} |")
    ratio = median_of(results["velmora"], "payload_Bps") / median_of(results["reference"], "payload_Bps")
    print(f"velmora / bare C host: {100 * ratio:.1f}% of its rate")
    return results


def lrzsz_wall(image_path):
    """sx -k on one end of a pseudo-terminal, rx on the other: the wall time from
    starting both until rx has the whole file and has exited."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    started = time.monotonic()
    # rx refuses absolute paths (its restricted mode): it writes into the work folder.
    rx = subprocess.Popen(["rx", "rx-out"], cwd=work, stdin=master, stdout=master, stderr=subprocess.DEVNULL)
    sx = subprocess.Popen(["sx", "-k", image_path], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
    rx.wait()
    wall = time.monotonic() - started
    os.close(master)  # sx may still wait to drain its last bytes: the hang-up ends it
    try:
        sx.wait(timeout=5)
    except subprocess.TimeoutExpired:
        sx.kill()
        sx.wait()
    os.close(slave)
    os.unlink(os.path.join(work, "rx-out"))
    assert rx.returncode == 0, "rx failed"
    return wall


big = firmware("big.bin", "--sealed", "--size", "1048000")
small = firmware("small.bin", "--size", "9812")
repeats = int(sys.argv[sys.argv.index("--repeats") + 1]) if "--repeats" in sys.argv else 5 if QUICK else 11
if wanted("unpaced") or wanted("lrzsz"):
    unpaced = compare("Unpaced, about 1 MiB", big, 0, repeats)
if wanted("paced"):
    compare("Paced at 115200, the largest plain image", small, 115200, 3)
    if not QUICK:
        compare("Paced at 115200, about 1 MiB", big, 115200, 1)

if os.path.exists(WINDOW) and wanted("window"):
    path, image, length = big
    print(f"\n## The window (offscreen) beside the headless flash: T = {length} bytes, unpaced, median of {repeats}")
    runs = {"velmora": [], "window": []}
    for _ in range(repeats):
        for host in random.sample(list(runs), len(runs)):
            runs[host].append(one_transfer(host, path, image, length, 0))
    print("| host | packets/s | turnaround median us | user-interface thread: longest gap ms | gap p99 ms |")
    print("|---|---|---|---|---|")
    for host, rs in runs.items():
        gap = f"{max(r['ui_gap_max_ms'] for r in rs):.1f} | {median_of(rs, 'ui_gap_p99_ms'):.1f}" if host == "window" else "- | -"
        print(f"| {'velmora-cli flash' if host == 'velmora' else 'velmora window'} | {median_of(rs, 'pkts_per_s'):.0f} | "
              f"{median_of(rs, 'turn_med_us'):.1f} | {gap} |")
    cost = 1 - median_of(runs["window"], "pkts_per_s") / median_of(runs["velmora"], "pkts_per_s")
    print(f"the window costs {100 * cost:.1f}% of the headless rate")

if os.path.exists(WINDOW) and wanted("storm"):
    # 101 clicks of START/STOP 1 ms apart against an unpaced device that serves on.
    path = small[0]
    folder = os.path.join(work, "storm")
    os.makedirs(folder, exist_ok=True)
    os.symlink(path, os.path.join(folder, "qor.bin"))
    storm_link = os.path.join(work, "storm.pty")
    device = subprocess.Popen([CLI, "simulate", "--serve", "--link", storm_link],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    device.stdout.readline()
    print("\n## START/STOP storm in the window (offscreen): 101 clicks 1 ms apart, unpaced device, 5 runs")
    print("| run | seconds | longest click ms | user-interface thread: longest gap ms | gap p99 ms | most threads |")
    print("|---|---|---|---|---|---|")
    for number in range(1, 6):
        out = subprocess.run([WINDOW, "--storm", "101", storm_link, folder], check=True, capture_output=True,
                             text=True).stdout
        r = json.loads(out.strip().splitlines()[-1])
        print(f"| {number} | {r['seconds']:.2f} | {r['click_max_ms']:.1f} | {r['ui_gap_max_ms']:.1f} | "
              f"{r['ui_gap_p99_ms']:.1f} | {r['threads_max']} |")
    device.terminate()
    device.wait()

if not wanted("lrzsz"):
    sys.exit(0)
print("\n## Wall time for about 1 MiB over a pseudo-terminal, each tool's fixed costs included")
velmora_wall = median_of(unpaced["velmora"], "wall_s")
lrzsz = statistics.median(lrzsz_wall(big[1]) for _ in range(3))
print("| sender | wall s |\n|---|---|")
print(f"| velmora-cli flash (to the reference device) | {velmora_wall:.3f} |")
print(f"| lrzsz sx -k to rx (XMODEM-1K) | {lrzsz:.3f} |")
print(f"velmora / lrzsz: {100 * velmora_wall / lrzsz:.1f}% of its wall time")
