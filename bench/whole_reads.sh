#!/usr/bin/env bash
# Logs that the report has to read whole, made hard to read
# (bench/make_whole_read_homes.py): time (hyperfine) and peak resident memory
# (GNU time) of the report on
#   (a) a moved session whose 1.3 MB log has a folder of 1 MB and 2,000
#       usage lines                                  target <= 64 MB, <= 1 s
#   (b) a parent log of 8.7 MB with 1 fork and with 100 forks, forks with a
#       history_base and no usage record, and legacy forks (a copy of the
#       parent's lines)             target: 100 forks within 2x one fork
#   (c) a moved session whose log is a 4 GiB sparse file with a few KB of
#       data                                          target < 1 s
# Each report's total is checked against the generator's first.
#
#   bash bench/whole_reads.sh [--work DIR] [--runs N]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="${BENCH_WORK:-/tmp/brelwick-whole-reads-bench}"
runs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "whole_reads.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -e "$work" ] && [ ! -e "$work/.brelwick-whole-reads-bench" ]; then
  echo "whole_reads.sh: $work exists and was not made by this script" >&2; exit 2
fi
rm -rf "$work"; mkdir -p "$work"; touch "$work/.brelwick-whole-reads-bench"

build="$here/build/bench-release"
(cd "$here" && cmake --preset release -B "$build" -DBRELWICK_BUILD_VIEWER=OFF) >"$work/cmake.log" 2>&1
cmake --build "$build" -j2 --target brelwick-report rollout_floor >/dev/null
report="$build/cli/brelwick-report"
floor="$build/bench/rollout_floor/rollout_floor"
make_homes="$here/bench/make_whole_read_homes.py"
status=0

load() { cut -d' ' -f1-3 /proc/loadavg; }

# make_home NAME KIND [OPTIONS...]: the home, and its report's total checked.
make_home() {
  local name="$1"; shift
  python3 "$make_homes" "$@" "$work/$name" --expect "$work/$name.expect.json"
  CODEX_HOME="$work/$name" "$report" --json "$work/$name.report.json" >/dev/null || { echo "$name: report failed"; status=1; }
  python3 - "$work/$name.report.json" "$work/$name.expect.json" "$name" <<'PY' || status=1
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8-sig")); e = json.load(open(sys.argv[2]))
ok = r["totals"]["tokens"] == e["tokens"]
print("%s: report total %d, expected %d%s" % (sys.argv[3], r["totals"]["tokens"], e["tokens"], "" if ok else "  MISMATCH"))
sys.exit(0 if ok else 1)
PY
}

peak() {
  /usr/bin/time -f "%M" env CODEX_HOME="$work/$1" "$report" 2>&1 >/dev/null | tail -1
}

# time_them NAME... [-- EXTRA-NAME EXTRA-COMMAND]: one hyperfine run over
# the homes' reports (and an extra command), side by side.
time_them() {
  local args=() name before
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=(-n "$1" "env CODEX_HOME=$work/$1 $report"); shift; done
  [ $# -gt 0 ] && args+=(-n "$2" "$3")
  before="$(load)"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times-${args[1]}.json" "${args[@]}" \
    >"$work/hyperfine-${args[1]}.txt" 2>&1
  python3 - "$work/times-${args[1]}.json" "$before" "$(load)" <<'PY'
import json, sys
rs = json.load(open(sys.argv[1]))["results"]
for r in rs:
    print("  %-18s median %8.3f s  mean %8.3f s  min %8.3f s  user %7.3f s  sys %7.3f s" % (
        r["command"], r["median"], r["mean"], r["min"], r["user"], r["system"]))
if len(rs) >= 2:
    print("  %s / %s = %.2f (medians)" % (rs[1]["command"], rs[0]["command"], rs[1]["median"] / rs[0]["median"]))
if len(rs) == 3:
    print("  %s / %s = %.2f (medians)" % (rs[1]["command"], rs[2]["command"], rs[1]["median"] / rs[2]["median"]))
print("  load average %s -> %s" % (sys.argv[2], sys.argv[3]))
PY
}

echo "== (a) moved session, 1.3 MB log, a 1 MB folder, 2,000 usage lines"
make_home long-folder long-folder
ls -l "$work"/long-folder/sessions/*/*/*/*.jsonl | awk '{print "  log: " $5 " bytes"}'
time_them long-folder
echo "  peak memory: $(peak long-folder) KiB"
rm -rf "$work/long-folder"

for kind in history-base legacy; do
  echo "== (b) a parent of 8.7 MB, $kind forks: 1 against 100"
  make_home "$kind-1" "$kind" --forks 1
  make_home "$kind-100" "$kind" --forks 100
  du -sh --apparent-size "$work/$kind-1/sessions" "$work/$kind-100/sessions" | sed 's/^/  /'
  # For scale: every log of the 100-fork home read front to back and split
  # into lines, each tested for the usage key (what any reader of the
  # copies does at least).
  time_them "$kind-1" "$kind-100" -- "lines-floor-$kind-100" "$floor lines $work/$kind-100"
  echo "  peak memory: 1 fork $(peak "$kind-1") KiB, 100 forks $(peak "$kind-100") KiB"
  rm -rf "$work/$kind-1" "$work/$kind-100"
done

echo "== (c) moved session, a sparse log of 4 GiB with a few KB of data"
make_home sparse sparse
ls -ls "$work"/sparse/sessions/*/*/*/*.jsonl | awk '{print "  log: " $6 " bytes, " $1 " KiB on disk"}'
time_them sparse
echo "  peak memory: $(peak sparse) KiB"
rm -rf "$work/sparse"
exit "$status"
