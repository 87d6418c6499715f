"""The PDF reader's cross-reference entries and objects (through pdf_dump) against qpdf's
--show-xref, pypdf's xref tables and pikepdf's objects, for files qpdf writes in each of its
layouts and for hand-made cross-reference data."""
import os

import pytest

import pdf_helpers  # noqa: E402

if pdf_helpers.SANITIZED:
    pytest.skip(pdf_helpers.SKIP_PIKEPDF, allow_module_level=True)
pikepdf = pytest.importorskip("pikepdf")
pypdf = pytest.importorskip("pypdf")

import pdf_build as b  # noqa: E402
import pdf_helpers as h  # noqa: E402
import varnok2  # noqa: E402

pytestmark = pytest.mark.skipif(not os.path.exists(h.PDF_DUMP), reason="pdf_dump not built")

QPDF_MODES = {
    "no-object-streams": ["--object-streams=disable"],
    "object-streams": ["--object-streams=generate"],
    "linearized": ["--linearize"],
    "linearized-object-streams": ["--linearize", "--object-streams=generate"],
    "qdf": ["--qdf"],
}


@pytest.fixture(scope="module")
def rich(tmp_path_factory):
    d = tmp_path_factory.mktemp("objects")
    src = str(d / "rich.pdf")
    h.make_rich_pdf(src)
    out = {}
    for mode, args in QPDF_MODES.items():
        out[mode] = str(d / f"{mode}.pdf")
        h.qpdf(*args, src, out[mode])
    return out


def pypdf_entries(path):
    r = pypdf.PdfReader(path)
    entries = {}
    for gen, table in r.xref.items():
        for num, off in table.items():
            if num == 0:
                continue
            entries[num] = {"type": 1, "gen": gen, "offset": off}
    for num, (stm, idx) in r.xref_objStm.items():
        entries[num] = {"type": 2, "stream": stm, "index": idx}
    return entries


@pytest.mark.parametrize("mode", sorted(QPDF_MODES))
def test_qpdf_layouts(rich, mode):
    path = rich[mode]
    xref, objs, rc = h.pdf_dump(path)
    assert rc == 0
    ours = h.our_entries(xref)
    assert ours == h.qpdf_show_xref(path)
    assert ours == pypdf_entries(path)
    h.compare_with_pikepdf(path, objs)


HAND_MADE = {
    "classic": lambda: b.classic(),
    "classic-single-spaced": lambda: b.classic(layout="single"),
    "classic-split": lambda: b.classic(layout="split"),
    "classic-commented": lambda: b.classic(layout="commented"),
    "classic-zero-subsection": lambda: b.classic(layout="zero-subsections"),
    "xref-stream-121": lambda: b.with_xref_stream((1, 2, 1)),
    "xref-stream-020": lambda: b.with_xref_stream((0, 2, 0)),
    "xref-stream-index-gaps": lambda: b.with_xref_stream(index_gaps=True),
    "xref-stream-predictor-12": lambda: b.with_xref_stream(predictor=12),
    "xref-stream-wide": lambda: b.with_xref_stream((1, 4, 2)),
    "xref-stream-filter-array": lambda: b.with_xref_stream(filter_array=True),
    "xref-stream-filter-array-predictor-12": lambda: b.with_xref_stream(predictor=12, filter_array=True),
    "three-updates": b.three_updates,
}


@pytest.mark.parametrize("name", sorted(HAND_MADE))
def test_hand_made_cross_reference_data(tmp_path, name):
    path = str(tmp_path / f"{name}.pdf")
    with open(path, "wb") as f:
        f.write(HAND_MADE[name]())
    xref, objs, rc = h.pdf_dump(path)
    assert rc == 0
    assert h.our_entries(xref) == h.qpdf_show_xref(path)
    h.compare_with_pikepdf(path, objs)
    if name == "three-updates":
        assert bytes.fromhex(objs[(5, 0)]["value"]["d"]["/Title"]["s"]) == b"revision 2"


def test_literal_and_utf16_strings_decode_as_pikepdf(tmp_path):
    path = str(tmp_path / "s.pdf")
    with open(path, "wb") as f:
        f.write(b.classic())
    xref, objs, rc = h.pdf_dump(path)
    title = bytes.fromhex(objs[(5, 0)]["value"]["d"]["/Title"]["s"])
    assert title == b"Esc (a) \\ A\n"
    assert bytes.fromhex(objs[(5, 0)]["value"]["d"]["/Author"]["s"]) == b"\xfe\xff\x00Z\x00\xeb"


