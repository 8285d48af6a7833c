#!/usr/bin/env python3
"""Builds a synthetic Codex data home of a chosen size, the same for the same seed.

    make_home.py DEST --sessions N --log-mb MB [--tail-line-mb MB] [--seed S]

DEST receives:

- state_5.sqlite: table `threads` with the client's columns, in WAL mode. The
  last rows (about one in twenty) are committed into the -wal file only: the
  writer turns automatic checkpoints off, inserts them and ends the process
  without closing the connection, so -wal and -shm stay behind, as they do
  while the client runs.
- sessions/YYYY/MM/DD/rollout-<date>T<time>-<id>.jsonl: one log per session of
  about --log-mb megabytes. A log starts with a session_meta line of 10-25 KB;
  then turns follow, each a turn_context line, the user's message, tool calls
  with their outputs (a few hundred bytes up to a few MB, most of them small),
  reasoning items and token_count events of about 1 KB whose
  total_token_usage grows from one event to the next (input_tokens includes
  cached_input_tokens). Some token_count events carry "info": null. About one
  log in ten ends in a torn line, a token_count event cut off mid-write.
- With --tail-line-mb, every log's last turn ends in a tool output of that
  size, written after the log's last token_count event. It is the worst case
  for a reader that walks back from the end: besides quoting a grep over
  rollout logs in its text, it carries "total_token_usage" as a member name of
  a nested object, so it passes the cheap text test for a usage record and
  has to be read whole and parsed before it is rejected (it has no
  payload.info) and the record before it is found.

Working directories mix POSIX and Windows paths (some with the \\\\?\\ prefix,
some differing only in letter case), and sessions use several models, one of
them without a built-in price and some with none recorded.

The logs are written from pre-built text blocks, so many gigabytes take about
as long as the disk needs to take them.
"""

import argparse
import base64
import datetime
import json
import os
import random
import sqlite3
import sys
import uuid

MIB = 1024 * 1024

PROJECTS = [
    "/home/dev/src/brelwick",
    "/home/dev/src/shop-api",
    "/home/dev/src/shop-api/",
    "/Users/lin/work/mobile-app",
    "/home/dev/项目/报表服务",
    "/srv/build/infra-terraform",
    "/home/dev/src/a-very-long-project-name-that-goes-on-and-on-for-the-column",
    "C:\\Users\\dev\\work\\shop-api",
    "c:\\users\\dev\\work\\SHOP-API",
    "C:\\Users\\dev\\work\\desktop-client",
    "\\\\?\\D:\\repos\\data-pipeline",
    "D:\\repos\\data-pipeline\\",
    "E:\\工作\\文档生成器",
    "",
]

# (model, provider, weight); None stands for a row with no model recorded.
MODELS = [
    ("gpt-5.5", "openai", 30),
    ("gpt-5.4", "openai", 20),
    ("deepseek-v4-flash", "deepseek", 25),
    ("deepseek-v4-pro", "deepseek", 14),
    ("gpt-5.5-codex-mini", "openai", 7),
    (None, "openai", 4),
]

WORDS = (
    "src main test build error warning function return const auto value index "
    "table row column session token usage cached input output path file line "
    "json parse read write open close chunk buffer offset size bytes ok passed "
    "failed assert expected actual cmake ninja compile link object library "
    "include header namespace struct class template vector string optional "
    "async await promise handler request response status config migration"
).split()

# The client's threads table, from the one file that holds it.
SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "codex-home",
                           "schema.sql")

INSERT = (
    "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, "
    "title, sandbox_policy, approval_mode, tokens_used, has_user_event, archived, archived_at, "
    "git_sha, git_branch, git_origin_url, cli_version, first_user_message, model, reasoning_effort) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
)

