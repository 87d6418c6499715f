"""XmlCertVault: certificates and keys kept under the master password, the
vault document saved and loaded back, and its use as a key source for
Crypt2's "pki" decryption and for Cert."""
import os
import subprocess
import xml.etree.ElementTree as ET

import varnok2

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
mv = memoryview
CONTENT = b"vault content " * 20


def fx(name):
    return os.path.join(FX, name)


def cert(name, with_key=False):
    c = varnok2.Cert()
    assert c.LoadFromFile(fx(name + ".crt")), c.LastErrorText
    if with_key:
        k = varnok2.PrivateKey()
        assert k.LoadAnyFormat(mv(open(fx(name + ".key.der"), "rb").read()), "")
        assert c.SetPrivateKey(k)
    return c


def openssl_envelope(tmp_path, recipient):
    src = tmp_path / "c.bin"
    src.write_bytes(CONTENT)
    out = tmp_path / "e.der"
    r = subprocess.run(["openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", str(src),
                        "-outform", "DER", "-out", str(out), "-recip", fx(recipient + ".crt"),
                        "-keyopt", "rsa_padding_mode:oaep"], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return mv(out.read_bytes())


def test_new_vault_document_and_master_password():
    v = varnok2.XmlCertVault()
    root = ET.fromstring(v.GetXml())
    assert root.tag == "vault" and [c.tag for c in root] == ["certFiles", "pfxFiles"]
    assert len(root[0]) == 0 and len(root[1]) == 0
    assert v.MasterPassword == ""  # no built-in master password
    v.MasterPassword = "s3cret"
    assert v.MasterPassword == "s3cret"


def test_saved_vault_opens_openssl_envelope(tmp_path):
    v = varnok2.XmlCertVault()
    v.MasterPassword = "master pw"
    assert v.AddCert(cert("rsa", with_key=True)), v.LastErrorText
    assert v.AddCert(cert("rsa", with_key=True))  # stored once
    assert "certAlreadyCached" in v.LastErrorText
    assert v.AddCertFile(fx("ca.crt"))
    path = tmp_path / "vault.xml"
    assert v.SaveXml(str(path))
    doc = ET.parse(path).getroot()
    certs = doc.find("certFiles").findall("cert")
    assert len(certs) == 2 and certs[0].find("encryptedPrivKey") is not None
    assert certs[1].find("encryptedPrivKey") is None
    assert "rsa signer" in certs[0].find("subjectDN").text

    loaded = varnok2.XmlCertVault()
    loaded.MasterPassword = "master pw"
    assert loaded.LoadXmlFile(str(path)), loaded.LastErrorText
    env = openssl_envelope(tmp_path, "rsa")
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.UseCertVault(loaded), d.LastErrorText
    assert bytes(d.DecryptBytes(env)) == CONTENT, d.LastErrorText
    assert d.GetDecryptCert().SerialNumber == cert("rsa").SerialNumber

    # Under another master password the certificates come back without keys.
    wrong = varnok2.XmlCertVault()
    wrong.MasterPassword = "other"
    assert wrong.LoadXmlFile(str(path))
    d2 = varnok2.Crypt2()
    d2.CryptAlgorithm = "pki"
    d2.UseCertVault(wrong)
    assert "does not open under the master password" in d2.LastErrorText
    d2.DecryptBytes(env)
    assert not d2.LastMethodSuccess
    assert "No certificate with private key found." in d2.LastErrorText


def test_no_master_password_keeps_certificates_refuses_keys(tmp_path):
    v = varnok2.XmlCertVault()
    assert v.AddCert(cert("rsb", with_key=True))
    assert "no master password" in v.LastErrorText
    root = ET.fromstring(v.GetXml())
    c = root.find("certFiles").find("cert")
    assert c is not None and c.find("encryptedPrivKey") is None
    # A Cert gets the vault's certificates as sources.
    leaf = cert("rsa")
    ca = varnok2.XmlCertVault()
    assert ca.AddCertFile(fx("ca.crt"))
    assert leaf.UseCertVault(ca), leaf.LastErrorText
    chain = leaf.GetCertChain()
    assert chain is not None and chain.NumCerts == 2


def test_add_failures_and_waiting_members():
    v = varnok2.XmlCertVault()
    assert not v.AddCertEncoded("", "base64")
    assert "0 bytes after decoding.." in v.LastErrorText
    assert not v.AddPfxBinary(mv(b"\x30\x00"), "pw")
    assert not v.LoadXml("<notavault/>")
    ch = cert("rsa").GetCertChain()
    assert v.AddCertString(open(fx("rsa.crt")).read()), v.LastErrorText
    assert v.AddCertEncoded(open(fx("ca.der"), "rb").read().hex(), "hex"), v.LastErrorText


def test_pfx_into_vault_saved_and_loaded(tmp_path):
    key = tmp_path / "k.pem"
    subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", fx("rsb.key.der"), "-out",
                    str(key)], check=True, capture_output=True)
    p12 = tmp_path / "rsb.p12"
    subprocess.run(["openssl", "pkcs12", "-export", "-in", fx("rsb.crt"), "-inkey", str(key),
                    "-certfile", fx("ca.crt"), "-passout", "pass:pw", "-out", str(p12)],
                   check=True, capture_output=True)
    v = varnok2.XmlCertVault()
    v.MasterPassword = "mp"
    assert v.AddPfxFile(str(p12), "pw"), v.LastErrorText
    root = ET.fromstring(v.GetXml())
    pfx = root.find("pfxFiles").find("pfx")
    assert pfx.find("encryptedPassword").text
    assert len(pfx.find("certs").findall("cert")) == 2
    path = tmp_path / "v.xml"
    assert v.SaveXml(str(path))
    back = varnok2.XmlCertVault()
    back.MasterPassword = "mp"
    assert back.LoadXmlFile(str(path)), back.LastErrorText
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.UseCertVault(back)
    assert bytes(d.DecryptBytes(openssl_envelope(tmp_path, "rsb"))) == CONTENT, d.LastErrorText
    assert d.GetDecryptCert().SerialNumber == cert("rsb").SerialNumber
    pf = varnok2.Pfx()
    assert pf.LoadPfxFile(str(p12), "pw")
    v2 = varnok2.XmlCertVault()
    v2.MasterPassword = "mp"
    assert v2.AddPfx(pf), v2.LastErrorText
    assert ET.fromstring(v2.GetXml()).find("pfxFiles/pfx/encryptedPassword").text is None
