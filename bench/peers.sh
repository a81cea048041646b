#!/usr/bin/env bash
# Tablinor side by side with the readers a user could pick instead, in one run on the same files:
# openpyxl read_only and xlrd (/usr/bin/python3), SheetJS (node), R readxl, and the floor under
# any xlsx reader (bench_floor: read the bytes; zip open + inflate; + expat with empty handlers).
# Prints the whole process's time per file for every reader and its ratio to Tablinor.
#   1. small three-sheet xlsx, cells A1 B2 C3 of the active sheet, one thread
#   2. a 100,000-row xlsx, one cell in the last row (a full pass over the sheet part)
#   3. small xls, the same three cells
#   4. threads 1..15 over 20,000 small files (xlsx, then xls); output byte-identical to 1 thread;
#      8 and 15 threads against their ceiling, as many one-thread processes over a share each
#   5. write-back of one cell into each of 600 small xlsx and xls (bench/writeback_bench.sh):
#      tablinor-cli with 1 and 8 threads (journal and every guarantee on), openpyxl load + save,
#      LibreOffice headless
#   6. the 20,000 files of case 4 written back (a fresh copy each run) with 1, 8 and 15 threads,
#      8 and 15 against as many one-thread processes, each in folders of its own and all in the
#      threads' folders
# Usage: bench/peers.sh [BUILD_DIR]; bench/setup installs SheetJS and readxl (skipped if absent).
# BENCH_DIR (default /tmp/tablinor-peers) caches the generated files; BENCH_ONLY=1,2,3,4,5,6 picks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cli=$build/src/tablinor-cli
floor=$build/bench/bench_floor
work=${BENCH_DIR:-/tmp/tablinor-peers}
only=${BENCH_ONLY:-1,2,3,4,5,6}
small=${BENCH_SMALL:-400}
many=${BENCH_MANY:-20000}
node_modules=$work/node/node_modules
mkdir -p "$work"
export TZ=${TZ:-UTC}

# ---- the files, written once ------------------------------------------------------------------
if [ ! -f "$work/.small-$small" ]; then
  rm -rf "$work/small-xlsx" "$work/small-xls"
  mkdir -p "$work/small-xlsx" "$work/small-xls"
  /usr/bin/python3 - "$work" "$small" <<'PY'
import os, sys
import openpyxl, xlwt
out, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    wb = openpyxl.Workbook()
    wx = xlwt.Workbook()
    for s in range(3):
        ws = wb.active if s == 0 else wb.create_sheet()
        ws.title = f"Sheet{s+1}"
        wxs = wx.add_sheet(f"Sheet{s+1}")
        for r in range(20):
            for c in range(5):
                v = f"t{i}-{r}-{c}" if c % 2 == 0 else r * c + i * 0.5
                ws.cell(r + 1, c + 1, v)
                wxs.write(r, c, v)
    wb.active = 1
    wx.set_active_sheet(1)
    wb.save(os.path.join(out, "small-xlsx", f"book{i:05d}.xlsx"))
    wx.save(os.path.join(out, "small-xls", f"book{i:05d}.xls"))
PY
  touch "$work/.small-$small"
fi
if [ ! -f "$work/.big" ]; then
  mkdir -p "$work/big"
  /usr/bin/python3 - "$work/big/rows100k.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Big")
for r in range(100000):
    ws.append(["text %d-%d" % (r, c) if c % 2 == 0 else r * 10 + c for c in range(10)])
wb.save(sys.argv[1])
PY
  touch "$work/.big"
fi
if [ ! -f "$work/.many-$many" ] || [ ! -d "$work/slices-xls-15" ]; then
  # The small files copied over and over into 20 folders: real, separate files. Beside them, the
  # same files (hard links) cut into 8 and into 15 folders of equal size, one for each of the
  # one-thread processes that give the ceiling of that many threads.
  rm -rf "$work/many-xlsx" "$work/many-xls" "$work"/slices-*
  /usr/bin/python3 - "$work" "$small" "$many" <<'PY'
