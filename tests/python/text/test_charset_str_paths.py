"""ConvertToUnicode and ConvertFromUnicode between bytes and str: against
Python's codecs over sizes that cross the 16-byte blocks and the 4096-unit
stretch of the in-place paths, and against the full conversion (which the
object takes while SaveLast is set) for bytes and characters a charset
lacks, texts the module refuses and settings that change between calls."""
import random
from concurrent.futures import ThreadPoolExecutor

import pytest

import varnok2

# (charset, Python codec, characters its texts are made of)
PAGES = [
    ("windows-1252", "cp1252", "abc XYZ 019 éüß€„“–’œŸ\t"),
    ("iso-8859-1", "latin-1", "abc ÿé\xa0ñ¿"),
    ("windows-1251", "cp1251", "abc Привет ёЁ"),
    ("koi8-r", "koi8_r", "abc Привет"),
    ("shift_jis", "shift_jis", "abc 日本語のテキスト、カタカナ｡ｱﾝ"),
    ("big5", "big5", "abc 中文字，繁體"),
    ("gb2312", "gbk", "abc 中文简体"),  # the name stands for code page 936
    ("euc-kr", "euc_kr", "abc 한국어 텍스트"),
]
SIZES = [1, 2, 15, 16, 17, 31, 33, 100, 4095, 4096, 4097, 70001]


def charset(name, full=False):
    c = varnok2.Charset()
    c.FromCharset = name
    c.ToCharset = name
    c.SaveLast = full  # kept input and output need the full conversion
    return c


def text_of(chars, size, seed):
    rng = random.Random(seed)
    return "".join(rng.choice(chars) for _ in range(size))


def text_kinds():
    """Each page's own characters, ASCII alone, and (where the page has
    them) Latin-1 characters, which make a one-byte str that is not ASCII."""
    for name, codec, chars in PAGES:
        yield name, codec, chars
        yield name, codec, "abcXYZ 019\t~"
        latin = "".join(ch for ch in "éüß\xa0ÿñ" if ch.encode(codec, "ignore"))
        if latin:
            yield name, codec, "abc " + latin


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("name,codec,chars", list(text_kinds()))
def test_text_converts_as_python_does(name, codec, chars, size):
    text = text_of(chars, size, size)
    data = text.encode(codec)
    c = charset(name)
    # equality also holds only for a str of the smallest kind that fits
    assert c.ConvertToUnicode(memoryview(data)) == text
    assert c.LastMethodSuccess
    assert bytes(c.ConvertFromUnicode(text)) == data
    assert c.LastMethodSuccess


@pytest.mark.parametrize("size", [1, 17, 100, 4097, 70001])
@pytest.mark.parametrize("name,codec,chars", PAGES)
def test_any_bytes_decode_as_the_full_conversion(name, codec, chars, size):
    rng = random.Random(size)
    data = bytes(rng.randrange(256) if rng.random() < 0.6 else rng.randrange(128)
                 for _ in range(size))
    c, full = charset(name), charset(name, full=True)
    got = c.ConvertToUnicode(memoryview(data))
    assert got == full.ConvertToUnicode(memoryview(data))
    assert c.LastMethodSuccess == full.LastMethodSuccess
    assert c.LastErrorText == full.LastErrorText


@pytest.mark.parametrize("data,text", [
    (b"a\x81b\x8d\x8f\x90\x9dc", "abc"),  # bytes Windows-1252 leaves undefined are dropped
    (b"\x80" * 20 + b"\x9f", "€" * 20 + "Ÿ"),
    (b"\x00a\x00" * 7, "\0a\0" * 7),  # NUL bytes are characters
])
def test_windows_1252_bytes_without_characters(data, text):
    assert data.decode("cp1252", "ignore") == text
    c = charset("windows-1252")
    assert c.ConvertToUnicode(memoryview(data)) == text
    assert c.LastMethodSuccess


@pytest.mark.parametrize("size", [5, 40, 5000])
@pytest.mark.parametrize("name,codec,chars", PAGES)
def test_characters_a_page_lacks_are_dropped(name, codec, chars, size):
    # Greek, a CJK character few pages have, an unassigned one and one beyond
    # the 16-bit plane
    text = text_of(chars + "αβ\u4e02\u0378😀", size, size) + "\u0378😀"
    want = text.encode(codec, "ignore")
    c, full = charset(name), charset(name, full=True)
    assert bytes(c.ConvertFromUnicode(text)) == want
    assert not c.LastMethodSuccess
    assert "Non-convertable characters may have been dropped or substituted" in c.LastErrorText
    assert bytes(full.ConvertFromUnicode(text)) == want
    assert c.LastErrorText == full.LastErrorText


