#!/usr/bin/env bash
# The report against the least a reader of heads and tails does, on homes
# with a tenth of their sessions forked: 2,000 logs of 1 MiB and 20,000 of
# 50 KiB, warm page cache (hyperfine), peak memory (GNU time), and, when run
# as root where the page cache can be dropped, the 20,000-log home cold.
#
#   bash bench/lineage.sh [--work DIR] [--runs N]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="${BENCH_WORK:-/tmp/brelwick-lineage-bench}"
runs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "lineage.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -e "$work" ] && [ ! -e "$work/.brelwick-lineage-bench" ]; then
  echo "lineage.sh: $work exists and was not made by this script" >&2; exit 2
fi
rm -rf "$work"; mkdir -p "$work"; touch "$work/.brelwick-lineage-bench"

build="$here/build/bench-release"
(cd "$here" && cmake --preset release -B "$build" -DBRELWICK_BUILD_VIEWER=OFF) >"$work/cmake.log" 2>&1
cmake --build "$build" -j2 --target brelwick-report rollout_floor >/dev/null
report="$build/cli/brelwick-report"
floor="$build/bench/rollout_floor/rollout_floor"

# Each home as "sessions MiB-per-log".
for home_size in "2000 1" "20000 0.048828125"; do
  set -- $home_size
  home="$work/home-$1"
  python3 "$here/bench/make_home.py" "$home" --sessions "$1" --log-mb "$2" --fork-share 0.1 \
    --expect "$home.expect.json" >/dev/null
  cat "$home"/state_5.sqlite >/dev/null
  echo "== $1 sessions x $2 MiB, 10 % forked (expected totals: $(cat "$home.expect.json"))"
  CODEX_HOME="$home" "$report" --json "$work/r-$1.json" >/dev/null
  python3 - "$work/r-$1.json" "$home.expect.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8-sig")); e = json.load(open(sys.argv[2]))
got = {"tokens": r["totals"]["tokens"],
       "cached_input": sum(p["cached_input"] for p in r["projects"]),
       "uncached_input": sum(p["uncached_input"] for p in r["projects"]),
       "output_tokens": sum(p["output_tokens"] for p in r["projects"])}
bad = {k: (got[k], e[k]) for k in got if got[k] != e[k]}
print("report totals match the generated ones" if not bad else "MISMATCH %s" % bad)
PY
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/warm-$1.json" \
    -n floor "$floor headtail $home" -n report "env CODEX_HOME=$home $report" 2>&1 | grep -E "Time|±|faster|slower" || true
  python3 - "$work/warm-$1.json" <<'PY'
import json, sys
d = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print("warm: report / floor = %.2f (medians %.3f s / %.3f s)" % (
    d["report"]["median"] / d["floor"]["median"], d["report"]["median"], d["floor"]["median"]))
PY
  /usr/bin/time -f "peak memory of the report: %M KiB" env CODEX_HOME="$home" "$report" >/dev/null
  if [ "$1" = 20000 ]; then
    if [ "$(id -u)" = 0 ] && sync && echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then
      for i in 1 2 3; do
        sync; echo 3 >/proc/sys/vm/drop_caches
        /usr/bin/time -f "cold: report %e s" env CODEX_HOME="$home" "$report" >/dev/null
      done
    else
      echo "cold: skipped (the page cache cannot be dropped here: not root, or /proc/sys is read-only)"
    fi
  fi
  rm -rf "$home" "$home.expect.json"
done
