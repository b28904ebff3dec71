#!/usr/bin/env python3
"""Writes the round-trip benchmark's controller as a varnex-sim controller file: 20,000
controller tags, 10 programs of 200 tags, 150 structure types of which 75 are used (by tags, or
as a member of a used type). Every instance number stays below 65536, so that clients which
address symbol instances with 16-bit segments only (st-ethernet-ip among them) can list it too.

    python3 bench/fetch/make_controller.py OUT.json
"""
import json
import sys

TAGS = 20000
PROGRAMS = 10
PROGRAM_TAGS = 200
TYPES = 150
USED = 75


def structure_type(i):
    members = [
        {"name": "Count", "type": "DINT"},
        {"name": "Scale", "type": "REAL"},
        {"name": "History", "type": "INT", "array": 4},
        {"name": "Run", "type": "BOOL"},
        {"name": "Fault", "type": "BOOL"},
        {"name": "Mode", "type": "SINT"},
        {"name": "Limits", "type": "DINT", "array": 2},
    ]
    # One level of nesting: every type but the first of each five holds the first of its five.
    if i % 5 != 0:
        members.append({"name": "Base", "type": f"Type{i - i % 5}"})
    return {"name": f"Type{i}", "members": members}


def tag(name, k, instance):
    kind = k % 8
    entry = {"name": name, "instance": instance}
    if kind in (0, 4):
        entry["type"] = f"Type{(k // 4) % USED}"
        if kind == 4:
            entry["dims"] = [3]
    elif kind in (1, 5):
        entry["type"] = "DINT"
    elif kind == 2:
        entry["type"] = "REAL"
        entry["dims"] = [10]
    elif kind == 3:
        entry["type"] = "BOOL"
    elif kind == 6:
        entry["type"] = "INT"
        entry["dims"] = [2, 3]
    else:
        entry["type"] = "LREAL"
    return entry


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    controller = {
        "types": [structure_type(i) for i in range(TYPES)],
        "tags": [tag(f"Tag{k}", k, k + 1) for k in range(TAGS)],
        "programs": [
            {"name": f"Program{p}", "instance": TAGS + 1 + p,
             "tags": [tag(f"Local{k}", k, k + 1) for k in range(PROGRAM_TAGS)]}
            for p in range(PROGRAMS)
        ],
    }
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(controller, f)


if __name__ == "__main__":
    main()
