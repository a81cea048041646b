#!/usr/bin/env bash
# Reading speed against the readers a user could pick instead: Tablinor vs xlrd (xls) and
# openpyxl read_only (xlsx), three cells of the active sheet of each of 300+ small three-sheet
# workbooks, whole process and per file. Usage: bench/compare_readers.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
work=${BENCH_DIR:-/tmp/tablinor-bench-small}
count=${BENCH_FILES:-320}
mkdir -p "$work"
if [ ! -f "$work/.done-$count" ]; then
  /usr/bin/python3 - "$work" "$count" <<'PY'
import os, sys, datetime
import openpyxl, xlwt
out, n = sys.argv[1], int(sys.argv[2])
for i in range(n // 2):
    wb = openpyxl.Workbook()
    for s in range(3):
        ws = wb.active if s == 0 else wb.create_sheet()
        ws.title = f"Sheet{s+1}"
        for r in range(1, 21):
            for c in range(1, 6):
                ws.cell(r, c, f"t{i}-{r}-{c}" if c % 2 else r * c + i * 0.5)
    wb.active = 1
    wb.save(os.path.join(out, f"book{i:04d}.xlsx"))
    wx = xlwt.Workbook()
    for s in range(3):
        ws = wx.add_sheet(f"Sheet{s+1}")
        for r in range(20):
            for c in range(5):
                ws.write(r, c, f"t{i}-{r}-{c}" if c % 2 == 0 else r * c + i * 0.5)
    wx.set_active_sheet(1)
    wx.save(os.path.join(out, f"book{i:04d}.xls"))
PY
  touch "$work/.done-$count"
fi
ls "$work"/*.xls > "$work/xls.list"
ls "$work"/*.xlsx > "$work/xlsx.list"

measure() {  # label, command...: the whole process's wall time, then the reader's own report
  local label=$1; shift
  local start end
  start=$(date +%s.%N); "$@" >/dev/null 2>"$work/report"; end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" 'BEGIN { printf "%s: %.0f ms whole process\n", l, (e - s) * 1000 }'
  cat "$work/report"
}

for kind in xls xlsx; do
  n=$(wc -l < "$work/$kind.list")
  echo "== $n $kind files, cells A1 B2 C3 of the active sheet"
  measure "tablinor" "$build/bench/read_cells" A1 B2 C3 < "$work/$kind.list"
  if [ "$kind" = xls ]; then
    measure "xlrd" /usr/bin/python3 -c '
import sys, time, xlrd
paths = sys.stdin.read().split()
t = time.perf_counter()
for p in paths:
    b = xlrd.open_workbook(p)
    s = next((s for s in b.sheets() if s.sheet_visible), b.sheet_by_index(0))
    print(s.cell_value(0,0), s.cell_value(1,1), s.cell_value(2,2))
ms = (time.perf_counter() - t) * 1000
print("xlrd: %d files in %.1f ms: %.3f ms per file (in process)" % (len(paths), ms, ms / len(paths)), file=sys.stderr)
' < "$work/$kind.list"
  else
    measure "openpyxl read_only" /usr/bin/python3 -c '
import sys, time, openpyxl
paths = sys.stdin.read().split()
t = time.perf_counter()
for p in paths:
    b = openpyxl.load_workbook(p, read_only=True)
    s = b.active
    print(s["A1"].value, s["B2"].value, s["C3"].value)
    b.close()
ms = (time.perf_counter() - t) * 1000
print("openpyxl: %d files in %.1f ms: %.3f ms per file (in process)" % (len(paths), ms, ms / len(paths)), file=sys.stderr)
' < "$work/$kind.list"
  fi
done
