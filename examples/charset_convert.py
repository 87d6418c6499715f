"""Converts text between charsets and checks each result with Python's codecs.

    venv/bin/python examples/charset_convert.py
"""
import os
import sys

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

TEXT = "Zoë’s café — 12 € · Ελληνικά · Кириллица"
PAIRS = [("utf-8", "utf-16le"), ("utf-8", "windows-1251"), ("utf-16le", "utf-8"),
         ("utf-8", "iso-8859-7"), ("utf-8", "shift_jis")]


def main() -> None:
    c = varnok2.Charset()
    for src, dst in PAIRS:
        sample = TEXT
        try:
            sample.encode(dst)
        except UnicodeEncodeError:
            # Keep only what the target charset can hold, as Python sees it.
            sample = "".join(ch for ch in TEXT if ch.encode(dst, "ignore"))
        c.FromCharset = src
        c.ToCharset = dst
        out = bytes(c.ConvertData(memoryview(sample.encode(src))))
        assert c.LastMethodSuccess, c.LastErrorText
        assert out == sample.encode(dst), (src, dst, out)
        print(f"{src} -> {dst}: {len(out)} bytes, as Python's codecs encode them")


if __name__ == "__main__":
    main()
