#!/usr/bin/env bash
# Captures small data homes written by the real client, each with its
# truth, into tests/data/client-homes/<kind>/.
#
#   bash scripts/capture-client-homes.sh            # every kind
#   bash scripts/capture-client-homes.sh plain fork # only these
#
# Installs the pinned client versions from npm into a scratch folder (never
# globally), runs them against scripts/standin_model_server.py on 127.0.0.1
# (which answers with usage numbers of its own and logs them), and keeps of
# each home only what the reader needs: the session index as a text dump
# (every occurrence of the home's path written as {home}), the rollout logs
# byte for byte, config.toml where it matters, the stand-in's log and the
# truth computed from that log. Needs npm, network access to the npm
# registry, python3, sqlite3 and tmux; the tests never run it.
#
# The scratch root is fixed (/tmp/bwcap unless BWCAP_ROOT says otherwise):
# the project folders' absolute paths end up in the index's cwd and in the
# logs, so the same paths give the same fixtures on every machine.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
ROOT=${BWCAP_ROOT:-/tmp/bwcap}
OUT=${BWCAP_OUT:-$REPO/tests/data/client-homes}
NEW=0.169.0
OLD=0.144.0
TIME_ZONE=UTC  # the zone the tests run in (tests/CMakeLists.txt)
CAPTURE_ZONE=UTC  # the zone the client ran in (TZ); a kind may choose another
SERVER="$REPO/scripts/standin_model_server.py"
PROJ_A=$ROOT/work/proj-a
PROJ_B=$ROOT/work/proj-b
SERVER_PID=""

ALL_KINDS=(plain resumed fork fork-of-fork fork-parent-continued legacy-fork legacy-fork-migrated
  subagents compaction archived compressed sqlite-home resumed-elsewhere rewind revert revert-chain
  rewind-twice revert-fork revert-later-day model-switch model-switch-kept later-day fork-later-day)
