"""Crypt2's CMS signing members as a Python user sees them: signatures that
openssl verifies, signatures of openssl and python3-cryptography that Crypt2
verifies, the signer information of the last verification, and the errors."""
import os
import subprocess

import pytest
import varnok2

if not hasattr(varnok2, "Crypt2"):
    pytest.skip("the Crypt2 type is not in this build", allow_module_level=True)

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
CONTENT = memoryview(open(os.path.join(FX, "content.txt"), "rb").read())


def fx(name):
    return os.path.join(FX, name)


def cert(name):
    c = varnok2.Cert()
    assert c.LoadFromFile(fx(name + ".crt")), c.LastErrorText
    return c


def crypt_for(*names, hash_alg="sha256", chain=False):
    c = varnok2.Crypt2()
    c.HashAlgorithm = hash_alg
    c.IncludeCertChain = chain
    for n in names:
        k = varnok2.PrivateKey()
        assert k.LoadAnyFormat(memoryview(open(fx(n + ".key.der"), "rb").read()), ""), k.LastErrorText
        ce = cert(n)
        assert ce.SetPrivateKey(k), ce.LastErrorText
        assert c.AddSigningCert(ce), c.LastErrorText
    return c


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, timeout=30)


@pytest.mark.parametrize("names,hash_alg,alg", [
    (("rsa",), "sha1", "PKCS1-V1_5"), (("rsa",), "sha256", "PKCS1-V1_5"), (("rsa",), "sha384", "PKCS1-V1_5"),
    (("rsa",), "sha512", "PKCS1-V1_5"), (("rsa",), "sha256", "RSASSA-PSS"), (("p256",), "sha256", "PKCS1-V1_5"),
    (("p384",), "sha384", "PKCS1-V1_5"), (("rsa", "p256"), "sha256", "PKCS1-V1_5")])
@pytest.mark.parametrize("cades", [False, True])
def test_signatures_pass_openssl(tmp_path, names, hash_alg, alg, cades):
    c = crypt_for(*names, hash_alg=hash_alg)
    c.SigningAlg = alg
    if cades:
        c.CadesEnabled = True
        c.SigningAttributes = '{"contentType":1,"signingTime":1,"messageDigest":1,"signingCertificateV2":1}'
    sig = c.SignBytes(CONTENT)
    assert c.LastMethodSuccess, c.LastErrorText
    d = tmp_path / "d.p7s"
    d.write_bytes(bytes(sig))
    (tmp_path / "c.txt").write_bytes(CONTENT)
    r = openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", str(d), "-content", str(tmp_path / "c.txt"),
                "-noverify", "-out", os.devnull)
    assert r.returncode == 0, r.stderr
    o = tmp_path / "o.p7m"
    o.write_bytes(bytes(c.OpaqueSignBytes(CONTENT)))
    r = openssl("cms", "-verify", "-inform", "DER", "-in", str(o), "-noverify", "-out", str(tmp_path / "back"))
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "back").read_bytes() == bytes(CONTENT)
    text = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", str(d)).stdout.decode()
    at = [text.find(x) for x in ("contentType (", "signingTime (", "messageDigest (")]
    assert -1 < at[0] < at[1] < at[2]
    assert ("signingCertificateV2" in text) == cades


@pytest.mark.parametrize("fixture,detached", [
    ("os_detached.p7s", True), ("os_opaque.p7m", False), ("os_opaque_ber.p7m", False), ("os_keyid.p7s", True),
    ("os_pss.p7s", True), ("os_p256.p7s", True), ("os_p384_sha384.p7s", True), ("py_detached.p7s", True),
    ("py_opaque.p7m", False)])
def test_foreign_signatures_verify(fixture, detached):
    c = varnok2.Crypt2()
    sig = memoryview(open(fx(fixture), "rb").read())
    if detached:
        assert c.VerifyBytes(CONTENT, sig), c.LastErrorText
    else:
        assert bytes(c.OpaqueVerifyBytes(sig)) == bytes(CONTENT), c.LastErrorText
    assert c.NumSignerCerts == 1
    assert c.GetSignerCert(0) is not None
    assert c.HasSignatureSigningTime(0)
    when = c.GetSignatureSigningTimeStr(0)
    assert when.endswith("GMT")
    printed = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", fx(fixture)).stdout.decode()
    # openssl: "UTCTIME:Dec 28 22:21:05 2026 GMT"; ours: "Mon, 28 Dec 2026 22:21:05 GMT".
    mon, day, clock, year = printed.split("UTCTIME:")[1].split()[:4]
    assert when.split()[1:5] == [day.zfill(2), mon, year, clock]
    sb = varnok2.StringBuilder()
    bd = varnok2.BinData()
    bd.AppendBinary(sig)
    assert c.GetSignedAttributes(0, bd, sb)
    s = sb.GetAsString()
    assert s.index('"Content Type"') < s.index('"Signing Time"') < s.index('"Message Digest"')


