#!/usr/bin/env python3
"""Checks that src/ follows the layer order of src/layers.txt.

A file in folder F may include headers of F and of folders listed before F. Files in
F/python/ may include any engine folder and the python/ folders of F and of folders
listed before F. Prints each climbing include and exits 1 when there is one.
With --libs BUILD it also reads the built libraries (libvarnok_<folder>.a and
libvarnok_py_<folder>.a under BUILD) with nm and prints every symbol that an object of
a lower library references and only a higher library defines, and every method of the
core classes (CORE_CLASSES, declared in src/core) that a library other than varnok_core
defines: their methods live in the folder of their header, and work that needs a higher
layer is a free function of that layer.
    tools/check_layers.py [source root] [--libs BUILD]   (default: the src/ next to this script)
"""
import collections
import os
import re
import subprocess
import sys

# The classes of src/core whose out-of-line methods must all be defined in src/core.
CORE_CLASSES = ("XString", "StringBuffer", "DataBuffer", "LogBase", "ClsBase")
# A strong definition of a member of one of them: varnok::Class::... (const or not).
CORE_MEMBER = re.compile(
    r"^_ZNK?6varnok(?:" + "|".join(f"{len(c)}{c}" for c in CORE_CLASSES) + r")(?=\d|[CD]\d)"
)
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


def find_libraries(build, layers):
    """{library name: (rank, path)} of the engine and Python annex libraries under build."""
    ranks = {f"varnok_{name}": i for i, name in enumerate(layers)}
    ranks.update({f"varnok_py_{name}": len(layers) + i for i, name in enumerate(layers)})
    found = {}
    for root, _dirs, files in os.walk(build):
        for name in files:
            m = re.fullmatch(r"lib(varnok_\w+)\.a", name)
            if m and m.group(1) in ranks:
                found[m.group(1)] = (ranks[m.group(1)], os.path.join(root, name))
    return found


def read_symbols(path):
    """(defined symbols, [(member, undefined symbol)], [(member, core class method)]) of a
    static library."""
    out = subprocess.run(["nm", "-A", path], capture_output=True, text=True, check=True).stdout
    defined, undefined, core_members = set(), [], []
    for line in out.splitlines():
        # "archive:member:value type name", the value blank for an undefined symbol
        fields = line.split()
        if len(fields) < 2 or ":" not in fields[0]:
            continue
        member = fields[0].split(":")[1]
        kind, sym = fields[-2][-1:], fields[-1]
        if kind in "Uw":
            undefined.append((member, sym))
        else:
            defined.add(sym)
            # "T" only: an inline member emitted where it is used is weak ("W").
            if kind == "T" and CORE_MEMBER.match(sym):
                core_members.append((member, sym))
    return defined, undefined, core_members


def check_libraries(src, build):
    layers = read_layers(src)
    libs = find_libraries(build, layers)
    if not libs:
        return [f"{build}: no libvarnok_<folder>.a found (build first)"]
    symbols = {name: read_symbols(path) for name, (_rank, path) in libs.items()}
    lowest = collections.defaultdict(lambda: None)  # symbol -> rank of the lowest definer
    owner = {}
    for name, (defined, _undef, _core) in symbols.items():
        rank = libs[name][0]
        for sym in defined:
            if lowest[sym] is None or rank < lowest[sym]:
                lowest[sym] = rank
                owner[sym] = name
    found = []
    for name in sorted(libs, key=lambda n: libs[n][0]):
        rank = libs[name][0]
        for member, sym in sorted(set(symbols[name][1])):
            if sym in owner and lowest[sym] > rank:
                found.append((name, member, sym))
    names = demangle([sym for _name, _member, sym in found])
    problems = [f"{name}({member}): references {plain}, defined only in {owner[sym]}"
                for (name, member, sym), plain in zip(found, names)]
    outside = [(name, member, sym) for name in sorted(libs, key=lambda n: libs[n][0])
               if name != "varnok_core" for member, sym in sorted(set(symbols[name][2]))]
    names = demangle([sym for _name, _member, sym in outside])
    problems += [f"{name}({member}): defines {plain}, a method of a core class, outside src/core"
                 for (name, member, sym), plain in zip(outside, names)]
    return problems


def demangle(symbols):
    if not symbols:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True).stdout
    names = out.splitlines()
    return names if len(names) == len(symbols) else symbols


def main():
    args = sys.argv[1:]
    build = None
    if "--libs" in args:
        i = args.index("--libs")
        build = args[i + 1]
        del args[i : i + 2]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} include(s) climb a layer (order in src/layers.txt)")
        return 1
    if build:
        problems = check_libraries(src, build)
        for p in problems:
            print(p)
        if problems:
            print(f"layer check: {len(problems)} reference(s) from a lower library to a higher"
                  f" one or core class method(s) defined outside src/core")
            return 1
    print("layer check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
