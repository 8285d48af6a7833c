#!/usr/bin/env python3
"""Checks and sums up the results of bench/run.sh.

    figures.py check EXPECT.json REPORT.json
        The report's totals over all projects must equal the totals the
        generator wrote down; exits 1 when they do not.

    figures.py summary RESULTS_DIR [--readme bench/README.md]
        Ratios of medians from the hyperfine exports, peak memory, machine;
        printed, and with --readme written between the README's markers.
"""

import argparse
import json
import os
import re
import statistics
import sys

BEGIN = "<!-- figures:begin -->"
END = "<!-- figures:end -->"


def check(expect_path, report_path):
    with open(expect_path) as f:
        expect = json.load(f)
    with open(report_path, encoding="utf-8-sig") as f:
        report = json.load(f)
    got = {key: sum(p[key] for p in report["projects"]) for key in expect}
    got["usage_sessions"] = sum(p["usage_sessions"] for p in report["projects"])
    problems = [f"{k}: report {got[k]}, expected {v}" for k, v in expect.items() if got[k] != v]
    if got["usage_sessions"] != expect["sessions"]:
        problems.append(f"usage_sessions: report {got['usage_sessions']}, expected {expect['sessions']}")
    name = os.path.basename(report_path)
    if problems:
        print(f"   {name}: WRONG TOTALS: " + "; ".join(problems))
        return 1
    print(f"   {name}: totals match the generator's ({expect['sessions']} sessions, "
          f"{expect['tokens']:,} tokens, usage record of every session found)")
    return 0


def load_runs(results, out):
    """Times of every command of one home, pooled over all rounds."""
    pooled = {}
    for name in sorted(os.listdir(results)):
        if not re.fullmatch(re.escape(out) + r"\..+\.r[0-9]+\.json", name):
            continue
        with open(os.path.join(results, name)) as f:
            for r in json.load(f)["results"]:
                pooled.setdefault(r["command"], []).extend(r["times"])
    return {
        command: {
            "median": statistics.median(times),
            "mean": statistics.mean(times),
            "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
            "min": min(times),
            "runs": len(times),
        }
        for command, times in pooled.items()
    }


def ms(seconds):
    return f"{seconds * 1000:,.1f} ms" if seconds < 10 else f"{seconds:,.2f} s"


def ratio_text(r):
    return f"{r:.4f} (1/{1 / r:,.0f})" if r < 0.5 else f"{r:.2f}"


