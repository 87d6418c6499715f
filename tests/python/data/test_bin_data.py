"""BinData: byte building, chunks, charsets and the encodings, checked
against Python's base64, binascii and codecs."""
import base64
import binascii
import codecs
import os
import urllib.parse

import pytest
import varnok2

DATA = bytes(range(256)) + b"hello, world" + os.urandom(61)


def bd_of(data):
    bd = varnok2.BinData()
    assert bd.AppendBinary(memoryview(data))
    return bd


def qp_reference(data):
    return binascii.b2a_qp(data, istext=False).decode()


# Encoding names and the independent encoder each is checked against.
ENCODINGS = {
    "base64": lambda b: base64.b64encode(b).decode(),
    "hex": lambda b: binascii.hexlify(b).decode().upper(),
    "hexlower": lambda b: binascii.hexlify(b).decode(),
    "base64url": lambda b: base64.urlsafe_b64encode(b).decode().rstrip("="),
    "base32": lambda b: base64.b32encode(b).decode(),
    "ascii85": lambda b: base64.a85encode(b).decode(),
}






def test_integers_bytes_and_padding():
    bd = varnok2.BinData()
    assert bd.AppendInt2(0x1234, 1) and bd.AppendInt2(0x1234, 0)
    assert bd.AppendInt4(1, 0) and bd.AppendInt4(-2, 1)
    assert bd.AppendByte(-1) and bd.AppendByte(300) and bd.AppendByte(7)
    assert bytes(bd.GetBinary()) == bytes.fromhex("3412 1234 00000001 feffffff ffff07")
    pad = varnok2.BinData()
    assert pad.AppendPadded("abc", "utf-8", 1, 5)
    assert pad.AppendPadded("abc", "utf-8", 0, 5)
    assert pad.AppendPadded("abcde", "utf-8", 0, 5)
    assert not pad.AppendPadded("abc", "utf-8", 1, 2)
    assert not pad.AppendPadded("abc", "utf-8", 1, 0)
    assert bytes(pad.GetBinary()) == b"abc  abc\x00\x00abcde"


@pytest.mark.locale("C")  # the ANSI code page is windows-1252
def test_charsets_and_boms():
    bd = varnok2.BinData()
    assert bd.AppendBom("utf-16")
    assert bd.AppendString("é€", "utf-16")
    assert bd.AppendBom("iso-8859-1")
    assert not bd.AppendBom("no-such-charset")
    assert bytes(bd.GetBinary()) == codecs.BOM_UTF16_LE + "é€".encode("utf-16-le")
    latin = varnok2.BinData()
    assert latin.AppendString("café", "windows-1252")
    assert bytes(latin.GetBinary()) == "café".encode("cp1252")
    assert latin.GetString("windows-1252") == "café"
    assert latin.GetString("ansi") == "café"
    utf8 = bd_of(codecs.BOM_UTF8 + "naïve".encode())
    assert utf8.GetString("utf-8") == "naïve"
    assert utf8.GetString('"  UTF-8 "') == "naïve"
    assert bd_of(b"").GetString("utf-8") == ""
    sb = varnok2.StringBuilder()
    sb.Append("ü")
    assert latin.AppendSb(sb, "iso-8859-1")
    assert bytes(latin.GetBinary())[-1:] == b"\xfc"


def test_chunks_removal_and_comparison():
    bd = bd_of(bytes(range(10)))
    assert bytes(bd.GetBinaryChunk(2, 3)) == b"\x02\x03\x04"
    assert bytes(bd.GetBinaryChunk(0, -1)) == bytes(range(10))
    assert bytes(bd.GetBinaryChunk(10, 1)) == b"" and not bd.LastMethodSuccess
    assert bytes(bd.GetBinaryChunk(-1, 1)) == b""
    assert bd.RemoveChunk(20, 1) and bd.NumBytes == 10
    assert bd.RemoveChunk(2, 2) and bytes(bd.GetBinary()) == bytes([0, 1, 4, 5, 6, 7, 8, 9])
    assert bd.RemoveChunk(2, 100) and bd.NumBytes == 2
    assert not bd.RemoveChunk(-1, 1)
    assert varnok2.BinData().ContentsEqual(varnok2.BinData())
    assert bd.AppendBd(bd) and bytes(bd.GetBinary()) == b"\x00\x01\x00\x01"
    assert bd.ContentsEqual(bd_of(b"\x00\x01\x00\x01"))
    assert not bd.ContentsEqual(bd_of(b"\x00\x01"))
    assert bd.Clear() and bd.NumBytes == 0
    assert bd.SecureClear()


