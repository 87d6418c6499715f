"""The quick paths of a call: arguments taken from the vector of the call,
the log header written on demand, large results filled in place, read-only
bytes read where they are, and the encodings and charsets that skip the
intermediate copies. Expected values come from the interpreter's own errors,
binascii, base64 and Python's codecs."""
import base64
import binascii
import os
import random
import re
import threading

import pytest

import varnok2


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((1,), {}, TypeError, "function takes exactly 2 arguments (1 given)"),
    ((1, 2, 3), {}, TypeError, "function takes exactly 2 arguments (3 given)"),
    ((1,), {"x": 1}, TypeError, "BinData.AppendInt2() takes no keyword arguments"),
    ((2**31, 1), {}, OverflowError, "signed integer is greater than maximum"),
    ((-2**31 - 1, 1), {}, OverflowError, "signed integer is less than minimum"),
    ((2**70, 1), {}, OverflowError, "Python int too large to convert to C long"),
    ((1.5, 1), {}, TypeError, "'float' object cannot be interpreted as an integer"),
    (("1", 1), {}, TypeError, "'str' object cannot be interpreted as an integer"),
    ((None, 1), {}, TypeError, "'NoneType' object cannot be interpreted as an integer"),
])
def test_integer_arguments_keep_the_interpreters_errors(args, kwargs, error, text):
    bd = varnok2.BinData()
    bd.LastMethodSuccess = True
    with pytest.raises(error) as info:
        bd.AppendInt2(*args, **kwargs)
    assert str(info.value) == text
    assert bd.NumBytes == 0


@pytest.mark.parametrize("value, flag, expected", [
    (0x1234, 1, b"\x34\x12"),
    (0x1234, 0, b"\x12\x34"),
    (True, True, b"\x01\x00"),        # bool is an int
    (-1, 7, b"\xff\xff"),             # any non-zero flag is true
    (0x7FFFFFFF, 0, b"\xff\xff"),
])
def test_integer_arguments_convert_exactly(value, flag, expected):
    bd = varnok2.BinData()
    assert bd.AppendInt2(value, flag)
    assert bytes(bd.GetBinary()) == expected


def test_a_failed_conversion_does_not_call_the_library():
    cs = varnok2.Charset()
    cs.FromCharset = "windows-1252"
    cs.ConvertToUnicode(memoryview(b"abc"))
    before = cs.LastErrorText
    with pytest.raises(TypeError, match="memoryview type required"):
        cs.ConvertToUnicode(b"abc")
    assert cs.LastErrorText == before
    assert cs.LastMethodSuccess is False


def test_the_log_shows_the_latest_call_whenever_it_is_read():
    cs = varnok2.Charset()
    cs.FromCharset = "windows-1252"
    assert cs.ConvertToUnicode(memoryview(b"abc")) == "abc"
    first = cs.LastErrorText
    # A call of a millisecond or more is headed "ConvertToUnicode(Nms):".
    assert re.search(r"ConvertToUnicode(\(\d+ms\))?:", first) and "VarnokVersion:" in first
    assert cs.CharsetToCodePage("shift_jis") == 932
    for _ in range(3):
        cs.ConvertToUnicode(memoryview(b"x"))
    # The same text as after the first call: each call replaced the log.
    assert cs.LastErrorText == first
    assert "<ConvertToUnicode>" in cs.LastErrorXml


def test_deferred_header_and_verbose_header_look_the_same():
    quiet, loud = varnok2.Charset(), varnok2.Charset()
    loud.VerboseLogging = True
    for cs in (quiet, loud):
        cs.FromCharset = "windows-1252"
        cs.ConvertToUnicode(memoryview(b"abc"))
    first_lines = [line for line in quiet.LastErrorText.split("\r\n") if line][:3]
    assert first_lines[0] == "VarnokLog:"
    assert first_lines[1] == "  ConvertToUnicode:"
    assert first_lines[2].startswith("    VarnokVersion:")
    assert loud.LastErrorText.split("\r\n")[1].startswith("  ConvertToUnicode")


