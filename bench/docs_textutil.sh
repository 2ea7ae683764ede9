#!/usr/bin/env bash
# The textutil stand-in, plain text to DOCX: the quick route (text to HTML,
# then pandoc) against the LibreOffice route, with hyperfine; prints both
# timings and the ratio.
# Usage: bench/docs_textutil.sh [build folder]   (default: build; needs the
# target tool_textutil)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
tool=$build/engines/textutil
[ -x "$tool" ] || { echo "build tool_textutil first (cmake --build $build --target tool_textutil)" >&2; exit 1; }
for t in hyperfine pandoc soffice python3; do
  command -v $t >/dev/null || { echo "$t is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

python3 - "$work/letter.txt" <<'PY'
import sys
paras = [f"Paragraph {i}: the quick brown fox jumps over the lazy dog, again and again." for i in range(300)]
open(sys.argv[1], "w", encoding="utf-8").write("\n\n".join(paras) + "\n")
PY

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n quick "$tool -convert docx -output $work/quick.docx $work/letter.txt" \
  -n libreoffice "PW_TEXTUTIL_LIBREOFFICE_ONLY=1 $tool -convert docx -output $work/lo.docx $work/letter.txt"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"quick {r['quick']*1000:.0f} ms, libreoffice {r['libreoffice']*1000:.0f} ms, "
      f"ratio {r['libreoffice']/r['quick']:.1f}x")
PY