def test_files(tmp_path):
    p = str(tmp_path / "bd.bin")
    bd = bd_of(DATA)
    assert bd.WriteFile(p)
    assert open(p, "rb").read() == DATA
    other = varnok2.BinData()
    other.AppendByte(1)
    assert other.LoadFile(p) and bytes(other.GetBinary()) == DATA
    assert not other.LoadFile(str(tmp_path / "missing")) and other.NumBytes == 0


@pytest.mark.parametrize("name", sorted(ENCODINGS))
def test_encodings_match_python(name):
    bd = bd_of(DATA)
    text = bd.GetEncoded(name)
    assert text.replace("\r\n", "") == ENCODINGS[name](DATA)
    back = varnok2.BinData()
    assert back.LoadEncoded(text, name)
    assert bytes(back.GetBinary()) == DATA


def test_encoded_chunks_and_unknown_names():
    bd = bd_of(DATA)
    assert bd.GetEncoded("no-such-encoding") == base64.b64encode(DATA).decode()
    assert bd.GetEncodedChunk(3, 10, "hex") == binascii.hexlify(DATA[3:13]).decode().upper()
    assert bd.GetEncodedChunk(3, 10, "no-such-encoding") == ""
    assert not bd.LastMethodSuccess
    assert bd.GetEncodedChunk(len(DATA), 1, "hex") == "" and not bd.LastMethodSuccess
    sb = varnok2.StringBuilder()
    sb.Append("x=")
    assert bd.GetEncodedSb("base64", sb)
    assert sb.GetAsString() == "x=" + base64.b64encode(DATA).decode()
    other = varnok2.BinData()
    sb.SetString(base64.b64encode(b"abc").decode())
    assert other.AppendEncodedSb(sb, "base64")
    assert bytes(other.GetBinary()) == b"abc"


def python_decode(encoding, text):
    """What Python's standard library makes of the text, or None for an error."""
    try:
        if encoding == "hex":
            return binascii.unhexlify("".join(text.split()))
        if encoding == "url":
            return urllib.parse.unquote_to_bytes(text.replace("+", " "))
        return base64.b32decode(text)
    except (binascii.Error, ValueError):
        return None


# Garbage is not data: hex that binascii refuses fails, a "%" without two hex
# digits stays as unquote keeps it, padding alone is no base32 data.
DECODE_CASES = [
    ("hex", "zz"), ("hex", "abc"), ("hex", "0A1b"), ("hex", "0a 1b\r\n"), ("hex", "4g"),
    ("url", "%zz"), ("url", "a%4"), ("url", "100%"), ("url", "a+b%41%e9"),
    ("base32", "MZXW6==="), ("base32", "MZXW6YQ="),
]


@pytest.mark.parametrize("encoding,text", DECODE_CASES)
def test_decoders_refuse_garbage(encoding, text):
    want = python_decode(encoding, text)
    b = varnok2.BinData()
    assert b.AppendEncoded(text, encoding) == (want is not None)
    assert bytes(b.GetBinary()) == (want or b"")


def test_base32_padding_alone_gives_nothing():
    b = varnok2.BinData()
    b.AppendEncoded("========", "base32")
    assert bytes(b.GetBinary()) == b""


@pytest.mark.parametrize("text", ["a+b", "a b+c", "1+1=2 & 100%", "é+ü"])
def test_url_rfc1738_round_trip(text):
    sb = varnok2.StringBuilder()
    sb.SetString(text)
    encoded = sb.GetEncoded("url_rfc1738", "utf-8")
    assert "+" not in encoded
    assert urllib.parse.unquote_plus(encoded) == text
    assert sb.Encode("url_rfc1738", "utf-8") and sb.Decode("url_rfc1738", "utf-8")
    assert sb.GetAsString() == text


# Sizes on both sides of the vector loops' 16-, 32- and 64-byte blocks.
SIZES = [0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 100, 127, 128,
         129, 1000, 2047, 2048, 2049, 4099]
CODECS = [
    ("hex", lambda b: binascii.hexlify(b).decode().upper()),
    ("hexlower", lambda b: binascii.hexlify(b).decode()),
    ("base64", lambda b: base64.b64encode(b).decode()),
]


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("name,reference", CODECS, ids=[c[0] for c in CODECS])
def test_codec_sizes_match_python(name, reference, size):
    raw = os.urandom(size)
    assert bd_of(raw).GetEncoded(name) == reference(raw)
    texts = [reference(raw)]
    if name.startswith("hex"):
        texts.append(reference(raw).swapcase())
    for text in texts:
        dec = varnok2.BinData()
        assert dec.LoadEncoded(text, name) and bytes(dec.GetBinary()) == raw
        assert dec.AppendEncoded(text, name) and bytes(dec.GetBinary()) == raw + raw


