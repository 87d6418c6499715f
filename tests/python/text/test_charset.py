"""The Charset type against Python's codecs: bytes, strings and files, with
and without byte-order marks, the streaming path of large files, HTML
entities and verification."""
import codecs
import html
import os

import pytest

import varnok2

TEXT = "Grüße, Привет, 日本語のテキスト, 中文字, 한국어 — naïve € 100\r\nline two\r\n"

# (our charset name, Python codec, text the charset can carry)
CHARSETS = [
    ("windows-1252", "cp1252", "Grüße, naïve € 100 — “quoted”\r\n"),
    ("koi8-r", "koi8_r", "Привет, мир! Съешь же ещё\r\n"),
    ("shift_jis", "shift_jis", "日本語のテキスト、カタカナ\r\n"),
    ("big5", "big5", "中文字，繁體\r\n"),
    ("ks_c_5601-1987", "ks_c_5601-1987", "한국어 텍스트\r\n"),
    ("utf-16be", "utf-16-be", TEXT),
    ("utf-32", "utf-32-le", TEXT),
    ("iso-2022-jp", "iso2022_jp", "日本語のテキスト abc\r\n"),
]


def charset(from_cs="utf-8", to_cs="utf-8"):
    c = varnok2.Charset()
    c.FromCharset = from_cs
    c.ToCharset = to_cs
    return c


def test_new_object_defaults_and_unknown_names():
    c = varnok2.Charset()
    assert (c.FromCharset, c.ToCharset, c.AltToCharset, c.ErrorAction, c.SaveLast) == (
        "utf-8", "utf-8", "", 0, False)



@pytest.mark.parametrize("prop", ["FromCharset", "ToCharset"])
def test_unknown_charset_name_fails_the_next_conversions(prop, tmp_path):
    c = varnok2.Charset()
    setattr(c, prop, "no-such-charset")
    assert getattr(c, prop) == "no-such-charset"
    src = tmp_path / "in.txt"
    src.write_bytes(b"abc")
    calls = [lambda: c.ConvertData(memoryview(b"abc")), lambda: c.ConvertToUnicode(memoryview(b"abc")),
             lambda: c.ConvertFromUnicode("abc"), lambda: c.ConvertToUtf16(memoryview(b"abc")),
             lambda: c.ConvertFile(str(src), str(tmp_path / "out.txt"))]
    for call in calls:
        call()
        assert not c.LastMethodSuccess
        assert "Unknown charset name" in c.LastErrorText and "no-such-charset" in c.LastErrorText
    setattr(c, prop, "iso-8859-2")
    assert bytes(c.ConvertData(memoryview(b"abc"))) == b"abc" and c.LastMethodSuccess


@pytest.mark.parametrize("text", ["€", "a“b”", "ā", "Ω"])
def test_iso_8859_1_writes_only_its_own_characters(text):
    # Python's latin-1 codec is the oracle: what it cannot encode fails here too.
    with pytest.raises(UnicodeEncodeError):
        text.encode("iso-8859-1")
    c = charset("utf-8", "iso-8859-1")
    c.ConvertData(memoryview(text.encode()))
    assert not c.LastMethodSuccess
    c.ConvertFromUnicode(text)
    assert not c.LastMethodSuccess


def test_iso_8859_1_round_trips_every_character_it_has():
    text = "".join(map(chr, range(1, 256)))
    c = charset("utf-8", "iso-8859-1")
    assert bytes(c.ConvertData(memoryview(text.encode()))) == text.encode("iso-8859-1")
    assert c.LastMethodSuccess
    assert bytes(c.ConvertFromUnicode(text)) == text.encode("iso-8859-1") and c.LastMethodSuccess
    # Reading keeps the windows-1252 superset (0x80 is the euro sign), as mail readers do.
    back = charset("iso-8859-1", "utf-8")
    assert bytes(back.ConvertData(memoryview(b"\x80\xe9"))).decode() == "€é"