KINDS=("$@")
[ ${#KINDS[@]} -eq 0 ] && KINDS=("${ALL_KINDS[@]}")

say() { printf '== %s\n' "$*" >&2; }

install_client() {
  local version=$1 dir=$ROOT/npm/v$1
  if [ ! -x "$dir/node_modules/.bin/codex" ]; then
    say "installing @openai/codex@$version into $dir"
    mkdir -p "$dir"
    npm install --prefix "$dir" --no-save --no-audit --no-fund "@openai/codex@$version" >&2
  fi
  "$dir/node_modules/.bin/codex" --version >&2
}
client() { echo "$ROOT/npm/v$1/node_modules/.bin/codex"; }

# --- one capture -----------------------------------------------------------
# Every capture has its own folder $CAP with home/ (CODEX_HOME), the
# stand-in's log, its control file and the client's console output. The
# counter of the stand-in starts at a different hundred for every kind, so
# no two responses of all the fixtures carry the same numbers.

# Every kind but plain gives the client short base instructions of its own
# (model_instructions_file) and no skills instructions: the client copies
# its base instructions, some 20 KB, into the first line of every log and
# the skills list, some 10 KB, into each session's context, and the
# fixtures stay small without them. The plain kind keeps the client's
# own, so one home has logs of the real size.
start_capture() {
  local kind=$1 first=$2
  CAP=$ROOT/homes/$kind
  CAPTURE_ZONE=UTC
  export TZ=$CAPTURE_ZONE
  KEEP_HISTORY=0
  INSTRUCTIONS=""
  SKILLS=""
  if [ "$kind" != plain ]; then
    INSTRUCTIONS="model_instructions_file = \"$ROOT/homes/$kind/home/instructions.md\""
    SKILLS=$'[skills]\ninclude_instructions = false\n'
  fi
  HOME_DIR=$CAP/home
  [ -d "$CAP" ] && stop_daemon
  rm -rf "$CAP"
  mkdir -p "$HOME_DIR" "$PROJ_A" "$PROJ_B"
  printf 'You are a coding agent under test. Answer in one short sentence.\n' >"$HOME_DIR/instructions.md"
  LIMITS=null
  control "$PROJ_A" start
  python3 "$SERVER" --log "$CAP/usage.jsonl" --control "$CAP/control.json" --first "$first" \
    --port-file "$CAP/port" >"$CAP/server.out" 2>"$CAP/server.err" &
  SERVER_PID=$!
  for _ in $(seq 50); do [ -s "$CAP/port" ] && break; sleep 0.1; done
  PORT=$(cat "$CAP/port")
  write_config ""
}

stop_capture() {
  [ -n "${HOME_DIR:-}" ] && stop_daemon
  [ -n "$SERVER_PID" ] || return 0
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  # Forgotten once stopped: the system may give the number to another
  # process, which the exit trap must not kill.
  SERVER_PID=""
}

# config.toml: the stand-in as the model provider (a dummy key through an
# environment variable), the project folders trusted so that no prompt
# asks, and request compression off (the stand-in reads plain bodies).
# $1: extra lines.
write_config() {
  cat >"$HOME_DIR/config.toml" <<EOF
model = "gpt-5.5"
model_provider = "standin"
check_for_update_on_startup = false
$INSTRUCTIONS
$1
[model_providers.standin]
name = "Stand-in"
base_url = "http://127.0.0.1:$PORT/v1"
env_key = "STANDIN_API_KEY"
wire_api = "responses"
request_max_retries = 0
stream_max_retries = 0

[projects."$PROJ_A"]
trust_level = "trusted"

[projects."$PROJ_B"]
trust_level = "trusted"

$SKILLS
[features]
enable_request_compression = false
EOF
}

# The rate limits the stand-in sends from now on (JSON, or null for none).
LIMITS=null
set_limits() { LIMITS=$1; }

# Written before every client run: the folder it works in and what it
# does, logged by the stand-in with each response, and the rate limits.
control() {
  python3 -c 'import json, sys; print(json.dumps({"cwd": sys.argv[1], "step": sys.argv[2], "rate_limits": json.loads(sys.argv[3])}))' \
    "$1" "$2" "$LIMITS" >"$CAP/control.json"
}

# Rate limits with reset times relative to now: $1 primary percent, $2
# secondary percent, $3 seconds from now to the primary reset (negative:
# already passed).
limits() {
  local now
  now=$(date +%s)
  printf '{"primary": {"used_percent": %s, "window_minutes": 300, "reset_at": %d}, "secondary": {"used_percent": %s, "window_minutes": 10080, "reset_at": %d}}' \
    "$1" $((now + $3)) "$2" $((now + 5 * 86400 + 1234))
}

# codex exec ... in folder $2 with client version $1; prints the session id.
run_exec() {
  local version=$1 dir=$2
  shift 2
  local out
  control "$dir" "exec $(printf '%q ' "$@")"
  out=$(cd "$dir" && CODEX_HOME=$HOME_DIR STANDIN_API_KEY=dummy timeout 300 \
    "$(client "$version")" exec --skip-git-repo-check "$@" </dev/null 2>&1) || {
    printf '%s\n' "$out" >&2
    say "client failed: exec $*"
    return 1
  }
  printf '%s\n' "$out" >>"$CAP/client.log"
  printf '%s\n' "$out" | sed -n 's/^session id: //p' | head -1
}

# codex (the client's other subcommands) in folder $2 with version $1.
run_client() {
  local version=$1 dir=$2
  shift 2
  control "$dir" "$*"
  (cd "$dir" && CODEX_HOME=$HOME_DIR STANDIN_API_KEY=dummy timeout 300 "$(client "$version")" "$@" \
    </dev/null >>"$CAP/client.log" 2>&1)
}

# The interactive client runs in a tmux server of its own (socket
# bwcap-<pid>), one window named "tui". The command line tmux hands to
# the shell is built with printf %q, so that paths with spaces or shell
# characters reach the client as one argument each.
TMUX_SOCK=bwcap-$$
tmux_start() {
  local dir=$1
  shift
  tmux -L "$TMUX_SOCK" new-session -d -s tui -x 200 -y 50 -c "$dir" \
    "$(printf '%q ' env "CODEX_HOME=$HOME_DIR" STANDIN_API_KEY=dummy "$@")"
}

responses() {
  if [ -f "$CAP/usage.jsonl" ]; then grep -c '"kind": "response"' "$CAP/usage.jsonl" || true; else echo 0; fi
}

# Types $1 into the client, sends it and waits for one more response of
# the stand-in, then for the client to write the turn's last lines. Typed
# text arrives as a burst, which the client may take for a paste and then
# ignore an Enter that follows too soon: Enter is sent again while no
# request came (an Enter in an empty composer does nothing).
tmux_turn() {
  local before i
  before=$(responses)
  tmux -L "$TMUX_SOCK" send-keys -t tui -l "$1"
  sleep 1.5
  tmux -L "$TMUX_SOCK" send-keys -t tui Enter
  for i in $(seq 120); do
    [ "$(responses)" -gt "$before" ] && break
    tmux_settle
    [ $((i % 8)) -eq 0 ] && tmux -L "$TMUX_SOCK" send-keys -t tui Enter
    sleep 0.5
  done
  if [ "$(responses)" -le "$before" ]; then
    tmux -L "$TMUX_SOCK" capture-pane -p -t tui >&2
    say "the client sent no request for '$1'"
    return 1
  fi
  sleep 3
}

tmux_quit() {
  tmux -L "$TMUX_SOCK" capture-pane -p -t tui >>"$CAP/client.log"
  tmux -L "$TMUX_SOCK" send-keys -t tui C-c 2>/dev/null || true
  sleep 1
  tmux -L "$TMUX_SOCK" send-keys -t tui C-c 2>/dev/null || true
  for _ in $(seq 40); do tmux -L "$TMUX_SOCK" has-session -t tui 2>/dev/null || break; sleep 0.25; done
  tmux -L "$TMUX_SOCK" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$TMUX_SOCK"
  stop_daemon
}

# The interactive client of 0.169.0 talks to an app server it starts as a
# daemon of the home (codex app-server --managed-daemon), which writes the
# session and outlives the client; stopped through the client's own
# command, which finds it by the home's pid file. Its updater process is
# left running by that command: it is ended through its pid file, and only
# while that process is the one the file names (same start time), since
# the number may have been given to another process since.
stop_daemon() {
  [ -d "$HOME_DIR/app-server-daemon" ] || return 0
  CODEX_HOME=$HOME_DIR timeout 60 "$(client $NEW)" app-server daemon stop >>"$CAP/client.log" 2>&1 || true
  python3 - "$HOME_DIR/app-server-daemon/daemon-updater.pid" <<'PY'
import json, os, signal, sys
try:
    record = json.load(open(sys.argv[1]))
    pid, ticks = record["pid"], record["processIdentity"]["startTicks"]
    stat = open(f"/proc/{pid}/stat").read()
except (OSError, ValueError, KeyError):
    sys.exit(0)
if int(stat.rsplit(")", 1)[1].split()[19]) == ticks:
    os.kill(pid, signal.SIGTERM)
os.remove(sys.argv[1])
PY
}

# A prompt the config did not settle (trust, update, notice): take its
# default; offered a newer model, keep the configured one.
tmux_settle() {
  local pane
  pane=$(tmux -L "$TMUX_SOCK" capture-pane -p -t tui)
  if grep -q "Use existing model" <<<"$pane"; then
    tmux -L "$TMUX_SOCK" send-keys -t tui 2
  elif grep -q "Press enter to continue" <<<"$pane"; then
    tmux -L "$TMUX_SOCK" send-keys -t tui Enter
  fi
}

wait_for_pane() {
  local text=$1
  for _ in $(seq 120); do
    tmux -L "$TMUX_SOCK" capture-pane -p -t tui | grep -q -- "$text" && return 0
    # A prompt the config did not settle (trust, update, notice): take its default.
    tmux_settle
    sleep 0.5
  done
  tmux -L "$TMUX_SOCK" capture-pane -p -t tui >&2
  say "the client never showed '$text'"
  return 1
}

# The older client's fork is interactive only: start it in tmux, wait for
# its prompt, send one turn, wait for the answer and quit.
tmux_fork() {
  local version=$1 dir=$2 id=$3 prompt=$4
  control "$dir" "fork $id (interactive)"
  tmux_start "$dir" "$(client "$version")" fork "$id"
  wait_for_pane "forked from"
  tmux_turn "$prompt"
  tmux_quit
  # The fork is the newest session of the index.
  sqlite3 "$HOME_DIR/state_5.sqlite" "SELECT id FROM threads ORDER BY created_at_ms DESC LIMIT 1"
}

# --- keeping the capture -----------------------------------------------------
# The index is dumped (the client's whole schema and rows) with the home's
# path written as {home}; logs are copied byte for byte under the same
# relative paths; config.toml is kept only when it says something the
# reader needs ($1 = 1), with the home's path written as {home} too.
# $2: the folder holding the index (the data home unless sqlite_home moves it).
keep_capture() {
  local kind=$1 keep_config=$2 index_dir=${3:-$HOME_DIR}
  local dest=$OUT/$kind
  rm -rf "$dest"
  mkdir -p "$dest"
  sqlite3 "$index_dir/state_5.sqlite" .dump | python3 -c '
import sys
home = sys.argv[1]
data = sys.stdin.read()
if "{home}" in data:
    sys.exit("the dump already holds {home}")
sys.stdout.write(data.replace(home, "{home}"))' "$HOME_DIR" >"$dest/index.sql"
  local rel=${index_dir#"$HOME_DIR"}
  printf '%s\n' "${rel#/}" >"$dest/index_dir"
  local logs=()
  for d in sessions archived_sessions; do [ -d "$HOME_DIR/$d" ] && logs+=("$d"); done
  (cd "$HOME_DIR" && find "${logs[@]}" -type f \( -name '*.jsonl' -o -name '*.jsonl.zst' \) |
    sort | while read -r f; do
      mkdir -p "$dest/$(dirname "$f")"
      cp -p "$f" "$dest/$f"
    done)
  if [ "$keep_config" = 1 ]; then
    python3 -c '
import sys
sys.stdout.write(open(sys.argv[1]).read().replace(sys.argv[2], "{home}"))' \
      "$HOME_DIR/config.toml" "$HOME_DIR" >"$dest/config.toml"
  fi
  cp "$CAP/usage.jsonl" "$dest/standin-log.jsonl"
  # After a rewind the client's history database tells the logs' turns
  # apart; kept as a dump where a kind asks (KEEP_HISTORY=1).
  if [ "$KEEP_HISTORY" = 1 ]; then
    sqlite3 "$index_dir/thread_history_1.sqlite" .dump | python3 -c '
import sys
sys.stdout.write(sys.stdin.read().replace(sys.argv[1], "{home}"))' "$HOME_DIR" >"$dest/thread-history.sql"
  fi
  python3 "$REPO/scripts/client_home_truth.py" "$CAP/usage.jsonl" "$TIME_ZONE" "$CAPTURE_ZONE" >"$dest/truth.json"
  say "$kind: $(du -sh "$dest" | cut -f1)"
}

# --- the kinds ---------------------------------------------------------------

capture_plain() {
  start_capture plain 101
  set_limits "$(limits 12.5 3 7200)"
  run_exec $NEW "$PROJ_A" "Plain session in A." >/dev/null
  set_limits "$(limits 42 17 -3600)"
  local b
  b=$(run_exec $NEW "$PROJ_B" "Plain session in B.")
  set_limits "$(limits 44 18 -3600)"
  run_exec $NEW "$PROJ_B" resume "$b" "Second turn in B." >/dev/null
  stop_capture
  keep_capture plain 0
}

capture_resumed() {
  start_capture resumed 201
  set_limits "$(limits 20 5 9000)"
  local a
  a=$(run_exec $NEW "$PROJ_A" "First turn.")
  # The last turn without rate-limit headers: what the client writes then.
  set_limits null
  run_exec $NEW "$PROJ_A" resume "$a" "Second turn, no rate-limit headers." >/dev/null
  stop_capture
  keep_capture resumed 0
}

capture_fork() {
  start_capture fork 301
  local a
  a=$(run_exec $NEW "$PROJ_A" "Parent, first turn.")
  run_exec $NEW "$PROJ_A" resume "$a" "Parent, second turn." >/dev/null
  run_exec $NEW "$PROJ_A" fork "$a" "Fork, first turn." >/dev/null
  stop_capture
  keep_capture fork 0
}

capture_fork_of_fork() {
  start_capture fork-of-fork 401
  local a f
  a=$(run_exec $NEW "$PROJ_A" "Parent, first turn.")
  run_exec $NEW "$PROJ_A" resume "$a" "Parent, second turn." >/dev/null
  f=$(run_exec $NEW "$PROJ_A" fork "$a" "Fork, first turn.")
  run_exec $NEW "$PROJ_A" fork "$f" "Fork of the fork, first turn." >/dev/null
  stop_capture
  keep_capture fork-of-fork 0
}

capture_fork_parent_continued() {
  start_capture fork-parent-continued 501
  local a
  a=$(run_exec $NEW "$PROJ_A" "Parent, first turn.")
  run_exec $NEW "$PROJ_A" fork "$a" "Fork, first turn." >/dev/null
  run_exec $NEW "$PROJ_A" resume "$a" "Parent goes on after the fork." >/dev/null
  stop_capture
  keep_capture fork-parent-continued 0
}

# The older client's home with a fork; also the start of the migrated kind.
legacy_home() {
  local kind=$1 first=$2 a
  start_capture "$kind" "$first"
  a=$(run_exec $OLD "$PROJ_A" "Legacy parent, first turn.")
  run_exec $OLD "$PROJ_A" resume "$a" "Legacy parent, second turn." >/dev/null
  tmux_fork $OLD "$PROJ_A" "$a" "Legacy fork, first turn." >/dev/null
}

capture_legacy_fork() {
  legacy_home legacy-fork 601
  stop_capture
  keep_capture legacy-fork 0
}

capture_legacy_fork_migrated() {
  legacy_home legacy-fork-migrated 701
  run_client $NEW "$PROJ_A" migrate-rollouts --apply
  stop_capture
  keep_capture legacy-fork-migrated 0
}

capture_subagents() {
  start_capture subagents 801
  run_exec $NEW "$PROJ_A" --enable multi_agent_v2 "SPAWN-WITH-HISTORY then WAIT for the child." >/dev/null
  run_exec $NEW "$PROJ_B" --enable multi_agent_v2 "SPAWN-WITHOUT-HISTORY then WAIT for the child." >/dev/null
  stop_capture
  keep_capture subagents 0
}

capture_compaction() {
  start_capture compaction 901
  write_config 'model_auto_compact_token_limit = 2000'
  local a
  a=$(run_exec $NEW "$PROJ_A" "First turn, over the compaction limit.")
  run_exec $NEW "$PROJ_A" resume "$a" "Second turn, after a compaction." >/dev/null
  stop_capture
  keep_capture compaction 0
}

capture_archived() {
  start_capture archived 1001
  local a
  a=$(run_exec $NEW "$PROJ_A" "Session to archive.")
  run_exec $NEW "$PROJ_B" "Session that stays." >/dev/null
  run_client $NEW "$PROJ_A" archive "$a"
  stop_capture
  keep_capture archived 0
}

# The client compresses a log only once it has not been written to for a
# while, in a worker that runs when a client starts and at most once in a
# period it records in .tmp/rollout-compression.lock. So the first two
# sessions are made old (their files' times only, the bytes stay), the
# worker's last run is forgotten, and a third session's start compresses
# them; the third session's own log stays plain.
capture_compressed() {
  start_capture compressed 1101
  write_config ''
  printf 'local_thread_store_compression = true\n' >>"$HOME_DIR/config.toml"
  local a
  a=$(run_exec $NEW "$PROJ_A" "Compressed log, first turn.")
  run_exec $NEW "$PROJ_A" resume "$a" "Compressed log, second turn." >/dev/null
  run_exec $NEW "$PROJ_B" "Another compressed log." >/dev/null
  find "$HOME_DIR/sessions" -name '*.jsonl' -exec touch -d '-30 days' {} +
  rm -f "$HOME_DIR/.tmp/rollout-compression.lock"
  run_exec $NEW "$PROJ_B" "Starting this session compresses the others." >/dev/null
  sleep 2
  if [ -z "$(find "$HOME_DIR/sessions" -name '*.jsonl.zst')" ]; then
    say "the client compressed no log"
    return 1
  fi
  stop_capture
  keep_capture compressed 1
}

capture_sqlite_home() {
  start_capture sqlite-home 1201
  write_config "sqlite_home = \"$HOME_DIR/db\""
  mkdir -p "$HOME_DIR/db"
  run_exec $NEW "$PROJ_A" "Index kept in sqlite_home." >/dev/null
  run_exec $NEW "$PROJ_B" "Second session." >/dev/null
  stop_capture
  keep_capture sqlite-home 1 "$HOME_DIR/db"
}

capture_resumed_elsewhere() {
  start_capture resumed-elsewhere 1301
  local a
  a=$(run_exec $NEW "$PROJ_A" "Started in folder A.")
  run_exec $NEW "$PROJ_B" resume "$a" "Resumed in folder B." >/dev/null
  stop_capture
  keep_capture resumed-elsewhere 0
}

# The app server (JSON-RPC over stdio) in folder $2, version $1, driven by
# scripts/app_server_session.py through the steps given; prints the
# session id. Its messages are kept in $CAP/app-server.log.
run_app_server() {
  local version=$1 dir=$2
  shift 2
  local resume=()
  if [ "$1" = --resume ]; then resume=(--resume "$2"); shift 2; fi
  control "$dir" "app-server ${resume[*]} $*"
  CODEX_HOME=$HOME_DIR STANDIN_API_KEY=dummy timeout 600 python3 "$REPO/scripts/app_server_session.py" \
    --transcript "$CAP/app-server.log" "${resume[@]}" "$(client "$version")" "$dir" "$@"
}

capture_revert() {
  start_capture revert 1501
  run_app_server $NEW "$PROJ_A" "turn:Revert, first turn." "turn:Revert, second turn." \
    "turn:Revert, third turn." "revert:2" "turn:After the revert." >/dev/null
  stop_capture
  KEEP_HISTORY=1
  keep_capture revert 0
}

# A revert, then an exec fork of the session: where the fork's history
# begins when its parent's history was cut.
capture_revert_fork() {
  start_capture revert-fork 2201
  local a
  a=$(run_app_server $NEW "$PROJ_A" "turn:Revert-fork, first turn." "turn:Revert-fork, second turn." \
    "revert:2" "turn:After the revert.")
  run_exec $NEW "$PROJ_A" fork "$a" "Fork after the revert." >/dev/null
  stop_capture
  KEEP_HISTORY=1
  keep_capture revert-fork 0
}

# Two turns before the local midnight, and after it the session resumed in
# the app server, reverted before its second turn and given one more.
capture_revert_later_day() {
  start_capture revert-later-day 2301
  choose_midnight_zone
  local a
  a=$(run_app_server $NEW "$PROJ_A" "turn:First day, first turn." "turn:First day, second turn.")
  after_midnight
  run_app_server $NEW "$PROJ_A" --resume "$a" "revert:2" "turn:Next day, after the revert." >/dev/null
  stop_capture
  KEEP_HISTORY=1
  keep_capture revert-later-day 0
}

# Three reverts in one session: the first keeps two turns of the first
# log, the second cuts the second log after its first turn, the third goes
# back into the first log, before its second turn.
capture_revert_chain() {
  start_capture revert-chain 1601
  run_app_server $NEW "$PROJ_A" "turn:Chain, turn 1." "turn:Chain, turn 2." "turn:Chain, turn 3." \
    "revert:3" "turn:Chain, turn 4." "turn:Chain, turn 5." "revert:4" "turn:Chain, turn 6." \
    "revert:2" "turn:Chain, turn 7." >/dev/null
  stop_capture
  KEEP_HISTORY=1
  keep_capture revert-chain 0
}

# The interactive client's rewind: Esc Esc browses the transcript with the
# last prompt selected, Left selects the one before (once per $1), Enter
# reverts the conversation to just before the selected prompt and puts
# that prompt back in the composer, which is emptied here (C-u).
tmux_rewind() {
  tmux -L "$TMUX_SOCK" send-keys -t tui Escape
  sleep 0.3
  tmux -L "$TMUX_SOCK" send-keys -t tui Escape
  wait_for_pane "Browsing transcript"
  for _ in $(seq "$1"); do
    tmux -L "$TMUX_SOCK" send-keys -t tui Left
    sleep 0.5
  done
  tmux -L "$TMUX_SOCK" send-keys -t tui Enter
  wait_for_pane "Conversation reverted to this point"
  sleep 1
  tmux -L "$TMUX_SOCK" send-keys -t tui C-u
  sleep 0.5
}

# The interactive client in folder $1, started on a new session.
tmux_session() {
  control "$1" "interactive"
  tmux_start "$1" "$(client $NEW)"
  wait_for_pane "Ask Codex to do anything"
  sleep 1
}

# The newest session of the index.
newest_session() {
  sqlite3 "$HOME_DIR/state_5.sqlite" "SELECT id FROM threads ORDER BY created_at_ms DESC LIMIT 1"
}

capture_rewind() {
  start_capture rewind 1401
  tmux_session "$PROJ_A"
  tmux_turn "Rewind, first turn."
  tmux_turn "Rewind, second turn."
  tmux_turn "Rewind, third turn."
  tmux_rewind 1
  tmux_turn "After the rewind."
  tmux_quit
  stop_capture
  KEEP_HISTORY=1
  keep_capture rewind 0
}

# Two rewinds: the first to before the third turn (in the first log), the
# second to before the fifth (in the log the first rewind began).
capture_rewind_twice() {
  start_capture rewind-twice 1701
  tmux_session "$PROJ_A"
  tmux_turn "Twice, turn 1."
  tmux_turn "Twice, turn 2."
  tmux_turn "Twice, turn 3."
  tmux_rewind 0
  tmux_turn "Twice, turn 4."
  tmux_turn "Twice, turn 5."
  tmux_rewind 0
  tmux_turn "Twice, turn 6."
  tmux_quit
  stop_capture
  KEEP_HISTORY=1
  keep_capture rewind-twice 0
}

# A session in the configured model, a turn in another (exec resume -m),
# and a turn resumed without -m.
capture_model_switch() {
  start_capture model-switch 1801
  local a
  a=$(run_exec $NEW "$PROJ_A" "First turn in the configured model.")
  run_exec $NEW "$PROJ_A" resume -m gpt-5.4 "$a" "Second turn, resumed with another model." >/dev/null
  run_exec $NEW "$PROJ_A" resume "$a" "Third turn, resumed without a model." >/dev/null
  stop_capture
  keep_capture model-switch 0
}

# A session whose later turns stay in the other model, so the index names
# the model of its last turns.
capture_model_switch_kept() {
  start_capture model-switch-kept 2101
  local a
  a=$(run_exec $NEW "$PROJ_A" "First turn in the configured model.")
  run_exec $NEW "$PROJ_A" resume -m gpt-5.4 "$a" "Second turn, resumed with another model." >/dev/null
  run_exec $NEW "$PROJ_A" resume -m gpt-5.4 "$a" "Third turn, still in the other model." >/dev/null
  stop_capture
  keep_capture model-switch-kept 0
}

# The client ignores libfaketime, so a capture cannot move its clock; it
# moves the local midnight instead. CAPTURE_ZONE is set to a fixed-offset
# POSIX zone in which the next local midnight falls 60 to 120 seconds
# from now (at MIDNIGHT, seconds since the epoch); every client run of the
# kind gets TZ set to it, and truth.json records it so the tests can use
# the same zone.
choose_midnight_zone() {
  local now offset sign
  now=$(date +%s)
  MIDNIGHT=$(( (now + 60 + 59) / 60 * 60 ))
  offset=$(( (86400 - MIDNIGHT % 86400) % 86400 ))  # local = UTC + offset
  [ "$offset" -gt 43200 ] && offset=$((offset - 86400))
  # POSIX writes the offset the other way round: what is added to local
  # time to give UTC.
  if [ "$offset" -ge 0 ]; then sign=-; else sign=+; offset=$((-offset)); fi
  CAPTURE_ZONE=$(printf 'BWC%s%02d:%02d' "$sign" $((offset / 3600)) $((offset % 3600 / 60)))
  export TZ=$CAPTURE_ZONE
  say "capture zone $CAPTURE_ZONE, local midnight at $(date -u -d "@$MIDNIGHT" +%H:%M:%S) UTC"
}

# Waits for the local midnight chosen above (and a few seconds more);
# fails when the runs before it did not end in time.
after_midnight() {
  local now
  now=$(date +%s)
  if [ "$now" -ge "$MIDNIGHT" ]; then
    say "the first day's runs ended after the local midnight"
    return 1
  fi
  sleep $((MIDNIGHT - now + 3))
}

capture_later_day() {
  start_capture later-day 1901
  choose_midnight_zone
  local a
  a=$(run_exec $NEW "$PROJ_A" "First day.")
  after_midnight
  run_exec $NEW "$PROJ_A" resume "$a" "Next day, first turn." >/dev/null
  run_exec $NEW "$PROJ_A" resume "$a" "Next day, second turn." >/dev/null
  stop_capture
  keep_capture later-day 0
}

capture_fork_later_day() {
  start_capture fork-later-day 2001
  choose_midnight_zone
  local a f
  a=$(run_exec $NEW "$PROJ_A" "Parent, first day.")
  f=$(run_exec $NEW "$PROJ_A" fork "$a" "Fork, first day.")
  after_midnight
  run_exec $NEW "$PROJ_A" resume "$f" "Fork resumed the next day." >/dev/null
  stop_capture
  keep_capture fork-later-day 0
}

# -----------------------------------------------------------------------------
trap 'stop_capture 2>/dev/null || true' EXIT
install_client $NEW
install_client $OLD
mkdir -p "$OUT"
for kind in "${KINDS[@]}"; do
  say "capturing $kind"
  "capture_${kind//-/_}"
done
