#!/usr/bin/env python3
"""Checks that every #include "..." under src/ follows the layer order of src/layers.txt.

A file in folder F may include headers of F and of folders listed before F. Files in
F/python/ may include any engine folder and the python/ folders of F and of folders
listed before F. Prints each climbing include and exits 1 when there is one.
    tools/check_layers.py [source root]   (default: the src/ next to this script)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def read_layers(src):
    with open(os.path.join(src, "layers.txt"), encoding="utf-8") as f:
        names = [line.split("#", 1)[0].strip() for line in f]
    return [n for n in names if n]


def unit_of(parts):
    """(folder, is_python) for a path given as parts relative to src/."""
    if len(parts) < 2:
        return None
    return parts[0], len(parts) > 2 and parts[1] == "python"


def rank(unit, order):
    folder, python = unit
    return order[folder] + (len(order) if python else 0)


def check(src):
    layers = read_layers(src)
    order = {name: i for i, name in enumerate(layers)}
    problems = []
    for root, _dirs, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            here = unit_of(rel.split(os.sep))
            if here is None:
                continue
            if here[0] not in order:
                problems.append(f"{rel}: folder {here[0]} is not listed in layers.txt")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = unit_of(m.group(1).split("/"))
                    if target is None or target[0] not in order:
                        continue
                    if rank(target, order) > rank(here, order):
                        problems.append(f"{rel}:{lineno}: includes {m.group(1)}, a higher layer")
    return problems


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    problems = check(os.path.normpath(src))
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} include(s) climb a layer (order in src/layers.txt)")
        return 1
    print("layer check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
