#!/usr/bin/env bash
# Every conversion beside the command-line tool it should keep up with, in
# one run, as one table: our median time, the peer's, the median of the
# paired ratios (ours / peer, runs taken in turn), the same for processor
# time (ours counts the tools it ran) and, where size matters, the bytes
# each wrote.
#
#   bench/side_by_side.sh [BUILD_DIR] [RUNS] [ROW...]  (defaults: build, 5, all)
#
# ROW picks rows by the driver's name for them: webp, mp3, remux, trace,
# pdfpage, pngpass, archive.
#
# Inputs are made here from real files that Debian ships (opencv-doc's
# photos and recordings, the PDF manual shared-mime-info ships). Photos keep
# their own pixels: a picture of N megapixels is a mosaic of Debian's photos
# at their own resolution, never one photo scaled up, whose smooth detail
# would hide the per-megapixel cost. Each row's inputs and outputs (ours.*,
# peer.*, fresh/ours.* from our fresh process) are kept in
# BUILD_DIR/bench-output/side-by-side/. Needs cwebp, ffmpeg, pdftoppm,
# bsdtar, optipng, potrace, rsvg-convert, ImageMagick's convert and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
only=("${@:3}")
ninja -C "$build" bench_side_by_side pw_trace_cli >/dev/null
driver=$build/bench_side_by_side
# PW_TRACE_PROGRAM may name another build's pw-trace, to bench before and after.
export PW_TRACE_PROGRAM=${PW_TRACE_PROGRAM:-$(find "$build" -name pw-trace -type f -perm -u+x | head -n1)}

