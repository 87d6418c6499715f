"""The codecs through the Python types beside Python's zlib and bz2 on the
same inputs (a text corpus and a binary one): ours and the standard library
alternately, five pairs per line; prints MB/s of the uncompressed bytes for
both, the median ratio ours / stdlib (above 1 is faster) and the sizes.

    /usr/bin/python3 bench/compress_bench.py [build-dir] [text-file] [binary-file]
"""
import bz2
import os
import statistics
import sys
import time
import zlib

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def row(what, anchor, n, ours, theirs):
    ratios, to, tt = [], [], []
    for _ in range(5):
        a, ro = timed(ours)
        b, rt = timed(theirs)
        ratios.append(b / a)
        to.append(a)
        tt.append(b)
    print(f"{what:24} vs {anchor:9} ours {n / 1e6 / statistics.median(to):8.1f} MB/s  "
          f"{anchor:9} {n / 1e6 / statistics.median(tt):8.1f} MB/s  ours/anchor "
          f"{statistics.median(ratios):5.2f}  size {len(ro)} vs {len(rt)}")


def corpus(name, data):
    print(f"== {name} corpus, {len(data)} bytes")
    mv = memoryview(data)
    c = varnok2.Compression()
    c.Algorithm = "zlib"
    for level in (1, 6, 9):
        c.DeflateLevel = level
        row(f"Compression zlib L{level}", "zlib", len(data),
            lambda: bytes(c.CompressBytes(mv)), lambda: zlib.compress(data, level))
    packed = zlib.compress(data, 6)
    pmv = memoryview(packed)
    row("Compression unzlib", "zlib", len(data),
        lambda: bytes(c.DecompressBytes(pmv)), lambda: zlib.decompress(packed))
    g = varnok2.Gzip()
    gz = bytes(g.CompressMemory(mv))
    gmv = memoryview(gz)
    row("Gzip.UncompressMemory", "zlib", len(data),
        lambda: bytes(g.UncompressMemory(gmv)), lambda: zlib.decompress(gz, 31))
    b = varnok2.Bz2()
    row("Bz2.CompressMemory L3", "bz2", len(data),
        lambda: bytes(b.CompressMemory(mv)), lambda: bz2.compress(data, 3))
    bp = bz2.compress(data, 3)
    bmv = memoryview(bp)
    row("Bz2.UncompressMemory", "bz2", len(data),
        lambda: bytes(b.UncompressMemory(bmv)), lambda: bz2.decompress(bp))
    # No PPMd codec is at hand in Python: bzip2 at level 9 stands beside it as context.
    p = varnok2.Compression()
    row("Compression ppmd", "bz2 L9", len(data),
        lambda: bytes(p.CompressBytes(mv)), lambda: bz2.compress(data, 9))
    pp = bytes(p.CompressBytes(mv))
    ppmv = memoryview(pp)
    b9 = bz2.compress(data, 9)
    row("Compression unppmd", "bz2 L9", len(data),
        lambda: bytes(p.DecompressBytes(ppmv)), lambda: bz2.decompress(b9))


def main():
    text = open(sys.argv[2] if len(sys.argv) > 2 else "/usr/share/common-licenses/GPL-3", "rb").read()
    binary = open(sys.argv[3] if len(sys.argv) > 3 else "/usr/bin/python3", "rb").read()
    corpus("text", text)
    corpus("binary", binary)


if __name__ == "__main__":
    main()
