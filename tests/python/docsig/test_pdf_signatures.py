"""PDF signature verification against pdfsig (poppler) and python3-cryptography / openssl
signers: the verdict, the coverage of the file, the bytes signed and the trust in the
signer's chain; tampered files and hostile /ByteRange values."""
import io
import os
import shutil

import pytest

import pdf_helpers  # noqa: E402

if pdf_helpers.SANITIZED:
    pytest.skip(pdf_helpers.SKIP_PIKEPDF, allow_module_level=True)
pikepdf = pytest.importorskip("pikepdf")
pytest.importorskip("cryptography")
if not shutil.which("pdfsig") or not shutil.which("certutil"):
    pytest.skip("pdfsig and certutil are needed", allow_module_level=True)

import pdf_helpers as h  # noqa: E402
import pdf_sign as s  # noqa: E402
import varnok2  # noqa: E402


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return s.Pki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(scope="module")
def docs(tmp_path_factory, pki):
    """pdfsig-signed files: classic, object streams, R6-encrypted; each then signed twice."""
    d = tmp_path_factory.mktemp("signed")
    rich = str(d / "rich.pdf")
    h.make_rich_pdf(rich)
    base = {"classic": rich}
    base["objstm"] = str(d / "objstm.pdf")
    h.qpdf("--object-streams=generate", rich, base["objstm"])
    base["r6"] = str(d / "r6.pdf")
    h.qpdf("--encrypt", "upw", "opw", "256", "--", rich, base["r6"])
    out = {}
    for name, src in base.items():
        upw = "upw" if name == "r6" else None
        one, two = str(d / f"{name}-1.pdf"), str(d / f"{name}-2.pdf")
        pki.pdfsig_add(src, one, upw)
        pki.pdfsig_add(one, two, upw)
        out[name] = (one, two, upw)
    return out


verify = s.verify
activate = s.activate


@pytest.mark.parametrize("name", ["classic", "objstm", "r6"])
@pytest.mark.parametrize("trusted", [False, True])
def test_pdfsig_signed_files(docs, pki, name, trusted):
    one, two, upw = docs[name]
    activate(*([pki.ca] if trusted else []))
    try:
        for path, count in ((one, 1), (two, 2)):
            report = s.pdfsig_report(path, pki.db_trusted if trusted else pki.db_plain, upw)
            assert len(report) == count
            data = open(path, "rb").read()
            for i, want in enumerate(report):
                ok, j, p = verify(path, i, upw)
                assert p.NumSignatures == count
                assert ok == want["valid"] == j.BoolOf("validated"), p.LastErrorText
                assert j.BoolOf("pdfSignature.coversWholeFile") == want["total"]
                (a0, a1), (b0, b1) = want["ranges"]
                assert j.IntOf("pdfSignature.signedBytes") == b1
                assert j.IntOf("pdfSignature.fileBytes") == len(data)
                assert j.IntOf("signatureDictionary./ByteRange[1]") == a1
                assert j.IntOf("signatureDictionary./ByteRange[2]") == b0
                assert j.BoolOf("pdfSignature.trust.rootTrusted") == want["trusted"] == trusted
                # In the R6 file /Name and /M are stored encrypted: the report shows them in the clear.
                assert j.StringOf("signatureDictionary./Name") == "PDF Signer rsa"
                assert j.StringOf("signatureDictionary./M").startswith("D:")
    finally:
        activate()


def sign_with(data, signer, **kw):
    return s.add_signature(data, signer, **kw)


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("plain") / "p.pdf")
    h.make_rich_pdf(path)
    return open(path, "rb").read()


SIGNERS = [("rsa", "sha256"), ("rsa", "sha384"), ("rsa", "sha512"), ("p256", "sha256"), ("p384", "sha384"),
           ("p384", "sha512")]


@pytest.mark.parametrize("leaf,hash_name", SIGNERS)
def test_cryptography_pkcs7_signatures(pki, plain, leaf, hash_name):
    key, cert = pki.key(leaf)
    signed = sign_with(plain, s.cms_signer(key, cert, hash_name))
    ok, j, p = verify(signed)
    assert ok and j.BoolOf("validated"), p.LastErrorText
    assert j.BoolOf("pdfSignature.coversWholeFile")