def summary(results, readme):
    machine = {}
    with open(os.path.join(results, "machine.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            machine[key] = value
    many = load_runs(results, "many")
    large = load_runs(results, "large")
    tail = load_runs(results, "tail")
    with open(os.path.join(results, "rss.txt")) as f:
        rss_kb = [int(x) for x in f.read().split()]
    with open(os.path.join(results, "cache.txt")) as f:
        cache = [line.strip() for line in f if line.strip()]
    quick = machine.get("quick") == "1"

    def med(runs, name):
        return runs[name]["median"]

    a_n, c_mb, d_mb = ("200", "10", "20") if quick else ("2,000", "100", "200")
    rows = []

    def add(number, what, num, den, target, ok):
        rows.append((number, what, num, den, target, ok))

    # The full read is whichever of `cat` and the C++ line reader was faster
    # in this run: the stricter comparison. The floor's own ratio is shown
    # beside ours, as the least any reader of every log could reach.
    def full_read(runs, ours, floor, cat, lines, what, target, limit):
        faster = cat if med(runs, cat) <= med(runs, lines) else lines
        for name in (faster, cat if faster == lines else lines):
            label = "`cat`" if name == cat else "line reader"
            chosen = name == faster
            r = med(runs, ours) / med(runs, name)
            add("1", f"report / full read by {label}{' (the faster)' if chosen else ''}, {what}",
                ms(med(runs, ours)), ms(med(runs, name)) + ", " + ratio_text(r), target,
                r <= limit if chosen else None)
        r = med(runs, floor) / med(runs, faster)
        add("1", f"for scale: floor / the faster full read, {what}", ms(med(runs, floor)),
            ms(med(runs, faster)) + ", " + ratio_text(r), "", None)

    full_read(many, "report", "floor", "cat", "lines", f"{a_n} sessions x 1 MB", "<= 1/6", 1 / 6)
    full_read(large, "report_large", "floor_large", "cat_large", "lines_large", f"100 sessions x {c_mb} MB",
              "<= 1/200", 1 / 200)
    r = med(large, "true") / min(med(large, "cat_large"), med(large, "lines_large"))
    add("1", f"for scale: `true` (start-up of an empty process) / the faster full read, 100 x {c_mb} MB",
        ms(med(large, "true")), ratio_text(r), "", None)
    r = med(large, "report_large") / med(large, "report_small")
    add("2", f"report on 100 x {c_mb} MB / report on 100 x 1 MB",
        ms(med(large, "report_large")), ms(med(large, "report_small")) + ", " + ratio_text(r), "<= 1.3",
        r <= 1.3)
    r = med(many, "report") / med(many, "floor")
    add("3", f"report / floor (2 queries + last 64 KiB of every log), {a_n} x 1 MB",
        ms(med(many, "report")), ms(med(many, "floor")) + ", " + ratio_text(r), "<= 2", r <= 2)
    r = med(large, "report_large") / med(large, "floor_large")
    add("3", f"report / floor, 100 x {c_mb} MB",
        ms(med(large, "report_large")), ms(med(large, "floor_large")) + ", " + ratio_text(r), "<= 2",
        r <= 2)
    peak = max(rss_kb)
    add("4", f"peak resident memory of the report, 20 x {d_mb} MB, a 5 MB line to cross in every log",
        f"max {peak / 1024:.1f} MiB over {len(rss_kb)} runs (median {statistics.median(rss_kb) / 1024:.1f} MiB)",
        "", "<= 32 MB", peak * 1024 <= 32_000_000)

    out = []
    out.append(f"Measured {machine['date']} at commit `{machine['commit']}` with `{machine['command'].strip()}`"
               + (" (quick mode: a tenth of the sizes)" if quick else "") + ".")
    out.append("")
    out.append(f"Machine: {machine['nproc']} cores (`nproc`), {machine['cpu']} (`/proc/cpuinfo`), "
               f"{machine['ram_gb']} GiB RAM, {machine['kernel']}, hyperfine {machine['hyperfine']}. "
               "Other work may share the machine, so single runs can be noisy: the commands "
               f"of a home are timed in turn in {machine['rounds']} rounds and every figure is a median "
               "of the pooled runs.")
    out.append("")
    out.append("Page cache: warm. Each home is measured right after it was written and checked, "
               "and every timing starts with a warm-up run, so both sides of every ratio read from "
               "memory. Logs resident before the timed runs (`fincore`):")
    out.append("")
    for line in cache:
        out.append(f"- {line}")
    out.append("")
    out.append("| # | Ratio | Ours (median) | Against (median), ratio | Target | Met |")
    out.append("|---|---|---|---|---|---|")
    for number, what, num, den, target, ok in rows:
        met = "" if ok is None else "yes" if ok else "NO"
        out.append(f"| {number} | {what} | {num} | {den} | {target} | {met} |")
    out.append("")
    out.append("Every timed command, pooled over the rounds:")
    out.append("")
    out.append("| Home | Command | Median | Mean ± sd | Min | Runs |")
    out.append("|---|---|---|---|---|---|")
    labels = {
        "many": f"{a_n} x 1 MB", "large": f"100 x 1 MB and 100 x {c_mb} MB",
        "tail": f"20 x {d_mb} MB + 5 MB line",
    }
    for key, runs in (("many", many), ("large", large), ("tail", tail)):
        for name, r in runs.items():
            out.append(f"| {labels[key]} | {name} | {ms(r['median'])} | {ms(r['mean'])} ± {ms(r['stddev'])} "
                       f"| {ms(r['min'])} | {r['runs']} |")
    text = "\n".join(out)
    print(text)

    if readme:
        with open(readme, encoding="utf-8") as f:
            content = f.read()
        begin = content.index(BEGIN) + len(BEGIN)
        stop = content.index(END)
        content = content[:begin] + "\n" + text + "\n" + content[stop:]
        with open(readme, "w", encoding="utf-8") as f:
            f.write(content)
        print(f"\nwritten into {readme}")
    return 0 if all(row[5] is not False for row in rows) else 1


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    c = sub.add_parser("check")
    c.add_argument("expect")
    c.add_argument("report")
    s = sub.add_parser("summary")
    s.add_argument("results")
    s.add_argument("--readme")
    args = ap.parse_args()
    if args.what == "check":
        return check(args.expect, args.report)
    return summary(args.results, args.readme)


if __name__ == "__main__":
    sys.exit(main())
