"""The Pdf type's loads, page walk and signature-field count on small hand-made files."""
import pytest

import pdf_build as b
import varnok2


def load_bd(data):
    p = varnok2.Pdf()
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(data))
    ok = p.LoadBd(bd)
    return p, ok, bd


def doc(catalog, *more):
    objs = {1: catalog}
    for i, body in enumerate(more):
        objs[2 + i] = body
    objs[max(objs) + 1] = b"<< /Producer (x) >>"
    info = max(objs)
    data = b.classic(objs)
    return data.replace(b"/Info 5 0 R", b"/Info %d 0 R" % info)


PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
PAGE = b"<< /Type /Page /Parent 2 0 R >>"
SIG_FIELD = b"<< /FT /Sig /T (s) /V 9 0 R >>"

CASES = {
    # name: (file, LoadBd result, LoadFile result, NumSignatures, log fragment)
    "no-acroform": (doc(b"<< /Type /Catalog /Pages 2 0 R >>", PAGES, PAGE), True, True, 0, "This PDF is not signed."),
    "acroform-no-fields": (doc(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << >> >>", PAGES, PAGE), True, True, 0,
                           "This PDF is not signed.."),
    "two-signature-fields": (doc(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R] >> >>",
                                 PAGES, PAGE, b"<< /FT /Tx /T (t) >>", SIG_FIELD, SIG_FIELD), True, True, 2, None),
    "signature-below-kids": (doc(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", PAGES, PAGE,
                                 b"<< /T (parent) /Kids [5 0 R] >>", SIG_FIELD), True, True, 0, None),
    "no-pages": (doc(b"<< /Type /Catalog >>"), True, True, 0, "No /Pages"),
    "broken-page-tree": (doc(b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] >>",
                             b"<< /Type /Thing >>"), False, True, 0, "Page tree node not /Page or /Pages"),
    "pages-without-kids": (doc(b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages >>"), False, True, 0,
                           "No /Kids found in /Pages dictionary."),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_loads(tmp_path, name):
    data, bd_ok, file_ok, nsig, fragment = CASES[name]
    p, ok, bd = load_bd(data)
    assert ok == bd_ok, p.LastErrorText
    assert bd.NumBytes == 0  # the bytes moved into the reader
    if fragment:
        assert fragment in p.LastErrorText
    path = str(tmp_path / "f.pdf")
    open(path, "wb").write(data)
    q = varnok2.Pdf()
    assert q.LoadFile(path) == file_ok
    assert q.NumSignatures == nsig


def test_page_tree_deeper_than_200_levels_fails_load_bd():
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    for lvl in range(205):
        objs[2 + lvl] = b"<< /Type /Pages /Kids [%d 0 R] >>" % (3 + lvl)
    objs[207] = b"<< /Type /Page >>"
    data = b.classic(objs).replace(b" /Info 5 0 R", b"")
    p, ok, _ = load_bd(data)
    assert not ok
    objs[207 - 10] = b"<< /Type /Page >>"
    p, ok, _ = load_bd(b.classic({k: v for k, v in objs.items() if k <= 197}).replace(b" /Info 5 0 R", b""))
    assert ok, p.LastErrorText


def test_empty_and_second_documents():
    p, ok, _ = load_bd(b"")
    assert not ok and "Empty PDF" in p.LastErrorText
    two = doc(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >>", PAGES, PAGE, SIG_FIELD,
              SIG_FIELD)
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(two))
    assert p.LoadBd(bd) and p.NumSignatures == 2
    bd.AppendBinary(memoryview(CASES["no-acroform"][0]))
    assert p.LoadBd(bd) and p.NumSignatures == 0