def test_openssl_cades_signature(pki, plain, tmp_path):
    pem, key = pki.leaves["rsa"]
    signed = sign_with(plain, s.openssl_cades_signer(pem, key, str(tmp_path)), subfilter=b"/ETSI.CAdES.detached")
    ok, j, p = verify(signed)
    assert ok, p.LastErrorText


def test_rsa_sha1_signature(pki, plain):
    from cryptography.hazmat.primitives import serialization
    key, cert = pki.key("rsa")
    der = cert.public_bytes(serialization.Encoding.DER)
    signed = sign_with(plain, s.rsa_sha1_signer(key), subfilter=b"/adbe.x509.rsa_sha1", cert=der)
    ok, j, p = verify(signed)
    assert ok, p.LastErrorText
    assert j.StringOf("signatureDictionary./SubFilter") == "/adbe.x509.rsa_sha1"
    # A self-made certificate never makes a root trusted.
    assert not j.BoolOf("pdfSignature.trust.rootTrusted")


def flip(data, at):
    b = bytearray(data)
    b[at] ^= 0x01
    return bytes(b)


def test_tampering(docs, pki, plain):
    one, _, _ = docs["classic"]
    data = open(one, "rb").read()
    ok, j, p = verify(data)
    assert ok
    b0, b1 = j.IntOf("signatureDictionary./ByteRange[1]"), j.IntOf("signatureDictionary./ByteRange[2]")
    # A byte of a signed range, and one of /M: false, as pdfsig's "Digest Mismatch".
    m_at = data.rindex(b"/M (D:") + 6
    for at in (100, m_at):
        bad = flip(data, at)
        path = one + ".bad"
        open(path, "wb").write(bad)
        ok, j, p = verify(bad)
        assert not ok and not j.BoolOf("validated")
        assert [r["valid"] for r in s.pdfsig_report(path, pki.db_plain)] == [False]
    # The zero padding of /Contents is not signed and not part of the CMS message (pdfsig
    # sizes /Contents to its message, so a file of our own has the padding).
    key, cert = pki.key("rsa")
    padded = s.add_signature(plain, s.cms_signer(key, cert, "sha256"))
    c1 = padded.rindex(b"/Contents <") + 11 + s.CONTENTS_HEX
    ok, j, p = verify(padded[:c1 - 2] + b"17" + padded[c1:])
    assert ok, p.LastErrorText
    # An appended update: still valid, covering only its revision.
    more = data + b"% an appended comment\n"
    ok, j, p = verify(more)
    assert ok and not j.BoolOf("pdfSignature.coversWholeFile")
    assert j.IntOf("pdfSignature.signedBytes") == len(data)
    assert j.IntOf("pdfSignature.fileBytes") == len(more)
    assert f"signed revision covers {len(data)} of {len(more)} bytes" in p.LastErrorText


HOSTILE_RANGES = {
    "hole-wider": lambda c0, c1, n: b"[0 %d %d %d]" % (c0 - 5, c1, n - c1),
    "not-from-0": lambda c0, c1, n: b"[1 %d %d %d]" % (c0 - 1, c1, n - c1),
    "overlapping": lambda c0, c1, n: b"[0 %d %d %d]" % (c1 + 10, c1, n - c1),
    "six-numbers": lambda c0, c1, n: b"[0 %d %d %d 0 0]" % (c0, c1, n - c1),
    "negative": lambda c0, c1, n: b"[0 %d %d -5]" % (c0, c1),
    "over-4gib": lambda c0, c1, n: b"[0 %d %d 4294967296]" % (c0, c1),
    "past-end": lambda c0, c1, n: b"[0 %d %d %d]" % (c0, c1, n - c1 + 1),
    "not-a-number": lambda c0, c1, n: b"[0 /x 5 6]",
}