import os, shutil, sys
work, small, many = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for kind in ("xlsx", "xls"):
    files = []
    for i in range(many):
        d = os.path.join(work, f"many-{kind}", f"d{i % 20}")
        os.makedirs(d, exist_ok=True)
        files.append(os.path.join(d, f"f{i}.{kind}"))
        shutil.copyfile(os.path.join(work, f"small-{kind}", f"book{i % small:05d}.{kind}"), files[-1])
    for n in (8, 15):
        for i, f in enumerate(files):
            d = os.path.join(work, f"slices-{kind}-{n}", f"p{i % n}")
            os.makedirs(d, exist_ok=True)
            os.link(f, os.path.join(d, os.path.basename(f)))
PY
  touch "$work/.many-$many"
fi
find "$work/small-xlsx" -name '*.xlsx' | sort > "$work/small-xlsx.list"
find "$work/small-xls" -name '*.xls' | sort > "$work/small-xls.list"
echo "$work/big/rows100k.xlsx" > "$work/big.list"

# ---- measuring ----------------------------------------------------------------------------------
best_of() {  # N command...: the best wall time of N whole processes, in seconds
  local runs=$1 best="" start end t
  shift
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" > /dev/null 2> "$work/stderr" || { echo "failed: $* ($(head -c 300 "$work/stderr"))" >&2; echo "nan"; return; }
    end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.5f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
base=""
row() {  # label, seconds, files: per file, and the ratio to the first row of the case
  local label=$1 t=$2 n=$3
  [ -z "$base" ] && base=$t
  awk -v l="$label" -v t="$t" -v n="$n" -v b="$base" 'BEGIN {
    if (t == "nan") { printf "  %-34s %s\n", l, "(failed)"; exit }
    printf "  %-34s %9.1f ms  %9.3f ms/file  %7.2f x tablinor\n", l, t * 1000, t * 1000 / n, t / b }'
}
have_sheetjs() { [ -f "$node_modules/xlsx/package.json" ]; }
have_readxl() { command -v Rscript > /dev/null && Rscript -e 'library(readxl)' > /dev/null 2>&1; }
skipped() { echo "  $1: not installed (bench/setup), skipped"; }

openpyxl_py='
import sys, openpyxl
cells = sys.argv[1].split(",")
for p in sys.stdin.read().split("\n"):
    if not p: continue
    b = openpyxl.load_workbook(p, read_only=True)
    s = b.active
    if len(cells) == 1 and s.max_row and int("".join(ch for ch in cells[0] if ch.isdigit())) > 1000:
        r = int("".join(ch for ch in cells[0] if ch.isdigit()))
        print(p, [c.value for row in s.iter_rows(min_row=r, max_row=r, max_col=1) for c in row])
    else:
        print(p, [s[c].value for c in cells])
    b.close()
'
xlrd_py='
import sys, xlrd
for p in sys.stdin.read().split("\n"):
    if not p: continue
    b = xlrd.open_workbook(p, on_demand=True)
    s = b.sheet_by_index(next((i for i in range(b.nsheets) if b.sheet_by_index(i).sheet_selected), 0))
    print(p, s.cell_value(0, 0), s.cell_value(1, 1), s.cell_value(2, 2))
'
sheetjs_js='
const XLSX = require(process.argv[1]);
const cells = process.argv[2].split(","), rows = Number(process.argv[3]);
const paths = require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean);
for (const p of paths) {
  const wb = XLSX.readFile(p, rows ? { sheetRows: rows } : {});
  const tab = (wb.Workbook && wb.Workbook.Views && wb.Workbook.Views[0] && wb.Workbook.Views[0].activeTab) || 0;
  const s = wb.Sheets[wb.SheetNames[tab]];
  console.log(p, cells.map((c) => (s[c] ? s[c].v : "")).join(" "));
}
'
readxl_r='
suppressMessages(library(readxl))
a <- commandArgs(TRUE)
# a[2]: a range, or "row N" (R prints 100000 as 1e+05, which a range cannot hold)
for (p in readLines(file("stdin"))) {
  v <- if (startsWith(a[2], "row "))
    read_excel(p, sheet = as.integer(a[1]), skip = as.integer(substring(a[2], 5)) - 1, n_max = 1,
               col_names = FALSE, .name_repair = "minimal")[1, 1]
  else read_excel(p, sheet = as.integer(a[1]), range = a[2], col_names = FALSE, .name_repair = "minimal")
  cat(p, unlist(v), "\n")
}
'

