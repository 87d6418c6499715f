"""bzip2 through the Bz2 and Compression types, checked against Python's
bz2 module and the bzip2 program."""
import bz2
import subprocess

import pytest
import varnok2

from codec_inputs import INPUTS


def mv(b):
    return memoryview(b)


SPECIAL = {
    "several_blocks": INPUTS["text"] * 3 + INPUTS["random"] * 4,
    "one_value": b"q" * 1000000,
    "periodic": b"abc" * 150000,
    "runs_255_256_259": b"x" * 255 + b"y" * 256 + b"z" * 259 + b"w" * 4,
    "block_edge": bytes(range(256)) * (299981 // 256 + 1),
    # Blocks too repetitive for the quicksort: the suffix-sort path.
    "repeated_text": (INPUTS["text"][:20000] * 50)[:999999],
}


@pytest.fixture(params=sorted(INPUTS) + sorted(SPECIAL), name="data")
def data_fixture(request):
    return INPUTS.get(request.param, SPECIAL.get(request.param))


def test_both_ways(data):
    b = varnok2.Bz2()
    packed = bytes(b.CompressMemory(mv(data)))
    assert b.LastMethodSuccess
    if data:
        assert packed[:4] == b"BZh3"
        assert bz2.decompress(packed) == data
    else:
        assert packed == b""
    assert bytes(b.UncompressMemory(mv(bz2.compress(data, 9)))) == data


def test_bzip2_program_checks_our_file(tmp_path):
    src = tmp_path / "in.bin"
    src.write_bytes(SPECIAL["several_blocks"])
    b = varnok2.Bz2()
    out = tmp_path / "in.bin.bz2"
    assert b.CompressFile(str(src), str(out))
    assert subprocess.run(["bzip2", "-t", str(out)], timeout=60).returncode == 0
    back = tmp_path / "back.bin"
    assert b.UncompressFile(str(out), str(back))
    assert back.read_bytes() == src.read_bytes()


def test_cut_short_and_bad_header():
    packed = bz2.compress(INPUTS["text"] * 3)
    b = varnok2.Bz2()
    b.UncompressMemory(mv(packed[:len(packed) // 2]))
    assert not b.LastMethodSuccess
    assert "ends before its end-of-stream marker" in b.LastErrorText
    b.UncompressMemory(mv(b"not bzip2 data"))
    assert not b.LastMethodSuccess
    assert "BzipErrorCode" in b.LastErrorText and "-50" in b.LastErrorText


def test_damaged_block_crc():
    packed = bytearray(bz2.compress(b"hello world" * 100))
    packed[10] ^= 0x01          # inside the stored block CRC
    b = varnok2.Bz2()
    b.UncompressMemory(mv(bytes(packed)))
    assert not b.LastMethodSuccess and "-10" in b.LastErrorText


def test_compression_type_streams_bzip2():
    c = varnok2.Compression()
    c.Algorithm = "bzip2"
    assert c.Algorithm == "bz2"
    pieces = [INPUTS["text"][:50000], INPUTS["random"], INPUTS["text"][50000:]]
    out = bytes(c.BeginCompressBytes(mv(pieces[0])))
    for p in pieces[1:]:
        out += bytes(c.MoreCompressBytes(mv(p)))
    out += bytes(c.EndCompressBytes())
    assert bz2.decompress(out) == b"".join(pieces)
    back = bytes(c.BeginDecompressBytes(mv(out[:7])))
    for i in range(7, len(out), 4096):
        back += bytes(c.MoreDecompressBytes(mv(out[i:i + 4096])))
    back += bytes(c.EndDecompressBytes())
    assert back == b"".join(pieces)


def test_following_streams_decode_and_trailing_bytes_are_left():
    b = varnok2.Bz2()
    two = bz2.compress(b"first") + bz2.compress(b"second")
    assert bytes(b.UncompressMemory(mv(two))) == bz2.decompress(two) == b"firstsecond"
    assert b.LastMethodSuccess
    assert bytes(b.UncompressMemory(mv(two + b"\0\0junk"))) == b"firstsecond"
    assert b.LastMethodSuccess


def test_one_byte_pieces_through_compression_type():
    data = INPUTS["text"][:30000]
    packed = bz2.compress(data)
    c = varnok2.Compression()
    c.Algorithm = "bz2"
    out = bytes(c.BeginDecompressBytes(mv(packed[:1])))
    for i in range(1, len(packed)):
        out += bytes(c.MoreDecompressBytes(mv(packed[i:i + 1])))
    out += bytes(c.EndDecompressBytes())
    assert out == data
