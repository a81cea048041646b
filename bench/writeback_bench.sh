#!/usr/bin/env bash
# Write-back side by side with the programs a user could rewrite the same files with, in one run:
# tablinor-cli (one thread, the undo journal on, every guarantee of the README) against openpyxl's
# load + save of the same workbooks (no sync, no journal) and LibreOffice headless converting them
# (load + save). Each round starts from fresh copies of the same files. Prints per-file times and
# the ratios, and the load average beside them.
# Usage: bench/writeback_bench.sh [BUILD_DIR [OTHER_BUILD_DIR]]; an OTHER_BUILD_DIR (an earlier
# build) is timed on the same files in the same run, for a before/after.
# BENCH_DIR (default /tmp/tablinor-writeback) caches the generated files; BENCH_FILES (600) the
# count; BENCH_LO (60) how many LibreOffice converts (0: skipped); BENCH_THREADS ("1") the
# thread counts tablinor-cli runs with, the first one the base of every ratio. bench/peers.sh
# (case 5) runs this with 1 and 8 threads.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
other=${2:-}
work=${BENCH_DIR:-/tmp/tablinor-writeback}
files=${BENCH_FILES:-600}
lo_files=${BENCH_LO:-60}
read -r -a thread_counts <<< "${BENCH_THREADS:-1}"
mkdir -p "$work"
export TZ=${TZ:-UTC}

if [ ! -f "$work/.source-$files" ]; then
  rm -rf "$work/source"
  mkdir -p "$work/source/xlsx" "$work/source/xls"
  /usr/bin/python3 - "$work/source" "$files" <<'PY'
import os, sys
import openpyxl, xlwt
out, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    wb = openpyxl.Workbook()
    wx = xlwt.Workbook()
    for s in range(2):
        ws = wb.active if s == 0 else wb.create_sheet()
        ws.title = f"Sheet{s+1}"
        wxs = wx.add_sheet(f"Sheet{s+1}")
        for r in range(20):
            for c in range(5):
                v = f"old{i}-{r}-{c}" if c % 2 == 0 else r * c + i * 0.5
                ws.cell(r + 1, c + 1, v)
                wxs.write(r, c, v)
    wb.save(os.path.join(out, "xlsx", f"book{i:05d}.xlsx"))
    wx.save(os.path.join(out, "xls", f"book{i:05d}.xls"))
PY
  touch "$work/.source-$files"
fi

fresh() {  # fresh copies of the KIND files in $work/run, a fresh settings folder
  rm -rf "$work/run" "$work/home"
  mkdir -p "$work/run" "$work/home"
  cp "$work/source/$1"/* "$work/run/"
  sync
}

best_of_three() {  # best wall time in seconds of "$@" over three fresh rounds; KIND in $kind
  local best="" t
  for _ in 1 2 3; do
    fresh "$kind"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

tablinor() {  # BUILD [THREADS]: one write-back run over $work/run with BUILD's tablinor-cli, the journal on
  TABLINOR_HOME="$work/home" "$1/src/tablinor-cli" -t "${2:-1}" -e "$kind" -c 'A1,old,new,データ置換' "$work/run"
}

openpyxl_load_save() {
  /usr/bin/python3 - "$work/run" <<'PY'
import os, sys, openpyxl
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    ws["A1"] = ws["A1"].value.replace("old", "new")
    wb.save(path)
PY
}

libreoffice_convert() {  # load + save of the first $lo_files files
  local list=()
  mapfile -t list < <(ls "$work/run"/* | head -n "$lo_files")
  soffice -env:UserInstallation="file://$work/lo-profile" --headless --convert-to "$kind" --outdir "$work/lo-out" \
    "${list[@]}"
}

per_file() { echo "scale=4; $1 * 1000 / $2" | bc; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $files files per kind"
for kind in xlsx xls; do
  base=${thread_counts[0]}
  t=$(best_of_three tablinor "$build" "$base")
  fresh "$kind"
  tablinor "$build" "$base" >/dev/null
  replaced=$(grep -l . "$work/home/history"/*/manifest 2>/dev/null | wc -l)
  printf '%-5s tablinor-cli -t %-2s       %s ms per file (%s s; journals: %s)\n' "$kind" "$base" "$(per_file "$t" "$files")" "$t" "$replaced"
  for threads in "${thread_counts[@]:1}"; do
    m=$(best_of_three tablinor "$build" "$threads")
    printf '%-5s tablinor-cli -t %-2s       %s ms per file (%s s, %.2fx -t %s)\n' "$kind" "$threads" "$(per_file "$m" "$files")" "$m" \
      "$(echo "$t / $m" | bc -l)" "$base"
  done
  if [ -n "$other" ]; then
    for threads in "${thread_counts[@]}"; do
      o=$(best_of_three tablinor "$other" "$threads")
      printf '%-5s tablinor-cli -t %-2s other %s ms per file (%s s)\n' "$kind" "$threads" "$(per_file "$o" "$files")" "$o"
    done
  fi
  if [ "$kind" = xlsx ]; then
    p=$(best_of_three openpyxl_load_save)
    printf '%-5s openpyxl load + save    %s ms per file (%.1fx)\n' "$kind" "$(per_file "$p" "$files")" "$(echo "$p / $t" | bc -l)"
  fi
  if [ "$lo_files" -gt 0 ] && command -v soffice >/dev/null; then
    fresh "$kind"
    rm -rf "$work/lo-out"
    start=$(date +%s.%N)
    libreoffice_convert >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    l=$(echo "$end - $start" | bc)
    lo_per=$(per_file "$l" "$lo_files")
    printf '%-5s LibreOffice headless    %s ms per file (%s files, start-up included; %.0fx)\n' "$kind" "$lo_per" \
      "$lo_files" "$(echo "$lo_per / $(per_file "$t" "$files")" | bc -l)"
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
