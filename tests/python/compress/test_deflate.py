"""Deflate, zlib and gzip through the Compression and Gzip types, checked in
both directions against Python's zlib and gzip modules."""
import gzip
import zlib

import pytest
import varnok2

WBITS = {"deflate": -15, "zlib": 15}


def mv(b):
    return memoryview(b)


@pytest.mark.parametrize("algorithm", sorted(WBITS))
@pytest.mark.parametrize("level", range(10))
def test_ours_decodes_with_zlib(sample, algorithm, level):
    c = varnok2.Compression()
    c.Algorithm = algorithm
    c.DeflateLevel = level
    packed = bytes(c.CompressBytes(mv(sample)))
    assert c.LastMethodSuccess
    assert zlib.decompress(packed, WBITS[algorithm]) == sample


@pytest.mark.parametrize("algorithm", sorted(WBITS))
@pytest.mark.parametrize("level", [0, 1, 6, 9])
def test_zlib_decodes_with_ours(sample, algorithm, level):
    co = zlib.compressobj(level, zlib.DEFLATED, WBITS[algorithm])
    packed = co.compress(sample) + co.flush()
    c = varnok2.Compression()
    c.Algorithm = algorithm
    assert bytes(c.DecompressBytes(mv(packed))) == sample
    assert c.LastMethodSuccess


def test_size_close_to_zlib():
    text = b"".join(b"record %d value %d\n" % (i, i * 7919 % 1000) for i in range(50000))
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    for level in (1, 6, 9):
        c.DeflateLevel = level
        ours = len(bytes(c.CompressBytes(mv(text))))
        co = zlib.compressobj(level, zlib.DEFLATED, -15)
        theirs = len(co.compress(text) + co.flush())
        assert ours <= theirs * 1.01, (level, ours, theirs)


@pytest.mark.parametrize("level", [1, 6, 9])
def test_gzip_both_ways(sample, level):
    g = varnok2.Gzip()
    g.CompressionLevel = level
    packed = bytes(g.CompressMemory(mv(sample)))
    assert gzip.decompress(packed) == sample
    assert bytes(g.UncompressMemory(mv(gzip.compress(sample, level)))) == sample
    assert zlib.decompress(packed, 31) == sample


def test_exact_bytes():
    c = varnok2.Compression()
    c.Algorithm = "zlib"
    assert bytes(c.CompressBytes(mv(b""))).hex() == "789c030000000001"
    c.Algorithm = "deflate"
    for level in range(1, 10):
        c.DeflateLevel = level
        assert bytes(c.CompressBytes(mv(b""))).hex() == "0300"
    g = varnok2.Gzip()
    assert bytes(g.CompressMemory(mv(b""))).hex() == "1f8b080000000000000b030000000000000000000000"[:40]


def test_level_out_of_range_acts_as_six():
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    data = bytes(range(256)) * 200
    c.DeflateLevel = 6
    six = bytes(c.CompressBytes(mv(data)))
    for level in (10, -1, 100):
        c.DeflateLevel = level
        assert c.DeflateLevel == 6
        assert bytes(c.CompressBytes(mv(data))) == six


def test_streaming_zlib_pieces_decode_each_on_arrival():
    c = varnok2.Compression()
    c.Algorithm = "zlib"
    pieces = [b"hello", b"world", b"x" * 100000, b"tail"]
    d = zlib.decompressobj()
    got = b""
    out = bytes(c.BeginCompressBytes(mv(pieces[0])))
    got += d.decompress(out)
    assert got == pieces[0]
    for p in pieces[1:]:
        chunk = bytes(c.MoreCompressBytes(mv(p)))
        assert chunk.endswith(b"\x00\x00\xff\xff")
        got += d.decompress(chunk)
    got += d.decompress(bytes(c.EndCompressBytes()))
    assert got == b"".join(pieces)
    assert d.eof


