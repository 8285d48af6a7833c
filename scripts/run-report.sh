#!/usr/bin/env bash
# Installs what is missing, builds the report tool and runs it: on your own
# Codex data when there is any, otherwise on the sample data in examples/.
# Extra arguments go to brelwick-report (for example --trend day).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh report
cmake --preset release -DBRELWICK_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target brelwick-report >/dev/null

report="$here/build/release/cli/brelwick-report"
home="${CODEX_HOME:-$HOME/.codex}"
# The report itself looks for the client's index where the client keeps it;
# only when it finds none there is the sample used instead.
out="$(mktemp)"; err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
"$report" "$@" >"$out" 2>"$err" || status=$?
if [ "$status" -eq 1 ] && grep -q '^找不到 Codex 数据库' "$err"; then
  sample="$(bash scripts/make-sample-home.sh "$here/build/sample-home")"
  echo "== 未找到你的 Codex 数据($(head -n1 "$err" | sed 's/^找不到 Codex 数据库://')), 使用示例数据: $sample"
  export CODEX_HOME="$sample"
  exec "$report" "$@"
fi
echo "== 你的 Codex 数据: $home"
cat "$out"
cat "$err" >&2
exit "$status"
