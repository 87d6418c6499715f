#!/usr/bin/env python3
"""Parses and emits 50 MB of JSON and loads 100,000 x 20 CSV cells with the
module's JsonObject and Csv types and with Python's json and csv modules, in
the same run, on one thread and on 8 threads each with its own document, and
prints the times and the ratios (Python's time / ours: above 1 is faster).

Run:  /usr/bin/python3 bench/json_csv_bench.py [build-dir]
"""
import csv
import io
import json
import os
import random
import sys
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build")
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402

THREADS = 8
JSON_BYTES = 50_000_000
CSV_ROWS, CSV_COLS = 100_000, 20


def make_json():
    rng = random.Random(7)
    records = []
    size = 0
    while size < JSON_BYTES:
        rec = {
            "id": len(records),
            "name": "user%06d \u00e9\u20ac" % rng.randrange(10**6),
            "email": "u%d@example.com" % rng.randrange(10**6),
            "score": rng.random() * 1000,
            "active": rng.random() < 0.5,
            "tags": ["t%d" % rng.randrange(50) for _ in range(rng.randrange(1, 6))],
            "address": {"street": "%d Main St" % rng.randrange(9999), "zip": "%05d" %
                        rng.randrange(99999), "geo": [rng.uniform(-90, 90), rng.uniform(-180, 180)]},
            "note": None if rng.random() < 0.3 else "line\nwith \"quotes\" and \\ slashes",
        }
        records.append(rec)
        size += 260
    text = json.dumps({"records": records}, separators=(",", ":"))
    return text


def make_csv():
    rng = random.Random(11)
    buf = io.StringIO()
    w = csv.writer(buf)
    for r in range(CSV_ROWS):
        w.writerow(["cell%d_%d" % (r, c) if c % 5 else "quoted, \"x\" %d" % rng.randrange(1000)
                    for c in range(CSV_COLS)])
    return buf.getvalue()


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def in_threads(fn, n=THREADS):
    def run():
        threads = [threading.Thread(target=fn) for _ in range(n)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - t0
    return min(run() for _ in range(2))


def report(name, ours, theirs):
    print("%-34s ours %8.3f s   python %8.3f s   ratio %5.2fx" % (name, ours, theirs, theirs / ours))


def main():
    text = make_json()
    mb = len(text.encode()) / 1e6
    print("JSON: %.1f MB, CSV: %d x %d cells (%.1f MB)" % (mb, CSV_ROWS, CSV_COLS,
                                                       len(make_csv()) / 1e6))
    obj = json.loads(text)

    def our_parse():
        o = varnok2.JsonObject()
        assert o.Load(text)
        return o

    def their_parse():
        json.loads(text)

    loaded = our_parse()

    def our_emit():
        loaded.Emit()

    def their_emit():
        json.dumps(obj, separators=(",", ":"))

    def our_emit_indented():
        loaded.EmitCompact = False
        loaded.Emit()
        loaded.EmitCompact = True

    def their_emit_indented():
        json.dumps(obj, indent=2)

    report("JSON parse (1 thread)", best(our_parse), best(their_parse))
    report("JSON emit compact (1 thread)", best(our_emit), best(their_emit))
    report("JSON emit indented (1 thread)", best(our_emit_indented), best(their_emit_indented))

    def our_round():
        o = varnok2.JsonObject()
        o.Load(text)
        o.Emit()

    def their_round():
        json.dumps(json.loads(text), separators=(",", ":"))

    one_ours, one_theirs = best(our_round, 2), best(their_round, 2)
    report("JSON parse+emit (1 thread)", one_ours, one_theirs)
    many_ours, many_theirs = in_threads(our_round), in_threads(their_round)
    report("JSON parse+emit (%d threads)" % THREADS, many_ours, many_theirs)
    print("  scaling: ours %.2fx the work of one thread per unit time, python %.2fx"
          % (THREADS * one_ours / many_ours, THREADS * one_theirs / many_theirs))
    del loaded

    csv_text = make_csv()

    def our_csv():
        c = varnok2.Csv()
        c.LoadFromString(csv_text)
        assert c.NumRows == CSV_ROWS

    def their_csv():
        rows = list(csv.reader(io.StringIO(csv_text, newline="")))
        assert len(rows) == CSV_ROWS

    def our_csv_cells():
        c = varnok2.Csv()
        c.LoadFromString(csv_text)
        for r in range(0, CSV_ROWS, 10):
            for k in range(CSV_COLS):
                c.GetCell(r, k)

    def their_csv_cells():
        rows = list(csv.reader(io.StringIO(csv_text, newline="")))
        for r in range(0, CSV_ROWS, 10):
            for k in range(CSV_COLS):
                rows[r][k]

    c1, p1 = best(our_csv), best(their_csv)
    report("CSV load (1 thread)", c1, p1)
    report("CSV load + read 10% of cells", best(our_csv_cells, 2), best(their_csv_cells, 2))
    cn, pn = in_threads(our_csv), in_threads(their_csv)
    report("CSV load (%d threads)" % THREADS, cn, pn)
    print("  scaling: ours %.2fx, python %.2fx" % (THREADS * c1 / cn, THREADS * p1 / pn))


if __name__ == "__main__":
    main()
