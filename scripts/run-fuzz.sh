#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang with the address and
# undefined-behaviour sanitizers, in build/fuzz) and runs each one for
# SECONDS seconds, starting from the seed corpus in fuzz/corpus/<target>.
# New inputs go to build/fuzz/run/corpus/<target>, so the seeds in the
# repository stay as they are; a failing input is saved under
# build/fuzz/run/artifacts/<target>/ and can be replayed by passing it to
# the target: build/fuzz/fuzz/<target> <file>.
# Usage: run-fuzz.sh SECONDS [TARGET...]   (every target when none is named)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
seconds="${1:?usage: run-fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fuzz_rollout_scan fuzz_rollout_turns fuzz_rollout_reader fuzz_session_spend fuzz_price_file fuzz_text_rules
           fuzz_option_parser fuzz_session_index fuzz_report_guard)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

bin="$here/build/fuzz/fuzz"
work="$here/build/fuzz/run"
# The targets keep their scratch files in the temporary directory, in
# memory where there is /dev/shm; libFuzzer ends a timed run without running
# exit handlers, so the directory is removed here.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR="/dev/shm/brelwick-fuzz-$$"
else
  export TMPDIR="$work/tmp"
fi
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
status=0
trap 'rm -rf "$TMPDIR"' EXIT
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  artifacts="$work/artifacts/$target/"
  log="$work/$target.log"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$artifacts")
  if [ -f "fuzz/$target.dict" ]; then args+=(-dict="fuzz/$target.dict"); fi
  # Rollout logs need room for several lines and chunk boundaries.
  case "$target" in
    fuzz_rollout_scan|fuzz_rollout_turns|fuzz_rollout_reader|fuzz_session_spend) args+=(-max_len=16384) ;;
  esac
  # The log reader's targets take the rollout scan's pieces of lines.
  case "$target" in
    fuzz_rollout_reader|fuzz_session_spend) args+=(-dict=fuzz/fuzz_rollout_scan.dict) ;;
  esac
  if "$bin/$target" "${args[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs="$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 \2/p' "$log" | tail -n 1)"
    read -r count took <<<"${runs:-0 1}"
    [ "$took" -gt 0 ] || took=1
    echo "$target: $count runs in $took s ($((count / took)) exec/s), corpus $(ls "$corpus" | wc -l) files"
  else
    echo "$target: FAILED (log: $log, input saved under $artifacts)"
    grep -v '^#' "$log" | tail -n 40
    status=1
  fi
done
exit "$status"
