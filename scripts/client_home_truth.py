#!/usr/bin/env python3
"""The truth of one captured data home, from the stand-in model server's
log alone: the tokens of every response the stand-in gave, summed per
session (the thread the client named in the request's thread-id header),
per project (the folder the client ran in for that response) and per
local day (in the zone given, the one the tests run in), with the grand
total and the rate-limit windows the stand-in sent last.

Usage: client_home_truth.py USAGE_LOG TIME_ZONE > truth.json
"""

import json
import sys
from datetime import datetime
from zoneinfo import ZoneInfo


def empty():
    return {"tokens": 0, "input": 0, "cached": 0, "uncached": 0, "output": 0, "responses": 0}


def add(totals, usage):
    cached = usage["input_tokens_details"]["cached_tokens"]
    totals["tokens"] += usage["total_tokens"]
    totals["input"] += usage["input_tokens"]
    totals["cached"] += cached
    totals["uncached"] += usage["input_tokens"] - cached
    totals["output"] += usage["output_tokens"]
    totals["responses"] += 1


def main():
    log_path, zone_name = sys.argv[1], sys.argv[2]
    zone = ZoneInfo(zone_name)
    responses = []
    with open(log_path, encoding="utf-8") as f:
        for line in f:
            entry = json.loads(line)
            if entry.get("kind") == "response":
                responses.append(entry)
    responses.sort(key=lambda e: e["n"])
    sessions, projects, days, total = {}, {}, {}, empty()
    for entry in responses:
        usage = entry["usage"]
        session = entry["headers"].get("thread-id") or entry["session_id"]
        add(sessions.setdefault(session, empty()), usage)
        add(projects.setdefault(entry["run"]["cwd"], empty()), usage)
        day = datetime.fromtimestamp(entry["time"], zone).strftime("%Y-%m-%d")
        add(days.setdefault(day, empty()), usage)
        add(total, usage)
    truth = {
        "time_zone": zone_name,
        "total": total,
        "sessions": dict(sorted(sessions.items())),
        "projects": dict(sorted(projects.items())),
        "days": dict(sorted(days.items())),
    }
    # The windows as the client stores them (resets_at is the reset-at
    # header): those sent with the last response (null when it had no
    # rate-limit headers) and the last ones sent at all. Absent when the
    # stand-in sent none in this home.
    def windows(limits):
        return {
            name: {"used_percent": float(w["used_percent"]), "window_minutes": w.get("window_minutes"),
                   "resets_at": w.get("reset_at")}
            for name, w in limits.items() if w
        }
    sent = [e["rate_limits"] for e in responses if e["rate_limits"]]
    if sent:
        last = responses[-1]["rate_limits"]
        truth["rate_limits"] = {
            "last_response": windows(last) if last else None,
            "last_sent": windows(sent[-1]),
        }
    json.dump(truth, sys.stdout, indent=2, sort_keys=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
