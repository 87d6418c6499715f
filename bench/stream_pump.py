"""Pumps 1 GiB (by default) through a linked pair of Streams between a
producer thread and a consumer thread, and the same amount through an
os.pipe between two threads in the same run; prints MB/s of each and the
ratio streams / pipe (best of three).

    /usr/bin/python3 bench/stream_pump.py [build/python] [MiB] [chunk KiB]
"""
import os
import sys
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "python")
MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
CHUNK = (int(sys.argv[3]) if len(sys.argv) > 3 else 64) * 1024
sys.path.insert(0, BUILD)
import varnok2  # noqa: E402

TOTAL = MIB << 20
BLOCK = memoryview(os.urandom(CHUNK))


def run_streams():
    a, b = varnok2.Stream(), varnok2.Stream()
    assert b.SetSourceStream(a)

    def produce():
        for _ in range(TOTAL // CHUNK):
            if not a.WriteBytes(BLOCK):
                raise RuntimeError(a.LastErrorText)
        a.WriteClose()

    got = 0
    t0 = time.perf_counter()
    t = threading.Thread(target=produce)
    t.start()
    while True:
        data = b.ReadBytes()
        got += len(data)
        if not b.LastMethodSuccess or (not data and b.EndOfStream):
            break
    t.join()
    elapsed = time.perf_counter() - t0
    assert got == TOTAL, (got, TOTAL)
    return elapsed


def run_pipe():
    r, w = os.pipe()

    def produce():
        for _ in range(TOTAL // CHUNK):
            view = BLOCK
            while view:
                view = view[os.write(w, view):]
        os.close(w)

    got = 0
    t0 = time.perf_counter()
    t = threading.Thread(target=produce)
    t.start()
    while True:
        data = os.read(r, CHUNK)
        if not data:
            break
        got += len(data)
    t.join()
    os.close(r)
    elapsed = time.perf_counter() - t0
    assert got == TOTAL, (got, TOTAL)
    return elapsed


def main():
    best = {"streams": float("inf"), "os.pipe": float("inf")}
    for _ in range(3):
        best["streams"] = min(best["streams"], run_streams())
        best["os.pipe"] = min(best["os.pipe"], run_pipe())
    rates = {k: TOTAL / v / 1e6 for k, v in best.items()}
    for name, rate in rates.items():
        print(f"{name:8s} {MIB} MiB in {CHUNK // 1024} KiB chunks: {rate:8.1f} MB/s")
    print(f"ratio streams / os.pipe: {rates['streams'] / rates['os.pipe']:.2f}")


if __name__ == "__main__":
    main()
