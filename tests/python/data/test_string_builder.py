"""StringBuilder: markers, fields, replacements, lines, encodings and files,
checked against Python's string methods, base64, binascii and codecs."""
import base64
import binascii
import codecs

import pytest
import varnok2


def sb_of(text):
    sb = varnok2.StringBuilder()
    assert sb.SetString(text)
    return sb


def test_markers():
    sb = sb_of("abcXdef")
    assert sb.GetBefore("X", 1) == "abc" and sb.GetAsString() == "def"
    sb = sb_of("abc")
    assert sb.GetBefore("X", 1) == "abc" and not sb.LastMethodSuccess and sb.GetAsString() == ""
    sb = sb_of("a/b/c")
    assert sb.GetAfterFinal("/", 0) == "c"
    assert sb.GetAfterFinal("/", 1) == "c" and sb.GetAsString() == "a/b"
    assert sb_of("a<b>c<d>").GetBetween("<", ">") == "b"
    sb = sb_of("a<>b")
    assert sb.GetBetween("<", ">") == "" and sb.LastMethodSuccess
    assert sb.GetBetween("", ">") == "" and not sb.LastMethodSuccess
    sb = sb_of("[1] x [2]")
    assert sb.GetAfterBetween("x", "[", "]") == "2"
    assert sb.GetAfterBetween("q", "[", "]") == "" and not sb.LastMethodSuccess
    sb = sb_of("path/to/file.txt")
    assert sb.RemoveAfterFinal("/") and sb.GetAsString() == "path/to"
    assert sb.RemoveBefore("/") and sb.GetAsString() == "to"
    assert not sb.RemoveBefore("")


def test_replacements():
    sb = sb_of("aaa")
    assert sb.Replace("aa", "b") == 1 and sb.GetAsString() == "ba"
    assert sb.Replace("", "b") == 0
    sb = sb_of("<a><b>")
    assert sb.ReplaceAllBetween("<", ">", "Z", 0) and sb.GetAsString() == "<Z><b>"
    sb = sb_of("<a><b>")
    assert sb.ReplaceAllBetween("<", ">", "Z", 1) and sb.GetAsString() == "Z<b>"
    sb = sb_of("<aa>a<a>")
    assert sb.ReplaceBetween("<", ">", "a", "b") == 2 and sb.GetAsString() == "<bb>a<b>"
    sb = sb_of("never ends")
    assert sb.ReplaceBetween("", "", "e", "E") == 0 and sb.GetAsString() == "never ends"
    sb = sb_of("one two one")
    assert sb.ReplaceFirst("one", "1") and sb.GetAsString() == "1 two one"
    assert sb.ReplaceAfterFinal("two", "!") and sb.GetAsString() == "1 two!"
    assert sb_of("n=N").ReplaceI("N", 42) == 1
    sb = sb_of("Straße STRASSE straße")
    assert sb.ReplaceNoCase("STRAßE", "x") == 2 and sb.GetAsString() == "x STRASSE x"
    sb = sb_of("Hello HELLO hello")
    assert sb.ReplaceNoCase("hello", "bye") == 3
    sb = sb_of("cat concatenate cat_x cat.")
    assert sb.ReplaceWord("cat", "dog") == 2 and sb.GetAsString() == "dog concatenate cat_x dog."
    assert sb_of("a cat.").ContainsWord("cat", 1)
    assert not sb_of("concatenate").ContainsWord("cat", 1)
    assert not sb_of("cat_x").ContainsWord("cat", 1)


@pytest.mark.locale("C")  # the ANSI code page is windows-1252
def test_comparisons():
    sb = sb_of("Hello Wörld")
    assert sb.Contains("", 1) and not sb.Contains("", 0)
    assert sb.Contains("wÖrld", 0) and not sb.Contains("wÖrld", 1)
    assert sb.StartsWith("hello", 0) and not sb.StartsWith("hello", 1)
    assert sb.EndsWith("WÖRLD", 0) and sb.EndsWith("", 1)
    assert sb.ContentsEqual("hello wörld", 0) and not sb.ContentsEqual("hello wörld", 1)
    assert sb.ContentsEqualSb(sb_of("Hello Wörld"), 1)
    assert sb_of("").ContentsEqual("", 1)


