#!/usr/bin/env bash
# ods against the same workbooks as xlsx, whole tablinor-cli processes, one thread, best of three:
#   1. 400 small three-sheet workbooks (openpyxl, then converted to .ods by LibreOffice), A1 B2 C3;
#   2. a 100,000-row sheet as .ods, one cell of its last row (a full pass over content.xml),
#      with MB/s of content.xml.
# Usage: bench/ods_vs_xlsx.sh [BUILD_DIR [OTHER_BUILD_DIR]]; an OTHER_BUILD_DIR (an earlier
# build) is timed on the same files in the same run. BENCH_DIR (default /tmp/tablinor-ods-xlsx)
# caches the files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
other=${2:-}
work=${BENCH_DIR:-/tmp/tablinor-ods-xlsx}
mkdir -p "$work"
export TZ=${TZ:-UTC}

if [ ! -f "$work/.done" ]; then
  rm -rf "$work/xlsx" "$work/ods" "$work/big"
  mkdir -p "$work/xlsx" "$work/ods" "$work/big"
  /usr/bin/python3 - "$work" <<'PY'
import os, sys, openpyxl
out = sys.argv[1]
for i in range(400):
    wb = openpyxl.Workbook()
    for s in range(3):
        ws = wb.active if s == 0 else wb.create_sheet()
        ws.title = f"Sheet{s+1}"
        for r in range(1, 21):
            for c in range(1, 6):
                ws.cell(r, c, f"t{i}-{r}-{c}" if c % 2 else r * c + i * 0.5)
    wb.active = 1
    wb.save(os.path.join(out, "xlsx", f"book{i:04d}.xlsx"))
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Big")
for r in range(100000):
    ws.append(["text %d-%d" % (r, c) if c % 2 == 0 else r * 10 + c for c in range(10)])
wb.save(os.path.join(out, "big", "rows100k.xlsx"))
PY
  profile=$(mktemp -d)
  soffice "-env:UserInstallation=file://$profile" --headless --convert-to ods --outdir "$work/ods" "$work"/xlsx/*.xlsx >/dev/null 2>&1
  soffice "-env:UserInstallation=file://$profile" --headless --convert-to ods --outdir "$work/big" "$work/big/rows100k.xlsx" >/dev/null 2>&1
  rm -rf "$profile"
  touch "$work/.done"
fi

best() {  # best wall seconds of three runs of "$@"
  local b="" s e t
  for _ in 1 2 3; do
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

content=$(unzip -l "$work/big/rows100k.ods" content.xml | awk '$4 == "content.xml" { print $1 }')
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); content.xml of the 100k-row sheet: $content bytes"
for b in "$build" $other; do
  cli=$b/src/tablinor-cli
  x=$(best "$cli" -t 1 -e xlsx -c A1 -c B2 -c C3 "$work/xlsx")
  o=$(best "$cli" -t 1 -e ods -c A1 -c B2 -c C3 "$work/ods")
  f=$(best "$cli" -t 1 -e ods -c J100000 "$work/big")
  printf '%s\n  400 small xlsx %.3f ms per file, the same as ods %.3f ms per file (%.2fx)\n' "$b" \
    "$(echo "$x * 1000 / 400" | bc -l)" "$(echo "$o * 1000 / 400" | bc -l)" "$(echo "$o / $x" | bc -l)"
  printf '  100k-row ods, J100000: %.0f ms, %.0f MB/s of content.xml\n' "$(echo "$f * 1000" | bc -l)" \
    "$(echo "$content / $f / 1000000" | bc -l)"
done