@pytest.mark.parametrize("size", [10, 5000])
def test_settings_changed_between_calls_take_effect(size):
    text = text_of("abcé€αβ😀", size, 3)
    c = charset("windows-1252")
    assert bytes(c.ConvertFromUnicode(text)) == text.encode("cp1252", "ignore")
    c.ErrorAction = 1
    c.SetErrorBytes(memoryview(b"?"))
    assert bytes(c.ConvertFromUnicode(text)) == text.encode("cp1252", "replace")
    c.ErrorAction = 0
    c.SaveLast = True
    assert bytes(c.ConvertFromUnicode(text)) == text.encode("cp1252", "ignore")
    assert c.LastInputAsHex
    c.SaveLast = False
    c.ConvertToUnicode(memoryview(b"abc"))
    assert (c.LastInputAsHex, c.LastOutputAsHex) == ("", "")  # emptied by every conversion
    c.ToCharset = "shift_jis"
    assert bytes(c.ConvertFromUnicode("日本" * size)) == ("日本" * size).encode("shift_jis")
    c.FromCharset = "koi8-r"
    assert c.ConvertToUnicode(memoryview("Привет".encode("koi8_r") * size)) == "Привет" * size


def test_verbose_logging_shows_the_bytes():
    c = charset("windows-1252")
    c.VerboseLogging = True
    assert c.ConvertToUnicode(memoryview(b"ab\x80")) == "ab€"
    assert "incomingBytesQP" in c.LastErrorText
    assert bytes(c.ConvertFromUnicode("ab€")) == b"ab\x80"
    assert "outputBytesQP" in c.LastErrorText


@pytest.mark.parametrize("size", [3, 6000])
@pytest.mark.parametrize("name", ["windows-1252", "shift_jis"])
def test_arguments_refused_as_before(name, size):
    c = charset(name)
    pad = "x" * size
    cases = [
        (lambda: c.ConvertFromUnicode(pad + "\0"), ValueError),
        (lambda: c.ConvertFromUnicode(pad + "\ud800"), UnicodeEncodeError),
        (lambda: c.ConvertFromUnicode(b"abc"), TypeError),
        (lambda: c.ConvertFromUnicode(), TypeError),
        (lambda: c.ConvertToUnicode(pad.encode()), TypeError),  # a memoryview is required
        (lambda: c.ConvertToUnicode(memoryview(b"a"), 1), TypeError),
    ]
    for call, error in cases:
        c.ConvertToUnicode(memoryview(b"ok"))
        assert c.LastMethodSuccess
        with pytest.raises(error):
            call()
        assert not c.LastMethodSuccess


@pytest.mark.parametrize("text", [
    "\ufeffabc é", "%PDF-1.4 é€", "倥䙄ㄭ abc é", "é" * 5000 + "\ufeff", "", "a",
])
@pytest.mark.parametrize("name,codec", [("windows-1252", "cp1252"), ("gb18030", "gb18030"),
                                        ("windows-1256", "cp1256")])
def test_texts_with_marks_and_pdf_heads_as_the_full_conversion(name, codec, text):
    c, full = charset(name), charset(name, full=True)
    got = bytes(c.ConvertFromUnicode(text))
    assert got == bytes(full.ConvertFromUnicode(text))
    assert c.LastMethodSuccess == full.LastMethodSuccess
    # a leading U+FEFF is taken for a byte-order mark; a PDF head is text, in
    # its UTF-8 or its UTF-16 form
    assert got == text.removeprefix("\ufeff").encode(codec, "ignore")
    assert bytes(c.ConvertFromUtf16(memoryview(text.encode("utf-16-le")))) == got


@pytest.mark.parametrize("size", [3, 6000])
def test_a_leading_noncharacter_is_a_character(size):
    text = "\ufffe" + "abc é" * size
    c = charset("windows-1252")
    assert bytes(c.ConvertFromUnicode(text)) == text.encode("cp1252", "ignore")
    assert not c.LastMethodSuccess


@pytest.mark.parametrize("reps", [3, 3000])
def test_views_of_other_buffers(reps):
    data = "é€abc".encode("cp1252") * reps
    c = charset("windows-1252")
    assert c.ConvertToUnicode(memoryview(data)[::2]) == data[::2].decode("cp1252")
    assert c.ConvertToUnicode(memoryview(bytearray(data))) == data.decode("cp1252")
    assert c.ConvertToUnicode(memoryview(bytearray(data)).toreadonly()) == data.decode("cp1252")
    assert c.ConvertToUnicode(memoryview(memoryview(data))) == data.decode("cp1252")


def test_empty_views_and_texts():
    c = charset("windows-1252")
    assert c.ConvertToUnicode(memoryview(b"")) == ""
    assert c.LastMethodSuccess
    assert bytes(c.ConvertFromUnicode("")) == b""


def test_one_object_shared_by_threads():
    latin = text_of(PAGES[0][2], 70001, 0)
    sjis = text_of(PAGES[4][2], 9000, 1)
    c = charset("windows-1252")
    c.ToCharset = "shift_jis"

    def work(_):
        return sum(c.ConvertToUnicode(memoryview(latin.encode("cp1252"))) != latin or
                   bytes(c.ConvertFromUnicode(sjis)) != sjis.encode("shift_jis")
                   for _ in range(10))

    with ThreadPoolExecutor(4) as pool:
        assert sum(pool.map(work, range(4))) == 0