def test_fields():
    sb = sb_of("x,a\\,b,y")
    assert sb.GetNth(1, ",", 0, 1) == "a,b"
    assert sb.GetNth(3, ",", 0, 1) == "" and not sb.LastMethodSuccess
    assert sb_of('1,"a,b",2').GetNth(1, ",", 1, 0) == "a,b"
    sb = sb_of("a")
    assert sb.SetNth(3, "z", ",", 0, 0) and sb.GetAsString() == "a,,,z"
    sb = varnok2.StringBuilder()
    assert sb.SetNth(0, "", ",", 0, 0) and sb.GetAsString() == ","


def test_lines_and_whitespace():
    assert sb_of("a\nb\nc").LastNLines(2, 0) == "b\nc"
    assert sb_of("a\nb\nc\n").LastNLines(2, 0) == "c\n"
    assert sb_of("a\nb\n").LastNLines(1, 0) == ""
    assert sb_of("a\nb\nc").LastNLines(5, 1) == "a\r\nb\r\nc"
    sb = sb_of("a\nb\r\nc\rd")
    assert sb.ToCRLF() and sb.GetAsString() == "a\r\nb\r\nc\r\nd"
    assert sb.ToLF() and sb.GetAsString() == "a\nb\nc\nd"
    sb = sb_of(" a \t\r\n b ")
    assert sb.TrimInsideSpaces() and sb.GetAsString() == " a b "
    assert sb.Trim() and sb.GetAsString() == "a b"
    sb = varnok2.StringBuilder()
    assert sb.AppendLine("x", 1) and sb.AppendLine("y", 0) and sb.GetAsString() == "x\r\ny\n"


def test_numbers_case_and_length():
    sb = sb_of(" -12abc")
    assert sb.IntValue == -12
    sb.IntValue = 7
    assert sb.GetAsString() == "7"
    assert sb.AppendInt(-3) and sb.AppendInt64(1 << 40) and sb.GetAsString() == "7-3" + str(1 << 40)
    sb = sb_of("ÀbÇ ΣЖ")
    assert sb.ToLowercase() and sb.GetAsString() == "àbç σж"
    assert sb.ToUppercase() and sb.GetAsString() == "ÀBÇ ΣЖ"
    assert sb_of("日本😀").Length == 4
    assert sb_of("QUJD\r\nRA==").IsBase64 and sb_of("").IsBase64
    assert not sb_of("QQ==Q").IsBase64
    sb = varnok2.StringBuilder()
    assert sb.Append("\ufeffabc") and sb.GetAsString() == "abc"


def test_append_bd():
    bd = varnok2.BinData()
    assert not sb_of("").AppendBd(bd, "utf-8", 0, 0)
    bd.AppendBinary(memoryview("héllo".encode()))
    sb = varnok2.StringBuilder()
    assert sb.AppendBd(bd, "utf-8", 3, 0) and sb.GetAsString() == "llo"
    assert not sb.AppendBd(bd, "utf-8", 3, 10)
    latin = varnok2.BinData()
    latin.AppendBinary(memoryview("café".encode("cp1252")))
    assert sb.AppendBd(latin, "windows-1252", 0, 0) and sb.GetAsString() == "llocafé"




@pytest.mark.parametrize("text", ["bücher", "😀", "a😀", "𝄞 and ü", "日本語😀テキスト"])
def test_punycode(text):
    """Encoded by code point, as Python's codec does (RFC 3492: "😀" is "e28h")."""
    want = text.encode("punycode").decode()
    sb = sb_of(text)
    assert sb.PunyEncode() and sb.GetAsString() == want
    assert sb.PunyDecode() and sb.GetAsString() == text


@pytest.mark.parametrize("charset,codec,bom", [("utf-8", "utf-8", codecs.BOM_UTF8),
                                               ("utf-16", "utf-16-le", codecs.BOM_UTF16_LE),
                                               ("utf-16be", "utf-16-be", codecs.BOM_UTF16_BE),
                                               ("iso-8859-1", "latin-1", b"")])
