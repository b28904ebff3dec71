#!/usr/bin/env python3
"""Writes the trees benchmark's made-up controller (bench/views/TreesBench.cpp) as a varnex-sim
controller file, so that the window can collect it: 20,000 tags, two programs; 50 arrays of
10,000 DINTs; 20 arrays of 1,000 structures of 20 members, one of them a nested structure of 10
members; the rest plain DINTs and structure tags, half of them in the two programs. The Tags tree
has 1,199,721 nodes.

    python3 bench/app/make_tree_controller.py OUT.json [tags]
"""
import json
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 20000
    types = [
        {"name": "Inner", "members": [{"name": f"In{i}", "type": "DINT"} for i in range(10)]},
        {"name": "Outer",
         "members": [{"name": f"Out{i}", "type": "REAL"} for i in range(19)]
         + [{"name": "Nested", "type": "Inner"}]},
    ]
    tags, programs = [], {"MainProgram": [], "Second": []}
    made = 2  # the two program entries count as tags, as in the trees benchmark
    for i in range(50):
        if made >= count:
            break
        tags.append({"name": f"Dints{i}", "type": "DINT", "dims": [10000]})
        made += 1
    for i in range(20):
        if made >= count:
            break
        tags.append({"name": f"Axes{i}", "type": "Outer", "dims": [1000]})
        made += 1
    i = 0
    while made < count:
        entry = ({"name": f"Motor{i}", "type": "Outer"} if i % 10 == 0
                 else {"name": f"Value{i}", "type": "DINT"})
        program = "MainProgram" if i % 4 == 0 else "Second" if i % 4 == 1 else ""
        (programs[program] if program else tags).append(entry)
        i += 1
        made += 1
    controller = {
        "types": types,
        "tags": tags,
        "programs": [{"name": name, "tags": list_} for name, list_ in programs.items()],
    }
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(controller, f)


if __name__ == "__main__":
    main()
