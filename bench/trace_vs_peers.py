"""The driver of bench/trace_vs_peers.sh: makes the inputs, runs the three
tracers and librsvg in turn, and prints one table."""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

PHOTOS = ["baboon.jpg", "fruits.jpg", "HappyFish.jpg", "apple.jpg", "butterfly.jpg", "home.jpg", "orange.jpg",
          "smarties.png", "squirrel_cls.jpg", "messi5.jpg", "rubberwhale1.png", "aero1.jpg", "board.jpg", "stuff.jpg",
          "leuvenA.jpg", "starry_night.jpg"]
GREY = "#808080"

VTRACER = r"""
import { readFileSync, writeFileSync } from "node:fs";
const [lib, raw, width, height, out] = process.argv.slice(2);
const vt = await import(lib);
vt.initSync({ module: readFileSync(new URL("vtracer.wasm", "file://" + lib)) });
// This build reads colorPrecision as the bits dropped: 2 keeps 6 a channel.
const svg = vt.to_svg(new Uint8Array(readFileSync(raw)), Number(width), Number(height), {
  binary: false, mode: "spline", hierarchical: "stacked", filterSpeckle: 4, colorPrecision: 2,
  layerDifference: 16, cornerThreshold: 60, lengthThreshold: 4.0, maxIterations: 10, spliceThreshold: 45,
  pathPrecision: 2,
});
writeFileSync(out, svg);
"""


def sh(*argv):
    subprocess.run(argv, check=True)


def size_of(path):
    w, h = subprocess.check_output(["identify", "-format", "%w %h", path]).split()
    return int(w), int(h)


