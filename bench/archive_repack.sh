#!/usr/bin/env bash
# Repacking a 1,000-file tar.gz into a ZIP: convert_archive against bsdtar.
# Usage: bench/archive_repack.sh [BUILD_DIR]   (needs hyperfine, bsdtar, /usr/bin/time)
set -euo pipefail
build=${1:-build}
repack=$(realpath "$build/bench_archive_repack")
work=$(mktemp -d "${TMPDIR:-/tmp}/pw-bench-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 1,000 files in 20 folders: half text (compressible), half random bytes.
# (yes ends on SIGPIPE by design.)
set +o pipefail
mkdir -p "$work/tree"
for i in $(seq 0 999); do
  dir="$work/tree/d$((i % 20))"
  mkdir -p "$dir"
  if (( i % 2 )); then
    head -c $(( (i * 37) % 65536 + 1 )) /dev/urandom > "$dir/f$i.bin"
  else
    yes "line $i of some text that compresses well" | head -c $(( (i * 53) % 131072 + 1 )) > "$dir/f$i.txt"
  fi
done
set -o pipefail
bsdtar -czf "$work/in.tar.gz" -C "$work/tree" .
echo "input: $(du -h "$work/in.tar.gz" | cut -f1) tar.gz, $(find "$work/tree" -type f | wc -l) files"

hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
  --prepare "rm -f '$work/ours.zip' '$work/bsdtar.zip'" \
  -n convert_archive "'$repack' '$work/in.tar.gz' '$work/ours.zip'" \
  -n bsdtar "bsdtar -c --format zip -f '$work/bsdtar.zip' @'$work/in.tar.gz'"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"time ratio convert_archive / bsdtar: {r['convert_archive'] / r['bsdtar']:.2f}")
PY

peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
rm -f "$work/ours.zip" "$work/bsdtar.zip"
echo "peak RSS convert_archive: $(peak "$repack" "$work/in.tar.gz" "$work/ours.zip") KiB"
echo "peak RSS bsdtar:          $(peak bsdtar -c --format zip -f "$work/bsdtar.zip" @"$work/in.tar.gz") KiB"
echo "output sizes: ours $(stat -c %s "$work/ours.zip") B, bsdtar $(stat -c %s "$work/bsdtar.zip") B"
# Bytes each run dirties on disk (the kernel's count of blocks written), temporary files included.
written() { python3 -c 'import os,subprocess,sys; p=subprocess.Popen(sys.argv[1:]); _,st,ru=os.wait4(p.pid,0); print(ru.ru_oublock*512)' "$@"; }
rm -f "$work/ours.zip" "$work/bsdtar.zip"
echo "bytes written: ours $(written "$repack" "$work/in.tar.gz" "$work/ours.zip") B, bsdtar $(written bsdtar -c --format zip -f "$work/bsdtar.zip" @"$work/in.tar.gz") B"
