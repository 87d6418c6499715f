#!/usr/bin/env python3
"""Converts 50 MB of UTF-8 text to windows-1252 and back, and to shift_jis
and back, with the engine (bench/convert_bench.cpp) and with Python's codecs,
on the same texts, and prints the throughput of both in MB/s of UTF-8 text.

Build first:  cmake -S . -B build-bench -G Ninja -DVARNOK_BUILD_BENCH=ON &&
              cmake --build build-bench --target convert_bench
Run:          /usr/bin/python3 bench/convert_bench.py [path/to/convert_bench]
"""
import os
import subprocess
import sys
import tempfile
import time

SIZE = 50_000_000

LATIN = ("Le cœur déçu mais l'âme plutôt naïve, Louÿs rêva de crapaüter en canoë au delà "
         "des îles, près du mälström où brûlent les novæ. Über den Flüssen grüßt der Bär "
         "die Äbtissin; € 12,50 für „Glühwein“ – so viel kostet’s. ¿Dónde está el niño? "
         "Ça coûte très cher, señor. ")
JAPANESE = ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い"
            "じめじめした所でニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて"
            "人間というものを見た。しかもあとで聞くとそれは書生という人間中で一番獰悪な種族"
            "であったそうだ。（１９０５年）ＡＢＣ abc 123 ")


def make_text(unit):
    raw = unit.encode("utf-8")
    return (raw * (SIZE // len(raw) + 1))[:SIZE].decode("utf-8", "ignore").encode("utf-8")


def best_of(fn, reps=3):
    best = 1e9
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def python_rate(data, codec):
    mb = len(data) / 1e6
    encoded = data.decode("utf-8").encode(codec)
    to = best_of(lambda: data.decode("utf-8").encode(codec))
    back = best_of(lambda: encoded.decode(codec).encode("utf-8"))
    return mb / to, mb / back


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build-bench", "bench",
                                                              "convert_bench")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for label, cp, codec, unit in (("windows-1252", 1252, "cp1252", LATIN),
                                       ("shift_jis", 932, "shift_jis", JAPANESE)):
            data = make_text(unit)
            path = os.path.join(tmp, f"{cp}.txt")
            with open(path, "wb") as f:
                f.write(data)
            out = subprocess.run([exe, path, str(cp)], capture_output=True, text=True)
            if out.returncode != 0:
                print(out.stdout, out.stderr)
                return 1
            fields = out.stdout.split()
            ours = float(fields[2]), float(fields[5])
            py = python_rate(data, codec)
            rows.append((label, len(data) / 1e6, ours, py))
    print(f"{'UTF-8 text':<14}{'MB':>6}  {'engine to':>10} {'engine back':>12}"
          f"  {'Python to':>10} {'Python back':>12}   (MB/s of UTF-8 text)")
    for label, mb, ours, py in rows:
        print(f"{label:<14}{mb:>6.0f}  {ours[0]:>10.1f} {ours[1]:>12.1f}  {py[0]:>10.1f} {py[1]:>12.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