data=/usr/share/doc/opencv-doc/examples/data
pdf=$(ls /usr/share/doc/shared-mime-info/*.pdf 2>/dev/null | head -n1 || true)
for f in "$data/aloeL.jpg" "$data/Megamind.avi" "${pdf:-/usr/share/doc/shared-mime-info/*.pdf}"; do
  [ -f "$f" ] || { echo "missing $f (Debian packages opencv-doc, shared-mime-info)" >&2; exit 1; }
done

work=$build/bench-output/side-by-side
rm -rf "$work"
in=$work/inputs
mkdir -p "$in"

# A W x H photo of real detail at its own resolution: rows 480 pixels high of
# Debian's photos, each cropped (never scaled) to its middle 480 rows, side
# by side, every row starting at another photo.
photos=(aloeL.jpg:1282 building.jpg:868 baboon.jpg:512 leuvenA.jpg:751 stuff.jpg:640 aloeR.jpg:1282
  fruits.jpg:512 ela_original.jpg:902 board.jpg:640 pca_test1.jpg:800 apple.jpg:512 leuvenB.jpg:751
  aero1.jpg:640 orange.jpg:512 graf1.png:800)
mosaic() {  # OUT W H
  local out=$1 w=$2 h=$3 row=0 y=0 rows=()
  while [ "$y" -lt "$h" ]; do
    local x=0 i=$((row * 5)) parts=()
    while [ "$x" -lt "$w" ]; do
      local p=${photos[$((i % ${#photos[@]}))]}
      parts+=("(" "$data/${p%%:*}" -gravity center -crop x480+0+0 +repage ")")
      x=$((x + ${p##*:}))
      i=$((i + 1))
    done
    convert "${parts[@]}" -gravity northwest +append -crop "${w}x480+0+0" +repage "$work/row-$row.png"
    rows+=("$work/row-$row.png")
    row=$((row + 1))
    y=$((y + 480))
  done
  convert "${rows[@]}" -append -crop "${w}x${h}+0+0" +repage -quality 92 "$out"
  rm -f "${rows[@]}"
}

# Photos at 0.25, 1, 2 and 8 megapixels (4:3).
declare -A size=([0.25]=577x433 [1]=1155x866 [2]=1633x1225 [8]=3266x2449)
for mp in "${!size[@]}"; do
  mosaic "$in/photo-$mp.jpg" "${size[$mp]%x*}" "${size[$mp]#*x}"
  convert "$in/photo-$mp.jpg" "$in/photo-$mp.png"
  convert "$in/photo-$mp.jpg" -colorspace gray -threshold 50% -type bilevel "$in/bilevel-$mp.png"
  convert "$in/bilevel-$mp.png" "$in/bilevel-$mp.pbm"
done
# An 8-megapixel cut-out: the photo with a soft-edged transparent surround.
convert "$in/photo-8.png" \( -size 3266x2449 radial-gradient:white-black -level 40%,60% \) \
  -alpha off -compose copy_opacity -composite "$in/cutout-8.png"
# 8 s of video: H.264 and AAC in MP4; MPEG-4 and AC-3 in AVI as recorded.
ffmpeg -hide_banner -loglevel error -y -t 8 -i "$data/Megamind.avi" -c:v libx264 -preset veryfast -c:a aac \
  "$in/video-8s.mp4"
ffmpeg -hide_banner -loglevel error -y -t 8 -i "$data/Megamind.avi" -c copy "$in/video-8s.avi"
# 9,000 files in 90 folders, half text, half random bytes, as tar.gz.
python3 - "$in/tree" <<'PY'
import os, random, sys
random.seed(9)
root = sys.argv[1]
for i in range(9000):
    d = os.path.join(root, f"d{i % 90}")
    os.makedirs(d, exist_ok=True)
    if i % 2:
        data = random.randbytes((i * 37) % 16384 + 1)
        name = f"f{i}.bin"
    else:
        line = f"line {i} of some text that compresses well\n".encode()
        data = (line * ((i * 53) % 32768 // len(line) + 1))
        name = f"f{i}.txt"
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
PY
bsdtar -czf "$in/tree.tar.gz" -C "$in/tree" .
rm -rf "$in/tree"

results=$work/results.jsonl
rows=0
row() {  # label row input [input2]
  local label=$1
  shift
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $1 "* ]]; then return; fi
  echo "running $label ..." >&2
  rows=$((rows + 1))
  local out
  out=$work/$(printf '%02d' "$rows")-$1
  "$driver" "$1" "$runs" "$out" "${@:2}" >"$work/row.json"
  local rmse=null clear=null
  if [ "$1" = trace ]; then
    # How true the drawing is: rendered by librsvg, against the picture traced.
    rsvg-convert -o "$work/drawn.png" "$out/ours.svg"
    convert "$work/drawn.png" -background black -alpha remove "$work/drawn-rgb.png"
    convert "$2" -alpha off "$work/source-rgb.png"
    rmse=$(compare -metric RMSE "$work/drawn-rgb.png" "$work/source-rgb.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
    clear=$(convert "$work/drawn.png" -alpha extract -threshold 99.99% -negate -format '%[fx:round(mean*w*h)]' info:)
  fi
  python3 -c 'import json,sys; r=json.load(open(sys.argv[2])); r["label"]=sys.argv[1]
if sys.argv[3] != "null": r["ours_rmse"], r["ours_not_opaque"] = float(sys.argv[3]), int(sys.argv[4])
print(json.dumps(r))' "$label" "$work/row.json" "$rmse" "$clear" >>"$results"
}

for mp in 0.25 1 8; do row "WebP from JPEG, $mp MP | cwebp -q 75" webp "$in/photo-$mp.jpg"; done
row "MP3 from 8 s video | ffmpeg" mp3 "$in/video-8s.mp4"
row "AVI to MP4, stream copy | ffmpeg" remux "$in/video-8s.avi"
for mp in 0.25 1 2 8; do
  row "trace photo, $mp MP | potrace on its bilevel" trace "$in/photo-$mp.png" "$in/bilevel-$mp.pbm"
done
for mp in 0.25 8; do
  row "trace bilevel, $mp MP | potrace" trace "$in/bilevel-$mp.png" "$in/bilevel-$mp.pbm"
done
row "PDF page, 150 dpi | pdftoppm" pdfpage "$pdf"
row "PNG pass, 8 MP photo | optipng -o2" pngpass "$in/photo-8.png"
row "PNG pass, 8 MP cut-out | optipng -o2" pngpass "$in/cutout-8.png"
row "tar.gz to ZIP, 9,000 files | bsdtar" archive "$in/tree.tar.gz"

python3 - "$results" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
def kib(b): return f"{b / 1024:,.0f}"
def spread(r, key):
    if key not in r: return ""
    return f"{r[key]:.2f}x ({r[key + '_min']:.2f}–{r[key + '_max']:.2f})"
print(f"{len(rows) and rows[0]['runs']} rounds a row, each ours in the process, the peer, ours as a fresh process; "
      "ratios are paired (ours / peer in one round): median (min–max)")
print(f"| {'conversion | peer':<48} | {'ours ms':>8} | {'peer ms':>8} | {'ratio':>20} | {'CPU ratio':>20} | "
      f"{'fresh ms':>8} | {'fresh ratio':>20} | {'fresh CPU ratio':>20} | {'ours KiB':>9} | {'peer KiB':>9} | "
      f"{'bytes':>6} | {'peak MiB ours/peer':>18} |")
print("|" + "|".join("-" * (n + 2) for n in (48, 8, 8, 20, 20, 8, 20, 20, 9, 9, 6, 18)) + "|")
for r in rows:
    same = r.get("same_bytes")
    bytes_ratio = "same" if same else f"{r['ours_bytes'] / r['peer_bytes']:.2f}x"
    peak = f"{r['ours_peak_mib']:.0f} / {r['peer_peak_mib']:.0f}" if "ours_peak_mib" in r and "peer_peak_mib" in r else ""
    fresh = f"{r['fresh_ms']:.1f}" if "fresh_ms" in r else ""
    print(f"| {r['label']:<48} | {r['ours_ms']:>8.1f} | {r['peer_ms']:>8.1f} | {spread(r, 'ratio'):>20} | "
          f"{spread(r, 'cpu_ratio'):>20} | {fresh:>8} | {spread(r, 'fresh_ratio'):>20} | {spread(r, 'fresh_cpu_ratio'):>20} | "
          f"{kib(r['ours_bytes']):>9} | {kib(r['peer_bytes']):>9} | {bytes_ratio:>6} | {peak:>18} |")
drawn = [r for r in rows if "ours_rmse" in r]
if drawn:
    print("tracer drawings rendered against their pictures (RMSE 0..1; pixels not opaque): " +
          "; ".join(f"{r['label'].split(' | ')[0]} {r['ours_rmse']:.4f}, {r['ours_not_opaque']}" for r in drawn))
traces = [r for r in rows if r["row"] == "trace" and r["label"].startswith("trace photo")]
if len(traces) >= 2:
    per_mp = [(r["label"].split(",")[1].split("MP")[0].strip(), r["ours_ms"] / float(r["label"].split(",")[1].split("MP")[0])) for r in traces]
    print("tracer ms per megapixel: " + ", ".join(f"{mp} MP {v:.0f}" for mp, v in per_mp))
PY
