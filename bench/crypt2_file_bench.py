#!/usr/bin/env python3
"""Crypt2's VnEncryptFile (AES-256-CBC) of a 256 MiB file beside `openssl enc
-aes-256-cbc -K -iv -nosalt`, the command a user would run instead, alternately
in one process; the two outputs are checked once to be equal.

    /usr/bin/python3 bench/crypt2_file_bench.py [build-dir] [--quick]
"""
import os
import subprocess
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

SIZE = (32 if benchlib.QUICK else 256) << 20
PAIRS = 3 if benchlib.QUICK else 5
KEY = bytes(range(32))
IV = bytes(range(16))


def rows():
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.bin")
        ours_out = os.path.join(d, "ours.enc")
        theirs_out = os.path.join(d, "openssl.enc")
        with open(src, "wb") as f:
            for _ in range(SIZE >> 20):
                f.write(os.urandom(1 << 20))
        c = varnok2.Crypt2()
        c.CryptAlgorithm = "aes"
        c.CipherMode = "cbc"
        c.KeyLength = 256
        c.SecretKey = memoryview(KEY)
        c.IV = memoryview(IV)
        cmd = ["openssl", "enc", "-aes-256-cbc", "-K", KEY.hex(), "-iv", IV.hex(), "-nosalt",
               "-in", src, "-out", theirs_out]

        def ours():
            assert c.VnEncryptFile(src, ours_out)

        def anchor():
            subprocess.run(cmd, check=True)
        ours()
        anchor()
        with open(ours_out, "rb") as a, open(theirs_out, "rb") as b:
            assert a.read() == b.read()
        t_ours, t_anchor = benchlib.pairs(ours, anchor, PAIRS)
        yield "VnEncryptFile AES-256-CBC / openssl enc", SIZE, t_ours, t_anchor


if __name__ == "__main__":
    benchlib.main("crypt2_file", rows)
