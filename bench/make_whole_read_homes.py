#!/usr/bin/env python3
"""Builds the data homes of bench/whole_reads.sh: logs that have to be read
whole, made hard to read.

    make_whole_read_homes.py KIND DEST [--forks N] [--expect FILE]

KIND:
  long-folder   one moved session (its first line names another folder than
                the index) whose 1.3 MB log has one turn in a folder of 1 MB
                and 2,000 usage lines after it
  history-base  a parent of 8.7 MB and --forks forks of it, each with a
                history_base that cuts the parent at a usage line of its own
                and no token_usage_record (so the parent's totals at the cut
                have to be read from the parent)
  legacy        a parent of 8.7 MB and --forks forks of it as the older client
                makes them: forked_from_id only, a copy of the parent's lines,
                no usage record
  sparse        one moved session whose log is a sparse file of 4 GiB holding
                a few KB of data: its first lines at the start, its last usage
                line at the end, a hole between

--expect writes the total tokens a correct report shows.
"""

import argparse
import json
import os
import sqlite3
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_FILE = os.path.join(HERE, "..", "examples", "codex-home", "schema.sql")
INSERT = ("INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
          "sandbox_policy, approval_mode, tokens_used, has_user_event, archived, cli_version, first_user_message, "
          "model) VALUES (?, ?, ?, ?, 'cli', 'openai', ?, 't', 'workspace-write', 'on-request', ?, 1, 0, '0.169.0', "
          "'p', 'gpt-5.5')")
DAY = 1765000000  # 2025-12-06, mid-morning UTC
FILLER = ("src main test build error warning function return const auto value index table row column " * 40)


