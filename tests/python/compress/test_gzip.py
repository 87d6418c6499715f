"""The Gzip type: members written and read, header fields, the checks on
the trailer, and gzip -t on what it writes."""
import gzip
import os
import struct
import subprocess
import zlib

import pytest
import varnok2

from codec_inputs import INPUTS


def mv(b):
    return memoryview(b)


def test_header_fields_written_and_read():
    g = varnok2.Gzip()
    g.Filename = "a.txt"
    g.Comment = "c"
    g.ExtraData = mv(b"\x01\x02\x03\x04")
    packed = bytes(g.CompressMemory(mv(b"payload")))
    assert packed[3] == 0x1C
    assert packed[10:12] == b"\x04\x00" and packed[12:16] == b"\x01\x02\x03\x04"
    assert packed[16:22] == b"a.txt\x00" and packed[22:24] == b"c\x00"
    assert gzip.decompress(packed) == b"payload"
    r = varnok2.Gzip()
    assert r.ExamineMemory(mv(packed))
    assert (r.Filename, r.Comment, bytes(r.ExtraData)) == ("a.txt", "c", b"\x01\x02\x03\x04")


def test_level_clamped():
    g = varnok2.Gzip()
    g.CompressionLevel = 15
    assert g.CompressionLevel == 9
    g.CompressionLevel = -3
    assert g.CompressionLevel == 0


def test_members_concatenated_and_garbage():
    g = varnok2.Gzip()
    two = gzip.compress(b"first ") + gzip.compress(b"second")
    assert bytes(g.UncompressMemory(mv(two))) == b"first second"
    assert bytes(g.UncompressMemory(mv(b"junk" + two))) == b"first second"
    assert bytes(g.UncompressMemory(mv(gzip.compress(b"only") + b"\x00garbage"))) == b"only"
    assert g.LastMethodSuccess
    g.UncompressMemory(mv(b"PK\x03\x04rest"))
    assert not g.LastMethodSuccess
    assert "This is a zip archive, not a GZIP." in g.LastErrorText


@pytest.mark.parametrize("where,field", [(-8, "CRC-32"), (-4, "length")])
def test_trailer_mismatch_fails(where, field):
    bad = bytearray(gzip.compress(INPUTS["text"]))
    bad[where] ^= 0x55
    g = varnok2.Gzip()
    g.UncompressMemory(mv(bytes(bad)))
    assert not g.LastMethodSuccess
    assert field in g.LastErrorText


def test_member_cut_short_fails():
    packed = gzip.compress(INPUTS["text"])
    g = varnok2.Gzip()
    g.UncompressMemory(mv(packed[:-8]))
    assert not g.LastMethodSuccess
    assert "End of stream encountered prior to CRC32 and ISIZE." in g.LastErrorText
    g.UncompressMemory(mv(packed[:len(packed) // 2]))
    assert not g.LastMethodSuccess
    assert "ended before the end of its deflate stream" in g.LastErrorText


def test_gzip_program_accepts_files(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(INPUTS["mixed"])
    g = varnok2.Gzip()
    assert g.CompressFile(str(src), str(tmp_path))
    gz = tmp_path / "in.txt.gz"
    assert subprocess.run(["gzip", "-t", str(gz)], timeout=60).returncode == 0
    assert subprocess.run(["gzip", "-dc", str(gz)], capture_output=True, timeout=60).stdout == INPUTS["mixed"]
    mtime = struct.unpack("<I", gz.read_bytes()[4:8])[0]
    assert mtime == int(os.stat(src).st_mtime)
    out = tmp_path / "back.txt"
    assert g.UncompressFile(str(gz), str(out))
    assert out.read_bytes() == INPUTS["mixed"]


def test_uncompress_file_refuses_its_own_input(tmp_path):
    gz = tmp_path / "x.gz"
    packed = gzip.compress(b"data")
    gz.write_bytes(packed)
    g = varnok2.Gzip()
    assert not g.UncompressFile(str(gz), str(gz))
    assert gz.read_bytes() == packed


def test_text_and_encoded():
    g = varnok2.Gzip()
    enc = g.CompressStringENC("héllo", "utf-8", "base64")
    assert g.UncompressStringENC(enc, "utf-8", "base64") == "héllo"
    d = g.DeflateStringENC("héllo", "utf-8", "hex")
    assert zlib.decompress(bytes.fromhex(d), -15) == "héllo".encode()
    assert g.InflateStringENC(d, "utf-8", "hex") == "héllo"
    assert g.UncompressString(mv(gzip.compress("çà".encode("utf-8"))), "utf-8") == "çà"


def test_unix_compress_data_inside_gzip_reader():
    u = varnok2.UnixCompress()
    z = bytes(u.CompressMemory(mv(b"lzw inside")))
    assert bytes(varnok2.Gzip().UncompressMemory(mv(z))) == b"lzw inside"


def test_zipcrc():
    z = varnok2.ZipCrc()
    v = z.CrcString("123456789", "utf-8")
    assert v == zlib.crc32(b"123456789") and z.ToHex(v) == "CBF43926"
    assert z.ToHex(0x0ABCDEF) == "00ABCDEF"
    z.BeginStream()
    z.MoreData(mv(b"1234"))
    z.MoreData(mv(b"56789"))
    assert z.EndStream() == v
    assert z.CalculateCrc(mv(b"")) == 0
    assert z.FileCrc("/nonexistent/file") == 0 and "Failed." in z.LastErrorText


def test_modification_time_fields():
    g = varnok2.Gzip()
    d = varnok2.VnDateTime()
    d.SetFromUnixTime(False, 1000000000)
    assert g.SetDt(d)
    packed = bytes(g.CompressMemory(mv(b"x")))
    assert struct.unpack("<I", packed[4:8])[0] == 1000000000
    assert g.ExamineMemory(mv(gzip.compress(b"a", mtime=1234567890)))
    assert g.GetDt().GetAsUnixTime(False) == 1234567890
    g.LastModStr = "Sun, 09 Sep 2001 01:46:40 GMT"
    assert struct.unpack("<I", bytes(g.CompressMemory(mv(b"x")))[4:8])[0] == 1000000000


def test_examine_lzw_data_creates_no_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    z = bytes(varnok2.UnixCompress().CompressMemory(mv(b"abc")))
    g = varnok2.Gzip()
    assert g.ExamineMemory(mv(z))
    assert list(tmp_path.iterdir()) == []
