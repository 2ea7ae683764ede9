#!/usr/bin/env bash
# The colour tracer beside potrace (on the picture made bilevel) and beside
# the colour tracer of the npm package vtracer-wasm (same settings), run in
# turn in one run, pinned to two cores. Inputs are made here from Debian's
# opencv-doc photos at their own resolution: 4x4 mosaics on flat grey
# margins at 0.25, 1, 2, 4 and 8 megapixels, one photo scaled to 8 MP, and
# the flat OpenCV logo.
#
#   bench/trace_vs_peers.sh [BUILD_DIR] [RUNS] [INPUT...]
#     defaults: build, 3, all of mosaic-0.25 mosaic-1 mosaic-2 mosaic-4
#     mosaic-8 photo-8 logo
#   PW_TRACE_PROGRAM   another pw-trace to bench (before and after)
#   PW_BENCH_CPUS      the two cores to pin to (default 6,7)
#   PW_BENCH_PEER_RUNS runs of vtracer-wasm, which is slow (default 1)
#   PW_BENCH_KEEP      a folder to keep the drawings and their renderings in
#
# Columns: wall and CPU ratio (ours / peer, median of paired runs), peak
# memory, SVG bytes, PSNR of the librsvg rendering against the input,
# pixels the rendering leaves not opaque, and librsvg's render time.
# vtracer-wasm is installed from npm into the build folder for the bench
# only. Needs potrace, rsvg-convert, ImageMagick, node and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
inputs=("${@:3}")
[ ${#inputs[@]} -gt 0 ] || inputs=(mosaic-0.25 mosaic-1 mosaic-2 mosaic-4 mosaic-8 photo-8 logo)
cpus=${PW_BENCH_CPUS:-6,7}
if [ -z "${PW_TRACE_PROGRAM:-}" ]; then
  ninja -C "$build" pw_trace_cli >/dev/null
  PW_TRACE_PROGRAM=$(find "$build" -name pw-trace -type f -perm -u+x | head -n1)
fi
data=/usr/share/doc/opencv-doc/examples/data
[ -f "$data/baboon.jpg" ] || { echo "missing $data (Debian package opencv-doc)" >&2; exit 1; }

peers=$build/bench-npm
if [ ! -f "$peers/node_modules/vtracer-wasm/vtracer.js" ]; then
  mkdir -p "$peers"
  npm install --prefix "$peers" --no-audit --no-fund --no-save vtracer-wasm@0.1.0 >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pw-trace-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/bench/trace_vs_peers.py" --work "$work" --data "$data" --ours "$PW_TRACE_PROGRAM" \
  --vtracer "$peers/node_modules/vtracer-wasm/vtracer.js" --runs "$runs" \
  --peer-runs "${PW_BENCH_PEER_RUNS:-1}" --cpus "$cpus" ${PW_BENCH_KEEP:+--keep "$PW_BENCH_KEEP"} "${inputs[@]}"