@pytest.mark.parametrize("algorithm", ["deflate", "zlib"])
def test_streaming_decompress_one_byte_at_a_time(algorithm):
    data = b"".join(b"%d," % i for i in range(20000))
    co = zlib.compressobj(6, zlib.DEFLATED, WBITS[algorithm])
    packed = co.compress(data) + co.flush()
    c = varnok2.Compression()
    c.Algorithm = algorithm
    out = bytes(c.BeginDecompressBytes(mv(packed[:1])))
    for i in range(1, len(packed)):
        out += bytes(c.MoreDecompressBytes(mv(packed[i:i + 1])))
        assert c.LastMethodSuccess
    out += bytes(c.EndDecompressBytes())
    assert out == data


def test_zlib_bad_adler_fails_keeping_data():
    data = b"abc" * 1000
    packed = bytearray(zlib.compress(data))
    packed[-1] ^= 0xFF
    c = varnok2.Compression()
    c.Algorithm = "zlib"
    out = bytes(c.DecompressBytes(mv(bytes(packed))))
    assert not c.LastMethodSuccess
    assert "Computed and received Adler checksums do NOT match." in c.LastErrorText
    assert out == data


@pytest.mark.parametrize("stream,number", [
    ("78bb", "1"),                       # preset dictionary
    ("789d", "1"),                       # not a multiple of 31
    ("7801", None),
])
def test_zlib_header_checks(stream, number):
    c = varnok2.Compression()
    c.Algorithm = "zlib"
    c.DecompressBytes(mv(bytes.fromhex(stream) + b"\x03\x00"))
    if number:
        assert not c.LastMethodSuccess
        assert "decodeErrNum" in c.LastErrorText and "zlib_header" in c.LastErrorText


def fixed_block(codes):
    """A final fixed-code block from (value, bit count, msb_first) fields."""
    bits = [1, 1, 0]
    for value, n, msb_first in codes:
        order = range(n - 1, -1, -1) if msb_first else range(n)
        bits += [(value >> i) & 1 for i in order]
    bits += [0] * (-len(bits) % 8)
    return bytes(sum(b << i for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))


LIT_A = (0x30 + 0x61, 8, True)          # literal 'a'
LEN3 = (1, 7, True)                     # length symbol 257
EOB = (0, 7, True)


@pytest.mark.parametrize("raw,reason", [
    (bytes.fromhex("0100fffe00"), "Stored block length"),        # NLEN not LEN's complement
    (bytes.fromhex("07"), "block type 3"),                       # BTYPE 3
    (fixed_block([LEN3, (0, 5, True), EOB]), "distance"),        # match before any data
    (fixed_block([LIT_A, LEN3, (30, 5, True), EOB]), "distance code"),  # Deflate64 only
])
def test_invalid_raw_streams_refused(raw, reason):
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    c.DecompressBytes(mv(raw))
    assert not c.LastMethodSuccess
    assert reason in c.LastErrorText
    assert "inflate decode error." in c.LastErrorText


