#!/usr/bin/env bash
# Runs the report benchmarks end to end: builds the report tool and the
# reference readers, generates each synthetic data home, measures, deletes
# it, and writes the figures into bench/README.md. See bench/README.md.
#
#   bash bench/run.sh [--rounds N] [--work DIR] [--keep] [--quick] [--no-readme]
#
#   --rounds N   rounds of measurement per home (default 10). In each round
#                every command of the home is timed in turn (5 runs of a fast
#                command, 1 of a full read, each after 1 warm-up run), so all
#                sides of a ratio share the same spells of load on the machine
#   --work DIR   where homes and raw results go (default /tmp/brelwick-bench)
#   --keep       keep the generated homes instead of deleting each after use
#   --quick      a tenth of the sizes, to try the script; README left alone
#   --no-readme  print the figures only
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
rounds=10
work="${BENCH_WORK:-/tmp/brelwick-bench}"
keep=0
quick=0
write_readme=1
command_line="bash bench/run.sh $*"
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --quick) quick=1; write_readme=0; shift ;;
    --no-readme) write_readme=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }

# Tools: hyperfine for timing, GNU time for peak memory.
if ! command -v hyperfine >/dev/null || [ ! -x /usr/bin/time ] || ! command -v sqlite3 >/dev/null; then
  bash "$here/scripts/install-deps.sh"
fi

