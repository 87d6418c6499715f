"""Calls that used to report success for a failure, or a result computed another way than the
one asked for: each row gives the call, its result and LastMethodSuccess. Expected values of
the successes come from Python's zlib and hashlib."""
import hashlib
import zlib

import pytest

import varnok2

DOC = '<doc><data Id="b1">hello</data></doc>'
PW = "secret"
SALT_HEX = "0102030405060708"


def crypt2():
    return varnok2.Crypt2()


def sb(text):
    s = varnok2.StringBuilder()
    s.Append(text)
    return s


def bd(data):
    b = varnok2.BinData()
    b.AppendBinary(memoryview(data))
    return b


def xml_sign(digest, signed_info=None, signing_alg=None):
    """Signs DOC's b1 element with an HMAC key; returns (ok, signed text, object)."""
    g = varnok2.XmlDSigGen()
    assert g.SetHmacKey("0123456789abcdef", "ascii")
    g.KeyInfoType = "None"
    g.SigLocation = "doc"
    if signed_info is not None:
        g.SignedInfoDigestMethod = signed_info
    if signing_alg is not None:
        g.SigningAlg = signing_alg
    assert g.AddSameDocRef("b1", digest, "EXCL_C14N", "", "")
    s = sb(DOC)
    ok = g.CreateXmlDSigSb(s)
    return ok, s.GetAsString(), g


def ref_data(method, index):
    v = varnok2.XmlDSig()
    if method == "Sb":
        ok = v.SetRefDataSb(index, sb("text"), "utf-8")
    elif method == "Bd":
        ok = v.SetRefDataBd(index, bd(b"bytes"))
    else:
        ok = v.SetRefDataFile(index, __file__)
    return ok, v.LastMethodSuccess


def call(obj, name, *args):
    result = getattr(obj, name)(*args)
    return result, obj.LastMethodSuccess


CHECK = b"123456789"

ROWS = [
    # (id, call, expected result, expected LastMethodSuccess)
    ("CrcFile missing file", lambda: call(crypt2(), "CrcFile", "crc32", "/nonexistent/x"), 0, False),
    ("CrcFile unknown name", lambda: call(crypt2(), "CrcFile", "no-such-crc", __file__), 0, False),
    ("CrcFile crc32", lambda: call(crypt2(), "CrcFile", "crc32", __file__),
     zlib.crc32(open(__file__, "rb").read()), True),
    ("CrcBytes unknown name", lambda: call(crypt2(), "CrcBytes", "no-such-crc", memoryview(CHECK)),
     0, False),
    ("CrcBytes crc-32", lambda: call(crypt2(), "CrcBytes", "crc-32", memoryview(CHECK)),
     zlib.crc32(CHECK), True),
    ("CrcBytes empty name", lambda: call(crypt2(), "CrcBytes", "", memoryview(CHECK)),
     zlib.crc32(CHECK), True),
    ("GenEncodedSecretKey unknown encoding",
     lambda: call(crypt2(), "GenEncodedSecretKey", PW, "no-such-encoding"), "", False),
    ("Pbkdf2 unknown encoding",
     lambda: call(crypt2(), "Pbkdf2", PW, "utf-8", "sha256", SALT_HEX, 1000, 256, "no-such-enc"),
     "", False),
    ("Pbkdf2 hex", lambda: call(crypt2(), "Pbkdf2", PW, "utf-8", "sha256", SALT_HEX, 1000, 256, "hex"),
     hashlib.pbkdf2_hmac("sha256", PW.encode(), bytes.fromhex(SALT_HEX), 1000).hex().upper(), True),
    ("Pbkdf2 sha224", lambda: call(crypt2(), "Pbkdf2", PW, "utf-8", "sha224", SALT_HEX, 1000, 224, "hex"),
     hashlib.pbkdf2_hmac("sha224", PW.encode(), bytes.fromhex(SALT_HEX), 1000).hex().upper(), True),
    ("Pfx.ImportToWindows empty",
     lambda: call(varnok2.Pfx(), "ImportToWindows", 0, 0, 0, 1, 0, "My", "CA", "Root", ""),
     False, False),
] + [
    # An unconnected SFtp: the members with a value result clear LastMethodSuccess on failure
    # (a new object starts True), GetFilePermissions gives -1 as its fetch failures do.
    ("SFtp.%s unconnected" % name, (lambda name=name, args=args: call(varnok2.SFtp(), name, *args)),
     result, False)
    for name, args, result in (
        ("Eof", ("nohandle",), True),
        ("LastReadFailed", ("nohandle",), True),
        ("LastReadNumBytes", ("nohandle",), 0),
        ("FileExists", ("x", 1), -1),
        ("GetFilePermissions", ("x", 1, 0), -1),
        ("GetFileSize32", ("x", 1, 0), -1),
        ("GetFileSize64", ("x", 1, 0), -1),
        ("AccumulateBytes", ("nohandle", 10), -1),
        ("ReadFileBd", ("nohandle", 10, varnok2.BinData()), False),
    )
] + [
    # These three leave LastMethodSuccess as it was (True on a new object).
    ("XmlDSig.SetRefData%s %d" % (m, i), (lambda m=m, i=i: ref_data(m, i)), ok, True)
    for m in ("Sb", "Bd", "File") for i, ok in ((-1, False), (101, False), (2 ** 31 - 1, False),
                                                 (0, True), (100, True))
]


@pytest.mark.parametrize("run,result,success", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_result_and_success_flag(run, result, success):
    got, flag = run()
    if isinstance(result, str) and isinstance(got, str):
        got = got.upper()
    assert (got, flag) == (result, success)


@pytest.mark.parametrize("digest", ["garbage", "sha3-256", "sha2-256"])
def test_xml_signature_refuses_a_digest_name_it_has_no_row_for(digest):
    ok, text, g = xml_sign(digest)
    assert not ok and "xmldsig#sha1" not in text
    assert "digest method is not supported" in g.LastErrorText and digest in g.LastErrorText
    ok, _, g = xml_sign("sha256", signed_info=digest)
    assert not ok and "SignedInfo digest method is not supported" in g.LastErrorText


@pytest.mark.parametrize("digest,uri", [("", "xmldsig#sha1"), ("sha1", "xmldsig#sha1"),
                                        ("SHA-1", "xmldsig#sha1"), ("sha256", "xmlenc#sha256")])
def test_xml_signature_digest_names_with_a_row(digest, uri):
    ok, text, g = xml_sign(digest)
    assert ok, g.LastErrorText
    assert 'DigestMethod Algorithm="http://www.w3.org/20' in text and uri in text


def test_xml_signature_unknown_signing_alg_keeps_the_result_and_warns():
    ok, text, g = xml_sign("sha256", signing_alg="bogus")
    assert ok and "xmldsig-more#hmac-sha256" in text
    assert "Warning: SigningAlg" in g.LastErrorText and "bogus" in g.LastErrorText


@pytest.mark.parametrize("data", [b"", b"abc", b"x" * 1000])
def test_sha224_digest_and_hmac_equal_hashlib(data):
    c = varnok2.Crypt2()
    c.HashAlgorithm = "sha224"
    assert c.HashAlgorithm == "sha224"
    assert bytes(c.HashBytes(memoryview(data))) == hashlib.sha224(data).digest()
    assert c.LastMethodSuccess
    c.HashAlgorithm = "SHA-224"
    key = b"k" * 70  # longer than the block: hashed first
    c.SetMacKeyBytes(memoryview(key))
    import hmac
    assert bytes(c.MacBytes(memoryview(data))) == hmac.new(key, data, "sha224").digest()
