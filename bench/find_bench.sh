#!/usr/bin/env bash
# tablinor-cli --find against a run reading three cells of the same files, against openpyxl
# and xlrd searching every cell, and against LibreOffice headless conversion plus grep; then one
# 100,000-row sheet searched. Whole processes, best of three. Files are made once and kept in $BENCH_DIR (default /tmp/tablinor-find-bench).
set -euo pipefail
build=${1:-build}
cli=$(realpath "$build/src/tablinor-cli")
dir=${BENCH_DIR:-/tmp/tablinor-find-bench}
threads=${THREADS:-$(nproc)}
mkdir -p "$dir"

if [ ! -f "$dir/.made" ]; then
  /usr/bin/python3 - "$dir" <<'PY'
import os, shutil, sys
import openpyxl, xlwt
out = sys.argv[1]
book = openpyxl.Workbook()
sheet = book.active
for r in range(1, 21):
    sheet.cell(r, 1, "見積書 %d" % r)
    sheet.cell(r, 2, r * 1.5)
    sheet.cell(r, 3, "株式会社サンプル" if r % 7 else "旧社名株式会社")
book.save(os.path.join(out, "small.xlsx"))
xbook = xlwt.Workbook()
xsheet = xbook.add_sheet("Sheet1")
for r in range(20):
    xsheet.write(r, 0, "見積書 %d" % r)
    xsheet.write(r, 1, r * 1.5)
    xsheet.write(r, 2, "株式会社サンプル" if r % 7 else "旧社名株式会社")
