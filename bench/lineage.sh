#!/usr/bin/env bash
# The report against the least a reader of heads and tails does (and, where
# sessions span two days, of those logs whole), warm page cache (hyperfine),
# peak memory (GNU time), and, when run as root where the page cache can be
# dropped, the 20,000-log home cold. The homes:
#
#   forks-2000     2,000 logs of 1 MiB, a tenth of them forks
#   forks-20000    20,000 logs of 50 KiB, a tenth of them forks (and cold)
#   days-2000      2,000 logs of 1 MiB shaped as the client writes them, a
#                  tenth forks, a tenth going on the next day; against the
#                  floor that reads those logs whole; the day totals checked
#   legacy-2000    2,000 logs of 1 MiB, 5 % forks made by the older client
#                  (a copy of the parent's lines, forked_from_id only)
#   client-2000    2,000 logs of 1 MiB shaped as the client writes them
#   client-20000   20,000 logs of 50 KiB shaped as the client writes them
#
# Every home is timed on both cores and held to one (`taskset -c 0`), both
# floors (`rollout_floor headtail`, and `rollout_floor whole`, which also
# reads whole the logs of rows created and last updated on two local days,
# as the report has to) and the report side by side in one hyperfine run
# each time. The target of each home is checked against its FLOOR-MODE.
#
#   bash bench/lineage.sh [--work DIR] [--runs N] [--only NAME[,NAME...]]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="${BENCH_WORK:-/tmp/brelwick-lineage-bench}"
runs=10
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --only) only=",$2,"; shift 2 ;;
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
# The generator writes its day totals in UTC; the report and the floor put
# each response on its local day.
export TZ=UTC
status=0

load() { cut -d' ' -f1-3 /proc/loadavg; }

# measure NAME SESSIONS MIB FLOOR-MODE GENERATOR-OPTIONS...
measure() {
  local name="$1" sessions="$2" mib="$3" mode="$4"; shift 4
  case "$only" in ""|*",$name,"*) ;; *) return 0 ;; esac
  local home="$work/$name"
  python3 "$here/bench/make_home.py" "$home" --sessions "$sessions" --log-mb "$mib" "$@" \
    --expect "$home.expect.json" >/dev/null
  cat "$home"/state_5.sqlite >/dev/null
  echo "== $name: $sessions sessions x $mib MiB, $* (expected: $(python3 -c '
import json, sys; e = json.load(open(sys.argv[1])); e.pop("days", None); print(json.dumps(e))' "$home.expect.json"))"
  CODEX_HOME="$home" "$report" --json "$work/r-$name.json" >/dev/null
  python3 - "$work/r-$name.json" "$home.expect.json" <<'PY' || status=1
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8-sig")); e = json.load(open(sys.argv[2]))
got = {"tokens": r["totals"]["tokens"],
       "cached_input": sum(p["cached_input"] for p in r["projects"]),
       "uncached_input": sum(p["uncached_input"] for p in r["projects"]),
       "output_tokens": sum(p["output_tokens"] for p in r["projects"])}
bad = {k: (got[k], e[k]) for k in got if got[k] != e[k]}
print("report totals match the generated ones" if not bad else "MISMATCH %s" % bad)
if "days" in e:
    days = {p["period"]: p["tokens"] for p in r["trend"]["day"] if p["tokens"]}
    wrong = {d: (days.get(d), e["days"].get(d)) for d in set(days) | set(e["days"]) if days.get(d) != e["days"].get(d)}
    print("report day totals match the generated ones (%d days, %d sessions on two days)"
          % (len(e["days"]), e["spanning_sessions"]) if not wrong else
          "DAY MISMATCH on %d of %d days, e.g. %s" % (len(wrong), len(e["days"]), sorted(wrong.items())[:3]))
    bad = bad or wrong
sys.exit(1 if bad else 0)
PY
  "$floor" whole "$home"  # how many logs a reader has to read whole
  local cores
  for cores in two one; do
    local pin=()
    [ "$cores" = one ] && pin=(taskset -c 0)
    local before; before="$(load)"
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/warm-$name-$cores.json" \
      -n headtail "${pin[*]} env CODEX_HOME=$home $floor headtail $home" \
      -n whole "${pin[*]} env CODEX_HOME=$home $floor whole $home" \
      -n report "${pin[*]} env CODEX_HOME=$home $report" >"$work/hyperfine-$name-$cores.txt" 2>&1 || status=1
    python3 - "$work/warm-$name-$cores.json" "$cores" "$before" "$(load)" "$mode" <<'PY'
import json, sys
d = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mode = sys.argv[5]
print("warm, %s core%s: report / %s floor = %.2f; report / %s floor = %.2f (medians: report %.3f s, headtail %.3f s, "
      "whole %.3f s; user CPU %.1f / %.1f / %.1f ms; load %s -> %s)" % (
    sys.argv[2], "s" if sys.argv[2] == "two" else "", mode, d["report"]["median"] / d[mode]["median"],
    "whole" if mode == "headtail" else "headtail",
    d["report"]["median"] / d["whole" if mode == "headtail" else "headtail"]["median"],
    d["report"]["median"], d["headtail"]["median"], d["whole"]["median"], d["report"]["user"] * 1000,
    d["headtail"]["user"] * 1000, d["whole"]["user"] * 1000, sys.argv[3], sys.argv[4]))
PY
  done
  /usr/bin/time -f "peak memory of the report: %M KiB" env CODEX_HOME="$home" "$report" >/dev/null
  if [ "$name" = forks-20000 ]; then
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
}

measure forks-2000 2000 1 headtail --fork-share 0.1
measure forks-20000 20000 0.048828125 headtail --fork-share 0.1
measure days-2000 2000 1 whole --client-lines --fork-share 0.1 --span-share 0.1
measure legacy-2000 2000 1 headtail --legacy-fork-share 0.05
measure client-2000 2000 1 headtail --client-lines --fork-share 0.1
measure client-20000 20000 0.048828125 headtail --client-lines --fork-share 0.1
exit "$status"
