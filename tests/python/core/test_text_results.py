"""Text results as Python sees them: NUL characters inside a text are data."""
import pytest

import varnok2


def charset_text(data, name="utf-8"):
    c = varnok2.Charset()
    c.FromCharset = name
    return c.ConvertToUnicode(memoryview(data)), c.LastMethodSuccess


# (charset, bytes): what Python's codec reads from them comes back whole
NUL_INPUTS = [("utf-8", b"\x00abc"), ("utf-8", b"a\x00bc"),
              ("utf-16le", "a\x00b".encode("utf-16-le")), ("koi8-r", b"\x00\xc1"),
              ("utf-7", b"a\x00b+AKM-"), ("gb18030", b"\x00\x81\x30\x81\x30"),
              ("utf-8", b"abc\x00"), ("utf-8", b"\x00\x00"),
              ("utf-16le", b"a\x00\x00\x00"), ("utf-7", b"a\x00"), ("windows-1252", b"abc\x00"),
              ("koi8-r", b"\xc1\x00\x00")]


@pytest.mark.parametrize("name,data", NUL_INPUTS)
def test_nul_characters_are_kept_in_str_results(name, data):
    assert charset_text(data, name) == (data.decode(name.replace("utf-16le", "utf-16-le")), True)