# ---- 1 and 3: small files -----------------------------------------------------------------------
small_case() {  # kind
  local kind=$1 list=$work/small-$1.list n
  n=$(wc -l < "$list")
  echo "== $n small three-sheet $kind files, A1 B2 C3 of the active sheet, whole process, one thread"
  base=""
  row "tablinor-cli -t 1" "$(best_of 3 "$cli" -r -e "$kind" -c A1 -c B2 -c C3 -t 1 "$work/small-$kind")" "$n"
  if [ "$kind" = xlsx ]; then
    row "openpyxl read_only" "$(best_of 3 sh -c '/usr/bin/python3 -c "$0" A1,B2,C3 < "$1"' "$openpyxl_py" "$list")" "$n"
  else
    row "xlrd" "$(best_of 3 sh -c '/usr/bin/python3 -c "$0" < "$1"' "$xlrd_py" "$list")" "$n"
  fi
  if have_sheetjs; then
    row "SheetJS (sheetRows 3)" "$(best_of 3 sh -c 'node -e "$0" "$1" A1,B2,C3 3 < "$2"' "$sheetjs_js" "$node_modules/xlsx" "$list")" "$n"
  else skipped SheetJS; fi
  if have_readxl; then
    row "R readxl (sheet 2, A1:C3)" "$(best_of 3 sh -c 'Rscript -e "$0" 2 A1:C3 < "$1"' "$readxl_r" "$list")" "$n"
  else skipped readxl; fi
  row "floor: read the bytes" "$(best_of 3 sh -c '"$0" read < "$1"' "$floor" "$list")" "$n"
  if [ "$kind" = xlsx ]; then
    local parts=(_rels/.rels xl/workbook.xml xl/_rels/workbook.xml.rels xl/worksheets/sheet2.xml xl/sharedStrings.xml xl/styles.xml)
    row "floor: zip open + inflate 6 parts" "$(best_of 3 bash -c '"$0" inflate "${@:2}" < "$1"' "$floor" "$list" "${parts[@]}")" "$n"
    row "floor: + expat, empty handlers" "$(best_of 3 bash -c '"$0" expat "${@:2}" < "$1"' "$floor" "$list" "${parts[@]}")" "$n"
  fi
}

# ---- 2: the last row of a big sheet -------------------------------------------------------------
big_case() {
  local list=$work/big.list sheet_bytes
  sheet_bytes=$(/usr/bin/python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo("xl/worksheets/sheet1.xml").file_size)' "$work/big/rows100k.xlsx")
  echo "== one 100,000-row xlsx ($((sheet_bytes / 1000000)) MB of sheet XML), cell A100000, whole process"
  base=""
  local t
  t=$(best_of 3 "$cli" -e xlsx -c A100000 -t 1 "$work/big")
  row "tablinor-cli" "$t" 1
  awk -v t="$t" -v b="$sheet_bytes" 'BEGIN { printf "  %-34s %9.0f MB/s of sheet XML\n", "", b / t / 1e6 }'
  row "openpyxl read_only" "$(best_of 3 sh -c '/usr/bin/python3 -c "$0" A100000 < "$1"' "$openpyxl_py" "$list")" 1
  if have_sheetjs; then
    row "SheetJS" "$(best_of 3 sh -c 'node -e "$0" "$1" A100000 0 < "$2"' "$sheetjs_js" "$node_modules/xlsx" "$list")" 1
  else skipped SheetJS; fi
  if have_readxl; then
    row "R readxl (row 100000, column 1)" "$(best_of 3 sh -c 'Rscript -e "$0" 1 "row 100000" < "$1"' "$readxl_r" "$list")" 1
  else skipped readxl; fi
  row "floor: zip open + inflate the sheet" "$(best_of 3 sh -c '"$0" inflate xl/worksheets/sheet1.xml < "$1"' "$floor" "$list")" 1
  row "floor: + expat, empty handlers" "$(best_of 3 sh -c '"$0" expat xl/worksheets/sheet1.xml < "$1"' "$floor" "$list")" 1
  # Peak memory of the full pass: flat means a few MB whatever the sheet's size.
  /usr/bin/time -f "  tablinor-cli peak resident memory: %M KB" "$cli" -e xlsx -c A100000 -t 1 "$work/big" > /dev/null
}