@pytest.mark.parametrize("n", [0, 1, 15, 31, 32, 33, 63, 64, 65, 100, 4097, (1 << 20) + 3])
def test_hex_and_base64_agree_with_binascii(n):
    raw = random.Random(n).randbytes(n)
    bd = varnok2.BinData()
    assert bd.LoadBinary(memoryview(raw))
    assert bd.GetEncoded("hex") == binascii.hexlify(raw).decode().upper()
    assert bd.GetEncoded("hexlower") == binascii.hexlify(raw).decode()
    assert bd.GetEncoded("base64") == base64.b64encode(raw).decode()
    back = varnok2.BinData()
    for text in (raw.hex(), raw.hex().upper(), " %s\r\n" % raw.hex()):
        assert back.LoadEncoded(text, "hex")
        assert bytes(back.GetBinary()) == raw
    assert back.LoadEncoded(base64.encodebytes(raw).decode(), "base64")
    assert bytes(back.GetBinary()) == raw


def test_hex_decoding_appends_after_what_is_held():
    bd = varnok2.BinData()
    bd.LoadBinary(memoryview(b"ab"))
    assert bd.AppendEncoded("6364" * 40, "hex")
    assert bytes(bd.GetBinary()) == b"ab" + b"cd" * 40


def test_large_results_are_whole_and_read_only():
    raw = os.urandom(3 << 20)
    bd = varnok2.BinData()
    bd.LoadBinary(memoryview(raw))
    text = bd.GetEncoded("hex")
    assert len(text) == 2 * len(raw) and text == raw.hex().upper()
    view = bd.GetBinary()
    assert view.readonly and bytes(view) == raw
    del bd
    assert bytes(view) == raw


CODECS = [("windows-1252", "cp1252", "Grüße € „x“ – ¿ñ?"),
          ("shift_jis", "shift_jis", "吾輩は猫である。ＡＢＣ abc ｶﾀｶﾅ"),
          ("iso-8859-2", "iso8859_2", "Zażółć gęślą jaźń"),
          ("koi8-r", "koi8_r", "Съешь же ещё этих мягких французских булок"),
          ("gb2312", "gb2312", "中文字符集测试"),
          ("euc-kr", "euc_kr", "한국어 문자 집합")]


@pytest.mark.parametrize("charset, codec, text", CODECS)
def test_str_conversions_agree_with_pythons_codecs(charset, codec, text):
    cs = varnok2.Charset()
    cs.FromCharset = charset
    cs.ToCharset = charset
    for t in (text, text * 5000):
        data = t.encode(codec)
        assert cs.ConvertToUnicode(memoryview(data)) == t
        assert cs.LastMethodSuccess
        assert bytes(cs.ConvertFromUnicode(t)) == data
        assert cs.LastMethodSuccess


def test_saved_input_and_output_keep_their_utf16_forms():
    cs = varnok2.Charset()
    cs.FromCharset = cs.ToCharset = "windows-1252"
    cs.SaveLast = True
    assert cs.ConvertToUnicode(memoryview(b"A\x80")) == "A\u20ac"
    assert cs.LastInputAsHex == "4180"
    assert cs.LastOutputAsHex == "4100 AC20"
    assert bytes(cs.ConvertFromUnicode("A\u20ac")) == b"A\x80"
    assert cs.LastInputAsHex == "4100 AC20"
    assert cs.LastOutputAsHex == "4180"


def test_a_read_only_bytes_argument_is_released_after_the_call():
    data = bytearray("Grüße".encode("cp1252"))
    cs = varnok2.Charset()
    cs.FromCharset = "windows-1252"
    assert cs.ConvertToUnicode(memoryview(data)) == "Grüße"
    data.extend(b"!")  # no export is left behind
    assert cs.ConvertToUnicode(memoryview(data)[::2]) == "Güe"


def test_a_result_that_is_not_utf8_fails_the_call_cleanly():
    bd = varnok2.BinData()
    bd.LoadBinary(memoryview(b"a\xffb"))
    bd.LastMethodSuccess = True
    assert bd.GetString("utf-8") == b"a\xffb".decode("utf-8", "replace")
    assert bd.LastMethodSuccess is False


def test_nul_characters_survive_the_utf16_road():
    cs = varnok2.Charset()
    cs.FromCharset = "windows-1252"
    assert cs.ConvertToUnicode(memoryview(b"\x00a\x00\x80")) == "\x00a\x00\u20ac"
    assert cs.LastMethodSuccess


def test_calls_from_many_threads_keep_each_objects_results():
    errors = []

    def work(k):
        raw = bytes([k]) * 1000
        bd = varnok2.BinData()
        for _ in range(200):
            bd.LoadBinary(memoryview(raw))
            if bd.GetEncoded("hex") != raw.hex().upper() or bd.NumBytes != 1000:
                errors.append(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