def test_xref_stream_one_byte_short_keeps_last_entry_free(tmp_path):
    """The last entry is cut: it stays free and the rest loads (qpdf repairs the file)."""
    path = str(tmp_path / "short.pdf")
    with open(path, "wb") as f:
        f.write(b.with_xref_stream(short=True))
    xref, objs, rc = h.pdf_dump(path)
    assert rc == 0
    assert xref[6]["type"] == 0 and all(xref[n]["type"] == 1 for n in range(1, 6))
    assert sorted(objs) == [(n, 0) for n in range(1, 6)]
    with pytest.raises(pikepdf.PdfError):
        pikepdf.open(path)


def test_hybrid_file_stream_entries_unfollowed(tmp_path):
    """A hybrid file's /XRefStm is not followed: object 6 is not found (pikepdf finds it)."""
    path = str(tmp_path / "hybrid.pdf")
    with open(path, "wb") as f:
        f.write(b.hybrid())
    xref, objs, rc = h.pdf_dump(path)
    assert rc == 0 and 6 not in xref
    with pikepdf.open(path) as pdf:
        assert bytes(pdf.get_object((6, 0))) == b"only in the stream"


@pytest.mark.parametrize("mode", ["no-object-streams", "object-streams"])
def test_indirect_file_identifier_loads_as_pikepdf_reads_it(rich, tmp_path, mode):
    with pikepdf.open(rich[mode]) as pdf:
        root = b"%d %d R" % pdf.Root.objgen
        size = int(pdf.trailer.Size)
        ids = [bytes(x) for x in pdf.trailer.ID]
    path = str(tmp_path / "indirect-id.pdf")
    with open(path, "wb") as f:
        f.write(b.with_indirect_id(open(rich[mode], "rb").read(), root, size))
    with pikepdf.open(path) as pdf:
        assert pdf.trailer.ID.is_indirect and [bytes(x) for x in pdf.trailer.ID] == ids
        want_pages = len(pdf.pages)
    pages = []
    xref, objs, rc = h.pdf_dump(path, pages=pages)
    assert rc == 0 and pages == [want_pages] == [2]
    h.compare_with_pikepdf(path, objs)
    p = varnok2.Pdf()
    p.VerboseLogging = True
    assert p.LoadFile(path), p.LastErrorText
    assert "ID_1: " + ids[0].hex().upper() in p.LastErrorText


@pytest.mark.parametrize("damage,code", [("swapped", "9507"), ("shifted", "9502"), ("startxref", "2860")])
def test_damaged_cross_reference_fails_where_pikepdf_rebuilds(tmp_path, damage, code):
    data = b.classic()
    if damage == "swapped":  # the entries of objects 3 and 4 trade offsets: the heads do not match
        lines = data.split(b"\n")
        at = lines.index(b"xref") + 2
        lines[at + 3], lines[at + 4] = lines[at + 4], lines[at + 3]
        data = b"\n".join(lines)
    elif damage == "shifted":  # every in-use offset one byte late
        head, table = data.split(b"xref\n", 1)
        table = b"\n".join(b"%010d%s" % (int(l[:10]) + 1, l[10:]) if l.endswith(b" n ") else l
                           for l in table.split(b"\n"))
        data = head + b"xref\n" + table
    else:
        at = data.rindex(b"startxref\n") + 10
        data = data[:at] + b"20" + data[data.index(b"\n", at):]
    path = str(tmp_path / "bad.pdf")
    with open(path, "wb") as f:
        f.write(data)
    with pikepdf.open(path) as pdf:  # pikepdf repairs the file
        assert len(pdf.pages) == 1
    p = varnok2.Pdf()
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(data))
    # An entry that leads to another object (swapped), no catalog (every offset shifted) or no
    # cross-reference data: the load fails with the reason.
    assert not p.LoadBd(bd)
    assert f"pdfParseError: {code}" in p.LastErrorText
    if damage == "swapped":
        assert "expected 3 0 obj" in p.LastErrorText
        assert "The cross-reference data is damaged" in p.LastErrorText
