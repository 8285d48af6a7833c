#!/usr/bin/env bash
# The built report tool as a user starts it: a help that cannot be written
# is a failed run; a run over the sample data home succeeds; a report path
# over the data home's config.toml is refused and leaves the file alone.
# Usage: built_tool_test.sh BRELWICK_REPORT SOURCE_DIR
set -u
tool="${1:?usage: built_tool_test.sh BRELWICK_REPORT SOURCE_DIR}"
root="${2:?usage: built_tool_test.sh BRELWICK_REPORT SOURCE_DIR}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$tool" --help >/dev/full 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "--help >/dev/full ended with $status, not 1"
grep -q '写入标准输出失败' "$work/err" || fail "--help >/dev/full: no message on the error stream"

home="$(bash "$root/scripts/make-sample-home.sh" "$work/home")" || { echo "FAIL: no sample home" >&2; exit 1; }
CODEX_HOME="$home" "$tool" --csv "$work/report.csv" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "a run over the sample home ended with $status: $(cat "$work/err")"
grep -q '^合计' "$work/out" || fail "a run over the sample home printed no totals row"
[ -s "$work/report.csv" ] || fail "a run over the sample home wrote no CSV"

printf 'model = "gpt-5.5"\n' >"$home/config.toml"
cp "$home/config.toml" "$work/config.before"
CODEX_HOME="$home" "$tool" --csv "$home/config.toml" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "--csv over config.toml ended with $status, not 1"
grep -q "^拒绝写入 $home/config.toml:" "$work/err" || fail "--csv over config.toml: $(cat "$work/err")"
cmp -s "$home/config.toml" "$work/config.before" || fail "config.toml was changed"

[ "$failures" -eq 0 ] && echo "built report tool: help, sample run and guard as expected"
exit $((failures > 0))
