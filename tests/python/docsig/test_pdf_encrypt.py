"""Encrypted PDF files made by qpdf: the user password, the owner password alone, and no
password when the user password is empty all give pikepdf's objects, and the decoded streams
are qpdf --decrypt's; a wrong password (or revision 5) loads the file without decryption, its
streams as stored, saying why."""
import os
import subprocess

import pytest

import pdf_helpers  # noqa: E402

if pdf_helpers.SANITIZED:
    pytest.skip(pdf_helpers.SKIP_PIKEPDF, allow_module_level=True)
pikepdf = pytest.importorskip("pikepdf")

import pdf_helpers as h  # noqa: E402
import varnok2  # noqa: E402

pytestmark = pytest.mark.skipif(not os.path.exists(h.PDF_DUMP), reason="pdf_dump not built")

VARIANTS = {
    "rc4-40": ["40"],
    "rc4-128": ["128", "--use-aes=n"],
    "rc4-128-v4": ["128", "--force-V4", "--use-aes=n"],
    "aes-128": ["128", "--use-aes=y"],
    "aes-128-clear-meta": ["128", "--use-aes=y", "--cleartext-metadata"],
    "aes-256": ["256"],
    "aes-256-clear-meta": ["256", "--cleartext-metadata"],
}
PASSWORDS = [("us", "own", None), ("", "own", None), ("é", "ä", None), ("é", "ä", "bytes")]


@pytest.fixture(scope="module")
def rich(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("enc") / "rich.pdf")
    h.make_rich_pdf(path)
    return path


def encrypt(src, out, variant, user, owner, mode, ostm):
    keylen, *opts = VARIANTS[variant]
    cmd = ["qpdf", "--allow-weak-crypto", f"--object-streams={ostm}"]
    if mode:
        cmd.append("--password-mode=" + mode)
    cmd += ["--encrypt", user, owner, keylen, *opts, "--", src, out]
    r = subprocess.run(cmd, capture_output=True, text=True, env=h.CLEAN_ENV)
    assert r.returncode in (0, 3), r.stderr


def pike_open_password(path, pw):
    """The password as pikepdf takes it for this file: text, else its UTF-8 or Latin-1 bytes."""
    for cand in (pw, pw.encode("utf-8"), pw.encode("latin-1")):
        try:
            pikepdf.open(path, password=cand).close()
            return cand
        except pikepdf.PasswordError:
            continue
    pytest.fail("pikepdf opens the file with no form of the password")


@pytest.mark.parametrize("variant", sorted(VARIANTS))
@pytest.mark.parametrize("ostm", ["disable", "generate"])
@pytest.mark.parametrize("user,owner,mode", PASSWORDS)
def test_passwords_give_pikepdf_objects(rich, tmp_path, variant, ostm, user, owner, mode):
    out = str(tmp_path / "enc.pdf")
    encrypt(rich, out, variant, user, owner, mode, ostm)
    tries = [(user, None, user), (None, owner, owner)]
    for up, op, pw in tries:
        xref, objs, rc = h.pdf_dump(out, user=up, owner=op)
        assert rc == 0 and objs, (up, op)
        h.compare_with_pikepdf(out, objs, password=pike_open_password(out, pw))
    # A wrong password (pikepdf's PasswordError) reads the file without decryption; no password
    # decrypts it only when the user's is empty.
    with pytest.raises(pikepdf.PasswordError):
        pikepdf.open(out, password="wrong")
    data = open(out, "rb").read()
    for pw in ("wrong", None):
        xref, objs, rc = h.pdf_dump(out, user=pw)
        assert xref, pw
        if pw is None and user == "":
            assert rc == 0
            h.compare_with_pikepdf(out, objs, password="")
        else:
            assert_streams_stay_encrypted(objs, data)


def assert_streams_stay_encrypted(objs, data):
    """Every stream but the cross-reference and clear metadata streams is handed back as the
    bytes stored in the file, undecoded; objects of object streams cannot be read."""
    streams = [line for line in objs.values() if "data" in line]
    assert streams
    for line in streams:
        d = line["value"]["d"]
        if d.get("/Type") in ({"name": "/XRef"}, {"name": "/Metadata"}):
            continue
        assert line["decoded"] is False and bytes.fromhex(line["data"]) in data, line["obj"]


