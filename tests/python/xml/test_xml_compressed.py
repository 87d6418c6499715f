"""Compressed and encrypted XML content against Python's zlib, and the
failures that must leave the content as it was."""
import base64
import zlib

import varnok2


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def test_zip_content_is_raw_deflate_in_base64():
    x = varnok2.Xml()
    x.Content = "hello <world> & " * 20
    assert x.ZipContent() and x.Cdata
    assert zlib.decompress(base64.b64decode(x.Content), -15) == b"hello <world> & " * 20
    assert x.UnzipContent()
    assert x.Content == "hello <world> & " * 20


def test_unzip_reads_what_zlib_wrote():
    x = varnok2.Xml()
    x.Content = base64.b64encode(raw_deflate("caf\u00e9 text".encode())).decode()
    assert x.UnzipContent()
    assert x.Content == "caf\u00e9 text"


def test_zip_tree_round_trip():
    x = varnok2.Xml()
    assert x.LoadXml("<r><a k='1'>one</a><b>two</b></r>")
    assert x.ZipTree() and x.NumChildren == 0
    inner = zlib.decompress(base64.b64decode(x.Content), -15).decode()
    assert "<a k=\"1\">one</a>" in inner
    assert x.UnzipTree()
    assert x.GetChildContent("b") == "two" and x.GetChild(0).GetAttrValue("k") == "1"


def test_binary_content_layers():
    data = bytes(range(256)) * 40
    x = varnok2.Xml()
    assert x.SetBinaryContent(memoryview(data), True, True, "secret")
    assert bytes(x.GetBinaryContent(True, True, "secret")) == data
    assert x.SetBinaryContent(memoryview(data), True, False, "")
    assert zlib.decompress(base64.b64decode(x.Content), -15) == data
    lines = x.Content.split("\r\n")
    assert all(len(line) == 76 for line in lines[:-1])


def test_failed_inflate_fails_and_keeps_content():
    x = varnok2.Xml()
    x.Content = base64.b64encode(b"this is not deflate data").decode()
    before = x.Content
    assert not x.UnzipContent()
    assert x.Content == before
    assert not x.LastMethodSuccess
    assert len(x.GetBinaryContent(True, False, "")) == 0 and not x.LastMethodSuccess
    assert not x.UnzipTree() and x.Content == before


def zero_bomb(megabytes):
    """Raw deflate of that many MiB of zero bytes, built from one flushed
    block repeated (a full flush makes every block alike)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    mib = b"\0" * (1024 * 1024)
    first = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    block = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    return first + block * (megabytes - 1) + c.flush()


def test_inflation_is_bounded():
    bomb = zero_bomb(300)
    x = varnok2.Xml()
    x.Content = base64.b64encode(bomb).decode()
    before = x.Content
    assert not x.UnzipContent()
    assert x.Content == before
    assert "size limit" in x.LastErrorText


def test_failed_decrypt_is_reported():
    x = varnok2.Xml()
    x.Content = base64.b64encode(b"12345").decode()
    assert len(x.GetBinaryContent(False, True, "pw")) == 0
    assert not x.LastMethodSuccess
    assert not x.DecryptContent("pw")