@pytest.mark.parametrize("name", sorted(HOSTILE_RANGES))
def test_hostile_byte_ranges(pki, plain, name):
    key, cert = pki.key("rsa")
    good = sign_with(plain, s.cms_signer(key, cert, "sha256"))
    c0 = good.rindex(b"/Contents <") + 10
    c1 = c0 + s.CONTENTS_HEX + 2
    text = HOSTILE_RANGES[name](c0, c1, len(good))
    bad = sign_with(plain, s.cms_signer(key, cert, "sha256"), byte_range=text)
    ok, j, p = verify(bad)
    assert not ok and not j.BoolOf("validated")
    assert "/ByteRange" in p.LastErrorText


def test_byte_range_past_the_file_fails_by_one_byte(pki, plain):
    """[0 b c d] with c + d one past the end: the added 0 byte is not part of the file."""
    key, cert = pki.key("rsa")
    good = sign_with(plain, s.cms_signer(key, cert, "sha256"))
    ok, j, p = verify(good)
    assert ok
    c1 = j.IntOf("signatureDictionary./ByteRange[2]")
    bad = good.replace(b"%010d]" % (len(good) - c1), b"%010d]" % (len(good) - c1 + 1))
    ok, j, p = verify(bad)
    assert not ok


def test_redefined_signature_dictionary(pki, plain):
    key, cert = pki.key("rsa")
    good = sign_with(plain, s.cms_signer(key, cert, "sha256"))
    ok, j, p = verify(good)
    assert ok
    # An update that copies /Contents and /ByteRange into a new version of the dictionary.
    sig_at = good.rindex(b"<< /Type /Sig")
    sig_end = good.index(b"\nendobj", sig_at)
    num = int(good[:sig_at].rsplit(b"\n", 2)[-2].split()[0])
    prev = int(good.rsplit(b"startxref", 1)[1].split()[0])
    root = good.rsplit(b"/Root ", 1)[1].split(b" R")[0] + b" R"
    at = len(good)
    upd = b"%d 0 obj\n" % num + good[sig_at:sig_end].replace(b"(Test Signer)", b"(Mallory    )") + b"\nendobj\n"
    xref_at = at + len(upd)
    upd += b"xref\n%d 1\n%010d 00000 n \ntrailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        num, at, num + 5, root, prev, xref_at)
    ok, j, p = verify(good + upd)
    assert not ok
    assert "not exactly this signature dictionary's /Contents" in p.LastErrorText


def test_signature_dictionary_in_object_stream(pki, plain):
    key, cert = pki.key("rsa")
    bad = sign_with(plain, s.cms_signer(key, cert, "sha256"), in_object_stream=True)
    ok, j, p = verify(bad)
    assert not ok
    assert "object stream" in p.LastErrorText


def test_report_members_and_index_range(pki, plain):
    key, cert = pki.key("rsa")
    good = sign_with(plain, s.cms_signer(key, cert, "sha256"))
    ok, j, p = verify(good)
    assert j.StringOf("signatureDictionary./Type") == "/Sig"
    assert j.StringOf("signatureDictionary./Contents") == "<hex_data>"
    assert j.StringOf("signatureDictionary./Name") == "Test Signer"
    for index in (-1, 1):
        j2 = varnok2.JsonObject()
        assert not p.VerifySignature(index, j2)
        assert "sigIndex out of range." in p.LastErrorText
        assert j2.Emit() == "{}"


def repoint(data, num, offset):
    """An update whose cross-reference entry for object num leads to the object at offset."""
    with pikepdf.open(io.BytesIO(data)) as pdf:
        root = b"%d %d R" % pdf.Root.objgen
        size = int(pdf.trailer.Size)
    prev = int(data.rsplit(b"startxref", 1)[1].split()[0])
    at = len(data) + (0 if data.endswith(b"\n") else 1)
    return (data + (b"" if data.endswith(b"\n") else b"\n") + b"xref\n%d 1\n%010d 00000 n \n" % (num, offset)
            + b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, prev, at))


