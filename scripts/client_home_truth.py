#!/usr/bin/env python3
"""The truth of one captured data home, from the stand-in model server's
log alone: the tokens of every response the stand-in gave, summed per
session (the thread the client named in the request's thread-id header),
per project (the folder the client ran in for that response), per model
(the one the request asked for), per day in TIME_ZONE (the zone the tests
run in) and per local day in CAPTURE_ZONE (the zone the client ran in, a
POSIX TZ value; TIME_ZONE when not given), with the grand total and the
rate-limit windows the stand-in sent last.

Usage: client_home_truth.py USAGE_LOG TIME_ZONE [CAPTURE_ZONE]
           [--model-when-unlogged MODEL] > truth.json

Responses the client records nowhere (the interactive client's title
requests, purpose "title" in the stand-in's log: their thread has no log
and no index row) are summed apart under "unrecorded" and left out of
every other figure, the rate limits included.

The stand-in has logged each request's model since the captures that
switch models; --model-when-unlogged names the model of responses logged
before that (the model every earlier capture's config.toml named). Without
it a response with no model is an error.
"""

import argparse
import json
import os
import sys
import time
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


def local_day(seconds, posix_zone):
    """The day of an instant in a zone given as a TZ value, as the C
    library (and so the program under test) reads it."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = posix_zone
    time.tzset()
    try:
        return time.strftime("%Y-%m-%d", time.localtime(seconds))
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("log_path")
    parser.add_argument("zone_name")
    parser.add_argument("capture_zone", nargs="?")
    parser.add_argument("--model-when-unlogged")
    args = parser.parse_args()
    log_path, zone_name = args.log_path, args.zone_name
    capture_zone = args.capture_zone or zone_name
    zone = ZoneInfo(zone_name)
    responses = []
    with open(log_path, encoding="utf-8") as f:
        for line in f:
            entry = json.loads(line)
            if entry.get("kind") == "response":
                responses.append(entry)
    responses.sort(key=lambda e: e["n"])
    unrecorded = {}
    for entry in responses:
        if entry.get("purpose", "turn") != "turn":
            add(unrecorded.setdefault(entry["purpose"], empty()), entry["usage"])
    responses = [e for e in responses if e.get("purpose", "turn") == "turn"]
    sessions, projects, days, total = {}, {}, {}, empty()
    models, local_days = {}, {}
    for entry in responses:
        usage = entry["usage"]
        session = entry["headers"].get("thread-id") or entry["session_id"]
        add(sessions.setdefault(session, empty()), usage)
        add(projects.setdefault(entry["run"]["cwd"], empty()), usage)
        day = datetime.fromtimestamp(entry["time"], zone).strftime("%Y-%m-%d")
        add(days.setdefault(day, empty()), usage)
        model = entry.get("model") or args.model_when_unlogged
        if not model:
            raise SystemExit(f"response {entry['n']} names no model; see --model-when-unlogged")
        add(models.setdefault(model, empty()), usage)
        add(local_days.setdefault(local_day(entry["time"], capture_zone), empty()), usage)
        add(total, usage)
    truth = {
        "time_zone": zone_name,
        "total": total,
        "sessions": dict(sorted(sessions.items())),
        "projects": dict(sorted(projects.items())),
        "days": dict(sorted(days.items())),
        "models": dict(sorted(models.items())),
        "zone": capture_zone,
        "local_days": dict(sorted(local_days.items())),
    }
    if unrecorded:
        truth["unrecorded"] = dict(sorted(unrecorded.items()))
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
