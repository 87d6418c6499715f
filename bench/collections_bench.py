#!/usr/bin/env python3
"""StringArray.LoadFromText against str.split("\\n"), and Hashtable.AddQueryParams
against dict(urllib.parse.parse_qsl(...)), at doubling sizes, alternating in one
process, medians of five pairs (three with --quick). The growth of our time per
doubling of the input shows on consecutive rows (about 2 for a linear load).

Usage: bench/collections_bench.py [build-dir] [--quick]"""
import urllib.parse

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)


def lines_case(n):
    text = "\n".join(f"line {i}" for i in range(n))
    sa = varnok2.StringArray()
    sa.LoadFromText(text)
    assert sa.Count == len(text.split("\n"))
    return len(text), (lambda: varnok2.StringArray().LoadFromText(text)), (lambda: text.split("\n"))


def query_case(n):
    query = "&".join(f"k{i}=v%20{i}" for i in range(n))
    ht = varnok2.Hashtable()
    ht.AddQueryParams(query)
    expected = dict(urllib.parse.parse_qsl(query))
    last = "k%d" % (n - 1)
    assert ht.LookupStr("k7") == expected["k7"] and ht.LookupStr(last) == expected[last]
    return len(query), (lambda: varnok2.Hashtable().AddQueryParams(query)), (
        lambda: dict(urllib.parse.parse_qsl(query)))


def rows():
    runs = 3 if benchlib.QUICK else 5
    sizes = (32000, 128000) if benchlib.QUICK else (32000, 64000, 128000, 256000)
    for name, case in (("StringArray.LoadFromText vs str.split", lines_case),
                       ("Hashtable.AddQueryParams vs dict(parse_qsl)", query_case)):
        for n in sizes:
            size, ours, anchor = case(n)
            yield ("%s, %d items" % (name, n), size, *benchlib.pairs(ours, anchor, runs))


if __name__ == "__main__":
    benchlib.main("collection", rows)