@pytest.mark.parametrize("which", ["acroform", "first-field", "second-field"])
def test_repointed_entry_fails_the_load_with_its_reason(docs, tmp_path, which):
    """An entry that leads to another object fails the load, naming it; never fewer signatures
    than the file has (qpdf, repairing, finds them all)."""
    _, two, _ = docs["classic"]
    data = open(two, "rb").read()
    with pikepdf.open(two) as pdf:
        form = pdf.Root.AcroForm
        fields = [f.objgen[0] for f in form.Fields if f.get("/FT") == "/Sig"]
        num = {"acroform": form.objgen[0], "first-field": fields[0], "second-field": fields[1]}[which]
        assert num and len(fields) == 2
    entries = h.qpdf_show_xref(two)
    other = next(n for n, e in entries.items() if e["type"] == 1 and n != num)
    bad = repoint(data, num, entries[other]["offset"])
    with pikepdf.open(io.BytesIO(bad)) as pdf:
        assert len([f for f in pdf.Root.AcroForm.Fields if f.get("/FT") == "/Sig"]) == 2
    path = str(tmp_path / "repointed.pdf")
    open(path, "wb").write(bad)
    assert verify(two)[2].NumSignatures == 2
    p = varnok2.Pdf()
    assert not p.LoadFile(path)
    assert f"expected {num} 0 obj" in p.LastErrorText and "pdfParseError: 9507" in p.LastErrorText
    assert "The cross-reference data is damaged" in p.LastErrorText
    assert "This PDF is not signed" not in p.LastErrorText


# Text strings of the signature dictionary, as written, beside pikepdf's text of each.
TEXT_STRINGS = {
    "/T1": rb"(caf\351)",  # PDFDocEncoding by octal escapes
    "/T2": b"(\x80\x93\x18 \xa0\xe9)",  # PDFDocEncoding bytes outside Latin-1: bullet, fi, breve, euro
    "/T3": rb"(\177\237\255!)",  # the codes PDFDocEncoding leaves undefined
    "/T4": b"(\xfe\xff\x00c\x00a\x00f\x00\xe9)",  # UTF-16BE with its byte-order mark
    "/T5": b"(\xef\xbb\xbfcaf\xc3\xa9)",  # UTF-8 with its byte-order mark
    "/T6": b"(plain ascii)",
}


def test_report_strings_and_numbers_are_pikepdf_values(pki, plain):
    import json
    key, cert = pki.key("rsa")
    extra = b"".join(b" %s %s" % (k.encode(), v) for k, v in TEXT_STRINGS.items())
    extra += b" /Nums [0000002582 +7 -.5 3.250 5. -0 007.50] /Odd 1-2"
    signed = sign_with(plain, s.cms_signer(key, cert, "sha256"), extra=extra)
    ok, j, p = verify(signed)
    assert ok, p.LastErrorText
    report = json.loads(j.Emit())["signatureDictionary"]
    with pikepdf.open(io.BytesIO(signed)) as pdf:
        sig = pdf.Root.AcroForm.Fields[-1].V
        for k in TEXT_STRINGS:
            assert report[k] == str(sig[k]), k
        assert report["/Name"] == str(sig.Name)
        # Numbers are numbers (a zero-padded /ByteRange too), with pikepdf's values.
        for name in ("/ByteRange", "/Nums"):
            assert [type(v) in (int, float) for v in report[name]] == [True] * len(sig[name]), name
            assert [float(v) for v in report[name]] == [float(v) for v in sig[name]], name
        assert report["/ByteRange"] == [int(v) for v in sig.ByteRange]
    assert report["/Odd"] == "1-2"  # no number: its text


def test_signatures_of_a_file_read_without_decryption_are_not_verified(docs):
    """A wrong password loads the R6 file without decryption: its two signatures are listed and
    reported not verified, with the reason (with the password both verify)."""
    _, two, upw = docs["r6"]
    for i in range(2):
        assert verify(two, i, upw)[0]
        ok, j, p = verify(two, i, "wrong")
        assert p.NumSignatures == 2
        assert not ok and not j.BoolOf("validated")
        why = j.StringOf("pdfSignature.notVerifiedReason")
        assert why.startswith("The document is read without decryption") and "No password was accepted" in why
        assert why in p.LastErrorText
        assert j.StringOf("signatureDictionary./Type") == "/Sig"
