#!/usr/bin/env python3
"""1, 2 and 4 threads, each with a FileAccess of its own, replacing one path of 4 KiB with
WriteEntireFile for a second, beside the same threads in Python writing the same bytes with
the same guarantee (a temporary file beside the name, fsync, os.replace). Each row gives the
time per completed call (the run's length over the calls that returned True) of each side,
and how many of our calls returned False; the file is checked afterwards to hold one
writer's whole content.

    /usr/bin/python3 bench/replace_writers_bench.py [build-dir] [--pairs N] [--quick]
"""
import os
import shutil
import tempfile
import threading
import time

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

PAIRS = benchlib.option("--pairs", 1 if benchlib.QUICK else 3)
SECONDS = 0.5 if benchlib.QUICK else 1.0
SIZE = 4096


def content(tag):
    head = (tag + "\n").encode()
    return (head * (SIZE // len(head) + 1))[:SIZE]


def ours_call(path, data):
    return varnok2.FileAccess().WriteEntireFile(path, memoryview(data))


def python_call(path, data):
    folder, name = os.path.split(path)
    fd, temp = tempfile.mkstemp(prefix="." + name, dir=folder)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(temp, path)
    return True


def run(call, path, writers, failures):
    """The writers for SECONDS; returns the time per call that returned True."""
    done, lock = [0, 0], threading.Lock()

    def loop(i):
        end, n = time.perf_counter() + SECONDS, 0
        while time.perf_counter() < end:
            ok = call(path, content("w%d-%d" % (i, n)))
            with lock:
                done[0 if ok else 1] += 1
            n += 1

    threads = [threading.Thread(target=loop, args=(i,)) for i in range(writers)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - t0
    failures.append((done[1], done[0] + done[1]))
    data = open(path, "rb").read()
    assert data == content(data.split(b"\n", 1)[0].decode()), "a mixed or cut file"
    return elapsed / max(done[0], 1)


def rows():
    work = tempfile.mkdtemp(prefix="replacewriters_")
    try:
        path = os.path.join(work, "shared.dat")
        with open(path, "wb") as f:
            f.write(content("old"))
        for writers in (1, 2, 4):
            failed = []
            ours, anchor = benchlib.pairs(
                lambda: run(ours_call, path, writers, failed),
                lambda: run(python_call, path, writers, []), PAIRS, timer=benchlib.self_timed)
            false, total = map(sum, zip(*failed))
            yield ("%d writer%s replacing one path, per call True (%d of %d False)"
                   % (writers, "s" if writers > 1 else "", false, total), SIZE, ours, anchor)
        assert os.listdir(work) == ["shared.dat"], os.listdir(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("fileio", rows)