xbook.save(os.path.join(out, "small.xls"))
for i in range(5000):
    folder = os.path.join(out, "many", "f%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(out, "small.xlsx"), os.path.join(folder, "b%d.xlsx" % i))
    shutil.copyfile(os.path.join(out, "small.xls"), os.path.join(folder, "b%d.xls" % i))
big = openpyxl.Workbook(write_only=True)
bs = big.create_sheet("data")
for r in range(100000):
    bs.append(["品名%d" % (r % 5000), r, r * 0.25, "取引先%d" % (r % 300), "備考なし", "東京都千代田区%d" % (r % 100),
               r % 12, "担当%d" % (r % 40)] + (["旧社名"] if r == 77777 else []))
os.makedirs(os.path.join(out, "big"), exist_ok=True)
big.save(os.path.join(out, "big", "rows100k.xlsx"))
PY
  touch "$dir/.made"
fi

best() {  # best wall time of three runs of "$@", in seconds
  local best=
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

echo "10,000 small workbooks (5,000 xlsx, 5,000 xls), $threads threads and 1"
for t in 1 "$threads"; do
  run=$(best "$cli" -r -e xls,xlsx -c A1 -c B2 -c C3 -t "$t" "$dir/many")
  find=$(best "$cli" -r -e xls,xlsx --find 旧社名 -t "$t" "$dir/many")
  printf '  -t %-3s run (3 cells) %6.3f s   --find %6.3f s   ratio %.2f\n' "$t" "$run" "$find" \
    "$(echo "$find / $run" | bc -l)"
done
hits=$("$cli" -r -e xls,xlsx --find 旧社名 "$dir/many" | tail -n +2 | wc -l)
echo "  hits: $hits"

cat >"$dir/peer.py" <<'PY'
import os, sys, warnings
warnings.filterwarnings("ignore")
import openpyxl, xlrd
hits = 0
for root, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(root, name)
        if name.endswith(".xlsx"):
            book = openpyxl.load_workbook(path, read_only=True, data_only=True)
            for row in book.active.iter_rows(values_only=True):
                hits += sum(1 for v in row if v is not None and "旧社名" in str(v))
            book.close()
        elif name.endswith(".xls"):
            sheet = xlrd.open_workbook(path).sheet_by_index(0)
            for r in range(sheet.nrows):
                hits += sum(1 for v in sheet.row_values(r) if "旧社名" in str(v))
print(hits)
PY
peer=$(best /usr/bin/python3 "$dir/peer.py" "$dir/many")
printf '  openpyxl (read_only) + xlrd, every cell: %.3f s (%.1fx tablinor-cli --find -t 1)\n' "$peer" \
  "$(echo "$peer / $(best "$cli" -r -e xls,xlsx --find 旧社名 -t 1 "$dir/many")" | bc -l)"

# What a user without a workbook-aware search would script: LibreOffice headless converting each
# workbook to csv, then grep. Timed on the first $BENCH_LO (default 100) of them, counted per file.
lo_count=${BENCH_LO:-100}
if command -v soffice >/dev/null; then
  lo_in=$dir/lo-in
  rm -rf "$lo_in" "$dir/lo-out"
  mkdir -p "$lo_in" "$dir/lo-out"
  find "$dir/many" -type f \( -name '*.xlsx' -o -name '*.xls' \) | sort | awk -v n="$lo_count" 'NR <= n' |
    while read -r f; do ln -s "$f" "$lo_in/$(echo "$f" | tr / _)"; done
  soffice --headless --convert-to csv --outdir "$dir/lo-out" "$lo_in"/* >/dev/null 2>&1 || true  # profile made once, not timed
  lo=$(best sh -c 'soffice --headless --convert-to csv --outdir "$1/lo-out" "$2"/* && grep -c 旧社名 "$1"/lo-out/*.csv' _ "$dir" "$lo_in")
  lo_find=$(best "$cli" -r -e xls,xlsx --find 旧社名 -t 1 "$lo_in")
  printf '  LibreOffice headless to csv + grep, %d files: %.3f s = %.1f ms per file (%.0fx tablinor-cli --find -t 1 on them)\n' \
    "$lo_count" "$lo" "$(echo "$lo * 1000 / $lo_count" | bc -l)" "$(echo "$lo / $lo_find" | bc -l)"
fi

sheet_bytes=$(unzip -l "$dir/big/rows100k.xlsx" | awk '/worksheets\/sheet1.xml/ {print $1}')
big=$(best "$cli" -e xlsx --find 旧社名 -t 1 "$dir/big")
read3=$(best "$cli" -e xlsx -c A1 -c B2 -c C3 -t 1 "$dir/big")
rss=$( { /usr/bin/time -f %M "$cli" -e xlsx --find 旧社名 -t 1 "$dir/big" >/dev/null; } 2>&1 | tail -1)
printf '100,000 rows x 8 columns (inline strings, as openpyxl write_only writes them): sheet XML %.1f MB\n' \
  "$(echo "$sheet_bytes / 1000000" | bc -l)"
printf '  --find %.3f s = %.0f MB/s of sheet XML; peak memory %d MB; a run reading A1,B2,C3 %.3f s\n' "$big" \
  "$(echo "$sheet_bytes / 1000000 / $big" | bc -l)" "$((rss / 1024))" "$read3"
# The prefilter's best and worst: a text the sheet does not hold, and one it holds from its
# second row on (every row read after the search); a regular expression reads every cell.
for text in 存在しない語 品名1; do
  t=$(best "$cli" -e xlsx --find "$text" -t 1 "$dir/big")
  printf '  --find %s %.3f s = %.0f MB/s\n' "$text" "$t" "$(echo "$sheet_bytes / 1000000 / $t" | bc -l)"
done
t=$(best "$cli" -e xlsx --find '旧社.' --regex -t 1 "$dir/big")
printf '  --find --regex 旧社. %.3f s = %.0f MB/s\n' "$t" "$(echo "$sheet_bytes / 1000000 / $t" | bc -l)"

# The same sheet saved by LibreOffice, whose texts are shared strings: a shared string that
# can hit has the sheet read whole.
if [ ! -f "$dir/big-lo/rows100k.xlsx" ] && command -v soffice >/dev/null; then
  mkdir -p "$dir/big-lo"
  soffice --headless --convert-to xlsx --outdir "$dir/big-lo" "$dir/big/rows100k.xlsx" >/dev/null 2>&1 || true
fi
if [ -f "$dir/big-lo/rows100k.xlsx" ]; then
  lo_bytes=$(unzip -l "$dir/big-lo/rows100k.xlsx" | awk '/worksheets\/sheet1.xml/ {print $1}')
  printf 'The same rows saved by LibreOffice (shared strings): sheet XML %.1f MB\n' "$(echo "$lo_bytes / 1000000" | bc -l)"
  for text in 旧社名 存在しない語; do
    t=$(best "$cli" -e xlsx --find "$text" -t 1 "$dir/big-lo")
    printf '  --find %s %.3f s = %.0f MB/s\n' "$text" "$t" "$(echo "$lo_bytes / 1000000 / $t" | bc -l)"
  done
fi
