#!/usr/bin/env python3
"""PDF reading and signature verification over a seeded 100 MB file of 100,000 objects
(25,000 pages; one copy with classic tables, one with object streams), made once by pikepdf:

- Pdf.LoadBd (read, cross-reference data, page walk) beside pikepdf.open and pypdf's
  PdfReader, each reading every page's /Type;
- every object fetched and every stream decoded (pdf_dump, whole process) beside pikepdf's
  objects with read_bytes and pypdf's get_object with get_data, whole processes;
- Pdf.VerifySignature of 1 MB and 100 MB pdfsig-signed files beside pdfsig, whole processes.

Alternating in one process; ratios are the anchor's time / ours (above 1: ours is faster).

Run:  /usr/bin/python3 bench/pdf_bench.py [build-dir] [--quick]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

PAIRS = 3
PAGES = 2500 if benchlib.QUICK else 25000
CACHE = os.path.join(tempfile.gettempdir(), "varnok2-pdf-bench-%d" % PAGES)
PDF_DUMP = os.path.join(benchlib.BUILD, "tests", "unit", "pdf_dump")


def make_files():
    """classic.pdf and objstm.pdf: each page has a content stream of 4,000 seeded random bytes
    (FlateDecode), an annotation and an indirect /MediaBox array: 4 objects a page."""
    import pikepdf
    from pikepdf import Array, Dictionary, Name
    os.makedirs(CACHE, exist_ok=True)
    classic, objstm = os.path.join(CACHE, "classic.pdf"), os.path.join(CACHE, "objstm.pdf")
    if os.path.exists(classic) and os.path.exists(objstm):
        return classic, objstm
    rnd = random.Random(2024)
    pdf = pikepdf.new()
    for i in range(PAGES):
        pdf.add_blank_page(page_size=(612, 792))
        page = pdf.pages[i]
        data = zlib.compress(rnd.randbytes(4000), 1)
        content = pikepdf.Stream(pdf, data)
        content.Filter = Name.FlateDecode
        page.Contents = content
        page.MediaBox = pdf.make_indirect(Array([0, 0, 612, 792]))
        page.Annots = Array([pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Text,
                                                          Rect=Array([1, 2, 3, 4])))])
    pdf.save(classic, object_stream_mode=pikepdf.ObjectStreamMode.disable, compress_streams=False)
    pdf.save(objstm, object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=False)
    return classic, objstm


def load_rows(files):
    import pikepdf
    import pypdf
    for name, path in files:
        size = os.path.getsize(path)

        def ours():
            p = varnok2.Pdf()
            bd = varnok2.BinData()
            if not bd.LoadFile(path) or not p.LoadBd(bd):
                raise SystemExit(p.LastErrorText)

        def pike():
            with pikepdf.open(path) as pdf:
                for page in pdf.pages:
                    page.Type

        def pyp():
            r = pypdf.PdfReader(path)
            for page in r.pages:
                page["/Type"]

        o, a = benchlib.pairs(ours, pike, PAIRS)
        yield (f"LoadBd vs pikepdf.open + each /Type, {name}", size, o, a)
        o, a = benchlib.pairs(ours, pyp, 1 if benchlib.QUICK else 3)
        yield (f"LoadBd vs pypdf PdfReader + each /Type, {name}", size, o, a)


PIKE_ALL = r"""
import sys, pikepdf
with pikepdf.open(sys.argv[1]) as pdf:
    for o in pdf.objects:
        if isinstance(o, pikepdf.Stream):
            o.read_bytes()
"""
PYPDF_ALL = r"""
import sys, pypdf
r = pypdf.PdfReader(sys.argv[1])
for gen, table in r.xref.items():
    for num in table:
        if num:
            o = r.get_object(pypdf.generic.IndirectObject(num, gen, r))
            if hasattr(o, "get_data"):
                o.get_data()
for num in r.xref_objStm:
    r.get_object(pypdf.generic.IndirectObject(num, 0, r))
"""


def fetch_rows(files):
    if not os.path.exists(PDF_DUMP):
        return
    for name, path in files:
        size = os.path.getsize(path)

        def ours():
            subprocess.run([PDF_DUMP, "--no-data", path], check=True, stdout=subprocess.DEVNULL)

        def pike():
            subprocess.run([sys.executable, "-c", PIKE_ALL, path], check=True)

        def pyp():
            subprocess.run([sys.executable, "-c", PYPDF_ALL, path], check=True)

        o, a = benchlib.pairs(ours, pike, PAIRS)
        yield (f"every object and stream: pdf_dump vs pikepdf, {name}", size, o, a)
        o, a = benchlib.pairs(ours, pyp, 1)
        yield (f"every object and stream: pdf_dump vs pypdf, {name}", size, o, a)


OURS_VERIFY = r"""
import sys
sys.path.insert(0, sys.argv[1])
import varnok2
p = varnok2.Pdf()
assert p.LoadFile(sys.argv[2])
j = varnok2.JsonObject()
assert p.VerifySignature(0, j), p.LastErrorText
"""


def signature_rows(classic):
    if not shutil.which("pdfsig") or not shutil.which("certutil"):
        return
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "tests", "python", "docsig"))
    import pdf_sign
    import pikepdf
    with tempfile.TemporaryDirectory() as d:
        pki = pdf_sign.Pki(d)
        small = os.path.join(d, "small.pdf")
        with pikepdf.open(classic) as pdf:
            del pdf.pages[250:]  # about 1 MB
            pdf.save(small)
        for name, src in (("1 MB", small), ("100 MB", classic)):
            signed = os.path.join(d, "signed-%s.pdf" % name.replace(" ", ""))
            pki.pdfsig_add(src, signed)
            size = os.path.getsize(signed)

            def ours():
                subprocess.run([sys.executable, "-c", OURS_VERIFY, os.path.join(benchlib.BUILD, "python"), signed],
                               check=True)

            def anchor():
                r = subprocess.run(["pdfsig", "-nssdir", "sql:" + pki.db_plain, signed], capture_output=True,
                                   text=True)
                assert "Signature is Valid." in r.stdout

            o, a = benchlib.pairs(ours, anchor, PAIRS)
            yield (f"VerifySignature vs pdfsig, whole process, {name}", size, o, a)


def rows():
    classic, objstm = make_files()
    files = [("classic", classic), ("object streams", objstm)]
    yield from load_rows(files)
    yield from fetch_rows(files)
    yield from signature_rows(classic)


if __name__ == "__main__":
    benchlib.main("pdf", rows)