def test_revision5_is_read_without_decryption_naming_it(rich, tmp_path):
    out = str(tmp_path / "r5.pdf")
    r = subprocess.run(["qpdf", "--encrypt", "us", "own", "256", "--force-R5", "--", rich, out],
                       capture_output=True, env=h.CLEAN_ENV)
    assert r.returncode in (0, 3)
    p = varnok2.Pdf()
    p.LoadUserPassword = "us"
    assert p.LoadFile(out), p.LastErrorText
    assert "Revision 5" in p.LastErrorText
    assert "stay encrypted" in p.LastErrorText


def test_passwords_stay_out_of_the_log(rich, tmp_path):
    out = str(tmp_path / "e.pdf")
    encrypt(rich, out, "aes-128", "Secr3tUser", "Secr3tOwner", None, "disable")
    for user, owner in [("Secr3tUser", ""), ("", "Secr3tOwner"), ("Secr3tWrong", "Secr3tWrong2")]:
        p = varnok2.Pdf()
        p.LoadUserPassword, p.LoadOwnerPassword = user, owner
        p.VerboseLogging = True
        assert p.LoadFile(out), p.LastErrorText
        assert "Secr3t" not in p.LastErrorText
        assert ("No password was accepted" in p.LastErrorText) == (user == "Secr3tWrong")


def test_pdf_type_opens_with_owner_password_and_reports_no_signatures(rich, tmp_path):
    out = str(tmp_path / "e.pdf")
    encrypt(rich, out, "aes-256", "u1", "o1", None, "generate")
    p = varnok2.Pdf()
    p.LoadOwnerPassword = "o1"
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(open(out, "rb").read()))
    assert p.LoadBd(bd), p.LastErrorText
    assert bd.NumBytes == 0 and p.NumSignatures == 0
    assert p.LoadOwnerPassword == "o1"


@pytest.mark.parametrize("ostm", ["disable", "generate"])
def test_aes256_wrong_password_loads_undecrypted_right_one_gives_qpdf_decrypt(rich, tmp_path, ostm):
    out, plain = str(tmp_path / "aes256.pdf"), str(tmp_path / "decrypted.pdf")
    encrypt(rich, out, "aes-256", "upw", "opw", None, ostm)
    h.qpdf("--password=upw", "--decrypt", out, plain)
    # A wrong password: the load succeeds and says why.
    for load in ("file", "bytes"):
        p = varnok2.Pdf()
        p.LoadUserPassword = "wrong"
        if load == "file":
            assert p.LoadFile(out), p.LastErrorText
        else:
            bd = varnok2.BinData()
            bd.AppendBinary(memoryview(open(out, "rb").read()))
            assert p.LoadBd(bd), p.LastErrorText
        assert "No password was accepted" in p.LastErrorText
        assert "its strings and streams stay encrypted" in p.LastErrorText
    pages = []
    xref, objs, rc = h.pdf_dump(out, user="wrong", pages=pages)
    if ostm == "disable":
        assert rc == 0 and pages == [2]
    assert_streams_stay_encrypted(objs, open(out, "rb").read())
    # The right password: the decoded streams are those of qpdf's decrypted copy.
    xref, objs, rc = h.pdf_dump(out, user="upw")
    assert rc == 0
    # (Cross-reference and object streams are qpdf's own layout of the copy.)
    structural = ({"name": "/XRef"}, {"name": "/ObjStm"})
    ours = sorted(bytes.fromhex(line["data"]) for line in objs.values()
                  if "data" in line and line["value"]["d"].get("/Type") not in structural)
    with pikepdf.open(plain) as pdf:
        theirs = sorted(o.read_bytes() if o.get("/Filter") == "/FlateDecode" else o.read_raw_bytes()
                        for o in pdf.objects if isinstance(o, pikepdf.Stream)
                        and o.get("/Type") not in ("/XRef", "/ObjStm"))
    assert len(ours) >= 4
    assert ours == theirs
