#!/usr/bin/env bash
# Start-up of whole tablinor-cli processes: `perf stat -r 300` (task-clock, wall, page faults)
# of --version, one small xlsx and one small xls listed into a csv, and a --regex find over the
# xlsx; three rounds, each program once per round, so an OTHER_CLI (an earlier build) is timed
# in the same run, alternating. Take the best of the three rounds; the load average is printed.
# Usage: bench/startup.sh [CLI [OTHER_CLI]]; LD_DEBUG=statistics of the xlsx run follows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/src/tablinor-cli}
other=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/xlsx" "$work/xls"
/usr/bin/python3 - "$work" <<'PY'
import sys
import openpyxl, xlwt
out = sys.argv[1]
wb = openpyxl.Workbook()
wb.active["A1"] = "hello"
wb.save(out + "/xlsx/a.xlsx")
wx = xlwt.Workbook()
wx.add_sheet("S").write(0, 0, "hello")
wx.save(out + "/xls/a.xls")
PY

one() {
  local name=$1
  shift
  perf stat -r 300 "$@" 2>&1 >/dev/null | awk -v n="$name" '
    /task-clock/ {t = $1} /page-faults/ {f = $1} /elapsed/ {w = $1 * 1000}
    END {printf "  %-34s task-clock %6.3f ms  wall %6.3f ms  %5s page faults\n", n, t, w, f}'
}
programs=("$cli")
[ -n "$other" ] && programs+=("$other")
for round in 1 2 3; do
  echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for p in "${programs[@]}"; do
    label=$([ "$p" = "$cli" ] && echo this || echo other)
    one "$label --version" "$p" --version
    one "$label -e xlsx -c A1 (one file)" "$p" -e xlsx -c A1 "$work/xlsx"
    one "$label -e xls -c A1 (one file)" "$p" -e xls -c A1 "$work/xls"
    one "$label --find --regex (one xlsx)" "$p" --find '^h.l+o$' --regex -e xlsx "$work/xlsx"
  done
done
for p in "${programs[@]}"; do
  echo "LD_DEBUG=statistics, -e xlsx: $p"
  LD_DEBUG=statistics "$p" -e xlsx -c A1 "$work/xlsx" 2>&1 >/dev/null |
    grep -E 'total startup|number of relocations:|relative relocations|load objects' | sed 's/^ *[0-9]*:[[:space:]]*/  /' | head -4
done
