"""FileAccess block reads, block identifiers and the fragment scan, checked
against slicing, string formatting and re.findall over the same file."""
import base64
import os
import random
import re

import pytest
import varnok2


@pytest.fixture
def fac():
    return varnok2.FileAccess()


@pytest.mark.parametrize("size", [0, 1, 25, 4096, 100_003])
@pytest.mark.parametrize("block", [1, 10, 4096, 70_000])
def test_blocks_match_slices(tmp_path, fac, size, block):
    if size * 1 > 5000 and block == 1:
        pytest.skip("one-byte blocks of a large file say nothing new")
    data = os.urandom(size)
    path = tmp_path / "f.bin"
    path.write_bytes(data)
    assert fac.OpenForRead(str(path))
    count = -(-size // block)
    assert fac.GetNumBlocks(block) == count
    for i in range(count):
        assert bytes(fac.ReadBlock(i, block)) == data[i * block:(i + 1) * block]
        assert fac.LastMethodSuccess
    assert bytes(fac.ReadBlock(count, block)) == b""
    assert not fac.LastMethodSuccess
    assert "Position beyond end of file." in fac.LastErrorText
    fac.FileClose()


def test_block_errors_and_bd_replaces(tmp_path, fac):
    assert fac.GetNumBlocks(10) == -1
    assert "No file is open." in fac.LastErrorText
    path = tmp_path / "f.bin"
    path.write_bytes(bytes(range(25)))
    assert fac.OpenForRead(str(path))
    assert fac.GetNumBlocks(0) == -1
    assert "Invalid blockSize (0 or negative)" in fac.LastErrorText
    fac.ReadBlock(-1, 10)
    assert "blockIndex cannot be negative." in fac.LastErrorText
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(b"previous contents that are longer"))
    fac.LastMethodSuccess = True
    assert fac.ReadBlockBd(2, 10, bd)
    assert bytes(bd.GetBinary()) == bytes(range(20, 25))
    assert not fac.ReadBlockBd(3, 10, bd)
    assert bytes(bd.GetBinary()) == bytes(range(20, 25))


@pytest.mark.parametrize("index,length", [(7, 4), (0, 1), (123, 3), (45, 10), (-5, 4)])
@pytest.mark.parametrize("encoding", ["hex", "base64"])
def test_gen_block_id(fac, index, length, encoding):
    text = str(index).rjust(length, "0").encode()
    expected = text.hex().upper() if encoding == "hex" else base64.b64encode(text).decode()
    assert fac.GenBlockId(index, length, encoding) == expected
    assert fac.LastMethodSuccess


def test_gen_block_id_too_long(fac):
    assert fac.GenBlockId(12345, 3, "hex") == ""
    assert not fac.LastMethodSuccess
    for text in ("index", "length", "encoding", "Failed."):
        assert text in fac.LastErrorText


def fragments(fac, path, begin, end, charset="utf-8"):
    got = []
    start = True
    while True:
        sb = varnok2.StringBuilder()
        r = fac.ReadNextFragment(start, begin, end, charset, sb)
        start = False
        if r != 1:
            return got, r
        got.append(sb.GetAsString())


def record_file(path, opener, count=600, seed=1):
    rnd = random.Random(seed)
    parts = []
    for i in range(count):
        body = "".join(rnd.choice("abcdefgh <>/\n") for _ in range(rnd.randint(0, 4000)))
        body = body.replace("</r>", "").replace("<r", "")
        parts.append(f"junk{i} {'x' * rnd.randint(0, 300)}{opener(i)}{body}</r>")
    text = "<root>" + "".join(parts) + "</root>"
    path.write_text(text, encoding="utf-8", newline="")
    return text


def test_fragments_match_findall_across_chunks(tmp_path, fac):
    path = tmp_path / "records.xml"
    text = record_file(path, lambda i: "<r>")
    assert len(text) > 15 * 65536
    expected = re.findall(r"<r>.*?</r>", text, re.S)
    assert fac.OpenForRead(str(path))
    got, last = fragments(fac, path, "<r>", "</r>")
    assert last == 0
    assert "Did not find the next begin marker." in fac.LastErrorText
    assert got == expected
    again, _ = fragments(fac, path, "<r>", "</r>")
    assert again == expected, "startAtBeginning starts over"


def test_xml_tag_mode_finds_opening_tags_with_attributes(tmp_path, fac):
    path = tmp_path / "attrs.xml"
    forms = [lambda i: f"<r id={i}>", lambda i: f"<r\tn='{i}'>", lambda i: "<r>",
             lambda i: f"<r\nk={i}>"]
    text = record_file(path, lambda i: forms[i % 4](i), count=300)
    expected = re.findall(r"<r[>\s].*?</r>", text, re.S)
    assert fac.OpenForRead(str(path))
    got, _ = fragments(fac, path, "<r>", "</r>")
    assert got == expected


def test_fragments_in_utf16_and_interleaved_reads(tmp_path, fac):
    path = tmp_path / "u16.xml"
    text = "<a>" + "".join(f"<r>grüße {i} ☃</r>" for i in range(3000)) + "</a>"
    path.write_bytes(text.encode("utf-16-le"))
    assert fac.OpenForRead(str(path))
    got = []
    start = True
    while True:
        sb = varnok2.StringBuilder()
        r = fac.ReadNextFragment(start, "<r>", "</r>", "utf-16le", sb)
        start = False
        if r != 1:
            break
        got.append(sb.GetAsString())
        fac.FileRead(7)  # moves the file position, not the fragment position
    assert got == re.findall(r"<r>.*?</r>", text)


def test_unclosed_fragment_and_bad_markers(tmp_path, fac):
    path = tmp_path / "open.xml"
    path.write_text("<r>a</r><r>never closed")
    assert fac.OpenForRead(str(path))
    sb = varnok2.StringBuilder()
    assert fac.ReadNextFragment(True, "<r>", "</r>", "utf-8", sb) == 1
    assert fac.ReadNextFragment(False, "<r>", "</r>", "utf-8", sb) == 0
    assert "Found begin marker, but hit EOF before finding the end marker." in fac.LastErrorText
    assert fac.ReadNextFragment(False, "<r>", "</r>", "utf-8", sb) == 0
    assert sb.GetAsString() == "<r>a</r>"
    assert fac.ReadNextFragment(False, "", "</r>", "utf-8", sb) == -1
    assert "beginMarker and/or endMarker is empty." in fac.LastErrorText
    fac.FileClose()
    assert fac.ReadNextFragment(True, "<r>", "</r>", "utf-8", sb) == -1
    assert "Unable to set file pointer to scanning start point." in fac.LastErrorText