# ---- 4: threads -----------------------------------------------------------------------------------
threads_case() {  # kind
  local kind=$1 dir=$work/many-$1 n t
  n=$(find "$dir" -name "*.$kind" | wc -l)
  echo "== $n small $kind files by threads, A1 B2 C3 of the active sheet (output compared with 1 thread)"
  "$cli" -r -e "$kind" -c A1 -c B2 -c C3 -t 1 "$dir" > "$work/threads-1.csv"
  base=""
  for t in 1 2 4 8 12 15; do
    "$cli" -r -e "$kind" -c A1 -c B2 -c C3 -t "$t" "$dir" > "$work/threads-$t.csv"
    cmp -s "$work/threads-1.csv" "$work/threads-$t.csv" || echo "  OUTPUT OF $t THREADS DIFFERS FROM 1 THREAD"
    local s
    s=$(best_of 3 "$cli" -r -e "$kind" -c A1 -c B2 -c C3 -t "$t" "$dir")
    [ -z "$base" ] && base=$s
    awk -v t="$t" -v s="$s" -v n="$n" -v b="$base" \
      'BEGIN { printf "  %2d threads %9.1f ms  %7.4f ms/file  %5.2f x one thread\n", t, s * 1000, s * 1000 / n, b / s }'
  done
  # What the machine itself gives N threads: N single-threaded processes at once, each over an
  # Nth of the files, so that nothing is shared but the kernel and the hardware (cores that slow
  # down when all are busy, shared caches and memory). Threads in one process cannot scale past
  # this; the ratio is the ceiling's time over the threads' (best of 5 each, one after the other).
  local c threads_s ceiling_s
  for c in 8 15; do
    threads_s=$(best_of 5 "$cli" -r -e "$kind" -c A1 -c B2 -c C3 -t "$c" "$dir")
    ceiling_s=$(best_of 5 bash -c 'for d in "$1"/*/; do "$0" -r -e "$2" -c A1 -c B2 -c C3 -t 1 "$d" > /dev/null & done; wait' \
      "$cli" "$work/slices-$kind-$c" "$kind")
    awk -v c="$c" -v t="$threads_s" -v p="$ceiling_s" \
      'BEGIN { printf "  ceiling of %2d threads: %2d one-thread processes %7.1f ms; %2d threads %7.1f ms: %4.2f of it\n", c, c, p * 1000, c, t * 1000, p / t }'
  done
  local spin=$work/spin
  [ -x "$spin" ] || printf 'int main(void){volatile unsigned long x=0;for(unsigned long i=0;i<200000000UL;i++)x+=i*i;return (int)(x&1);}\n' |
    cc -O1 -x c - -o "$spin"
  local one all
  one=$(best_of 3 "$spin")
  all=$(best_of 3 bash -c 'for i in $(seq "$1"); do "$0" & done; wait' "$spin" "$(nproc)")
  awk -v o="$one" -v a="$all" -v c="$(nproc)" \
    'BEGIN { printf "  a pure compute loop: %d copies at once give %5.2f x one copy\n", c, c * o / a }'
}

# ---- 5: write-back --------------------------------------------------------------------------------
writeback_case() {
  echo "== write-back of one cell into each small two-sheet file (bench/writeback_bench.sh), whole process"
  BENCH_DIR=$work/writeback BENCH_THREADS="1 8" "$top/bench/writeback_bench.sh" "$build" 2>&1 |
    grep -v '^tablinor-cli: ' | sed 's/^/  /'
}

