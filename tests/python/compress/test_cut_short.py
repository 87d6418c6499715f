"""Compressed data that ends before its end fails, in one call and at the end
of the piecewise forms; concatenated bzip2 streams all decode. Python's zlib,
gzip and bz2 make the data and say what a whole stream holds."""
import bz2
import gzip
import os
import zlib

import pytest
import varnok2

PLAIN = b"".join(b"record %d of the cut-short table\n" % i for i in range(4000)) + os.urandom(3000)


def mv(b):
    return memoryview(b)


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def cut_deflate(data):
    # Flushed but never finished: no final block.
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)


GZ = gzip.compress(PLAIN, mtime=0)
BZ = bz2.compress(PLAIN)
CASES = [
    # algorithm, whole stream, cut-short form
    ("deflate", raw_deflate(PLAIN), cut_deflate(PLAIN)),
    ("deflate", raw_deflate(PLAIN), raw_deflate(PLAIN)[: len(raw_deflate(PLAIN)) // 2]),
    ("zlib", zlib.compress(PLAIN), zlib.compress(PLAIN)[:-4]),
    ("zlib", zlib.compress(PLAIN), zlib.compress(PLAIN)[: len(zlib.compress(PLAIN)) // 3]),
    ("bz2", BZ, BZ[:-4]),
    ("bz2", BZ, BZ[: len(BZ) // 2]),
]


def decompress_pieces(c, data, step=1000):
    out = bytearray(c.BeginDecompressBytes(mv(data[:step])))
    ok = c.LastMethodSuccess
    for i in range(step, len(data), step):
        out += c.MoreDecompressBytes(mv(data[i:i + step]))
        ok = ok and c.LastMethodSuccess
    out += c.EndDecompressBytes()
    return bytes(out), ok and c.LastMethodSuccess


@pytest.mark.parametrize("alg,whole,cut", CASES, ids=range(len(CASES)))
def test_compression_cut_short(alg, whole, cut):
    c = varnok2.Compression()
    c.Algorithm = alg
    assert bytes(c.DecompressBytes(mv(whole))) == PLAIN and c.LastMethodSuccess
    c.DecompressBytes(mv(cut))
    assert not c.LastMethodSuccess
    assert "ends before" in c.LastErrorText
    assert decompress_pieces(c, whole) == (PLAIN, True)
    _, ok = decompress_pieces(c, cut)
    assert not ok and "ends before" in c.LastErrorText


GZ_CUTS = {"no trailer": GZ[:-8], "inside trailer": GZ[:-3], "inside member": GZ[: len(GZ) // 2],
           "second member": GZ + GZ[: len(GZ) - 5]}


@pytest.mark.parametrize("name", GZ_CUTS)
def test_gzip_cut_short(tmp_path, name):
    cut = GZ_CUTS[name]
    with pytest.raises((EOFError, gzip.BadGzipFile)):
        gzip.decompress(cut)
    g = varnok2.Gzip()
    assert bytes(g.UncompressMemory(mv(GZ))) == PLAIN and g.LastMethodSuccess
    g.UncompressMemory(mv(cut))
    assert not g.LastMethodSuccess
    src = tmp_path / "cut.gz"
    src.write_bytes(cut)
    assert not g.UncompressFile(str(src), str(tmp_path / "out"))
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    if name != "inside member":
        return
    # The deflate data of a member cut in the middle.
    c.DecompressBytes(mv(cut[10:]))
    assert not c.LastMethodSuccess


def test_bzip2_concatenated_streams(tmp_path):
    parts = [PLAIN[:5000], b"", PLAIN[5000:], b"last"]
    joined = b"".join(bz2.compress(p, 9 - i) for i, p in enumerate(parts))
    assert bz2.decompress(joined) == PLAIN + b"last"
    c = varnok2.Compression()
    c.Algorithm = "bz2"
    assert bytes(c.DecompressBytes(mv(joined))) == PLAIN + b"last" and c.LastMethodSuccess
    for step in (7, 1000, 1 << 20):
        assert decompress_pieces(c, joined, step) == (PLAIN + b"last", True)
    b = varnok2.Bz2()
    assert bytes(b.UncompressMemory(mv(joined))) == PLAIN + b"last" and b.LastMethodSuccess
    src = tmp_path / "joined.bz2"
    src.write_bytes(joined)
    assert b.UncompressFile(str(src), str(tmp_path / "out"))
    assert (tmp_path / "out").read_bytes() == PLAIN + b"last"
    # A second stream cut short fails the whole.
    c.DecompressBytes(mv(joined[:-10]))
    assert not c.LastMethodSuccess
    assert not b.UncompressMemory(mv(joined[:-10])) or not b.LastMethodSuccess
    src.write_bytes(joined[:-10])
    assert not b.UncompressFile(str(src), str(tmp_path / "out2"))


def test_bzip2_bytes_after_junk_stay_unused():
    # Junk after a stream ends the data, even when a stream follows the junk:
    # whole and in pieces alike, as Python's bz2 reads it.
    data = bz2.compress(b"first") + b"\xff" * 50 + bz2.compress(b"second")
    assert bz2.decompress(data) == b"first"
    c = varnok2.Compression()
    c.Algorithm = "bz2"
    assert bytes(c.DecompressBytes(mv(data))) == b"first" and c.LastMethodSuccess
    for step in (3, 15, 60):
        assert decompress_pieces(c, data, step) == (b"first", True)


def test_gzip_isize_beyond_memory_fails_before_decoding():
    # A member whose trailer declares more than a buffer can hold fails at
    # once, whatever its deflate data holds.
    member = bytearray(gzip.compress(b"small", mtime=0))
    member[-4:] = (0xFFFFFFF0).to_bytes(4, "little")
    g = varnok2.Gzip()
    g.UncompressMemory(mv(bytes(member)))
    assert not g.LastMethodSuccess
    assert "declares more bytes than a buffer in memory can hold" in g.LastErrorText
    assert bytes(varnok2.Gzip().UncompressMemory(mv(gzip.compress(b"small")))) == b"small"