def test_changed_content_fails_and_names_no_signer():
    c = varnok2.Crypt2()
    sig = memoryview(open(fx("os_detached.p7s"), "rb").read())
    assert not c.VerifyBytes(memoryview(bytes(CONTENT) + b"x"), sig)
    assert "SHA256 message digest does not match." in c.LastErrorText
    # The signer did not sign this content: it is not named.
    assert c.NumSignerCerts == 0 and c.GetSignerCert(0) is None


ID_DATA = bytes.fromhex("06092a864886f70d010701")
ID_DIGESTED_DATA = bytes.fromhex("06092a864886f70d010705")


def test_econtent_type_must_be_the_signed_content_type(tmp_path):
    # openssl signs a content of another type; its signed contentType attribute names that type.
    # With the unsigned eContentType changed to id-data, openssl still verifies it: RFC 5652 11.1
    # is the oracle (the attribute MUST equal the eContentType).
    out = tmp_path / "typed.p7m"
    r = openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", fx("content.txt"),
                "-signer", fx("rsa.crt"), "-inkey", fx("rsa.key.der"), "-keyform", "DER",
                "-econtent_type", "1.2.840.113549.1.7.5", "-out", str(out))
    assert r.returncode == 0, r.stderr
    typed = out.read_bytes()
    at = typed.index(ID_DIGESTED_DATA)  # the eContentType comes before the signed attributes
    assert typed.index(ID_DIGESTED_DATA, at + 1) > at
    patched = typed[:at] + ID_DATA + typed[at + len(ID_DATA):]
    (tmp_path / "patched.p7m").write_bytes(patched)
    for form in (typed, patched):
        (tmp_path / "f.p7m").write_bytes(form)
        r = openssl("cms", "-verify", "-inform", "DER", "-in", str(tmp_path / "f.p7m"), "-noverify",
                    "-out", os.devnull)
        assert r.returncode == 0, r.stderr
    c = varnok2.Crypt2()
    assert bytes(c.OpaqueVerifyBytes(memoryview(typed))) == bytes(CONTENT), c.LastErrorText
    c.OpaqueVerifyBytes(memoryview(patched))
    assert not c.LastMethodSuccess
    assert "The signed contentType attribute does not match the eContentType." in c.LastErrorText
    # Our own signatures (id-data both) still verify.
    mine = crypt_for("rsa").OpaqueSignBytes(CONTENT)
    assert bytes(c.OpaqueVerifyBytes(mine)) == bytes(CONTENT), c.LastErrorText


def test_empty_signer_list_and_signing_alg():
    c = varnok2.Crypt2()
    assert bytes(c.SignBytes(memoryview(b"abc"))) == b""
    assert "No signing certificate(s) has been set." in c.LastErrorText
    for text, shown in (("pss", "RSASSA-PSS"), ("sha256", "PKCS1-V1_5")):
        c.SigningAlg = text
        assert c.SigningAlg == shown


def test_files_and_pem_input(tmp_path):
    c = crypt_for("rsa")
    src = tmp_path / "in.bin"
    src.write_bytes(os.urandom(100000))
    assert c.CreateP7S(str(src), str(tmp_path / "s.p7s")), c.LastErrorText
    assert c.VerifyP7S(str(src), str(tmp_path / "s.p7s")), c.LastErrorText
    assert c.CreateP7M(str(src), str(tmp_path / "m.p7m")), c.LastErrorText
    assert c.VerifyP7M(str(tmp_path / "m.p7m"), str(tmp_path / "out.bin")), c.LastErrorText
    assert (tmp_path / "out.bin").read_bytes() == src.read_bytes()
    c.EncodingMode = "base64"
    enc = c.OpaqueSignStringENC("hello")
    assert c.OpaqueVerifyStringENC("-----BEGIN PKCS7-----\r\n" + enc + "\r\n-----END PKCS7-----\r\ntrailing") == "hello"
    assert c.Pkcs7ExtractDigest(0, enc) != ""
