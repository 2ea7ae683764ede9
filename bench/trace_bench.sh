#!/usr/bin/env bash
# The colour tracer beside potrace: time per megapixel and SVG size on three
# pictures (a flat logo, a posterised illustration, a noisy photo). potrace
# traces the same pictures thresholded to black and white.
#
#   bench/trace_bench.sh [BUILD_DIR]      (default: build)
#
# Needs hyperfine, potrace, ImageMagick's convert and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" pw_trace_cli >/dev/null
tracer=$(find "$build" -name pw-trace -type f -perm -u+x | head -n1)
[ -n "$tracer" ] || { echo "pw-trace was not built in $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pw-trace-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pictures, made here so every run measures the same thing, in 8 bits a
# channel as the tracer's own readers take them (pw-trace reads no others).
convert -size 1200x800 xc:white \
  -fill '#d03030' -draw 'rectangle 100,100 500,700' \
  -fill '#2040c0' -draw 'circle 850,400 850,120' \
  -fill '#20a040' -draw 'polygon 560,720 760,300 960,720' +antialias -depth 8 "$work/logo.png"
convert -size 2000x1500 plasma:fractal -seed 3 -blur 0x6 +dither -colors 12 -depth 8 "$work/illustration.png"
convert -size 3000x2000 gradient:'#203080-#f0c040' \
  \( -size 3000x2000 radial-gradient:'#ff4000-#002010' \) -compose blend -define compose:args=50 -composite \
  -attenuate 0.4 +noise Gaussian -quality 90 "$work/photo.jpg"

results=()
for input in "$work/logo.png" "$work/illustration.png" "$work/photo.jpg"; do
  name=$(basename "${input%.*}")
  convert "$input" -colorspace gray -threshold 50% "$work/$name.pbm"
  hyperfine --warmup 1 --min-runs 3 --export-json "$work/$name.json" \
    -n tracer "$tracer $input $work/$name.svg" \
    -n potrace "potrace -s $work/$name.pbm -o $work/$name.potrace.svg" >&2
  results+=("$name")
done

python3 - "$work" "${results[@]}" <<'PY'
import json, os, subprocess, sys
work, names = sys.argv[1], sys.argv[2:]
print(f"{'picture':<13}{'MP':>6} | {'tracer ms/MP':>13}{'SVG KiB':>10} | {'potrace ms/MP':>14}{'SVG KiB':>10} | {'time ratio':>10}")
for name in names:
    src = [f for f in os.listdir(work) if f.startswith(name + ".") and f.endswith((".png", ".jpg"))][0]
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", os.path.join(work, src)]).split())
    mp = w * h / 1e6
    runs = {r["command"]: r["mean"] * 1000 for r in json.load(open(os.path.join(work, name + ".json")))["results"]}
    ours = os.path.getsize(os.path.join(work, name + ".svg")) / 1024
    theirs = os.path.getsize(os.path.join(work, name + ".potrace.svg")) / 1024
    print(f"{name:<13}{mp:>6.2f} | {runs['tracer'] / mp:>13.1f}{ours:>10.0f} | {runs['potrace'] / mp:>14.1f}{theirs:>10.0f} | {runs['tracer'] / runs['potrace']:>9.1f}x")
PY
