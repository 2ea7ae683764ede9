#!/usr/bin/env bash
# The sips stand-in against `vips copy` for a 24-megapixel JPEG to PNG
# (6000x4000), side by side with hyperfine.
# Usage: bench/sips_vs_vips.sh [build folder]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
sips=$build/engines/sips
[ -x "$sips" ] || { echo "build $sips first (cmake --build $build --target tool_sips)" >&2; exit 1; }
for t in vips hyperfine ffmpeg; do
  command -v $t >/dev/null || { echo "$t is missing (Debian packages libvips-tools, hyperfine, ffmpeg)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=6000x4000:rate=1" -frames:v 1 -q:v 3 "$work/24mp.jpg"
vipsheader "$work/24mp.jpg"
hyperfine --warmup 1 --runs "${RUNS:-5}" \
  -n "tools/sips" "$sips -s format png $work/24mp.jpg --out $work/sips.png" \
  -n "vips copy" "vips copy $work/24mp.jpg $work/vips.png"
ls -l "$work"/*.png | awk '{print $5, $9}'
