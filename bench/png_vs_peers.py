#!/usr/bin/env python3
"""Rows of bench/png_vs_peers.sh: the lossless PNG pass on screenshots beside
optipng -o2 and oxipng -o 2, and a 24-megapixel photo made PNG beside
ImageMagick, each pair run in turn (ours, peer, ours ...) pinned to two cores.
A row gives min / median / max of the paired wall-time ratios (ours / peer),
the median peak memory of each (from /usr/bin/time) and the bytes written."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile


def timed(argv, cpus):
    """Wall seconds and peak KiB of one run of a program, its output thrown away."""
    with tempfile.NamedTemporaryFile("r") as report:
        cmd = ["/usr/bin/time", "-f", "%e %M", "-o", report.name, "taskset", "-c", cpus] + argv
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall, kib = report.read().split()[-2:]
    return float(wall), int(kib)


def spread(values):
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def png_rows(args, name, source):
    work = os.path.join(args.work, name)
    os.makedirs(work, exist_ok=True)
    ours_file, peers = os.path.join(work, "ours.png"), {}
    tools = {"optipng -o2": lambda f: ["optipng", "-quiet", "-o2", f],
             "oxipng -o 2": lambda f: [args.oxipng, "-q", "-o", "2", f]}
    samples = {"ours": []}
    for label in tools:
        samples[label] = []
    for i in range(args.runs + 1):  # the first round warms the caches and is not counted
        for label, argv in [("ours", lambda f: [args.ours, f, "100"])] + list(tools.items()):
            out = ours_file if label == "ours" else os.path.join(work, label.split()[0] + ".png")
            shutil.copyfile(source, out)
            result = timed(argv(out), args.cpus)
            if i:
                samples[label].append(result)
            if label != "ours":
                peers[label] = out
    rows = []
    for label, out in peers.items():
        ratios = [a[0] / b[0] for a, b in zip(samples["ours"], samples[label])]
        ours_kib = statistics.median(s[1] for s in samples["ours"])
        peer_kib = statistics.median(s[1] for s in samples[label])
        rows.append({"row": f"PNG pass, {name} | {label}", "ratio": spread(ratios),
                     "ours_s": statistics.median(s[0] for s in samples["ours"]),
                     "peer_s": statistics.median(s[0] for s in samples[label]),
                     "memory": f"{ours_kib / 1024:.1f} / {peer_kib / 1024:.1f} MiB ({ours_kib / peer_kib:.2f}x)",
                     "bytes": f"{os.path.getsize(ours_file):,} / {os.path.getsize(out):,}"})
    return rows


def photo_row(args, source):
    out = subprocess.run(["taskset", "-c", args.cpus, args.driver, "topng", str(args.runs),
                          os.path.join(args.work, "topng"), source],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    r = json.loads(out)
    return [{"row": "24 MP photo to PNG | ImageMagick convert",
             "ratio": f"{r['ratio_min']:.2f} / {r['ratio']:.2f} / {r['ratio_max']:.2f}",
             "ours_s": r["ours_ms"] / 1000, "peer_s": r["peer_ms"] / 1000, "memory": "",
             "bytes": f"{r['ours_bytes']:,} / {r['peer_bytes']:,}"}]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--work", required=True)
    p.add_argument("--ours", required=True, help="bench_img_png_pass")
    p.add_argument("--driver", required=True, help="bench_side_by_side")
    p.add_argument("--oxipng", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cpus", default="6,7")
    p.add_argument("--screenshot", action="append", default=[], help="NAME=PNG")
    p.add_argument("--photo")
    args = p.parse_args()
    rows = []
    for item in args.screenshot:
        name, path = item.split("=", 1)
        rows += png_rows(args, name, path)
    if args.photo:
        rows += photo_row(args, args.photo)
    print(f"| {'row | peer':<52} | {'ratio min / median / max':>24} | {'ours s':>7} | {'peer s':>7} | "
          f"{'peak ours / peer':>26} | {'bytes ours / peer':>25} |")
    print(f"|{'-' * 54}|{'-' * 26}|{'-' * 9}|{'-' * 9}|{'-' * 28}|{'-' * 27}|")
    for r in rows:
        print(f"| {r['row']:<52} | {r['ratio']:>24} | {r['ours_s']:>7.2f} | {r['peer_s']:>7.2f} | "
              f"{r['memory']:>26} | {r['bytes']:>25} |")


if __name__ == "__main__":
    main()
