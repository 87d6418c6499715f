"""Compresses a text with Gzip and Bz2 and checks both results with Python's gzip and bz2
modules; then reads data those modules compressed.

    venv/bin/python examples/compress_gzip_bz2.py
"""
import bz2
import gzip
import os
import sys

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def main() -> None:
    text = ("Every line of this report is the same line, so it packs well.\n" * 200).encode()

    # Bytes go in as a memoryview and come back as one; bytes(...) copies them out.
    gz = varnok2.Gzip()
    gz.CompressionLevel = 9
    packed = bytes(gz.CompressMemory(memoryview(text)))
    assert gz.LastMethodSuccess, gz.LastErrorText
    assert gzip.decompress(packed) == text
    print(f"gzip: {len(text)} bytes -> {len(packed)} bytes, read back by Python's gzip")

    bz = varnok2.Bz2()
    packed = bytes(bz.CompressMemory(memoryview(text)))
    assert bz.LastMethodSuccess, bz.LastErrorText
    assert bz2.decompress(packed) == text
    print(f"bzip2: {len(text)} bytes -> {len(packed)} bytes, read back by Python's bz2")

    # And the other way round: what the standard modules wrote, read by ours.
    assert bytes(gz.UncompressMemory(memoryview(gzip.compress(text)))) == text
    assert bytes(bz.UncompressMemory(memoryview(bz2.compress(text)))) == text
    print("gzip and bz2 data of Python's modules read back")


if __name__ == "__main__":
    main()
