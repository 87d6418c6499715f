"""The .Z format through UnixCompress and the Compression type's "lzw",
checked against the compress program (ncompress)."""
import os
import subprocess

import pytest
import varnok2

from codec_inputs import INPUTS


def mv(b):
    return memoryview(b)


def test_exact_bytes():
    u = varnok2.UnixCompress()
    assert bytes(u.CompressMemory(mv(b"abc"))).hex() == "1f9d9061c48c01"
    assert bytes(u.CompressMemory(mv(b""))).hex() == "1f9d90"
    c = varnok2.Compression()
    c.Algorithm = "lzw"
    assert bytes(c.CompressBytes(mv(b"A"))).hex() == "904100"
    assert bytes(u.UncompressMemory(mv(bytes.fromhex("1f9d9061c48c01")))) == b"abc"


@pytest.mark.parametrize("name", ["one", "text", "random", "runs", "mixed"])
def test_compress_program_reads_ours(tmp_path, name):
    data = INPUTS[name]
    u = varnok2.UnixCompress()
    packed = bytes(u.CompressMemory(mv(data)))
    path = tmp_path / "d.Z"
    path.write_bytes(packed)
    out = subprocess.run(["uncompress", "-c", str(path)], capture_output=True, timeout=60)
    assert out.returncode == 0 and out.stdout == data


@pytest.mark.parametrize("name", ["one", "text", "random", "runs", "mixed"])
def test_ours_reads_compress_program(name):
    data = INPUTS[name]
    packed = subprocess.run(["compress", "-c", "-f"], input=data, capture_output=True,
                            timeout=60).stdout
    u = varnok2.UnixCompress()
    assert bytes(u.UncompressMemory(mv(packed))) == data
    assert u.LastMethodSuccess


def test_dictionary_fills_and_clears():
    # Varied input long enough to reach 16-bit codes and the ratio watch.
    import random
    rnd = random.Random(3)
    words = [bytes(rnd.choice(b"abcdefghij") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
    data = b" ".join(rnd.choice(words) for _ in range(300000)) + bytes(rnd.getrandbits(8) for _ in range(200000))
    u = varnok2.UnixCompress()
    packed = bytes(u.CompressMemory(mv(data)))
    out = subprocess.run(["uncompress", "-c"], input=packed, capture_output=True, timeout=60)
    assert out.stdout == data
    assert bytes(u.UncompressMemory(mv(packed))) == data


@pytest.mark.parametrize("name,size", [("text", 20000), ("random", 20000), ("window", 40000),
                                       ("mixed", 40000)])
def test_nine_bit_codes_of_the_compress_program(name, size):
    # At -b9 the codes stay 9 bits wide once the table is full (the compress
    # program's own reader widens them and cannot read these files back).
    # Longer inputs are left out: on them the program writes a code of 512,
    # which 9 bits cannot hold.
    data = INPUTS[name][:size]
    packed = subprocess.run(["compress", "-c", "-f", "-b9"], input=data, capture_output=True,
                            timeout=60).stdout
    assert packed[2] & 0x1F == 9 and len(packed) > 1000  # the 512-code table fills
    u = varnok2.UnixCompress()
    assert bytes(u.UncompressMemory(mv(packed))) == data
    assert u.LastMethodSuccess


@pytest.mark.parametrize("bits", range(10, 17))
def test_every_code_width_of_the_compress_program(bits):
    # Long enough to fill a 2^bits table and clear it several times over.
    data = INPUTS["mixed"] * 3 + INPUTS["random"] + INPUTS["text"]
    packed = subprocess.run(["compress", "-c", "-f", "-b%d" % bits], input=data,
                            capture_output=True, timeout=60).stdout
    assert packed[2] & 0x1F == bits
    u = varnok2.UnixCompress()
    assert bytes(u.UncompressMemory(mv(packed))) == data
    assert u.LastMethodSuccess


@pytest.mark.parametrize("stream,message", [
    ("1f9d88", "maxbits too small."),
    ("1f8b0800", "Invalid header."),
    ("1f9d91", "maxbits too large."),
    ("1f9d900001", "Invalid first LZW code."),
])
def test_refused_streams(stream, message):
    u = varnok2.UnixCompress()
    u.UncompressMemory(mv(bytes.fromhex(stream)))
    assert message in u.LastErrorText


def test_gzip_fallback():
    import gzip
    u = varnok2.UnixCompress()
    assert bytes(u.UncompressMemory(mv(gzip.compress(b"hello")))) == b"hello"
    text = u.LastErrorText
    assert "Invalid compressed data (5)" in text and "Successfully ungzipped data." in text
    u.UncompressMemory(mv(b"neither kind of data"))
    assert not u.LastMethodSuccess


def test_code_beyond_dictionary_refused():
    # 'a' then code 300, far past the next free code 257.
    bits = [(0x61, 9), (300, 9)]
    acc, n = 0, 0
    for v, w in bits:
        acc |= v << n
        n += w
    stream = b"\x1f\x9d\x90" + acc.to_bytes((n + 7) // 8, "little")
    u = varnok2.UnixCompress()
    u.UncompressMemory(mv(stream))
    assert "Internal LZW failure." in u.LastErrorText


def test_files_and_same_path_refused(tmp_path):
    u = varnok2.UnixCompress()
    src = tmp_path / "data.tar"
    src.write_bytes(INPUTS["text"])
    assert u.CompressFile(str(src), str(tmp_path))
    assert (tmp_path / "data.tar.Z").exists()
    subprocess.run(["uncompress", "-t", str(tmp_path / "data.tar.Z")], check=False, timeout=60)
    src.unlink()
    assert u.UncompressFile(str(tmp_path / "data.tar.Z"), str(tmp_path))
    assert src.read_bytes() == INPUTS["text"]
    # A name without a dot decompressed into its own directory names itself.
    plain = tmp_path / "plain"
    plain.write_bytes(bytes(u.CompressMemory(mv(b"keep me"))))
    assert not u.UncompressFile(str(plain), str(tmp_path))
    assert "would replace the input" in u.LastErrorText
    assert bytes(u.UncompressMemory(mv(plain.read_bytes()))) == b"keep me"