def _surrogate_cases():
    # (charset, bytes, valid): the oracle is Python's codec with errors="strict".
    raw = [("utf-16le", "\ud800a"), ("utf-16le", "\udc00\ud800"), ("utf-16be", "\ud800a"),
           ("utf-16le", "a\udfff"), ("utf-32le", "\ud800"), ("utf-32be", "\udc00")]
    cases = [(cs, t.encode(cs, "surrogatepass"), False) for cs, t in raw]
    cases += [("utf-16", b"\xff\xfe\x00\xd8", False), ("utf-16", "😀x".encode("utf-16"), True),
              ("utf-16le", "😀".encode("utf-16le"), True), ("utf-32be", "😀".encode("utf-32-be"), True)]
    return cases


@pytest.mark.parametrize("cs, data, valid", _surrogate_cases())
def test_verify_data_fails_lone_and_reversed_surrogates(cs, data, valid):
    codec = {"utf-16": "utf-16"}.get(cs, cs)
    try:
        data.decode(codec)
        oracle = True
    except UnicodeDecodeError:
        oracle = False
    assert oracle == valid
    assert varnok2.Charset().VerifyData(cs, memoryview(data)) is valid


@pytest.mark.parametrize("name,codec,text", CHARSETS)
def test_convert_data_both_ways(name, codec, text):
    want = text.encode(codec)
    c = charset("utf-8", name)
    assert bytes(c.ConvertData(memoryview(text.encode()))) == want
    assert c.LastMethodSuccess
    back = charset(name, "utf-8")
    assert bytes(back.ConvertData(memoryview(want))).decode() == text


@pytest.mark.parametrize("name,codec,text", CHARSETS)
def test_strings_to_and_from_unicode(name, codec, text):
    c = charset(name, name)
    assert bytes(c.ConvertFromUnicode(text)) == text.encode(codec)
    assert c.ConvertToUnicode(memoryview(text.encode(codec))) == text


@pytest.mark.parametrize("name,codec,text", CHARSETS)
def test_files_with_and_without_preamble(tmp_path, name, codec, text):
    src = tmp_path / "in.txt"
    src.write_bytes(text.encode())
    out = tmp_path / "out.txt"
    c = charset("utf-8", name)
    assert c.ConvertFile(str(src), str(out))
    bom = {"utf-16be": codecs.BOM_UTF16_BE, "utf-32": codecs.BOM_UTF32_LE}.get(name, b"")
    assert out.read_bytes() == bom + text.encode(codec)
    if name == "utf-32":
        assert out.read_bytes() == text.encode("utf-32")  # Python's own form: mark, little-endian
    assert c.ConvertFileNoPreamble(str(src), str(out))
    assert out.read_bytes() == text.encode(codec)
    assert charset(name, "utf-8").ConvertFileNoPreamble(str(out), str(src))
    assert src.read_bytes().decode() == text


