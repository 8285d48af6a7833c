#!/usr/bin/python3
"""Reads the viewer's project table through the accessibility bus and checks
it against the report tool's JSON report of the same data home.

    a11y_project_table.py REPORT.json [--app brelwick] [--timeout S]

The viewer must already run with accessibility on, on the session bus this
script sees (scripts/a11y-check.sh sets that up). Passes when the table
named after the project tab is a table of 8 columns whose header cells and
data cells, in reading order, carry the texts the window shows: the report's
projects in its order, short names, plain and grouped counts, two-decimal
costs and the model details. Exits 0 on success, 1 with the differences.
"""

import argparse
import json
import sys
import time

import pyatspi

HEADINGS = ["项目", "会话", "Token", "命中", "未命中", "输出", "费用(元)", "模型明细"]


def find_app(name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.5)
    sys.exit(f"no application named {name} on the accessibility bus")


def find_table(app, name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        table = pyatspi.findDescendant(
            app, lambda a: a is not None and a.getRole() == pyatspi.ROLE_TABLE and a.name == name)
        if table is not None and table.childCount > 0:
            return table
        time.sleep(0.5)
    sys.exit(f"no filled table named {name}")


def expected_rows(report):
    rows = [HEADINGS]
    for p in report["projects"]:
        rows.append([
            p["project_short"], str(p["sessions"]), f'{p["tokens"]:,}', f'{p["cached_input"]:,}',
            f'{p["uncached_input"]:,}', f'{p["output_tokens"]:,}', f'{p["cost_cny"]:.2f}',
            # The window marks a project's models without a price under
            # its details, and a screen reader hears what the window shows.
            p["detail"] + ("\n[!] 未计价模型:" + ", ".join(p["unknown_models"]) if p.get("unknown_models") else ""),
        ])
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("report")
    ap.add_argument("--app", default="brelwick")
    ap.add_argument("--timeout", type=float, default=30.0)
    args = ap.parse_args()
    with open(args.report, encoding="utf-8-sig") as f:
        report = json.load(f)
    want = expected_rows(report)

    app = find_app(args.app, args.timeout)
    table = find_table(app, "按项目", args.timeout)
    problems = []

    grid = table.queryTable()
    if (grid.nRows, grid.nColumns) != (len(want), len(HEADINGS)):
        problems.append(f"table says {grid.nRows} rows x {grid.nColumns} columns, "
                        f"expected {len(want)} x {len(HEADINGS)}")

    # Reading order: the children, row by row.
    cells = [table.getChildAtIndex(i) for i in range(table.childCount)]
    flat = [text for row in want for text in row]
    if len(cells) != len(flat):
        problems.append(f"{len(cells)} cells, expected {len(flat)}")
    for i, (cell, text) in enumerate(zip(cells, flat)):
        r, c = divmod(i, len(HEADINGS))
        role = pyatspi.ROLE_TABLE_COLUMN_HEADER if r == 0 else pyatspi.ROLE_TABLE_CELL
        if cell.name != text:
            problems.append(f"cell {r},{c}: name {cell.name!r}, expected {text!r}")
        if cell.getRole() != role:
            problems.append(f"cell {r},{c}: role {cell.getRoleName()}, expected {pyatspi.Role(role)}")
    # And by position, through the table interface.
    for r, row in enumerate(want):
        for c, text in enumerate(row):
            at = grid.getAccessibleAt(r, c)
            if at is None or at.name != text:
                problems.append(f"getAccessibleAt({r},{c}): {None if at is None else at.name!r}, "
                                f"expected {text!r}")

    if problems:
        print("\n".join(problems))
        return 1
    print(f"project table on the accessibility bus: {len(want) - 1} projects, {len(cells)} cells, "
          f"{grid.nRows} x {grid.nColumns}, every name and role as the window shows")
    for row in want[:3]:
        print("  " + " | ".join(row[:7]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
