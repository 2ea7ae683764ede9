#!/bin/sh
# Overhead of a conversion through convert_with_ffmpeg (probe, progress
# reading, staging) against the same ffmpeg command run directly.
#   bench/ffmpeg_overhead.sh BUILD_DIR [SECONDS]
# Prints hyperfine's table; the ratio of the two means is the overhead.
set -eu
build=${1:?usage: ffmpeg_overhead.sh BUILD_DIR [SECONDS]}
seconds=${2:-10}
driver=$(cd "$build" && pwd)/bench_ffmpeg_driver
work=$(mktemp -d "${TMPDIR:-/tmp}/pw-bench-ffmpeg-XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=640x360:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:duration=$seconds" \
  -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/in.mov"

for target in mp4 webm mp3; do
  # The direct command is the very argument list the converter builds.
  "$driver" args "$work/in.mov" "$work/direct.$target" > "$work/args.$target"
  direct="ffmpeg"
  while IFS= read -r a; do direct="$direct '$a'"; done < "$work/args.$target"
  hyperfine --warmup 1 --runs 5 --export-markdown "$work/result.$target.md" \
    -n "direct ffmpeg -> $target" "$direct > /dev/null 2>&1" \
    -n "convert_with_ffmpeg -> $target" "'$driver' convert '$work/in.mov' '$work/ours.$target'"
done
