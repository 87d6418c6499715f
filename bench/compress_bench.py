#!/usr/bin/env python3
"""The codecs through the Compression, Gzip and Bz2 types beside Python's zlib
and bz2 on the same inputs (a text corpus and a binary one), alternating in one
process, medians of five pairs (three with --quick, which also cuts the binary
corpus to 2 MiB). Each compression row ends with our output size as a share of
the anchor's; each side's output is checked once to give the input back.

    /usr/bin/python3 bench/compress_bench.py [build-dir] [text-file] [binary-file] [--quick]
"""
import bz2
import zlib

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

TEXT = "/usr/share/common-licenses/GPL-3"
BINARY = "/usr/bin/python3"


def corpora():
    args = benchlib.ARGS[1:]
    text = open(args[0] if args else TEXT, "rb").read()
    binary = open(args[1] if len(args) > 1 else BINARY, "rb").read()
    if benchlib.QUICK:
        binary = binary[:2 << 20]
    return (("text", text), ("binary", binary))


def share(ours, theirs):
    return "out %d%%" % round(100 * len(ours) / len(theirs))


def corpus_rows(name, data, runs):
    mv = memoryview(data)

    def line(what, ours, anchor):
        return ("%s %s" % (name, what), len(data), *benchlib.pairs(ours, anchor, runs))

    c = varnok2.Compression()
    c.Algorithm = "zlib"
    for level in (1, 6, 9):
        c.DeflateLevel = level
        packed = c.CompressBytes(mv)
        assert zlib.decompress(packed) == data
        yield line("Compression zlib L%d vs zlib.compress, %s" % (level, share(packed, zlib.compress(data, level))),
                   lambda: c.CompressBytes(mv), lambda: zlib.compress(data, level))
    packed = zlib.compress(data, 6)
    pmv = memoryview(packed)
    assert c.DecompressBytes(pmv) == data
    yield line("Compression unzlib vs zlib.decompress",
               lambda: c.DecompressBytes(pmv), lambda: zlib.decompress(packed))
    g = varnok2.Gzip()
    gz = g.CompressMemory(mv)
    gmv = memoryview(gz)
    assert g.UncompressMemory(gmv) == data == zlib.decompress(gz, 31)
    yield line("Gzip.UncompressMemory vs zlib.decompress",
               lambda: g.UncompressMemory(gmv), lambda: zlib.decompress(gz, 31))
    b = varnok2.Bz2()
    yield from both_ways(per_call(line, len(data)), data,
                         ("Bz2.CompressMemory L3", "Bz2.UncompressMemory"), "", True,
                         lambda: b.CompressMemory(mv), b.UncompressMemory,
                         lambda: bz2.compress(data, 3))
    # No PPMd codec is at hand in Python: bzip2 at level 9 stands beside it as context.
    p = varnok2.Compression()
    yield from both_ways(line, data, ("Compression ppmd", "Compression unppmd"), " L9", False,
                         lambda: p.CompressBytes(mv), p.DecompressBytes,
                         lambda: bz2.compress(data, 9))


def per_call(line, size):
    """`line` for calls of a few milliseconds, which one timing on a loaded
    machine mostly misses: each timing covers about 1 MiB of input in calls,
    and the row gives the time of one."""
    k = max(1, (1 << 20) // max(size, 1))

    def run(what, ours, anchor):
        name, n, t_ours, t_anchor = line(what, lambda: [ours() for _ in range(k)],
                                         lambda: [anchor() for _ in range(k)])
        return name, n, t_ours / k, t_anchor / k
    return run


def both_ways(line, data, names, level, reads_anchor, pack, unpack, anchor_pack):
    """A compression row and a decompression row of one codec beside bz2. Ours
    unpacks the anchor's stream where it reads that format, else its own; each
    output is checked once to give the input back."""
    mine, theirs = pack(), anchor_pack()
    assert unpack(memoryview(mine)) == data
    yield line("%s vs bz2.compress%s, %s" % (names[0], level, share(mine, theirs)), pack, anchor_pack)
    view = memoryview(theirs if reads_anchor else mine)
    assert unpack(view) == data == bz2.decompress(theirs)
    yield line("%s vs bz2.decompress%s" % (names[1], level), lambda: unpack(view),
               lambda: bz2.decompress(theirs))


def rows():
    runs = 3 if benchlib.QUICK else 5
    for name, data in corpora():
        yield from corpus_rows(name, data, runs)


if __name__ == "__main__":
    benchlib.main("compress", rows)