def iso(ts):
    import datetime
    t = datetime.datetime.fromtimestamp(ts, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def usage(t):
    return ('{"input_tokens":%d,"cached_input_tokens":%d,"output_tokens":%d,"reasoning_output_tokens":0,'
            '"total_tokens":%d}' % (t[0], t[1], t[2], t[0] + t[2]))


def token_count(ts, total):
    return ('{"timestamp":"%s","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":%s,'
            '"last_token_usage":%s,"model_context_window":272000},"rate_limits":null}}\n'
            % (iso(ts), usage(total), usage(total)))


def short_token_count(ts, total):
    return ('{"timestamp":"%s","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":'
            '{"input_tokens":%d,"cached_input_tokens":%d,"output_tokens":%d}}}}\n' % (iso(ts), total[0], total[1], total[2]))


def meta(sid, ts, cwd, extra=""):
    return ('{"timestamp":"%s","type":"session_meta","payload":{"id":"%s",%s"timestamp":"%s","cwd":%s,'
            '"originator":"codex_exec","cli_version":"0.169.0","source":"cli","model_provider":"openai",'
            '"base_instructions":{"text":"%s"}}}\n' % (iso(ts), sid, extra, iso(ts), json.dumps(cwd), FILLER[:2000]))


def turn(ts, cwd):
    return ('{"timestamp":"%s","type":"turn_context","payload":{"turn_id":"%s","cwd":%s,"approval_policy":"never",'
            '"model":"gpt-5.5","summary":"none"}}\n' % (iso(ts), uuid.uuid4(), json.dumps(cwd)))


def filler(ts, size):
    return ('{"timestamp":"%s","type":"response_item","payload":{"type":"function_call_output","call_id":"c",'
            '"output":"%s"}}\n' % (iso(ts), (FILLER * (size // len(FILLER) + 1))[:size]))


def sid_of(n):
    return str(uuid.UUID(int=(0x1234 << 100) + n, version=4))


def log_path(dest, sid, ts):
    import datetime
    t = datetime.datetime.fromtimestamp(ts, datetime.timezone.utc)
    folder = os.path.join(dest, "sessions", t.strftime("%Y/%m/%d"))
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "rollout-%s-%s.jsonl" % (t.strftime("%Y-%m-%dT%H-%M-%S"), sid))


def write_parent(dest, sid):
    """A log of about 8.7 MB: 3,000 responses, each a tool output of about
    2.9 KB and a usage line. Returns its path, its final totals and the
    (line end, totals) of each usage line."""
    path = log_path(dest, sid, DAY)
    total = [0, 0, 0]
    cuts = []
    with open(path, "w", encoding="utf-8") as f:
        f.write(meta(sid, DAY, "/home/dev/src/parent"))
        f.write(turn(DAY + 1, "/home/dev/src/parent"))
        for n in range(3000):
            ts = DAY + 2 + n
            f.write(filler(ts, 2330))
            total = [total[0] + 1000 + n, total[1] + 500, total[2] + 10]
            f.write(token_count(ts, total))
            cuts.append((f.tell(), list(total)))
    return path, total, cuts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("kind", choices=["long-folder", "history-base", "legacy", "sparse"])
    ap.add_argument("dest")
    ap.add_argument("--forks", type=int, default=1)
    ap.add_argument("--expect", metavar="FILE")
    args = ap.parse_args()
    dest = os.path.abspath(args.dest)
    if os.path.exists(os.path.join(dest, "state_5.sqlite")):
        sys.exit(f"{dest} already holds a data home")
    os.makedirs(os.path.join(dest, "sessions"), exist_ok=True)
    rows = []  # (id, path, created, updated, cwd, tokens_used)
    expect = 0

    if args.kind == "long-folder":
        sid = sid_of(1)
        path = log_path(dest, sid, DAY)
        folder = "/home/dev/" + "d" * (1024 * 1024)
        total = [0, 0, 0]
        with open(path, "w", encoding="utf-8") as f:
            f.write(meta(sid, DAY, "/home/dev/src/started-here"))
            f.write(turn(DAY + 1, folder))
            for n in range(2000):
                total = [total[0] + 1000, total[1] + 400, total[2] + 10]
                f.write(short_token_count(DAY + 2 + n, total))
        rows.append((sid, path, DAY, DAY + 2001, "/home/dev/src/indexed-here", total[0] + total[2]))
        expect = total[0] + total[2]

    elif args.kind in ("history-base", "legacy"):
        parent = sid_of(0)
        parent_path, parent_total, cuts = write_parent(dest, parent)
        rows.append((parent, parent_path, DAY, DAY + 3002, "/home/dev/src/parent", parent_total[0] + parent_total[2]))
        expect = parent_total[0] + parent_total[2]
        if args.kind == "legacy":
            with open(parent_path, encoding="utf-8") as f:
                copy = f.read()
        for k in range(args.forks):
            sid = sid_of(k + 1)
            created = DAY + 3600 + k
            path = log_path(dest, sid, created)
            with open(path, "w", encoding="utf-8") as f:
                if args.kind == "history-base":
                    # Each fork cut at a usage line of its own, spread over the parent.
                    end, total = cuts[(k * 997 + 500) % len(cuts)]
                    history = ('"history_base":{"thread_id":"%s","end_ordinal_exclusive":10,"end_byte_offset":%d},'
                               % (parent, end))
                    f.write(meta(sid, created, "/home/dev/src/fork", '"forked_from_id":"%s",%s' % (parent, history)))
                else:
                    total = list(parent_total)
                    f.write(meta(sid, created, "/home/dev/src/fork", '"forked_from_id":"%s",' % parent))
                    f.write(copy)
                f.write(turn(created, "/home/dev/src/fork"))
                start = list(total)
                for n in range(5):
                    total = [total[0] + 700, total[1] + 300, total[2] + 7]
                    f.write(filler(created + n, 2000))
                    f.write(token_count(created + n, total))
            rows.append((sid, path, created, created + 5, "/home/dev/src/fork", total[0] + total[2]))
            expect += (total[0] + total[2]) - (start[0] + start[2])

    else:  # sparse
        sid = sid_of(1)
        path = log_path(dest, sid, DAY)
        with open(path, "w", encoding="utf-8") as f:
            f.write(meta(sid, DAY, "/home/dev/src/started-here"))
            f.write(turn(DAY + 1, "/home/dev/src/moved-to"))
            f.write(token_count(DAY + 2, [1000, 400, 10]))
            f.truncate(4 * 1024 ** 3)
            f.seek(4 * 1024 ** 3)
            f.write("\n" + token_count(DAY + 3, [2000, 800, 20]))
        rows.append((sid, path, DAY, DAY + 3, "/home/dev/src/indexed-here", 2020))
        expect = 2020

    db = sqlite3.connect(os.path.join(dest, "state_5.sqlite"))
    with open(SCHEMA_FILE, encoding="utf-8") as f:
        db.executescript(f.read())
    db.executemany(INSERT, rows)
    db.commit()
    db.close()
    if args.expect:
        with open(args.expect, "w") as f:
            json.dump({"tokens": expect}, f)


if __name__ == "__main__":
    main()