# Short hexadecimal and base64 results take their own path: the name in any
# case, both sides of the sizes it serves, and the same text as the general
# encoder that GetEncodedSb uses.
SHORT = [
    ("hex", ("hex", "HEX", "Hex"), lambda b: b.hex().upper(), [0, 7, 2048, 2049]),
    ("base64", ("base64", "BASE64", "Base64"), lambda b: base64.b64encode(b).decode(),
     [0, 1, 2, 3, 100, 3071, 3072, 3073]),
]


@pytest.mark.parametrize("name,spellings,reference,sizes", SHORT, ids=[c[0] for c in SHORT])
def test_short_results_in_any_case_of_the_name(name, spellings, reference, sizes):
    for size in sizes:
        raw = os.urandom(size)
        bd = bd_of(raw)
        for spelling in spellings:
            bd.LastMethodSuccess = False
            assert bd.GetEncoded(spelling) == reference(raw), (spelling, size)
            assert bd.LastMethodSuccess
        sb = varnok2.StringBuilder()
        assert bd.GetEncodedSb(name, sb) and sb.GetAsString() == reference(raw)
    with pytest.raises(TypeError):
        bd.GetEncoded(b"hex")


# A bad digit at each place the vector loop splits its input, white space the
# general decoder drops: binascii (white space removed) says what the result is.
HEX_CASES = [("41" * 32)[:i] + "g" + ("41" * 32)[i + 1:] for i in (0, 31, 32, 63)] + [
    "41" * 32 + "4",
    "41" * 32 + " 42",
    " " + "41" * 40 + "\r\n",
    "41\t42\n" * 20,
    "4\u00e9",
]


@pytest.mark.parametrize("text", HEX_CASES)
def test_hex_decode_failures_keep_the_data(text):
    want = python_decode("hex", text)
    b = bd_of(b"keep")
    assert b.AppendEncoded(text, "hex") == (want is not None)
    assert bytes(b.GetBinary()) == b"keep" + (want or b"")


def test_base64_decode_skips_line_breaks():
    raw = os.urandom(300)
    text = base64.encodebytes(raw).decode()  # lines of 76 with "\n"
    b = varnok2.BinData()
    assert b.LoadEncoded(text.replace("\n", "\r\n"), "base64")
    assert bytes(b.GetBinary()) == raw


# Texts are read where they lie: the argument rules stay those of every str
# parameter (a leading U+FEFF dropped, NUL and non-str refused).
@pytest.mark.parametrize("args,want", [
    (("\ufeff4142", "hex"), b"AB"),
    (("4142", "\ufeffhex"), b"AB"),
    (("4142", "HEX"), b"AB"),
    (("4142", "hex "), b"AB"),
    (("\ufeffQUI=", "base64"), b"AB"),
    (("QUI=", "no-such-encoding"), b"AB"),
    (("", "hex"), b""),
])
def test_text_arguments(args, want):
    b = varnok2.BinData()
    assert b.LoadEncoded(*args) and bytes(b.GetBinary()) == want


@pytest.mark.parametrize("args,error", [
    (("41\x0042", "hex"), ValueError),
    (("4142", "he\x00x"), ValueError),
    ((b"4142", "hex"), TypeError),
    (("4142", None), TypeError),
])
def test_text_arguments_refused(args, error):
    b = bd_of(b"keep")
    with pytest.raises(error):
        b.LoadEncoded(*args)
    with pytest.raises(error):
        b.AppendEncoded(*args)
    assert bytes(b.GetBinary()) == b"keep"
    with pytest.raises(TypeError):
        b.GetEncoded(3)


# Large text results are checked and copied in 64 KiB pieces: a byte that is
# not plain ASCII in the first, a middle or the last piece, at a piece edge, in
# the byte-wise tail, or a NUL, still comes back as Python decodes it. (A NUL
# as the very last byte is not part of the text GetString gives.)
BIG = (1 << 20) + 70001
PLACES = [0, 255, 256, 65535, 65536, BIG // 2, BIG - 2]
LARGE_CASES = [(at, b) for at in PLACES for b in ("é".encode(), b"\0", b"\xff")] + [
    (BIG - 1, "é".encode()), (BIG - 1, b"\xff")]


@pytest.mark.parametrize("at,insert", LARGE_CASES)
def test_large_text_results_match_python(at, insert):
    raw = bytearray(b"a" * BIG)
    raw[at:at + 1] = insert
    bd = bd_of(bytes(raw))
    text = bd.GetString("utf-8")
    assert text == bytes(raw).decode("utf-8", "replace")
    assert bd.LastMethodSuccess == (insert != b"\xff")
