"""Parses and emits XML documents through the Xml type beside lxml and
ElementTree in the same run, iterates a tag search beside lxml's iter(), and
compares the memory a parsed document holds beside lxml's.

Usage: /usr/bin/python3 bench/xml_bench.py [build-dir] [--quick]
Medians of several alternating pairs; each parse pair runs with no other
parsed tree alive, and our output is checked once to parse back to as many
elements as the input holds.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from lxml import etree  # noqa: E402

QUICK = benchlib.QUICK


def items(make, size):
    """<root> holding items made by make(n) until the text reaches size."""
    parts, n, total = ["<root>"], 0, 6
    while total < size:
        s = make(n)
        parts.append(s)
        total += len(s)
        n += 1
    parts.append("</root>")
    return "".join(parts)


def wide(size):
    return items(lambda n: '<item id="%d"><name>name %d</name><value>%d</value></item>' % (n, n, n * 7),
                 size)


def deep(size):
    # 10,000 levels, repeated as siblings until the size is reached.
    one = "<d>" * 10000 + "x" + "</d>" * 10000
    reps = max(1, size // len(one))
    return "<root>" + one * reps + "</root>"


def attrs(size):
    return items(lambda n: '<e a="%d" b="b&amp;%d" c="text %d" d="&lt;%d&gt;" e="%d" f="ffff" g="gg %d"/>'
                 % (n, n, n, n, n, n), size)


def cdata(size):
    body = "some <raw> & text " * 20
    item = "<c><![CDATA[%s]]></c>" % body
    reps = max(1, size // len(item))
    return "<root>" + item * reps + "</root>"


KINDS = {"wide": wide, "deep": deep, "attrs": attrs, "cdata": cdata}


def ours_parse(text):
    x = varnok2.Xml()
    x.LoadXml2(text, False)
    return x


def elements(tree):
    return sum(1 for _ in tree.iter())


def run_case(kind, size, reps):
    text = KINDS[kind](size)
    data = text.encode()
    parser = etree.XMLParser(huge_tree=True)
    n = len(data)
    po, pa = benchlib.pairs(lambda: ours_parse(text), lambda: etree.fromstring(data, parser), reps)
    yield "%s parse LoadXml2 vs lxml fromstring" % kind, n, po, pa
    if kind != "deep":  # ElementTree's parser recurses too deep for it
        po, pe = benchlib.pairs(lambda: ours_parse(text), lambda: ET.fromstring(text), max(1, reps // 2))
        yield "%s parse LoadXml2 vs ElementTree.fromstring" % kind, n, po, pe
    x = ours_parse(text)
    x.EmitCompact = True
    lx = etree.fromstring(data, parser)
    assert elements(etree.fromstring(x.GetXml().encode(), parser)) == elements(lx)
    eo, ea = benchlib.pairs(lambda: x.GetXml(), lambda: etree.tostring(lx), reps)
    yield "%s emit GetXml vs lxml tostring" % kind, n, eo, ea
    del lx
    if kind != "deep":
        et = ET.fromstring(text)
        eo, ee = benchlib.pairs(lambda: x.GetXml(), lambda: ET.tostring(et), max(1, reps // 2))
        yield "%s emit GetXml vs ElementTree.tostring" % kind, n, eo, ee


def search_case(reps):
    text = wide(5_000_000)
    x = ours_parse(text)
    lx = etree.fromstring(text.encode())

    def ours():
        n, hit = 0, x.SearchForTag(x, "value")
        while hit is not None:
            n += 1
            hit = x.SearchForTag(hit, "value")
        return n

    def anchor():
        return sum(1 for _ in lx.iter("value"))

    matches = anchor()
    assert ours() == matches
    o, a = benchlib.pairs(ours, anchor, reps)
    return "SearchForTag over %d matches vs lxml iter()" % matches, len(text), o, a


MEM_CHILD = r"""
import sys, os
sys.path.insert(0, os.path.join(sys.argv[1], "python"))
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
if sys.argv[2] == "ours":
    import varnok2
else:
    from lxml import etree
text = open(sys.argv[3]).read()
data = text.encode()
base = rss()
if sys.argv[2] == "ours":
    x = varnok2.Xml(); x.LoadXml2(text, False)
else:
    x = etree.fromstring(data)
print(rss() - base)
"""


def memory_case(size):
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(wide(size))
        path = f.name
    try:
        res = {}
        for who in ("ours", "lxml"):
            out = subprocess.run([sys.executable, "-c", MEM_CHILD, benchlib.BUILD, who, path],
                                 capture_output=True, text=True, check=True).stdout
            res[who] = int(out.strip()) / 1e6
        return "memory held by a parsed wide document vs lxml", size, res["ours"], res["lxml"], "MB"
    finally:
        os.unlink(path)


def rows():
    sizes = [1_000_000] if QUICK else [1_000_000, 50_000_000]
    for size in sizes:
        for kind in KINDS:
            yield from run_case(kind, size, 7 if size < 10_000_000 else 3)
    yield search_case(5)
    yield memory_case(50_000_000 if not QUICK else 5_000_000)


if __name__ == "__main__":
    benchlib.main("xml", rows)
