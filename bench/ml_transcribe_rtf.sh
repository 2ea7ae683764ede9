#!/usr/bin/env bash
# The transcription helper beside pocketsphinx_continuous on Debian's test
# clips: real-time factor (wall time / audio length) of each, and of the
# helper on all clips joined into one file, where the model load is paid
# once.
#
#   bench/ml_transcribe_rtf.sh [BUILD_DIR]      (default: build)
#
# Needs hyperfine, ffmpeg, python3, pocketsphinx, pocketsphinx-testdata.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" tool_transcribe >/dev/null
helper=$build/engines/transcribe
clips=/usr/share/pocketsphinx/test/data/librivox

work=$(mktemp -d "${TMPDIR:-/tmp}/pw-asr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

list=()
for wav in "$clips"/*.wav; do list+=("$wav"); done
args=()
for wav in "${list[@]}"; do args+=(-i "$wav"); done
ffmpeg -nostdin -hide_banner -loglevel error "${args[@]}" \
  -filter_complex "concat=n=${#list[@]}:v=0:a=1" -ar 16000 -ac 1 -c:a pcm_s16le "$work/all.wav"

names=()
for wav in "${list[@]}" "$work/all.wav"; do
  name=$(basename "${wav%.wav}")
  hyperfine --warmup 1 --min-runs 3 --export-json "$work/$name.json" \
    -n helper "$helper $wav $work/$name.srt srt ''" \
    -n pocketsphinx_continuous "pocketsphinx_continuous -infile $wav -logfn /dev/null" >&2
  names+=("$name:$wav")
done

python3 - "$work" "${names[@]}" <<'PY'
import json, subprocess, sys
work = sys.argv[1]
print(f"{'clip':48} {'audio s':>8} {'helper RTF':>11} {'continuous RTF':>15}")
for item in sys.argv[2:]:
    name, wav = item.split(":", 1)
    secs = float(subprocess.check_output(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", wav]))
    runs = {r["command"]: r["mean"] for r in json.load(open(f"{work}/{name}.json"))["results"]}
    print(f"{name:48} {secs:8.2f} {runs['helper'] / secs:11.3f} {runs['pocketsphinx_continuous'] / secs:15.3f}")
PY
