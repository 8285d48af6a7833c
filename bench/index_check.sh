#!/usr/bin/env bash
# The cost of the structure check that every read of the session index
# makes (PRAGMA quick_check on table threads, with cell_size_check on),
# against the statements of a report and against a whole report run.
#
#   bash bench/index_check.sh [--work DIR] [--runs N]
#
# Builds the report tool with the release preset in build/bench-release,
# makes a data home of 20,000 sessions (small logs) with make_home.py and a
# 1,000,000-row index of the client's schema, times with hyperfine and
# prints the medians. Nothing is written into the README.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work=/tmp/brelwick-bench/index-check
runs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: index_check.sh [--work DIR] [--runs N]" >&2; exit 2 ;;
  esac
done
for tool in hyperfine sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$work"
build="$here/build/bench-release"
(cd "$here" && cmake --preset release -B "$build" -DBRELWICK_BUILD_VIEWER=OFF) >"$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j2 --target brelwick-report >/dev/null
report="$build/cli/brelwick-report"

home20k="$work/home-20k"
[ -e "$home20k/state_5.sqlite" ] ||
  python3 "$here/bench/make_home.py" "$home20k" --sessions 20000 --log-mb 0.02 --seed 7 >/dev/null
big="$work/big/state_5.sqlite"
if [ ! -e "$big" ]; then
  mkdir -p "$work/big"
  # Rows the size of the client's: paths, a title and a first message.
  python3 - "$big" "$here/examples/codex-home/schema.sql" <<'PY'
import random, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript(open(sys.argv[2]).read())
rnd = random.Random(7)
def rows():
    for i in range(1_000_000):
        t = 1_700_000_000 + i * 30
        yield (f"019a{i:012x}-{rnd.getrandbits(48):012x}",
               f"/home/dev/.codex/sessions/2026/01/01/rollout-2026-01-01T00-00-00-{i:08d}.jsonl",
               t, t + 600, "cli", "openai", f"/home/dev/src/project-{i % 40}", f"session {i}",
               "workspace-write", "on-request", rnd.randrange(1, 5_000_000),
               "fix the failing test in " + "x" * rnd.randrange(20, 200), "gpt-5.5")
db.executemany("INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, "
               "title, sandbox_policy, approval_mode, tokens_used, first_user_message, model) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows())
db.commit()
PY
fi

check="PRAGMA cell_size_check = ON; PRAGMA quick_check(threads);"
rows="SELECT id, cwd, model, model_provider, tokens_used, created_at FROM threads;"
for index in "$home20k/state_5.sqlite" "$big"; do
  echo "== $index ($(sqlite3 -readonly "$index" 'SELECT count(*) FROM threads') rows, $(du -h "$index" | cut -f1))"
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/$(basename "$(dirname "$index")").json" \
    --output=null \
    "sqlite3 -readonly $index 'SELECT 1;'" \
    "sqlite3 -readonly $index '$check'" \
    "sqlite3 -readonly $index '$rows'"
done
echo "== the whole report over $home20k"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/report-20k.json" --output=null \
  "env CODEX_HOME=$home20k $report"
