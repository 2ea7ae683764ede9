#!/usr/bin/env bash
# WebP encoding in the process against cwebp on the same 1920x1080 PNG:
# prints each timing and the ratio ours / cwebp (below 1: ours is faster).
# Usage: bench/webp_vs_cwebp.sh [build folder]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin=$build/bench_webp_encode
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target bench_webp_encode)" >&2; exit 1; }
command -v cwebp >/dev/null || { echo "cwebp is missing (Debian package webp)" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bin" --benchmark_format=json --benchmark_min_time=2 --benchmark_filter='PngToWebp' >"$json"
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"}
for q in (75, 90):
    ours, theirs = runs[f"BM_OursPngToWebp/{q}/real_time"], runs[f"BM_CwebpPngToWebp/{q}/real_time"]
    ratio = ours["real_time"] / theirs["real_time"]
    same = "same size" if ours["bytes_out"] == theirs["bytes_out"] else "DIFFERENT size"
    print(f"q{q}: ours {ours['real_time']:.1f} ms, cwebp {theirs['real_time']:.1f} ms, ratio {ratio:.2f} "
          f"({int(ours['bytes_out'])} bytes, {same})")
PY
