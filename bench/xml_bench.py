"""Parses and emits XML documents through the Xml type beside lxml and
ElementTree in the same run, iterates a tag search beside lxml's iter(), and
compares peak memory beside lxml's.

Usage: /usr/bin/python3 bench/xml_bench.py [build-dir] [--quick]
Ratios are anchor time / our time (above 1: ours is faster), medians of
several alternating pairs.
"""
import gc
import os
import resource
import statistics
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

BUILD = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else "build"
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402
from lxml import etree  # noqa: E402

QUICK = "--quick" in sys.argv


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


def timed(fn):
    t = time.perf_counter()
    r = fn()
    return time.perf_counter() - t, r


def pairs(ours, anchor, n):
    o, a = [], []
    for _ in range(n):
        o.append(timed(ours)[0])
        a.append(timed(anchor)[0])
    return statistics.median(o), statistics.median(a)


def ours_parse(text):
    x = varnok2.Xml()
    x.LoadXml2(text, False)
    return x


def run_case(kind, size, reps):
    text = KINDS[kind](size)
    data = text.encode()
    parser = etree.XMLParser(huge_tree=True)
    x = ours_parse(text)
    x.EmitCompact = True
    lx = etree.fromstring(data, parser)
    et = ET.fromstring(text) if kind != "deep" else None
    po, pa = pairs(lambda: ours_parse(text), lambda: etree.fromstring(data, parser), reps)
    eo, ea = pairs(lambda: x.GetXml(), lambda: etree.tostring(lx), reps)
    line = "%-6s %6.1f MB  parse ours %7.1f ms lxml %7.1f ms ratio %5.2f | emit ours %7.1f ms lxml %7.1f ms ratio %5.2f" % (
        kind, len(data) / 1e6, po * 1e3, pa * 1e3, pa / po, eo * 1e3, ea * 1e3, ea / eo)
    if et is not None:
        pe = pairs(lambda: ours_parse(text), lambda: ET.fromstring(text), max(1, reps // 2))[1]
        ee = pairs(lambda: x.GetXml(), lambda: ET.tostring(et), max(1, reps // 2))[1]
        line += " | ET parse ratio %5.2f emit ratio %5.2f" % (pe / po, ee / eo)
    print(line, flush=True)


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

    assert ours() == anchor()
    o, a = pairs(ours, anchor, reps)
    print("search %d matches: ours %.1f ms lxml iter() %.1f ms ratio %.2f" % (anchor(), o * 1e3, a * 1e3, a / o))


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
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(wide(size))
        path = f.name
    try:
        res = {}
        for who in ("ours", "lxml"):
            out = subprocess.run([sys.executable, "-c", MEM_CHILD, BUILD, who, path],
                                 capture_output=True, text=True, check=True).stdout
            res[who] = int(out.strip()) / 1e6
        print("memory held by the parsed tree, %d MB wide document: ours %.0f MB, lxml %.0f MB" % (
            size // 1_000_000, res["ours"], res["lxml"]))
    finally:
        os.unlink(path)


def main():
    sizes = [1_000_000] if QUICK else [1_000_000, 50_000_000]
    for size in sizes:
        for kind in KINDS:
            run_case(kind, size, 7 if size < 10_000_000 else 3)
    search_case(5)
    memory_case(50_000_000 if not QUICK else 5_000_000)


if __name__ == "__main__":
    gc.disable()
    main()