# ---- 6: the files of case 4 written back (A1's "t" to "T"), a fresh copy for every run ---------
threads_writeback_case() {  # kind
  local kind=$1 dir=$work/many-$1 copy=$work/writeback-$1 home=$work/writeback-home n t s best c
  n=$(find "$dir" -name "*.$kind" | wc -l)
  echo "== $n small $kind files written back by threads, A1 t->T, B2, C3 (output compared with 1 thread)"
  # Shares of 8 and 15 for the second ceiling: links into the copy, named in the walk's order.
  /usr/bin/python3 - "$dir" "$copy" "$work/shares-$kind" <<'PY'
import os, shutil, sys
source, copy, shares = sys.argv[1:4]
walk = [(d, f) for d in sorted(os.listdir(source)) for f in sorted(os.listdir(os.path.join(source, d)))]
for n in (8, 15):
    out = f"{shares}-{n}"
    shutil.rmtree(out, ignore_errors=True)
    for i, (d, f) in enumerate(walk):
        share = os.path.join(out, f"p{i % n}")
        os.makedirs(share, exist_ok=True)
        os.symlink(os.path.join(copy, d, f), os.path.join(share, f"{i:06d}_{f}"))
PY
  # A run from a fresh copy (its times kept, so that every run lists the same rows) and a fresh
  # settings folder (no earlier runs' journals for retention to go through), neither timed.
  fresh() {  # source
    rm -rf "$copy" "$home" && mkdir -p "$home" && cp -a "$1" "$copy" && sync
  }
  timed() {  # output command...: the wall time of the command, in seconds; its output into `output`
    local out=$1 start
    shift
    start=$(date +%s.%N)
    "$@" > "$out" 2> "$work/stderr" || echo "  failed: $(head -c 300 "$work/stderr")" >&2
    awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.5f", e - s }'
  }
  keep_best() { if [ -z "$best" ] || awk -v a="$1" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$1; fi; }
  best_of_processes() {  # source shares: the best of three (into `best`) of a one-thread process
    # per folder of `shares` at once, each run over a fresh copy of `source`
    best=""
    for round in 1 2 3; do
      fresh "$1"
      s=$(timed /dev/null bash -c 'for d in "$1"/*/; do h="$2/$(basename "$d")"; mkdir -p "$h"; TABLINOR_HOME="$h" "$0" -r -e "$3" -c "A1,t,T,データ置換" -c B2 -c C3 -t 1 "$d" > /dev/null 2> /dev/null & done; wait' \
        "$cli" "$2" "$home" "$kind")
      keep_best "$s"
    done
  }
  base=""
  for t in 1 8 15; do
    best=""
    for round in 1 2 3; do
      fresh "$dir"
      s=$(timed "$work/writeback-$t.csv" env TABLINOR_HOME="$home" "$cli" -r -e "$kind" -c "A1,t,T,データ置換" -c B2 -c C3 \
        -t "$t" "$copy")
      keep_best "$s"
    done
    cmp -s "$work/writeback-1.csv" "$work/writeback-$t.csv" || echo "  OUTPUT OF $t THREADS DIFFERS FROM 1 THREAD"
    [ -z "$base" ] && base=$best
    awk -v t="$t" -v s="$best" -v n="$n" -v b="$base" \
      'BEGIN { printf "  %2d threads %9.1f ms  %7.4f ms/file  %5.2f x one thread\n", t, s * 1000, s * 1000 / n, b / s }'
    [ "$t" = 1 ] && continue
    # The ceiling: t one-thread processes at once, each over a tth of the files in a folder of its
    # own, with a settings folder of its own.
    local threads_best=$best
    best_of_processes "$work/slices-$kind-$t" "$copy"
    awk -v t="$t" -v s="$threads_best" -v p="$best" \
      'BEGIN { printf "     ceiling: %2d one-thread processes %9.1f ms; the threads %4.2f of it\n", t, p * 1000, p / s }'
    # The same processes over the threads' very folders: each over a share of symbolic links into
    # the copy, in the walk's order, so that they move through each folder together, as the
    # threads do (a write-back through a link replaces the file it names, beside it).
    best_of_processes "$dir" "$work/shares-$kind-$t"
    awk -v t="$t" -v s="$threads_best" -v p="$best" \
      'BEGIN { printf "     the same in the threads'"'"' folders: %9.1f ms; the threads %4.2f of it\n", p * 1000, p / s }'
  done
  rm -rf "$copy" "$home"
}

echo "$("$cli" --version 2>/dev/null | head -1), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
[[ ,$only, == *,1,* ]] && small_case xlsx
[[ ,$only, == *,2,* ]] && big_case
[[ ,$only, == *,3,* ]] && small_case xls
[[ ,$only, == *,4,* ]] && { threads_case xlsx; threads_case xls; }
[[ ,$only, == *,5,* ]] && writeback_case
[[ ,$only, == *,6,* ]] && { threads_writeback_case xlsx; threads_writeback_case xls; }
exit 0
