#!/usr/bin/env python3
"""The two line-by-line text loaders through the module beside what a Python
user calls instead, alternating in one process, medians of five pairs (three
with --quick): StringArray.LoadFromText against str.splitlines, and the
quoted-printable decoder (BinData.AppendEncoded "qp") against
binascii.a2b_qp on the text binascii.b2a_qp made of mixed prose.

Usage: bench/text_loaders_bench.py [build-dir] [--quick]"""
import binascii
import random

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)


def lines_case(n):
    text = "\n".join(f"line {i} of the text" for i in range(n))
    sa = varnok2.StringArray()
    sa.LoadFromText(text)
    assert sa.Count == len(text.splitlines())
    return len(text), (lambda: varnok2.StringArray().LoadFromText(text)), (lambda: text.splitlines())


def qp_case(mib):
    rnd = random.Random(1)
    words = ["the ", "quick ", "brown ", "fox ", "caf\xe9 ", "na\xefve ", "a=b ", "x\t", "\n"]
    data = "".join(rnd.choice(words) for _ in range(mib * 200000)).encode("latin-1")
    encoded = binascii.b2a_qp(data)
    text = encoded.decode()

    def ours():
        bd = varnok2.BinData()
        assert bd.AppendEncoded(text, "qp")

    bd = varnok2.BinData()
    bd.AppendEncoded(text, "qp")
    assert bytes(bd.GetBinary()) == binascii.a2b_qp(encoded).replace(b"\n", b"\r\n")
    return len(encoded), ours, (lambda: binascii.a2b_qp(encoded))


def rows():
    runs = 3 if benchlib.QUICK else 5
    for n in (32000, 128000) if benchlib.QUICK else (32000, 128000, 512000):
        size, ours, anchor = lines_case(n)
        yield ("StringArray.LoadFromText vs str.splitlines, %d lines" % n, size,
               *benchlib.pairs(ours, anchor, runs))
    for mib in (1, 4) if benchlib.QUICK else (1, 4, 16):
        size, ours, anchor = qp_case(mib)
        yield ("BinData.AppendEncoded qp vs binascii.a2b_qp", size, *benchlib.pairs(ours, anchor, runs))


if __name__ == "__main__":
    benchlib.main("text", rows)