# The work folder is emptied first, so it must be one this script made.
if [ -e "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -e "$work/.brelwick-bench" ]; then
  echo "run.sh: $work exists and was not made by this script; choose another --work" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/results"
touch "$work/.brelwick-bench"
results="$work/results"

# The release preset in a build directory of its own, so the benchmark never
# waits on, nor reconfigures, anyone else's build; only the two programs
# measured here are built.
build="$here/build/bench-release"
say "building (release) in $build"
(cd "$here" && cmake --preset release -B "$build" -DBRELWICK_BUILD_VIEWER=OFF) >"$results/cmake.log" 2>&1 \
  || { cat "$results/cmake.log" >&2; exit 1; }
cmake --build "$build" -j2 --target brelwick-report rollout_floor
report="$build/cli/brelwick-report"
floor="$build/bench/rollout_floor/rollout_floor"

free_gb=$(df -Pk "$work" | awk 'NR==2 {print int($4/1024/1024)}')
mem_gb=$(awk '/MemAvailable/ {print int($2/1024/1024)}' /proc/meminfo)
big_gb=10
[ "$quick" = 1 ] && big_gb=1
if [ "$free_gb" -lt $((big_gb + 5)) ]; then
  echo "run.sh: $free_gb GB free under $work; the largest step needs about $((big_gb + 1)) GB" >&2
  exit 1
fi
if [ "$mem_gb" -lt $((big_gb + 2)) ]; then
  echo "run.sh: warning: $mem_gb GB of memory available; a $big_gb GB home may not stay in the page cache" >&2
fi

# Sizes: sessions x MB per log.
if [ "$quick" = 1 ]; then
  a_sessions=200; c_mb=10; d_mb=20
else
  a_sessions=2000; c_mb=100; d_mb=200
fi

make_home() {  # NAME SESSIONS LOG_MB [TAIL_LINE_MB]
  local name="$1" sessions="$2" mb="$3" tail="${4:-0}" seed
  seed=$(( $(printf '%s' "$name" | cksum | cut -d' ' -f1) % 100000 ))
  say "generating $name: $sessions sessions x $mb MB${4:+, a $tail MB line after the last usage record}"
  local t0=$SECONDS
  python3 "$here/bench/make_home.py" "$work/$name" --sessions "$sessions" --log-mb "$mb" \
    --tail-line-mb "$tail" --seed "$seed" --expect "$results/$name.expect.json"
  echo "   $(du -sh "$work/$name" | cut -f1) in $((SECONDS - t0)) s"
  find "$work/$name/sessions" -name '*.jsonl' -print0 | sort -z >"$work/$name.list"
}

# The report must find the usage record of every session: its totals are
# checked against those the generator wrote down. This run also warms the
# page cache with what the report reads.
check_home() {  # NAME
  local name="$1"
  CODEX_HOME="$work/$name" "$report" --json "$results/$name.report.json" >/dev/null
  python3 "$here/bench/figures.py" check "$results/$name.expect.json" "$results/$name.report.json"
}

# How much of the home's logs are in the page cache right now.
cached() {  # NAME
  local name="$1"
  xargs -0 -a "$work/$name.list" fincore --bytes --noheadings --raw -o RES,SIZE 2>/dev/null \
    | awk -v n="$name" '{r+=$1; s+=$2} END {printf "%s: %.2f of %.2f GB of logs in the page cache\n", n, r/1e9, s/1e9}' \
    | tee -a "$results/cache.txt"
}

drop_home() {  # NAME
  [ "$keep" = 1 ] && return 0
  rm -rf "${work:?}/$1" "$work/$1.list"
}

# measure OUT NAME|RUNS|COMMAND ...: in each round, every command is timed
# by hyperfine (no shell, 1 warm-up run, RUNS timed runs), starting one
# command later in each round; each timing is exported as JSON and the
# figures pool the times of all rounds per command.
measure() {
  local out="$1"; shift
  local entries=("$@") n=$# round i entry name rest runs_now cmd
  for round in $(seq "$rounds"); do
    for i in $(seq 0 $((n - 1))); do
      entry="${entries[$(((i + round) % n))]}"
      name="${entry%%|*}"; rest="${entry#*|}"
      runs_now="${rest%%|*}"; cmd="${rest#*|}"
      hyperfine -N --style none --warmup 1 --runs "$runs_now" -n "$name" \
        --export-json "$results/$out.$name.r$round.json" "$cmd" >/dev/null
    done
    printf '   round %s of %s done\n' "$round" "$rounds"
  done
}

{
  echo "nproc=$(nproc)"
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "ram_gb=$(awk '/MemTotal/ {printf "%.1f", $2/1024/1024}' /proc/meminfo)"
  echo "kernel=$(uname -sr)"
  echo "hyperfine=$(hyperfine --version | cut -d' ' -f2)"
  echo "date=$(date -u +%Y-%m-%dT%H:%MZ)"
  echo "commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "command=$command_line"
  echo "rounds=$rounds"
  echo "quick=$quick"
} >"$results/machine.txt"

# 1 and 3: many small logs -------------------------------------------------
A="many"
make_home $A $a_sessions 1
check_home $A
cached $A
say "measuring $A"
measure many \
  "report|5|env CODEX_HOME=$work/$A $report" \
  "floor|5|env CODEX_HOME=$work/$A $floor tail $work/$A" \
  "lines|1|$floor lines $work/$A" \
  "cat|1|xargs -0 -a $work/$A.list cat"
drop_home $A

# 1, 2 and 3: few large logs against few small ones --------------------------
B="small"; C="large"
make_home $B 100 1
make_home $C 100 $c_mb
check_home $B
check_home $C
cached $B
cached $C
say "measuring $B and $C"
measure large \
  "report_small|5|env CODEX_HOME=$work/$B $report" \
  "report_large|5|env CODEX_HOME=$work/$C $report" \
  "floor_large|5|env CODEX_HOME=$work/$C $floor tail $work/$C" \
  "true|5|true" \
  "lines_large|1|$floor lines $work/$C" \
  "cat_large|1|xargs -0 -a $work/$C.list cat"
drop_home $B
drop_home $C

# 4: peak memory with a large line to cross ----------------------------------
D="tail"
make_home $D 20 $d_mb 5
check_home $D
cached $D
say "measuring peak memory on $D"
: >"$results/rss.txt"
for _ in $(seq "$rounds"); do
  CODEX_HOME="$work/$D" /usr/bin/time -v "$report" 2>&1 >/dev/null \
    | awk -F': ' '/Maximum resident set size/ {print $2}' >>"$results/rss.txt"
done
measure tail \
  "report_tail|1|env CODEX_HOME=$work/$D $report" \
  "floor_tail|5|env CODEX_HOME=$work/$D $floor tail $work/$D"
drop_home $D

say "figures"
if [ "$write_readme" = 1 ]; then
  python3 "$here/bench/figures.py" summary "$results" --readme "$here/bench/README.md"
else
  python3 "$here/bench/figures.py" summary "$results"
fi
[ "$keep" = 1 ] && echo "homes kept under $work"
exit 0