def test_utf8_preamble_and_reading_files_in_a_charset(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(TEXT.encode("utf-16-le"))
    out = tmp_path / "out.txt"
    assert charset("utf-16le", "utf-8").ConvertFile(str(src), str(out))
    assert out.read_bytes() == codecs.BOM_UTF8 + TEXT.encode()
    c = varnok2.Charset()
    assert c.ReadFileToString(str(out), "utf-8") == TEXT  # the mark is dropped
    assert c.WriteStringToFile("Привет", str(out), "koi8-r")
    assert out.read_bytes() == "Привет".encode("koi8_r")
    assert c.ReadFileToString(str(out), "koi8-r") == "Привет"
    assert bytes(c.ReadFile(str(out))) == "Привет".encode("koi8_r")
    out.write_bytes(b"\xff\xfe")
    assert c.ReadFileToString(str(out), "utf-8-verify") == ""
    assert not c.LastMethodSuccess
    assert "Is not valid utf-8." in c.LastErrorText


@pytest.mark.parametrize("name,codec", [("shift_jis", "shift_jis"), ("iso-2022-jp", "iso2022_jp"),
                                        ("utf-8", "utf-8"), ("utf-16le", "utf-16-le")])
def test_large_files_convert_as_one_stream(tmp_path, name, codec):
    # Over 9,999,999 bytes the file is converted in pieces; characters and
    # ISO-2022 escapes that straddle a piece boundary must come out whole.
    line = "日本語のテキスト、カタカナとひらがな。 ABC 123 "
    text = line * (10_500_000 // len(line.encode(codec)) + 1)
    text += "\n" + line * 3  # one long line without line breaks, then an end
    src = tmp_path / "big.txt"
    src.write_bytes(text.encode(codec))
    assert os.path.getsize(src) > 9_999_999
    out = tmp_path / "big.out"
    c = charset(name, "utf-8")
    assert c.ConvertFileNoPreamble(str(src), str(out))
    assert "Streaming file..." in c.LastErrorText
    assert out.read_bytes() == text.encode()
    back = tmp_path / "back.txt"
    assert charset("utf-8", name).ConvertFileNoPreamble(str(out), str(back))
    assert back.read_bytes().decode(codec) == text


def test_streaming_reports_unconvertible_characters(tmp_path):
    src = tmp_path / "big.txt"
    src.write_bytes(("abc € 日本 " * 1_000_000).encode())
    out = tmp_path / "big.out"
    c = charset("utf-8", "iso-8859-1")
    assert c.ConvertFileNoPreamble(str(src), str(out))
    assert "Non-convertable characters may have been dropped or substituted" in c.LastErrorText


def test_save_last_and_hex_and_qp_views():
    c = charset("windows-1252", "utf-8")
    assert c.LastInputAsHex == ""
    c.SaveLast = True
    c.ConvertData(memoryview(b"A\xe9"))
    assert c.LastInputAsHex == "41E9"
    assert c.LastOutputAsHex == "41C3 A9"
    assert c.LastOutputAsQP == "A=C3=A9"


def test_verify_and_error_bytes():
    c = varnok2.Charset()
    assert c.VerifyData("utf-8", memoryview("ok é".encode()))
    assert not c.VerifyData("utf-8", memoryview(b"\xc3("))
    assert "Data does not conform to charset" in c.LastErrorText
    assert not c.VerifyData("no-such-charset", memoryview(b"x"))
    assert "Invalid charset name" in c.LastErrorText
    d = charset("utf-8", "koi8-r")
    d.ErrorAction = 1
    d.SetErrorBytes(memoryview(b"?"))
    assert bytes(d.ConvertData(memoryview("a€b".encode()))) == b"a?b"
    assert not d.LastMethodSuccess


# (from charset, input, Python codec that reads the input)
UNICODE_INPUTS = [
    ("utf-16", b"\xfe\xff\x00a\x00\x00\x00b", "utf-16"),  # the mark says big-endian
    ("utf-16", b"\xff\xfea\x00\x00\x00b\x00", "utf-16"),
    ("utf-16", "a\x00b😀".encode("utf-16-le"), "utf-16-le"),
    ("utf-16be", "\x00a\x00".encode("utf-16-be"), "utf-16-be"),
    ("utf-32", "a\x00😀".encode("utf-32-le"), "utf-32-le"),
    ("utf-8", b"a\x00bc", "utf-8"),
    ("utf-8", b"\x00abc", "utf-8"),
    ("koi8-r", b"a\x00\xc1", "koi8_r"),
    ("us-ascii", b"a\x00b", "ascii"),
]


@pytest.mark.parametrize("name,data,codec", UNICODE_INPUTS)
def test_byte_order_marks_and_nuls_are_kept(name, data, codec):
    want = data.decode(codec)
    c = charset(name, "utf-8")
    assert bytes(c.ConvertData(memoryview(data))).decode("utf-8") == want
    assert c.LastMethodSuccess
    assert bytes(charset(name).ConvertToUtf16(memoryview(data))).decode("utf-16-le") == want


# Unconvertible input: a lone surrogate has no UTF-8 form (RFC 3629), nor has
# a UTF-32 value above U+10FFFF.
BAD_UNICODE = [
    ("utf-16", b"a\x00\x00\xd8b\x00", "ab"),
    ("utf-16be", b"\x00a\xdc\x00\x00b", "ab"),
    ("utf-16", b"a\x00\x3d\xd8", "a"),
    ("utf-32", b"a\x00\x00\x00\x00\x00\x11\x00b\x00\x00\x00", "ab"),
    ("utf-32", b"a\x00\x00\x00\x00\xd8\x00\x00", "a"),
]


@pytest.mark.parametrize("name,data,kept", BAD_UNICODE)
def test_lone_surrogates_meet_the_error_action(name, data, kept):
    with pytest.raises(UnicodeDecodeError):
        data.decode(name.replace("utf-16", "utf-16-le") if name == "utf-16" else name)
    c = charset(name, "utf-8")
    assert bytes(c.ConvertData(memoryview(data))) == kept.encode()
    assert not c.LastMethodSuccess
    r = charset(name, "utf-8")
    r.ErrorAction = 1
    r.SetErrorBytes(memoryview(b"?"))
    out = bytes(r.ConvertData(memoryview(data)))
    assert out.replace(b"?", b"") == kept.encode() and b"?" in out
    s = charset(name)
    assert s.ConvertToUnicode(memoryview(data)) == kept
    assert not s.LastMethodSuccess


# (bytes, what Python's utf-7 codec says: the text, or None for an error)
UTF7_INPUTS = [
    (b"+ZeVnLIqe-", "日本語"), (b"a+-b", "a+b"), (b"+AGE-x", "ax"), (b"+AAA-", "\x00"),
    (b"\x00a", "\x00a"), (b"+2D3eAA-", "😀"),
    (b"+AAAA-", None), (b"+AAB-", None), (b"a+\xff", None), (b"+!", None), (b"+A", None),
    (b"a\x80", None), (b"+2D0-", "\ud83d"),
]


def python_utf7(data):
    try:
        return data.decode("utf-7")
    except UnicodeDecodeError:
        return None


@pytest.mark.parametrize("data,text", UTF7_INPUTS)
def test_utf7_is_verified(data, text):
    assert python_utf7(data) == text
    c = varnok2.Charset()
    assert c.VerifyData("utf-7", memoryview(data)) == (text is not None)
    if text is None:
        return
    to_utf8 = charset("utf-7")
    got = bytes(to_utf8.ConvertData(memoryview(data))).decode()
    # a lone surrogate is well-formed UTF-7 but has no UTF-8 form
    lone = any(0xD800 <= ord(ch) <= 0xDFFF for ch in text)
    assert to_utf8.LastMethodSuccess != lone
    assert got == "".join(ch for ch in text if not 0xD800 <= ord(ch) <= 0xDFFF)


def test_iso2022_jp_cells_decode_as_python_does():
    """Every JIS X 0208 cell: the same character as Python's codec, or a
    failure where it has none. Row 13 (NEC) and rows 0x79-0x7C (IBM), which
    our encoder writes for Shift-JIS characters, decode as well."""
    ours = varnok2.Charset()
    ours.FromCharset = "iso-2022-jp"
    ours.ToCharset = "utf-16le"
    for j1 in range(0x21, 0x7F):
        for j2 in range(0x21, 0x7F):
            raw = b"\x1b$B" + bytes([j1, j2]) + b"\x1b(B"
            try:
                want = raw.decode("iso2022_jp")
            except UnicodeDecodeError:
                want = None
            got = bytes(ours.ConvertData(memoryview(raw))).decode("utf-16-le")
            if want is not None:
                assert (got, ours.LastMethodSuccess) == (want, True), hex(j1 << 8 | j2)
            elif j1 != 0x2D and not 0x79 <= j1 <= 0x7C:
                assert (got, ours.LastMethodSuccess) == ("", False), hex(j1 << 8 | j2)


# (text, whether Python's iso2022_jp can write it: the NEC and IBM
# characters travel in rows it lacks)
@pytest.mark.parametrize("text,python", [("\u301c\u2016\u2212\xa2\xa3\xac", True),
                                         ("日本語\\x", True), ("①Ⅰ", False)])
def test_iso2022_jp_round_trip(text, python):
    data = bytes(charset("utf-8", "iso-2022-jp").ConvertData(memoryview(text.encode())))
    if python:
        assert data == text.encode("iso2022_jp")
    back = charset("iso-2022-jp", "utf-8")
    assert bytes(back.ConvertData(memoryview(data))).decode() == text
    assert back.VerifyData("iso-2022-jp", memoryview(data))


@pytest.mark.parametrize("data", [b"\x1b$B\x7f\x7f\x1b(B", b"\x1b$B\x29\x21\x1b(B",
                                  b"\x1b$B\x30", b"a\xe9"])
def test_iso2022_jp_rejects_what_python_rejects(data):
    with pytest.raises(UnicodeDecodeError):
        data.decode("iso2022_jp")
    c = varnok2.Charset()
    assert not c.VerifyData("iso-2022-jp", memoryview(data))
    assert "not characters" in c.LastErrorText


def test_gb18030_covers_unicode_as_python_does():
    text = "".join(chr(u) for u in range(1, 0x10000) if not 0xD800 <= u <= 0xDFFF)
    text += "".join(chr(u) for u in range(0x10000, 0x110000, 997)) + "\U0010ffff"
    want = text.encode("gb18030")
    c = charset("utf-8", "gb18030")
    assert bytes(c.ConvertData(memoryview(text.encode()))) == want
    assert c.LastMethodSuccess
    back = charset("gb18030", "utf-8")
    assert bytes(back.ConvertData(memoryview(want))).decode() == text
    assert back.LastMethodSuccess and back.VerifyData("gb18030", memoryview(want))
    assert varnok2.Charset().CharsetToCodePage("gb18030") == 54936


@pytest.mark.parametrize("data", [b"a\x80", b"\xff", b"a\x81", b"\x81\x30\x81",
                                  b"\x84\x31\xa5\x30", b"\xe3\x32\x9a\x36", b"\x81\x30\x20\x30"])
def test_gb18030_rejects_what_python_rejects(data):
    with pytest.raises(UnicodeDecodeError):
        data.decode("gb18030")
    c = varnok2.Charset()
    assert not c.VerifyData("gb18030", memoryview(data))
    r = charset("gb18030", "utf-8")
    r.ErrorAction = 1
    r.SetErrorBytes(memoryview(b"?"))
    assert bytes(r.ConvertData(memoryview(data))).decode() == data.decode("gb18030", "replace").replace("\ufffd", "?")


def test_code_pages_and_names():
    c = varnok2.Charset()
    assert c.CharsetToCodePage(" Windows-1252 ") == 1252
    assert c.CharsetToCodePage("utf-8") == 65001
    assert c.CodePageToCharset(65001) == "utf-8"
    assert c.CodePageToCharset(123456) == ""
    assert not c.LastMethodSuccess


def test_entities_agree_with_python_html():
    c = varnok2.Charset()
    text = "é € ☺ 😀 a<b"
    assert c.EntityEncodeDec(text) == text.encode("ascii", "xmlcharrefreplace").decode()
    assert html.unescape(c.EntityEncodeHex(text)) == text
    assert c.EntityEncodeHex("é") == "&#xe9;"
    assert c.EntityEncodeDec("é") == "&#233;"
    names = ["eacute", "euro", "copy", "nbsp", "amp", "lt", "gt", "quot", "mdash", "hellip",
             "trade", "Scaron", "szlig", "yuml", "frac12", "laquo"]
    encoded = " ".join(f"&{n};" for n in names) + " &#233; &#x263A; &#8364; &#65;"
    # Python maps &nbsp; to U+00A0; this decoder gives a plain space.
    assert c.HtmlDecodeToStr(encoded) == html.unescape(encoded).replace("\xa0", " ")
    # References name one UTF-16 unit of at most five digits; longer ones stay.
    assert c.HtmlDecodeToStr("&#128512;") == "&#128512;"


# A reference without its ";" ends at its last digit (as html.unescape reads it).
@pytest.mark.locale("C")  # the ANSI code page is windows-1252
@pytest.mark.parametrize("text", ["&#65é", "&#65;é", "x&#x42ü", "&#x42;ü", "&#233日本", "&#65"])
def test_references_without_semicolon_end_at_their_last_digit(text):
    want = html.unescape(text)
    assert varnok2.Charset().HtmlDecodeToStr(text) == want
    sb = varnok2.StringBuilder()
    sb.SetString(text)
    assert sb.EntityDecode() and sb.GetAsString() == want
    c = charset("windows-1252", "utf-8")
    assert bytes(c.HtmlEntityDecode(memoryview(text.encode("cp1252", "replace")))) == \
        html.unescape(text.encode("cp1252", "replace").decode("cp1252")).encode()


@pytest.mark.locale("C")  # the ANSI code page is windows-1252
def test_html_pages(tmp_path):
    c = charset("utf-8", "utf-8")
    page = '<html><head><meta charset="windows-1251"></head><body>Привет</body></html>'
    assert c.GetHtmlCharset(memoryview(page.encode("cp1251"))) == "windows-1251"
    assert c.GetHtmlCharset(memoryview(b"<html>no declaration</html>")) == ""
    assert not c.LastMethodSuccess
    out = bytes(c.ConvertHtml(memoryview(page.encode("cp1251"))))
    # The page is converted, a content-type META tag naming the target goes in
    # right after the head tag, and a META tag with only a charset stays.
    assert out.decode() == page.replace(
        "<head>", '<head><META http-equiv="Content-Type" content="text/html;charset=utf-8">')
    declared = '<head><meta http-equiv="content-type" content="text/html; charset=windows-1251">'
    out2 = bytes(c.ConvertHtml(memoryview(page.replace("<head>", declared).encode("cp1251"))))
    assert "charset=windows-1251" not in out2.decode() and "Привет" in out2.decode()
    f = tmp_path / "p.html"
    f.write_bytes(b"")
    assert not c.ConvertHtmlFile(str(f), str(tmp_path / "q.html"))
    assert "HTML file is empty." in c.LastErrorText
    d = charset("utf-8", "windows-1252")
    assert bytes(d.HtmlEntityDecode(memoryview(b"caf&eacute; &euro;"))) == "café €".encode("cp1252")


@pytest.mark.locale("C")  # the ANSI code page is windows-1252
def test_url_decode_and_case():
    c = varnok2.Charset()
    assert c.UrlDecodeStr("caf%E9+x") == "café x"
    assert c.LowerCase("ÉCOLE") == "école"
    assert c.UpperCase("straße") in ("STRASSE", "STRAßE")


SEVEN_BIT = "".join(chr(i) for i in range(0, 128)) + " body { color: red } a+b~c\r\n"


@pytest.mark.parametrize("name,codec", [
    ("windows-1252", "cp1252"), ("iso-8859-1", "latin-1"), ("us-ascii", "ascii"),
    ("shift_jis", "cp932"), ("gb2312", "gb2312"), ("euc-kr", "euc_kr"), ("iso-2022-jp", "iso2022_jp"),
    ("utf-16", "utf-16-le"), ("utf-16be", "utf-16-be"), ("utf-32", "utf-32-le"), ("ibm037", "cp037"),
    ("utf-7", "utf-7"),
])
def test_seven_bit_utf8_converts_as_python_encodes(name, codec):
    """7-bit text takes a shortcut into code pages that keep ASCII as it is; the others
    (UTF-16/32, EBCDIC, UTF-7) still convert."""
    c = varnok2.Charset()
    c.FromCharset = "utf-8"
    c.ToCharset = name
    out = bytes(c.ConvertData(memoryview(SEVEN_BIT.encode())))
    assert c.LastMethodSuccess, c.LastErrorText
    if codec == "utf-7":  # which characters go direct is the encoder's choice
        assert out.decode("utf-7") == SEVEN_BIT and out != SEVEN_BIT.encode()
    else:
        assert out == SEVEN_BIT.encode(codec)