PROMPTS = [
    "Fix the failing test in the parser and explain the cause.",
    "把报表按月份汇总,并导出 CSV。",
    "Refactor the session reader so it never holds a whole file in memory.",
    "Why does the build fail on Windows? Look at the path handling.",
    "加一个 --days 选项,只统计最近 N 天的会话。",
    "Write a migration for the new column and update the queries.",
]


class Blocks:
    """Pre-built text that lines are cut from."""

    def __init__(self, rng):
        # Tool output: ASCII words with \n and \t escapes only, so a cut never
        # leaves a quote or an unfinished \u escape; a cut that would end on a
        # lone backslash is moved one byte back (see text()).
        parts = []
        size = 0
        while size < 256 * 1024:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 16)))
            line += "\\n" if rng.random() < 0.9 else "\\t"
            parts.append(line)
            size += len(line)
        unit = "".join(parts).encode()
        self.text_block = unit * (8 * MIB // len(unit) + 1)
        self.text_view = memoryview(self.text_block)
        # Encrypted reasoning content: base64, nothing to escape.
        raw = bytes(rng.getrandbits(8) for _ in range(48 * 1024))
        b64 = base64.b64encode(raw)
        self.b64_block = b64 * (MIB // len(b64) + 1)
        self.b64_view = memoryview(self.b64_block)
        # base_instructions of session_meta.
        self.instructions = self.text_block[:64 * 1024]

    def text(self, rng, size):
        """A slice of tool output of about `size` bytes, valid inside a JSON string."""
        size = max(1, min(size, len(self.text_block) - 1))
        start = rng.randrange(0, len(self.text_block) - size)
        if start > 0 and self.text_block[start - 1] == 0x5C:  # inside an escape
            start += 1
        end = start + size
        if self.text_block[end - 1] == 0x5C:
            end -= 1
        return self.text_view[start:end]

    def b64(self, rng, size):
        start = rng.randrange(0, len(self.b64_block) - size)
        return self.b64_view[start:start + size]


def client_turn_lines(cwd, model):
    """The lines the client (0.169) writes around each turn, for one folder and
    model, with TURN_ID_PLACEHOLDER where the turn's id goes: a turn_context of
    about 2.3 KB (as every client writes it: the turn's folder and model among
    its permission profile) and a thread_settings_applied event of about 1.4 KB."""
    entries = [{"path": {"type": "special", "value": {"kind": "root"}}, "access": "read"},
               {"path": {"type": "path", "path": cwd}, "access": "write"},
               {"path": {"type": "special", "value": {"kind": "slash_tmp"}}, "access": "write"},
               {"path": {"type": "special", "value": {"kind": "tmpdir"}}, "access": "write"}]
    for sub in (".git", ".agents", ".codex", ".aws"):
        entries.append({"path": {"type": "path", "path": cwd + "/" + sub}, "access": "read",
                        "missing_path_behavior": "skip"})
    profile = {"type": "managed", "file_system": {"type": "restricted", "entries": entries}, "network": "restricted"}
    mode = {"mode": "default", "settings": {"model": model, "reasoning_effort": None, "developer_instructions": None}}
    context = {"turn_id": TURN_ID_PLACEHOLDER, "root_turn_id": TURN_ID_PLACEHOLDER, "disabled_plugin_ids": [],
               "cwd": cwd, "approval_policy": "never", "approvals_reviewer": "user", "permission_profile": profile,
               "active_permission_profile": {"id": ":workspace"}, "model": model, "comp_hash": "2911",
               "collaboration_mode": mode, "multi_agent_version": "v1", "realtime_active": False, "summary": "none",
               "sandbox_policy": {"type": "workspace-write", "network_access": False, "exclude_tmpdir_env_var": False,
                                  "exclude_slash_tmp": False},
               "file_system_sandbox_policy": {"kind": "restricted", "entries": entries}}
    settings = {"type": "thread_settings_applied", "thread_id": TURN_ID_PLACEHOLDER,
                "thread_settings": {"model": model, "model_provider_id": "openai", "approval_policy": "never",
                                    "approvals_reviewer": "user", "requested_approvals_reviewer": "user",
                                    "permission_profile": profile, "active_permission_profile": {"id": ":workspace"},
                                    "cwd": cwd, "runtime_workspace_roots": [cwd], "collaboration_mode": mode,
                                    "disabled_plugin_ids": []}}
    compact = {"ensure_ascii": False, "separators": (",", ":")}
    return json.dumps(context, **compact).encode(), json.dumps(settings, **compact).encode()


TURN_ID_PLACEHOLDER = "00000000-0000-7000-8000-00000000turn"


def iso(ts):
    return (datetime.datetime.fromtimestamp(ts, datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % int((ts % 1) * 1000))


def jstr(text):
    return json.dumps(text, ensure_ascii=False)


def usage_json(u):
    return ('{"input_tokens":%d,"cached_input_tokens":%d,"output_tokens":%d,'
            '"reasoning_output_tokens":%d,"total_tokens":%d}'
            % (u[0], u[1], u[2], u[3], u[0] + u[2]))


def token_count_line(ts, total, last, window, rng, with_info=True):
    rate_limits = (
        '"rate_limits":{"primary":{"used_percent":%.1f,"window_minutes":300,"resets_in_seconds":%d,'
        '"resets_at":%d},"secondary":{"used_percent":%.1f,"window_minutes":10080,'
        '"resets_in_seconds":%d,"resets_at":%d},"credits":{"has_credits":false,"unlimited":false,'
        '"balance":null},"plan_type":"plus"}'
        % (rng.random() * 100, rng.randint(0, 18000), int(ts) + rng.randint(0, 18000),
           rng.random() * 100, rng.randint(0, 604800), int(ts) + rng.randint(0, 604800)))
    if with_info:
        info = ('{"total_token_usage":%s,"last_token_usage":%s,"model_context_window":%d}'
                % (usage_json(total), usage_json(last), window))
    else:
        info = "null"
    return ('{"timestamp":"%s","type":"event_msg","payload":{"type":"token_count","info":%s,%s}}\n'
            % (iso(ts), info, rate_limits)).encode()


def usage_record_line(ts, sid, turn_id, n, last, total):
    return (b'{"timestamp":"%s","type":"token_usage_record","payload":{"thread_id":"%s","turn_id":"%s",'
            b'"session_id":"%s","root_turn_id":"%s","response_id":"resp_%d","usage":%s,"turn_token_usage":%s,'
            b'"thread_token_usage":%s}}\n'
            % (iso(ts).encode(), sid.encode(), turn_id, sid.encode(), turn_id, n, usage_json(last).encode(),
               usage_json(last).encode(), usage_json(total).encode()))


def output_size(rng, room):
    """Tool output sizes: mostly small, some tens of KB, a few MB."""
    r = rng.random()
    if r < 0.90:
        lo, hi = 300, 6 * 1024
    elif r < 0.99:
        lo, hi = 6 * 1024, 128 * 1024
    else:
        lo, hi = 128 * 1024, 3 * MIB
    size = int(lo * (hi / lo) ** rng.random())
    return max(200, min(size, room))


class Log:
    def __init__(self, f, blocks, rng, ts):
        self.f = f
        self.blocks = blocks
        self.rng = rng
        self.ts = ts
        self.size = 0

    def put(self, *pieces):
        for p in pieces:
            self.f.write(p)
            self.size += len(p)

    def tick(self, lo=0.2, hi=20.0):
        self.ts += self.rng.uniform(lo, hi)
        return iso(self.ts)

    def response_item(self, payload_head, body, payload_tail):
        self.put(b'{"timestamp":"%s","type":"response_item","payload":{' % self.tick().encode(),
                 payload_head, body, payload_tail, b"}}\n")

    def event(self, payload):
        self.put(b'{"timestamp":"%s","type":"event_msg","payload":%s}\n' % (self.tick().encode(), payload))


def copied_history(parent_path, ts):
    """A legacy fork's copy of its parent's lines: every complete line of the
    parent's log, stamped with the time of the fork, as the older client
    (0.144) writes it. The parent's token_usage_record lines are left out: that
    client writes none."""
    with open(parent_path, "rb") as f:
        data = f.read()
    stamp = iso(ts).encode()
    out = []
    for line in data.split(b"\n")[:-1]:  # the last piece is torn or empty
        if b'"type":"token_usage_record"' in line[:80]:
            continue
        if line.startswith(b'{"timestamp":"'):
            line = line[:14] + stamp + line[14 + len(stamp):]
        out.append(line + b"\n")
    return b"".join(out)


def write_log(path, blocks, rng, target, tail_line, session, fork=None, span=False, client=False, legacy=None):
    """Writes one rollout log; returns (final cumulative usage, tokens spent
    per UTC day, time of the last line).

    fork: (parent id, parent's final usage, parent's log size) for a fork,
    whose totals start from its parent's and whose first usage record says so.
    legacy: (parent id, parent's final usage, parent's log path) for a fork
    made by the older client: its log names only forked_from_id, holds a copy
    of its parent's lines and no usage record.
    span: the session goes on the next day, at a turn part-way through the log
    (as when it is resumed the morning after).
    client: lines shaped as the client (0.169) writes them: turn_context and
    thread_settings_applied of about 2 KB each, task_started, a developer
    message, and a token_usage_record before every token_count.
    """
    sid, created, cwd, model, provider, prompt = session
    window = 272000 if (model or "").startswith("gpt") else 128000
    total = [0, 0, 0, 0]  # input, cached input, output, reasoning output
    fork_marks = b""
    history = b""
    if fork:
        parent, parent_total, parent_size = fork
        fork_marks = b'"forked_from_id":"%s",' % parent.encode()
        history = (b',"history_mode":"paginated","history_base":{"thread_id":"%s","end_ordinal_exclusive":10,'
                   b'"end_byte_offset":%d}' % (parent.encode(), parent_size))
        total = list(parent_total)
    if legacy:
        fork_marks = b'"forked_from_id":"%s",' % legacy[0].encode()
        history = b',"history_mode":"legacy"'
        total = list(legacy[1])
    counted = list(total)  # the totals the session's own spend starts from
    days = {}
    context_tokens = rng.randint(8000, 20000)
    with open(path, "wb", buffering=MIB) as f:
        log = Log(f, blocks, rng, created)
        meta_size = (rng.randint(20 * 1024, 25 * 1024) if client else rng.randint(10 * 1024, 25 * 1024)) - 700
        log.put(b'{"timestamp":"%s","type":"session_meta","payload":{"id":"%s",%s"timestamp":"%s","cwd":%s,'
                b'"originator":"codex_cli_rs","cli_version":"%s","instructions":null,"source":"cli",'
                b'"model_provider":"%s","base_instructions":{"text":"'
                % (iso(created).encode(), sid.encode(), fork_marks, iso(created).encode(), jstr(cwd).encode(),
                   b"0.144.0" if legacy else b"0.169.0" if client else b"0.58.0", provider.encode()),
                blocks.instructions[:meta_size].rstrip(b"\\"),
                b'"},"git":{"commit_hash":"%040x","branch":"main","repository_url":"git@example.com:dev/repo.git"}%s}}\n'
                % (rng.getrandbits(160), history))
        if legacy:
            log.put(copied_history(legacy[2], created))
        if fork:
            first = [1, 0, 1, 0]
            total = [a + b for a, b in zip(total, first)]
            log.put(b'{"timestamp":"%s","type":"token_usage_record","payload":{"thread_id":"%s","response_id":"r",'
                    b'"usage":%s,"thread_token_usage":%s}}\n'
                    % (iso(created).encode(), sid.encode(), usage_json(first).encode(), usage_json(total).encode()))
        if client:
            context, settings = client_turn_lines(cwd, model or "gpt-5.5")
            log.response_item(b'"type":"message","role":"developer","content":[{"type":"input_text","text":"',
                              blocks.text(rng, 1200), b'"}]')
        else:
            context = (b'{"cwd":%s,"approval_policy":"on-request","sandbox_policy":{"type":"workspace-write",'
                       b'"network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false},'
                       b'"model":%s,"effort":"medium","summary":"auto"}'
                       % (jstr(cwd).encode(), jstr(model or "gpt-5.5").encode()))
        user = jstr(prompt).encode()
        last_turn = False
        jumped = False
        responses = 0
        while not last_turn:
            room = target - log.size
            if span and not jumped and responses > 0 and log.size >= target * 0.4:
                # Resumed the next morning.
                day_start = int(log.ts) // 86400 * 86400
                log.ts = day_start + 86400 + rng.uniform(8 * 3600, 12 * 3600)
                jumped = True
            last_turn = room < 64 * 1024 + tail_line and (jumped or not span)
            turn_id = str(uuid.UUID(int=rng.getrandbits(128), version=4)).encode() if client else b""
            if client:
                log.event(b'{"type":"task_started","turn_id":"%s","model_context_window":%d,'
                          b'"collaboration_mode_kind":"default"}' % (turn_id, window))
            log.put(b'{"timestamp":"%s","type":"turn_context","payload":' % log.tick().encode(),
                    context.replace(TURN_ID_PLACEHOLDER.encode(), turn_id), b"}\n")
            if client:
                log.event(settings.replace(TURN_ID_PLACEHOLDER.encode(), sid.encode()))
            log.response_item(b'"type":"message","role":"user","content":[{"type":"input_text","text":',
                              user, b'}]')
            log.event(b'{"type":"user_message","message":%s,"images":[]}' % user)
            if rng.random() < 0.3:
                log.put(token_count_line(log.ts, total, [0, 0, 0, 0], window, rng, with_info=False))
            for _ in range(rng.randint(1, 8)):
                log.response_item(b'"type":"reasoning","summary":[{"type":"summary_text","text":"**Planning**"}],'
                                  b'"content":null,"encrypted_content":"',
                                  blocks.b64(rng, rng.randint(600, 6000)), b'"')
                call = b"call_%016x" % rng.getrandbits(64)
                log.response_item(b'"type":"function_call","name":"shell","arguments":"{\\"command\\":'
                                  b'[\\"bash\\",\\"-lc\\",\\"rg -n session src\\"],\\"timeout_ms\\":120000}",'
                                  b'"call_id":"', call, b'"')
                room = target - log.size - tail_line - 16 * 1024
                log.response_item(b'"type":"function_call_output","call_id":"%s","output":"' % call,
                                  blocks.text(rng, output_size(rng, max(room, 200))), b'"')
                # Each request sends the whole context, which grows with the
                # conversation until it is compacted near the window's size.
                context_tokens += rng.randint(500, 12000)
                if context_tokens > window * 0.9:
                    context_tokens = rng.randint(15000, 30000)
                step_in = context_tokens
                step_cached = int(step_in * rng.uniform(0.6, 0.97))
                step_out = rng.randint(100, 5000)
                step_reason = rng.randint(0, step_out)
                last = [step_in, step_cached, step_out, step_reason]
                total = [a + b for a, b in zip(total, last)]
                responses += 1
                if client and not legacy:
                    log.put(usage_record_line(log.ts, sid, turn_id, responses, last, total))
                log.put(token_count_line(log.ts, total, last, window, rng))
                day = iso(log.ts)[:10]
                days[day] = days.get(day, 0) + (total[0] + total[2]) - (counted[0] + counted[2])
                counted = list(total)
                if log.size >= target - tail_line - 16 * 1024 and (jumped or not span):
                    break
            if last_turn and tail_line:
                # A large output after the last usage record, quoting the key.
                call = b"call_%016x" % rng.getrandbits(64)
                log.response_item(b'"type":"function_call","name":"shell","arguments":"{\\"command\\":'
                                  b'[\\"bash\\",\\"-lc\\",\\"grep -rn total_token_usage ~/.codex/sessions\\"]}",'
                                  b'"call_id":"', call, b'"')
                log.response_item(b'"type":"function_call_output","call_id":"%s","output":"'
                                  b'sessions/x.jsonl:1:{\\"total_token_usage\\":{\\"input_tokens\\":1}}\\n' % call,
                                  blocks.text(rng, tail_line),
                                  b'","metadata":{"exit_code":0,"quoted":{"total_token_usage":null}}')
            else:
                answer = b'"Done: the change is in place and the tests pass."'
                log.response_item(b'"type":"message","role":"assistant","content":[{"type":"output_text","text":',
                                  answer, b'}]')
                log.event(b'{"type":"agent_message","message":%s}' % answer)
                log.event(b'{"type":"task_complete","last_agent_message":%s}' % answer)
        if rng.random() < 0.1:
            torn = token_count_line(log.ts + 1, total, [1, 0, 1, 0], window, rng)
            log.put(torn[:rng.randint(40, len(torn) - 2)])
    return total, days, log.ts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dest")
    ap.add_argument("--sessions", type=int, required=True)
    ap.add_argument("--log-mb", type=float, required=True, help="size of each rollout log in MB (MiB)")
    ap.add_argument("--tail-line-mb", type=float, default=0.0,
                    help="size of a tool output after each log's last usage record")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--years", type=float, default=2.0, help="span of the session history")
    ap.add_argument("--fork-share", type=float, default=0.0,
                    help="share of sessions that are forks of the session before them")
    ap.add_argument("--span-share", type=float, default=0.0,
                    help="share of sessions that go on the next day (UTC); with it, every row's updated_at is "
                         "the time of its log's last line and --expect lists the tokens of each day")
    ap.add_argument("--legacy-fork-share", type=float, default=0.0,
                    help="share of sessions that are forks made by the older client of the session before "
                         "them: a copy of its lines, forked_from_id only, no usage record")
    ap.add_argument("--client-lines", action="store_true",
                    help="lines shaped as the client writes them (turn_context and thread_settings_applied of "
                         "about 2 KB, task_started, a token_usage_record beside every token_count, a first "
                         "line of 20-25 KB)")
    ap.add_argument("--expect", metavar="FILE",
                    help="write the totals a correct report must show (JSON) to FILE")
    args = ap.parse_args()

    dest = os.path.abspath(args.dest)
    if os.path.exists(os.path.join(dest, "state_5.sqlite")):
        sys.exit(f"{dest} already holds a data home")
    os.makedirs(os.path.join(dest, "sessions"), exist_ok=True)

    rng = random.Random(args.seed)
    blocks = Blocks(rng)
    target = int(args.log_mb * MIB)
    tail_line = int(args.tail_line_mb * MIB)

    end = 1767225600  # 2026-01-01T00:00:00Z
    start = end - int(args.years * 365 * 86400)
    starts = sorted(rng.randint(start, end) for _ in range(args.sessions))
    weights = [w for _, _, w in MODELS]

    rows = []
    expect = {"sessions": 0, "tokens": 0, "cached_input": 0, "uncached_input": 0, "output_tokens": 0}
    days = {}
    spanning = legacy_forks = 0
    dated = args.span_share > 0
    for n, created in enumerate(starts):
        srng = random.Random(args.seed * 1_000_003 + n)
        # Choices the original options do not make come from a generator of
        # their own, so that a home made without them stays as it was.
        xrng = random.Random(args.seed * 1_000_033 + n)
        sid = str(uuid.UUID(int=srng.getrandbits(128), version=4))
        cwd = srng.choice(PROJECTS)
        model, provider, _ = srng.choices(MODELS, weights)[0]
        prompt = srng.choice(PROMPTS)
        span = dated and xrng.random() < args.span_share
        if dated:
            # A session that spans two days starts late in the evening; any
            # other starts early enough to end on the day it began.
            midnight = created // 86400 * 86400
            if span:
                created = midnight + xrng.randint(20 * 3600, 23 * 3600)
            elif created - midnight >= 18 * 3600:
                created -= 8 * 3600
        fork = legacy = None
        if rows and args.legacy_fork_share > 0 and xrng.random() < args.legacy_fork_share:
            legacy = (previous[0], previous[1], previous[2])
            created = max(created, int(previous[3]) + 60)
            legacy_forks += 1
        day = datetime.datetime.fromtimestamp(created, datetime.timezone.utc)
        folder = os.path.join(dest, "sessions", day.strftime("%Y"), day.strftime("%m"), day.strftime("%d"))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "rollout-%s-%s.jsonl" % (day.strftime("%Y-%m-%dT%H-%M-%S"), sid))
        if rows and args.fork_share > 0 and srng.random() < args.fork_share and not legacy:
            fork = (previous[0], previous[1], os.path.getsize(previous[2]))
        total, spent_on, last_ts = write_log(path, blocks, srng, target, tail_line,
                                             (sid, created, cwd, model, provider, prompt), fork,
                                             span=span, client=args.client_lines, legacy=legacy)
        base = fork[1] if fork else legacy[1] if legacy else None
        tokens = total[0] + total[2]
        own = [a - b for a, b in zip(total, base)] if base else total
        expect["sessions"] += 1
        expect["tokens"] += own[0] + own[2]
        expect["cached_input"] += own[1]
        expect["uncached_input"] += own[0] - own[1]
        expect["output_tokens"] += own[2]
        # A log is read per turn only when some turn_context in it names a
        # folder (a legacy fork's copy of its parent's lines counts); any
        # other is counted whole on the day the session was created.
        marked = bool(cwd) or bool(legacy and previous[4])
        if not marked:
            spent_on = {iso(created)[:10]: sum(spent_on.values())}
        for d, t in spent_on.items():
            days[d] = days.get(d, 0) + t
        previous = (sid, total, path, last_ts, marked)
        updated = created + srng.randint(60, 7200)
        if dated:
            # The index's updated_at follows the last line the client wrote.
            updated = max(created, int(last_ts))
            if updated // 86400 != created // 86400:
                spanning += 1
        rows.append((sid, path, created, updated, "cli", provider, cwd,
                     prompt[:40], "workspace-write", "on-request", tokens, 1, 0, None,
                     "%040x" % srng.getrandbits(160), "main", "git@example.com:dev/repo.git", "0.58.0",
                     prompt, model, "medium"))

    if dated:
        # What each UTC day's responses spent (the report's day trend with TZ=UTC).
        expect["days"] = dict(sorted((d, t) for d, t in days.items() if t))
        expect["spanning_sessions"] = spanning
    if args.legacy_fork_share > 0:
        expect["legacy_forks"] = legacy_forks
    if args.expect:
        with open(args.expect, "w") as f:
            json.dump(expect, f)
    db = sqlite3.connect(os.path.join(dest, "state_5.sqlite"), isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    with open(SCHEMA_FILE, encoding="utf-8") as f:
        db.executescript(f.read())
    in_wal = max(1, len(rows) // 20)
    db.execute("BEGIN")
    db.executemany(INSERT, rows[:len(rows) - in_wal])
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.execute("PRAGMA wal_autocheckpoint=0")
    db.execute("BEGIN")
    db.executemany(INSERT, rows[len(rows) - in_wal:])
    db.execute("COMMIT")
    sys.stdout.flush()
    # Leave as the running client does: connection open, -wal and -shm in place.
    os._exit(0)


if __name__ == "__main__":
    main()
