#!/usr/bin/env bash
# Whole-process speed of tablinor-cli: (1) 1,000 small workbooks (half xls, half xlsx), three cells
# of the active sheet each, with one thread and with all cores, against xlrd and openpyxl scripts
# doing the same reads; (2) the walk of a tree of 100,000 files none of which is a target, against
# `find`. Usage: bench/cli_bench.sh [BUILD_DIR]   (BENCH_DIR caches the generated files)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cli=$build/src/tablinor-cli
work=${BENCH_DIR:-/tmp/tablinor-cli-bench}
books=$work/books
tree=$work/tree
cores=$(nproc)
mkdir -p "$work"

if [ ! -f "$work/.books-done" ]; then
  rm -rf "$books"; mkdir -p "$books"
  /usr/bin/python3 - "$books" <<'PY'
import os, sys
import openpyxl, xlwt
out = sys.argv[1]
for i in range(500):
    folder = os.path.join(out, f"部署{i % 10}")
    os.makedirs(folder, exist_ok=True)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "見積"
    for r in range(1, 11):
        for c in range(1, 6):
            ws.cell(r, c, f"値{i}-{r}-{c}" if c % 2 else r * c + i * 0.25)
    wb.create_sheet("明細")["A1"] = "x"
    wb.save(os.path.join(folder, f"見積{i:04d}.xlsx"))
    wx = xlwt.Workbook(encoding="utf-8")
    ws = wx.add_sheet("請求")
    for r in range(10):
        for c in range(5):
            ws.write(r, c, f"値{i}-{r}-{c}" if c % 2 == 0 else r * c + i * 0.25)
    wx.add_sheet("控え").write(0, 0, "x")
    wx.save(os.path.join(folder, f"請求{i:04d}.xls"))
PY
  touch "$work/.books-done"
fi

if [ ! -f "$work/.tree-done" ]; then
  rm -rf "$tree"; mkdir -p "$tree"
  /usr/bin/python3 - "$tree" <<'PY'
import os, sys
out = sys.argv[1]
for d in range(1000):
    folder = os.path.join(out, f"d{d // 100:02d}", f"フォルダ{d:04d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(100):
        open(os.path.join(folder, f"file{f:03d}.dat"), "wb").close()
PY
  touch "$work/.tree-done"
fi

# Best of three wall-clock times of a whole process, in seconds.
best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

report() {  # label, seconds, files
  awk -v l="$1" -v t="$2" -v n="$3" \
    'BEGIN { printf "%-34s %8.3f s  %7.3f ms/file  %8.0f files/s\n", l, t, t * 1000 / n, n / t }'
}

find "$books" -name '*.xls' | sort > "$work/xls.list"
find "$books" -name '*.xlsx' | sort > "$work/xlsx.list"
n=$(( $(wc -l < "$work/xls.list") + $(wc -l < "$work/xlsx.list") ))
cells=(-c A1 -c B2 -c C3)

echo "== $n workbooks ($(wc -l < "$work/xls.list") xls, $(wc -l < "$work/xlsx.list") xlsx), cells A1 B2 C3 of the active sheet"
"$cli" -r -e xls,xlsx "${cells[@]}" -t 1 "$books" > "$work/one.csv"
"$cli" -r -e xls,xlsx "${cells[@]}" -t "$cores" "$books" > "$work/all.csv"
cmp -s "$work/one.csv" "$work/all.csv" || { echo "outputs of 1 and $cores threads differ" >&2; exit 1; }
report "tablinor-cli, 1 thread" "$(best_of_3 "$cli" -r -e xls,xlsx "${cells[@]}" -t 1 "$books")" "$n"
report "tablinor-cli, $cores threads" "$(best_of_3 "$cli" -r -e xls,xlsx "${cells[@]}" -t "$cores" "$books")" "$n"
read_py=$(cat <<'PY'
import sys, xlrd, openpyxl
xls, xlsx = sys.argv[1], sys.argv[2]
for p in open(xls, encoding="utf-8").read().split("\n"):
    if not p: continue
    b = xlrd.open_workbook(p)
    s = next((s for s in b.sheets() if s.sheet_visible), b.sheet_by_index(0))
    print(p, s.cell_value(0, 0), s.cell_value(1, 1), s.cell_value(2, 2))
for p in open(xlsx, encoding="utf-8").read().split("\n"):
    if not p: continue
    b = openpyxl.load_workbook(p, read_only=True)
    s = b.active
    print(p, s["A1"].value, s["B2"].value, s["C3"].value)
    b.close()
PY
)
report "xlrd + openpyxl read_only (python)" "$(best_of_3 /usr/bin/python3 -c "$read_py" "$work/xls.list" "$work/xlsx.list")" "$n"

# Scaling: the same workbooks eight times over (folder links that lead out of the scanned folder
# are followed), so that the fixed cost of a process weighs less.
many=$work/many
if [ ! -d "$many" ]; then
  mkdir -p "$many"
  for i in 1 2 3 4 5 6 7 8; do ln -s "$books" "$many/copy$i"; done
fi
echo "== $((n * 8)) workbooks (the same, eight times), by threads"
for t in 1 2 4 8 "$cores"; do
  report "tablinor-cli, $t threads" "$(best_of_3 "$cli" -r -e xls,xlsx "${cells[@]}" -t "$t" "$many")" "$((n * 8))"
done

echo "== walk of $(find "$tree" -type f | wc -l) files in $(find "$tree" -mindepth 1 -type d | wc -l) folders, none a target"
t_find=$(best_of_3 find "$tree" -type f)
t_cli=$(best_of_3 "$cli" -r -e xls "$tree")
t_cli_all=$(best_of_3 "$cli" -r -e xls -t "$cores" "$tree")
awk -v f="$t_find" -v c="$t_cli" -v a="$t_cli_all" -v cores="$cores" 'BEGIN {
  printf "find -type f                       %8.3f s\n", f
  printf "tablinor-cli -r -e xls, 1 thread   %8.3f s  (%.1f x find)\n", c, c / f
  printf "tablinor-cli -r -e xls, %2d threads %8.3f s  (%.1f x find)\n", cores, a, a / f }'