def test_raw_stream_cut_short_fails():
    data = bytes(range(256)) * 100
    co = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = co.compress(data) + co.flush()
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    c.DecompressBytes(mv(packed[:len(packed) // 2]))
    assert not c.LastMethodSuccess
    assert "The deflate data ends before its final block." in c.LastErrorText


def test_text_variants_round_trip():
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    c.Charset = "utf-8"
    text = "grüße, ÅÄÖ " * 200
    assert c.DecompressString(c.CompressString(text)) == text
    c.EncodingMode = "hex"
    enc = c.CompressStringENC(text)
    assert zlib.decompress(bytes.fromhex(enc), -15).decode() == text
    assert c.DecompressStringENC(enc) == text
    assert bytes(c.DecompressBytesENC(c.CompressBytesENC(mv(b"abc")))) == b"abc"


@pytest.mark.parametrize("sizes", [[1, 1, 1], [2, 2], [5, 700, 3, 9000]])
def test_streaming_base64_stays_aligned(sizes):
    import base64
    data = INPUTS_TEXT[:sum(sizes)]
    pieces, off = [], 0
    for n in sizes:
        pieces.append(data[off:off + n])
        off += n
    plain = varnok2.Compression()
    plain.Algorithm = "none"
    enc = varnok2.Compression()
    enc.Algorithm = "none"
    enc.EncodingMode = "base64"
    texts = [enc.BeginCompressBytesENC(mv(pieces[0]))]
    texts += [enc.MoreCompressBytesENC(mv(p)) for p in pieces[1:]]
    texts.append(enc.EndCompressBytesENC())
    assert all(len(t) % 4 == 0 for t in texts)
    assert base64.b64decode("".join(texts)) == data
    # Decoding in odd-sized pieces gives the same bytes back.
    joined = "".join(texts)
    d = varnok2.Compression()
    d.Algorithm = "none"
    d.EncodingMode = "base64"
    out = bytes(d.BeginDecompressBytesENC(joined[:3]))
    for i in range(3, len(joined), 7):
        out += bytes(d.MoreDecompressBytesENC(joined[i:i + 7]))
    out += bytes(d.EndDecompressBytesENC())
    assert out == data


INPUTS_TEXT = b"".join(b"%d;" % i for i in range(5000))


def test_stream_methods(tmp_path):
    src = tmp_path / "in.bin"
    src.write_bytes(INPUTS_TEXT * 20)
    packed = tmp_path / "out.z"
    c = varnok2.Compression()
    c.Algorithm = "zlib"
    s = varnok2.Stream()
    s.SourceFile = str(src)
    s.SinkFile = str(packed)
    assert c.CompressStream(s)
    assert zlib.decompress(packed.read_bytes()) == src.read_bytes()
    assert not c.CompressStream(s)
    assert "Stream already running." in c.LastErrorText
    back = tmp_path / "back.bin"
    s2 = varnok2.Stream()
    s2.SourceFile = str(packed)
    s2.SinkFile = str(back)
    assert c.DecompressStream(s2)
    assert back.read_bytes() == src.read_bytes()


def test_files_bindata_and_algorithm_names(tmp_path):
    c = varnok2.Compression()
    assert (c.Algorithm, c.DeflateLevel) == ("ppmd", 6)
    for given, read in [(" DEFLATE ", "deflate"), ("bzip2", "bz2"), ("BZ2", "bz2"),
                        ("none", "none"), ("lzw", "lzw"), ("ppmd", "ppmd"), ("", "ppmd")]:
        c.Algorithm = given
        assert c.Algorithm == read
        assert c.CompressBytes(mv(b"x")) is not None and c.LastMethodSuccess
    # A name of another codec is kept as given and fails the next call, never
    # choosing a near name's codec.
    for unknown in ["gzip", "lzma", "deflate64", "nonexistent", "zlib-deflate"]:
        c.Algorithm = unknown
        assert c.Algorithm == unknown
        for call in (lambda: c.CompressBytes(mv(b"abc")), lambda: c.DecompressBytes(mv(b"abc")),
                     lambda: c.BeginCompressBytes(mv(b"abc"))):
            call()
            assert not c.LastMethodSuccess
            assert "Unknown compression algorithm." in c.LastErrorText
    c.Algorithm = "zlib"
    src = tmp_path / "a.txt"
    src.write_bytes(INPUTS_TEXT)
    assert c.CompressFile(str(src), str(tmp_path / "a.z"))
    assert zlib.decompress((tmp_path / "a.z").read_bytes()) == INPUTS_TEXT
    assert c.DecompressFile(str(tmp_path / "a.z"), str(tmp_path / "b.txt"))
    assert (tmp_path / "b.txt").read_bytes() == INPUTS_TEXT
    assert not c.CompressFile(str(tmp_path / "missing"), str(tmp_path / "m.z"))
    assert not (tmp_path / "m.z").exists()
    bd = varnok2.BinData()
    bd.AppendBinary(mv(b"bin data " * 50))
    assert c.CompressBd(bd)
    assert zlib.decompress(bytes(bd.GetBinary())) == b"bin data " * 50
    assert c.DecompressBd(bd) and bytes(bd.GetBinary()) == b"bin data " * 50
    c.Algorithm = "none"
    assert bytes(c.BeginCompressBytes(mv(b"ab"))) == b"ab"
    assert bytes(c.EndCompressBytes()) == b""
    c.Algorithm = "lzw"
    c.BeginCompressBytes(mv(b"ab"))
    assert not c.LastMethodSuccess
    assert "LZW begin/more/end not implemented yet." in c.LastErrorText
