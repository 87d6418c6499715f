#!/usr/bin/env python3
"""StringArray.LoadFromText against str.split("\\n"), and Hashtable.AddQueryParams
against dict(urllib.parse.parse_qsl(...)), at doubling sizes. Ours and the anchor
alternate in one process; each figure is the median of five pairs; the ratio is
anchor time / our time (above 1: ours is faster). The growth column is our time
over our time at half the size: about 2 for a linear load.

Usage: bench/collections_bench.py [build-dir]"""
import os
import statistics
import sys
import time
import urllib.parse

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def pairs(ours, anchor, runs=5):
    a, b = [], []
    for _ in range(runs):
        a.append(timed(ours))
        b.append(timed(anchor))
    return statistics.median(a), statistics.median(b)


def lines_case(n):
    text = "\n".join(f"line {i}" for i in range(n))
    return (lambda: varnok2.StringArray().LoadFromText(text)), (lambda: text.split("\n"))


def query_case(n):
    query = "&".join(f"k{i}=v%20{i}" for i in range(n))
    return (lambda: varnok2.Hashtable().AddQueryParams(query)), (
        lambda: dict(urllib.parse.parse_qsl(query)))


def main():
    print(f"{'path':<34}{'n':>9}{'ours s':>10}{'anchor s':>10}{'ours/anchor':>13}{'growth':>8}")
    for name, case in (("StringArray.LoadFromText", lines_case),
                       ("Hashtable.AddQueryParams", query_case)):
        last = None
        for n in (32000, 64000, 128000, 256000):
            ours, anchor = pairs(*case(n))
            growth = f"{ours / last:.2f}" if last else "-"
            print(f"{name:<34}{n:>9}{ours:>10.4f}{anchor:>10.4f}{anchor / ours:>13.2f}{growth:>8}")
            last = ours
    return 0


if __name__ == "__main__":
    sys.exit(main())
