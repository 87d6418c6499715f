"""PPMd, the Compression type's default algorithm: the exact bytes of short
inputs, round trips in one call and in pieces, files, and damaged data."""
import random

import pytest
import varnok2

from codec_inputs import INPUTS


def mv(b):
    return memoryview(b)


EXACT = [
    (b"abc", "61036e812d4c00"),
    (b"abracadabra", "61037c11e9781d2f1e4bf800"),
    (b"a" * 10, "60ffc654d47c00"),
]


def _varied(n, seed):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
             for _ in range(5000)]
    parts, size = [], 0
    while size < n:
        w = rnd.choice(words) + (bytes([rnd.getrandbits(8)]) if rnd.random() < 0.2 else b" ")
        parts.append(w)
        size += len(w)
    return b"".join(parts)[:n]


@pytest.mark.parametrize("data,hexed", EXACT)
def test_exact_bytes(data, hexed):
    c = varnok2.Compression()
    assert c.Algorithm == "ppmd"
    assert bytes(c.CompressBytes(mv(data))).hex() == hexed
    assert c.LastMethodSuccess
    assert bytes(c.DecompressBytes(mv(bytes.fromhex(hexed)))) == data


def test_round_trip(sample):
    c = varnok2.Compression()
    packed = bytes(c.CompressBytes(mv(sample)))
    assert c.LastMethodSuccess
    if not sample:
        assert packed == b""
    assert bytes(c.DecompressBytes(mv(packed))) == sample
    assert c.LastMethodSuccess


def test_model_restarts_when_its_memory_fills():
    data = _varied(6000000, 3)
    c = varnok2.Compression()
    packed = bytes(c.CompressBytes(mv(data)))
    assert len(packed) < len(data) // 2
    assert bytes(c.DecompressBytes(mv(packed))) == data


def test_pieces_give_the_one_call_bytes():
    data = INPUTS["mixed"]
    c = varnok2.Compression()
    whole = bytes(c.CompressBytes(mv(data)))
    cuts = [0, 1, 1, 2, 700, 700, 33333, len(data)]
    out = bytes(c.BeginCompressBytes(mv(data[:1])))
    for a, b in zip(cuts[1:], cuts[2:]):
        out += bytes(c.MoreCompressBytes(mv(data[a:b])))
        assert c.LastMethodSuccess
    out += bytes(c.EndCompressBytes())
    assert out == whole


@pytest.mark.parametrize("step", [1, 3, 5, 64, 4099])
def test_decompression_in_pieces(step):
    data = INPUTS["text"][:60000] if step < 64 else INPUTS["mixed"]
    c = varnok2.Compression()
    packed = bytes(c.CompressBytes(mv(data)))
    out = bytes(c.BeginDecompressBytes(mv(packed[:step])))
    assert c.LastMethodSuccess
    for i in range(step, len(packed), step):
        out += bytes(c.MoreDecompressBytes(mv(packed[i:i + step])))
        assert c.LastMethodSuccess
    out += bytes(c.EndDecompressBytes())
    assert c.LastMethodSuccess
    assert out == data


def test_text_and_encoded_variants():
    c = varnok2.Compression()
    c.Charset = "utf-8"
    text = "Grüße, ПРИВЕТ, 日本 " * 50
    assert c.DecompressString(c.CompressString(text)) == text
    c.EncodingMode = "base64"
    assert c.DecompressStringENC(c.CompressStringENC(text)) == text


def test_streaming_order_errors():
    c = varnok2.Compression()
    assert bytes(c.EndCompressBytes()) == b""
    assert not c.LastMethodSuccess
    assert "PPMD EncodeStreamingEnd - no min context!" in c.LastErrorText
    c.BeginCompressBytes(mv(b""))
    assert not c.LastMethodSuccess
    assert "Passed 0 bytes to BeginCompress." in c.LastErrorText
    c.BeginDecompressBytes(mv(b""))
    assert "Passed 0 bytes to BeginDecompress." in c.LastErrorText
    packed = bytes(c.CompressBytes(mv(b"hello hello")))
    assert bytes(c.BeginDecompressBytes(mv(packed))) == b""
    assert bytes(c.EndDecompressBytes()) == b"hello hello"
    c.MoreDecompressBytes(mv(b"more"))
    assert not c.LastMethodSuccess
    assert "PPM decode stream not yet begun, or already finished." in c.LastErrorText
    c.EndDecompressBytes()
    assert c.LastMethodSuccess
    assert "PPM stream has already ended, flushing remainder to output..." in c.LastErrorText
    c.BeginCompressBytes(mv(b"x"))
    c.EndCompressBytes()
    c.MoreCompressBytes(mv(b"y"))
    assert not c.LastMethodSuccess and "No min context!" in c.LastErrorText


def test_files(tmp_path):
    c = varnok2.Compression()
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert c.CompressFile(str(empty), str(tmp_path / "empty.ppmd"))
    assert (tmp_path / "empty.ppmd").read_bytes() == bytes.fromhex("ff00ff0000")
    src = tmp_path / "in.bin"
    src.write_bytes(INPUTS["mixed"])
    assert c.CompressFile(str(src), str(tmp_path / "in.ppmd"))
    assert (tmp_path / "in.ppmd").read_bytes() == bytes(c.CompressBytes(mv(INPUTS["mixed"])))
    assert c.DecompressFile(str(tmp_path / "in.ppmd"), str(tmp_path / "back.bin"))
    assert (tmp_path / "back.bin").read_bytes() == INPUTS["mixed"]
    assert not c.CompressFile(str(tmp_path / "missing"), str(tmp_path / "none.ppmd"))
    assert not (tmp_path / "none.ppmd").exists()


def test_damaged_data_never_runs_away():
    c = varnok2.Compression()
    packed = bytes(c.CompressBytes(mv(INPUTS["text"])))
    cut = bytes(c.DecompressBytes(mv(packed[:len(packed) // 2])))
    assert len(cut) < len(INPUTS["text"])
    if not c.LastMethodSuccess:
        assert "ends before its end mark" in c.LastErrorText
    rnd = random.Random(9)
    for n in (1, 3, 4, 100, 5000):
        junk = bytes(rnd.getrandbits(8) for _ in range(n))
        out = bytes(c.DecompressBytes(mv(junk)))
        assert len(out) < 4000 * max(n, 16)


def test_streams_and_bindata(tmp_path):
    c = varnok2.Compression()
    src = tmp_path / "in.bin"
    src.write_bytes(INPUTS["mixed"] * 3)
    packed = tmp_path / "in.ppmd"
    s = varnok2.Stream()
    s.SourceFile = str(src)
    s.SinkFile = str(packed)
    assert c.CompressStream(s)
    assert packed.read_bytes() == bytes(c.CompressBytes(mv(src.read_bytes())))
    back = tmp_path / "back.bin"
    s2 = varnok2.Stream()
    s2.SourceFile = str(packed)
    s2.SinkFile = str(back)
    assert c.DecompressStream(s2)
    assert back.read_bytes() == src.read_bytes()
    bd = varnok2.BinData()
    bd.AppendBinary(mv(INPUTS["text"]))
    assert c.CompressBd(bd)
    assert c.DecompressBd(bd)
    assert bytes(bd.GetBinary()) == INPUTS["text"]
