#!/usr/bin/env bash
# The PNG pass against its command-line peers on three pictures (a photo, a
# screenshot-like image and a flat drawing):
#   lossless: ours (quality 100) against optipng -o2: bytes and time;
#   quantised: ours (quality 80) against pngquant --quality=65-80: bytes,
#   PSNR against the source, and time.
# Usage: bench/img_png_vs_peers.sh [build folder]   (default: build; needs
# -DPW_BUILD_BENCH=ON and the target bench_img_png_pass)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin=$build/bench/bench_img_png_pass
[ -x "$bin" ] || bin=$build/bench_img_png_pass
[ -x "$bin" ] || { echo "build bench_img_png_pass first (cmake --build $build --target bench_img_png_pass)" >&2; exit 1; }
for t in optipng pngquant hyperfine; do
  command -v $t >/dev/null || { echo "$t is missing (Debian package $t)" >&2; exit 1; }
done
IM=/usr/bin/convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fixtures, written with fast zlib settings as a converter would.
$IM -size 1600x1200 -seed 4 plasma: -blur 0x1 -depth 8 -define png:compression-level=3 "$work/photo.png"
$IM -size 1600x1000 xc:'#f0f0f0' -fill white -draw 'rectangle 40,80 1560,960' \
    -fill '#2a5db0' -draw 'rectangle 0,0 1599,48' -fill black -pointsize 18 \
    -draw "text 60,120 'File  Edit  View  Settings  Help'" \
    -draw "text 60,160 'The quick brown fox jumps over the lazy dog 0123456789'" \
    -fill '#cccccc' -draw 'rectangle 60,200 760,900' -fill '#e04040' -draw 'circle 1100,500 1100,300' \
    -define png:compression-level=3 "$work/screenshot.png"
$IM -size 1200x900 xc:white -stroke black -strokewidth 4 -fill none \
    -draw 'circle 600,450 600,150' -draw 'line 100,100 1100,800' -fill '#ffcc00' \
    -draw 'polygon 200,700 400,500 600,800' -define png:compression-level=3 "$work/drawing.png"

printf '%-11s %-9s %10s %10s %10s %9s\n' image tool bytes_in bytes_out ms psnr_db
for img in photo screenshot drawing; do
  src=$work/$img.png
  in_bytes=$(stat -c %s "$src")
  time_of() {  # mean milliseconds of a command run on a fresh copy
    hyperfine -N -i --warmup 1 --runs 5 --prepare "cp $src $work/t.png" --export-json "$work/h.json" "$1" >/dev/null 2>&1
    python3 -c "import json;print(f\"{json.load(open('$work/h.json'))['results'][0]['mean']*1000:.0f}\")"
  }
  psnr() { compare-im6.q16 -metric PSNR "$src" "$1" null: 2>&1 | cut -d' ' -f1 || true; }

  cp "$src" "$work/t.png"; "$bin" "$work/t.png" 100
  printf '%-11s %-9s %10s %10s %10s %9s\n' $img ours-100 $in_bytes $(stat -c %s "$work/t.png") \
    "$(time_of "$bin $work/t.png 100")" -
  cp "$src" "$work/t.png"; optipng -quiet -o2 "$work/t.png"
  printf '%-11s %-9s %10s %10s %10s %9s\n' $img optipng $in_bytes $(stat -c %s "$work/t.png") \
    "$(time_of "optipng -quiet -o2 $work/t.png")" -

  cp "$src" "$work/t.png"; "$bin" "$work/t.png" 80
  printf '%-11s %-9s %10s %10s %10s %9s\n' $img ours-80 $in_bytes $(stat -c %s "$work/t.png") \
    "$(time_of "$bin $work/t.png 80")" "$(psnr "$work/t.png")"
  cp "$src" "$work/t.png"; pngquant --quality=65-80 --force --output "$work/q.png" "$work/t.png" || cp "$src" "$work/q.png"
  printf '%-11s %-9s %10s %10s %10s %9s\n' $img pngquant $in_bytes $(stat -c %s "$work/q.png") \
    "$(time_of "pngquant --quality=65-80 --force --output $work/q.png $work/t.png")" "$(psnr "$work/q.png")"
done