def test_files(tmp_path, charset, codec, bom):
    p = str(tmp_path / "sb.txt")
    sb = sb_of("Grüße")
    assert sb.WriteFile(p, charset, 1)
    assert open(p, "rb").read() == bom + "Grüße".encode(codec)
    assert sb.WriteFile(p, charset, 0)
    assert open(p, "rb").read() == "Grüße".encode(codec)
    loaded = varnok2.StringBuilder()
    assert loaded.LoadFile(p, charset) and loaded.GetAsString() == "Grüße"
    assert sb.WriteFile(p, "ansi", 1)
    assert open(p, "rb").read() == "Grüße".encode("cp1252")


def test_load_verify_and_write_if_modified(tmp_path):
    p = tmp_path / "v.txt"
    p.write_bytes(b"\xff\xfe bad utf-8")
    sb = varnok2.StringBuilder()
    assert not sb.LoadFile(str(p), "utf-8-verify") and sb.GetAsString() == ""
    assert sb.LoadFile(str(p), "iso-8859-1-verify")
    assert not sb_of("x").LoadFile(str(tmp_path / "none"), "utf-8")
    w = sb_of("same")
    assert w.WriteFile(str(p), "utf-8", 0)
    import os
    os.utime(p, ns=(1_000_000_000, 1_000_000_000))
    assert w.WriteFileIfModified(str(p), "utf-8", 0)
    assert os.stat(p).st_mtime_ns == 1_000_000_000
    w.Append("!")
    assert w.WriteFileIfModified(str(p), "utf-8", 0)
    assert p.read_bytes() == b"same!"


ENCODE_CASES = [
    ("base64", lambda b: base64.b64encode(b).decode()),
    ("hex", lambda b: binascii.hexlify(b).decode().upper()),
    ("base32", lambda b: base64.b32encode(b).decode()),
    ("base64url", lambda b: base64.urlsafe_b64encode(b).decode().rstrip("=")),
]


@pytest.mark.parametrize("name,ref", ENCODE_CASES)
@pytest.mark.parametrize("charset,codec", [("utf-8", "utf-8"), ("utf-16", "utf-16-le"),
                                           ("windows-1252", "cp1252")])
def test_encode_and_decode_match_python(name, ref, charset, codec):
    text = "Grüße €"
    sb = sb_of(text)
    expected = ref(text.encode(codec))
    assert sb.GetEncoded(name, charset) == expected
    assert sb.GetAsString() == text
    assert sb.Encode(name, charset) and sb.GetAsString() == expected
    assert sb.Decode(name, charset) and sb.GetAsString() == text
    assert bytes(sb_of(expected).GetDecoded(name)) == text.encode(codec)


def test_append_encoded_and_unknown_names():
    sb = sb_of("x:")
    assert sb.AppendEncoded(memoryview(b"\x00\xff"), "hex") and sb.GetAsString() == "x:00FF"
    assert not sb.AppendEncoded(memoryview(b"abc"), "no-such-encoding")
    assert sb.GetAsString() == "x:00FF"
    assert sb_of("abc").GetEncoded("nonsense", "utf-8") == "YWJj"


def test_obfuscation_round_trip_and_entities():
    for text in ["", "x", "secret text", "Grüße 日本"]:
        sb = sb_of(text)
        sb.Obfuscate()
        if text:
            assert sb.GetAsString() != base64.b64encode(text.encode()).decode() or len(text) < 2
        sb.Unobfuscate()
        assert sb.GetAsString() == text
    sb = sb_of("a &amp; b &lt;&#233;&#x20AC;&euro;&nbsp;")
    assert sb.EntityDecode() and sb.GetAsString() == "a & b <é€€ "


@pytest.mark.parametrize("mine, theirs", [("", ""), ("abc", "déf ✓"), ("x" * 5000, "€" * 3000)],
                         ids=["empty", "non-ascii", "long"])
def test_append_sb_matches_python_concatenation(mine, theirs):
    # Another builder's text is appended as it is; the builder appended to itself doubles.
    sb, other = sb_of(mine), sb_of(theirs)
    assert sb.AppendSb(other) and sb.GetAsString() == mine + theirs
    assert other.GetAsString() == theirs
    assert other.AppendSb(other) and other.GetAsString() == theirs * 2