def make_input(name, data, work):
    """The PNG for an input name."""
    out = os.path.join(work, name + ".png")
    if name.startswith("mosaic-"):
        mp = float(name.split("-")[1])
        w = round(math.sqrt(mp * 1e6 * 4 / 3))
        h = round(w * 3 / 4)
        cw, ch = w // 4, h // 4
        margin = max(3, cw // 24)
        argv = ["convert", "-size", f"{w}x{h}", f"xc:{GREY}"]
        for k, photo in enumerate(PHOTOS):
            pw, ph = size_of(os.path.join(data, photo))
            tw, th = min(pw, cw - 2 * margin), min(ph, ch - 2 * margin)
            x = (k % 4) * cw + (cw - tw) // 2
            y = (k // 4) * ch + (ch - th) // 2
            argv += ["(", os.path.join(data, photo), "-alpha", "off", "-colorspace", "sRGB", "-type", "TrueColor",
                     "-crop", f"{tw}x{th}+{(pw - tw) // 2}+{(ph - th) // 2}", "+repage", ")",
                     "-geometry", f"+{x}+{y}", "-composite"]
        sh(*argv, "-alpha", "off", "-depth", "8", "-type", "TrueColor", out)
    elif name == "photo-8":
        sh("convert", os.path.join(data, "aloeL.jpg"), "-resize", "3266x2449!", "-depth", "8", out)
    elif name == "logo":
        sh("convert", os.path.join(data, "opencv-logo.png"), "-background", "white", "-flatten", "-alpha", "off",
           "-depth", "8", "-type", "TrueColor", out)
    else:
        sys.exit(f"unknown input {name}")
    return out


def run(argv, cpus, work):
    """Wall seconds, CPU seconds and peak resident MiB of one pinned run, as
    GNU time measures them (a child of this Python would start with its
    memory)."""
    stats = os.path.join(work, "time.txt")
    start = time.perf_counter()
    res = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%U %S %M", "taskset", "-c", cpus] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if res.returncode != 0:
        sys.exit(f"{argv[0]} failed: {res.stderr.decode(errors='replace')}")
    user, system, peak_kib = open(stats).read().split()[-3:]
    return wall, float(user) + float(system), int(peak_kib) / 1024


def drawing_stats(svg, source_rgb, work, keep):
    """PSNR against the input (rendered over black) and the pixels librsvg leaves not opaque."""
    drawn = os.path.join(work, "drawn.png")
    sh("rsvg-convert", "-o", drawn, svg)
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(svg, keep)
        shutil.copy(drawn, os.path.join(keep, os.path.basename(svg)[:-4] + ".png"))
    flat = os.path.join(work, "drawn-rgb.png")
    sh("convert", drawn, "-background", "black", "-alpha", "remove", "-alpha", "off", flat)
    res = subprocess.run(["compare", "-metric", "PSNR", flat, source_rgb, "null:"], capture_output=True, text=True)
    text = res.stderr.strip().split()[0]
    psnr = math.inf if text == "inf" else float(text)
    not_opaque = int(subprocess.check_output(
        ["convert", drawn, "-alpha", "extract", "-threshold", "99.99%", "-negate", "-format",
         "%[fx:round(mean*w*h)]", "info:"]))
    return psnr, not_opaque


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--work")
    p.add_argument("--data")
    p.add_argument("--ours")
    p.add_argument("--vtracer")
    p.add_argument("--runs", type=int)
    p.add_argument("--peer-runs", type=int)
    p.add_argument("--cpus")
    p.add_argument("--keep", help="a folder to copy the drawings and their renderings to")
    p.add_argument("inputs", nargs="+")
    a = p.parse_args()
    work = a.work
    script = os.path.join(work, "vtracer.mjs")
    with open(script, "w") as f:
        f.write(VTRACER)
    load = os.getloadavg()[0]
    rows = []
    for name in a.inputs:
        print(f"{name} ...", file=sys.stderr)
        src = make_input(name, a.data, work)
        w, h = size_of(src)
        pbm = os.path.join(work, name + ".pbm")
        sh("convert", src, "-colorspace", "gray", "-threshold", "50%", pbm)
        raw = os.path.join(work, name + ".rgba")
        sh("convert", src, "-alpha", "on", "-depth", "8", f"rgba:{raw}")
        source_rgb = os.path.join(work, name + "-rgb.png")
        sh("convert", src, "-alpha", "off", source_rgb)
        out = {k: os.path.join(work, f"{name}.{k}.svg") for k in ("ours", "potrace", "vtracer")}
        ours_cmd = [a.ours, src, out["ours"]]
        potrace_cmd = ["potrace", "-s", pbm, "-o", out["potrace"]]
        vt_cmd = ["node", script, a.vtracer, raw, str(w), str(h), out["vtracer"]]
        t = {k: [] for k in ("ours", "potrace", "vtracer")}
        ratio = {k: [] for k in ("wall_p", "cpu_p", "wall_v", "cpu_v")}
        for i in range(a.runs + 1):  # the first round warms up
            o = run(ours_cmd, a.cpus, work)
            q = run(potrace_cmd, a.cpus, work)
            v = run(vt_cmd, a.cpus, work) if 1 <= i <= max(1, a.peer_runs) else None
            if i == 0:
                continue
            t["ours"].append(o)
            t["potrace"].append(q)
            ratio["wall_p"].append(o[0] / q[0])
            ratio["cpu_p"].append(o[1] / max(q[1], 1e-3))
            if v:
                t["vtracer"].append(v)
                ratio["wall_v"].append(o[0] / v[0])
                ratio["cpu_v"].append(o[1] / max(v[1], 1e-3))
        # librsvg on our drawing and on vtracer's, in turn.
        render = {"ours": [], "vtracer": []}
        render_ratio = []
        png = os.path.join(work, "render.png")
        for i in range(a.runs + 1):
            ro = run(["rsvg-convert", "-o", png, out["ours"]], a.cpus, work)
            rv = run(["rsvg-convert", "-o", png, out["vtracer"]], a.cpus, work)
            if i == 0:
                continue
            render["ours"].append(ro[1])
            render["vtracer"].append(rv[1])
            render_ratio.append(ro[1] / max(rv[1], 1e-3))
        psnr_o, open_o = drawing_stats(out["ours"], source_rgb, work, a.keep)
        psnr_v, open_v = drawing_stats(out["vtracer"], source_rgb, work, a.keep)
        mp = w * h / 1e6
        rows.append(dict(
            name=name, mp=mp,
            ours_cpu=median([x[1] for x in t["ours"]]), potrace_cpu=median([x[1] for x in t["potrace"]]),
            vt_cpu=median([x[1] for x in t["vtracer"]]),
            wall_p=median(ratio["wall_p"]), cpu_p=median(ratio["cpu_p"]),
            wall_v=median(ratio["wall_v"]), cpu_v=median(ratio["cpu_v"]),
            mem=(max(x[2] for x in t["ours"]), max(x[2] for x in t["potrace"]),
                 max((x[2] for x in t["vtracer"]), default=float("nan"))),
            bytes=tuple(os.path.getsize(out[k]) for k in ("ours", "potrace", "vtracer")),
            psnr=(psnr_o, psnr_v), not_opaque=(open_o, open_v),
            render=(median(render["ours"]), median(render["vtracer"])), render_ratio=median(render_ratio)))
    print(f"load average at the start {load:.1f}, pinned to cores {a.cpus}, {a.runs} paired runs "
          f"({a.peer_runs} of vtracer-wasm); ratios are ours / peer")
    print("| input | MP | ours CPU s | CPU s/MP | vs potrace wall, CPU | vs vtracer wall, CPU | peak MiB ours / potrace / vtracer "
          "| SVG KiB ours / potrace / vtracer | PSNR dB ours / vtracer | not opaque ours / vtracer "
          "| librsvg CPU s ours / vtracer (ratio) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        m, b = r["mem"], r["bytes"]
        print(f"| {r['name']} | {r['mp']:.2f} | {r['ours_cpu']:.2f} | {r['ours_cpu'] / r['mp']:.3f} "
              f"| {r['wall_p']:.1f}x, {r['cpu_p']:.1f}x | {r['wall_v']:.3f}x, {r['cpu_v']:.3f}x "
              f"| {m[0]:.0f} / {m[1]:.0f} / {m[2]:.0f} | {b[0] / 1024:,.0f} / {b[1] / 1024:,.0f} / {b[2] / 1024:,.0f} "
              f"| {r['psnr'][0]:.2f} / {r['psnr'][1]:.2f} | {r['not_opaque'][0]:,} / {r['not_opaque'][1]:,} "
              f"| {r['render'][0]:.2f} / {r['render'][1]:.2f} ({r['render_ratio']:.2f}x) |")


main()
