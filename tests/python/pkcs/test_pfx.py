"""PKCS#12 files and PKCS#8 keys against openssl, keytool and python3-cryptography."""
import os
import shutil
import subprocess

import pytest

import varnok2

OPENSSL = shutil.which("openssl")
KEYTOOL = shutil.which("keytool")
pytestmark = pytest.mark.skipif(OPENSSL is None, reason="openssl is not installed")

PW = "secret pw"


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, timeout=60, **kw)


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A CA and a leaf (RSA), and a self-signed P-256 certificate, as PEM files."""
    d = tmp_path_factory.mktemp("pki")
    p = lambda n: str(d / n)  # noqa: E731
    run(OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"),
        "-out", p("ca.pem"), "-subj", "/CN=Test CA", "-days", "3")
    run(OPENSSL, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("leaf.key"), "-out",
        p("leaf.csr"), "-subj", "/CN=leaf.example/O=Example")
    run(OPENSSL, "x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("leaf.pem"), "-days", "3")
    run(OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", p("ec.key"), "-out", p("ec.pem"), "-subj", "/CN=ec", "-days", "3")
    return d


def export(pki, name, *opts, password=PW, key="leaf", chain=True):
    out = str(pki / name)
    args = [OPENSSL, "pkcs12", "-export", "-in", str(pki / f"{key}.pem"), "-inkey",
            str(pki / f"{key}.key"), "-passout", f"pass:{password}", "-name", "my friendly",
            "-out", out]
    if chain and key == "leaf":
        args += ["-certfile", str(pki / "ca.pem")]
    run(*args, *opts)
    return out


def leaf_modulus(pki):
    return run(OPENSSL, "rsa", "-in", str(pki / "leaf.key"), "-noout", "-modulus").stdout


OPENSSL_FORMS = [
    ("default.p12", ()),
    ("legacy.p12", ("-legacy",)),
    ("descert.p12", ("-descert",)),
    ("rc4.p12", ("-legacy", "-keypbe", "PBE-SHA1-RC4-128")),
    ("rc2-128.p12", ("-legacy", "-certpbe", "PBE-SHA1-RC2-128", "-keypbe", "PBE-SHA1-2DES")),
    ("aes128.p12", ("-keypbe", "AES-128-CBC", "-certpbe", "AES-128-CBC", "-macalg", "sha512")),
    ("nomac.p12", ("-nomac",)),
]


@pytest.mark.parametrize("name,opts", OPENSSL_FORMS)
def test_openssl_pfx_loads(pki, name, opts):
    path = export(pki, name, *opts)
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(path, PW), pfx.LastErrorText
    assert pfx.NumCerts == 2 and pfx.NumPrivateKeys == 1
    assert pfx.GetSafeBagAttr(1, 0, "friendlyName") == "my friendly"
    cert = varnok2.Cert()
    assert cert.LoadPfxFile(path, PW), cert.LastErrorText
    assert cert.SubjectCN == "leaf.example" and cert.HasPrivateKey()
    key = pfx.GetPrivateKey(0)
    assert key is not None
    pem = key.GetPkcs8Pem()
    mod = run(OPENSSL, "rsa", "-noout", "-modulus", input=pem.encode()).stdout
    assert mod == leaf_modulus(pki)


def test_wrong_password_and_damage(pki):
    path = export(pki, "w.p12")
    pfx = varnok2.Pfx()
    assert not pfx.LoadPfxFile(path, "wrong")
    assert "PFX/PKCS12 integrity verification failed." in pfx.LastErrorText
    assert "wrong" not in pfx.LastErrorText.replace("wrong password", "")
    data = bytearray(open(path, "rb").read())
    for cut in (0, 10, len(data) // 2, len(data) - 1):
        assert not pfx.LoadPfxBytes(memoryview(bytes(data[:cut])), PW)
    data[len(data) // 2] ^= 0x40
    assert not pfx.LoadPfxBytes(memoryview(bytes(data)), PW)


def test_password_forms(pki):
    # Long (over 32 characters: the 64-byte cut matters), non-ASCII and empty passwords.
    for pw in ("x" * 40 + "ü", "pässwörd€", ""):
        path = export(pki, "pw.p12", password=pw)
        pfx = varnok2.Pfx()
        assert pfx.LoadPfxFile(path, pw), (pw, pfx.LastErrorText)
        assert pfx.NumPrivateKeys == 1
        # written back, openssl reads it with the same password
        out = str(pki / "pw-out.p12")
        assert pfx.ToFile(pw, out), pfx.LastErrorText
        txt = run(OPENSSL, "pkcs12", "-in", out, "-info", "-nodes", "-passin", f"pass:{pw}").stdout
        assert b"BEGIN PRIVATE KEY" in txt


def test_ec_key_and_single_cert(pki):
    path = export(pki, "ec.p12", key="ec")
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(path, PW), pfx.LastErrorText
    assert pfx.NumCerts == 1 and pfx.NumPrivateKeys == 1
    assert pfx.GetPrivateKey(0).KeyType == "ecc"


@pytest.mark.parametrize("alg,crypt", [("pbes2", "aes256-cbc"), ("pbes2", "aes128-cbc"),
                                       ("pbes2", "3des"), ("pbeWithSHAAnd3_KeyTripleDES_CBC", "")])
def test_written_pfx_opens_elsewhere(pki, alg, crypt):
    from cryptography.hazmat.primitives.serialization import pkcs12
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(export(pki, "src.p12"), PW)
    pfx.AlgorithmId = alg
    if crypt:
        pfx.Pbes2CryptAlg = crypt
    data = bytes(pfx.ToBinary(PW))
    assert pfx.LastMethodSuccess
    key, cert, extra = pkcs12.load_key_and_certificates(data, PW.encode())
    assert cert.subject.rfc4514_string() == "O=Example,CN=leaf.example"
    assert len(extra) == 1 and key.key_size == 2048
    out = str(pki / "ours.p12")
    open(out, "wb").write(data)
    txt = run(OPENSSL, "pkcs12", "-in", out, "-info", "-nodes", "-passin", f"pass:{PW}").stdout
    assert txt.count(b"BEGIN CERTIFICATE") == 2 and b"friendlyName: my friendly" in txt
    again = varnok2.Pfx()
    assert again.LoadPfxBytes(memoryview(data), PW), again.LastErrorText
    assert again.NumCerts == 2 and again.GetSafeBagAttr(1, 0, "friendlyName") == "my friendly"
    assert again.AlgorithmId == ("pbes2" if alg == "pbes2" else alg)


def test_legacy_order_and_no_certs(pki):
    pfx = varnok2.Pfx()
    assert len(pfx.ToBinary(PW)) == 0
    assert "No certificates are contained within this PKCS12." in pfx.LastErrorText
    assert pfx.LoadPfxFile(export(pki, "lo.p12"), PW)
    pfx.UncommonOptions = "LegacyOrder"
    data = bytes(pfx.ToBinary(PW))
    again = varnok2.Pfx()
    assert again.LoadPfxBytes(memoryview(data), PW)
    assert again.NumCerts == 2 and again.NumPrivateKeys == 1


def test_cert_export_to_pfx(pki):
    from cryptography.hazmat.primitives.serialization import pkcs12
    cert = varnok2.Cert()
    assert cert.LoadPfxFile(export(pki, "c.p12"), PW)
    data = bytes(cert.ExportToPfxData("other", 0))
    assert cert.LastMethodSuccess, cert.LastErrorText
    key, c, extra = pkcs12.load_key_and_certificates(data, b"other")
    assert key is not None and c.subject.rfc4514_string().endswith("CN=leaf.example")
    store = varnok2.CertStore()
    assert store.LoadPfxData(memoryview(data), "other"), store.LastErrorText
    assert store.NumCertificates == 1


@pytest.mark.skipif(KEYTOOL is None, reason="keytool is not installed")
def test_keytool_pkcs12(pki):
    ks = str(pki / "kt.p12")
    subprocess.run([KEYTOOL, "-genkeypair", "-keyalg", "RSA", "-keysize", "2048", "-alias", "mykey",
                    "-dname", "CN=keytool", "-storetype", "PKCS12", "-keystore", ks, "-storepass",
                    "changeit", "-keypass", "changeit", "-validity", "2"], check=True,
                   capture_output=True, timeout=120)
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(ks, "changeit"), pfx.LastErrorText
    assert pfx.NumCerts == 1 and pfx.NumPrivateKeys == 1
    assert pfx.GetSafeBagAttr(1, 0, "friendlyName") == "mykey"
    out = str(pki / "kt-ours.p12")
    pfx.AlgorithmId = "pbes2"
    assert pfx.ToFile("changeit", out)
    listing = subprocess.run([KEYTOOL, "-list", "-storetype", "PKCS12", "-keystore", out,
                              "-storepass", "changeit"], check=True, capture_output=True,
                             timeout=120).stdout
    assert b"PrivateKeyEntry" in listing and b"mykey" in listing


PKCS8_FORMS = [
    ("-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA256"),
    ("-v2", "aes-128-cbc", "-v2prf", "hmacWithSHA512"),
    ("-v2", "des3"),
    ("-v1", "PBE-SHA1-3DES"),
    ("-v1", "PBE-SHA1-2DES"),
    ("-v1", "PBE-SHA1-RC2-40", "-provider", "legacy", "-provider", "default"),
    ("-v1", "PBE-SHA1-RC2-128", "-provider", "legacy", "-provider", "default"),
    ("-v1", "PBE-SHA1-RC4-128", "-provider", "legacy", "-provider", "default"),
    ("-v1", "PBE-SHA1-RC4-40", "-provider", "legacy", "-provider", "default"),
    ("-v1", "PBE-MD5-DES", "-provider", "legacy", "-provider", "default"),
    ("-v1", "PBE-SHA1-RC2-64", "-provider", "legacy", "-provider", "default"),
]


@pytest.mark.parametrize("opts", PKCS8_FORMS, ids=lambda o: "-".join(o[:2]))
def test_pkcs8_schemes(pki, opts):
    pw = "pw€"
    enc = run(OPENSSL, "pkcs8", "-topk8", "-in", str(pki / "leaf.key"), "-passout", f"pass:{pw}",
              *opts).stdout.decode()
    key = varnok2.PrivateKey()
    assert key.LoadEncryptedPem(enc, pw), key.LastErrorText
    mod = run(OPENSSL, "rsa", "-noout", "-modulus", input=key.GetPkcs8Pem().encode()).stdout
    assert mod == leaf_modulus(pki)
    assert not varnok2.PrivateKey().LoadEncryptedPem(enc, "other")


def test_import_to_windows(pki, tmp_path):
    """Keys into the stand-in key provider, certificates into MY/CA/ROOT; run in a child
    interpreter over its own store root."""
    import json
    import sys
    path = export(pki, "imp.p12")
    prog = f"""
import json, varnok2
pfx = varnok2.Pfx()
assert pfx.LoadPfxFile({path!r}, {PW!r})
out = {{"ok": pfx.ImportToWindows(1, 0, 0, 1, 1, "My", "CA", "Root", "")}}
out["json"] = json.loads(pfx.LastJsonData().Emit())
s = varnok2.CertStore()
assert s.OpenCurrentUserStore(1)
c = s.FindCertBySubjectCN("leaf.example")
out["leaf"] = c is not None and c.HasPrivateKey()
out["pem"] = c.ExportPrivateKey().GetPkcs8Pem() if c is not None else ""
r = varnok2.CertStore()
out["root"] = r.OpenWindowsStore("CurrentUser", "Root", 1) and r.NumCertificates
none = varnok2.Pfx()
none.LoadPfxFile({path!r}, {PW!r})
out["none"] = none.ImportToWindows(0, 0, 0, 1, 0, "none", "NOTHING", "", "")
out["none_json"] = json.loads(none.LastJsonData().Emit())
print(json.dumps(out))
"""
    env = dict(os.environ, VARNOK2_CERTSTORE_DIR=str(tmp_path), PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", prog], env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.strip().splitlines()[-1])
    assert out["ok"] and out["leaf"] and out["root"] == 1
    j = out["json"]
    assert j["exportable"] is True and j["key"][0]["name"] == "my friendly"
    types = {c["type"]: c["storeName"] for c in j["cert"]}
    assert types == {"leaf": "My", "root": "Root"} and all(c["imported"] for c in j["cert"])
    mod = run(OPENSSL, "rsa", "-noout", "-modulus", input=out["pem"].encode()).stdout
    assert mod == leaf_modulus(pki)
    assert out["none"] and not any(c["imported"] for c in out["none_json"]["cert"])


def test_password_object_and_json(pki):
    path = export(pki, "obj.p12")
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(path, '{"integrity": "%s", "privKeys": "%s"}' % (PW, PW)), pfx.LastErrorText
    assert pfx.NumPrivateKeys == 1
    j = pfx.LastJsonData()
    assert j.StringOf("authenticatedSafe.contentInfo[0].type") == "EncryptedData"
    assert j.StringOf("authenticatedSafe.contentInfo[0].safeBag[1].type") == "certBag"
    assert j.StringOf("authenticatedSafe.contentInfo[1].safeBag[0].type") == "pkcs8ShroudedKeyBag"
    key_attrs = "authenticatedSafe.contentInfo[1].safeBag[0].attrs."
    assert j.StringOf(key_attrs + "keyContainerName") == "my friendly"
    assert j.StringOf(key_attrs + "localKeyId") == pfx.GetSafeBagAttr(1, 0, "localKeyId")
    # no "integrity": no MAC check, so a wrong integrity password cannot matter
    assert pfx.LoadPfxFile(path, '{"privKeys": "%s"}' % PW), pfx.LastErrorText
    assert not pfx.LoadPfxFile(path, '{"integrity": "%s", "privKeys": "bad"}' % PW)
    assert pfx.LoadPfxFile(path, '{"integrity": "%s", "privKeys": "bad", "skipPrivateKeys": "True"}' % PW)
    assert pfx.NumPrivateKeys == 0
    # text that only looks like an object is a plain password
    odd = "{not json}"
    assert pfx.LoadPfxFile(export(pki, "odd.p12", password=odd), odd), pfx.LastErrorText


def test_pfx_to_pem(pki):
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(export(pki, "topem.p12"), PW)
    enc = pfx.ToPemEx(0, 0, 1, 1, "aes256", "pw")
    assert "ENCRYPTED PRIVATE KEY" in enc and "CERTIFICATE" not in enc
    run(OPENSSL, "pkey", "-passin", "pass:pw", "-noout", input=enc.encode())
    full = pfx.ToPemEx(1, 0, 0, 1, "", "")
    assert full.count("BEGIN CERTIFICATE") == 1 and "subject=/" in full
    assert "friendlyName: my friendly" in full and "BEGIN PRIVATE KEY" in full
    assert pfx.ToPem().count("BEGIN CERTIFICATE") == 2


def test_safe_bag_attributes(pki):
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(export(pki, "attrs.p12"), PW)
    assert pfx.SetSafeBagAttr(1, 0, "friendlyName", "renamed", "")
    assert pfx.SetSafeBagAttr(0, 0, "storageProvider", "My Provider", "")
    assert pfx.GetSafeBagAttr(0, 0, "msStorageProvider") == "My Provider"
    assert not pfx.SetSafeBagAttr(0, 0, "msStorageProvider", "x", "")
    assert pfx.SetSafeBagAttr(1, 0, "enhancedKeyUsage", "clientAuth,codeSigning", "")
    assert not pfx.SetSafeBagAttr(1, 5, "friendlyName", "x", "")
    assert "No private key at the given index." in pfx.LastErrorText
    lkid = pfx.GetSafeBagAttr(1, 0, "localKeyId")
    assert pfx.LastMethodSuccess and lkid
    assert pfx.FindCertByLocalKeyId(pfx.GetSafeBagAttr(0, 0, "localKeyId"), "decimal") is not None
    out = str(pki / "attrs-out.p12")
    assert pfx.ToFile(PW, out)
    txt = run(OPENSSL, "pkcs12", "-in", out, "-info", "-nodes", "-passin", f"pass:{PW}").stdout
    assert b"friendlyName: renamed" in txt and b"Microsoft CSP Name: My Provider" in txt
    again = varnok2.Pfx()
    assert again.LoadPfxFile(out, PW)
    j = again.LastJsonData()
    usages = [j.StringOf("authenticatedSafe.contentInfo[0].safeBag[0].attrs.enhKeyUsage[%d].usage" % k)
              for k in range(2)]
    assert usages == ["clientAuth", "codeSigning"]


@pytest.mark.skipif(KEYTOOL is None, reason="keytool is not installed")
def test_to_java_key_store(pki):
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(export(pki, "jks.p12"), PW)
    jks = pfx.ToJavaKeyStore("mine", "storepw")
    assert jks is not None, pfx.LastErrorText
    assert jks.NumPrivateKeys == 1
    out = str(pki / "ours.jks")
    assert jks.ToFile("storepw", out), jks.LastErrorText
    listing = subprocess.run([KEYTOOL, "-list", "-keystore", out, "-storepass", "storepw"],
                             check=True, capture_output=True, timeout=120).stdout
    assert b"mine" in listing and b"PrivateKeyEntry" in listing
    pem = varnok2.Pem()
    assert pem.LoadPem(pfx.ToPem(), "")
    assert pem.ToJks("frompem", "storepw").NumPrivateKeys == 1


def test_encoded_forms(pki):
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(export(pki, "enc.p12"), PW)
    b64 = pfx.ToEncodedString(PW, "base64")
    assert pfx.LastMethodSuccess and len(b64) > 1000
    again = varnok2.Pfx()
    assert again.LoadPfxEncoded(b64, "base64", PW), again.LastErrorText
    assert again.NumCerts == 2 and again.NumPrivateKeys == 1
    assert not again.LoadPfxEncoded("@@@", "hex", PW)
    assert again.FindCertByLocalKeyId("zz", "hex") is None
    assert "Specified encoding (2nd arg) not valid" in again.LastErrorText


def test_use_cert_vault(pki):
    vault = varnok2.XmlCertVault()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(str(pki / "ca.pem"))
    assert vault.AddCert(cert)
    pfx = varnok2.Pfx()
    assert pfx.UseCertVault(vault), pfx.LastErrorText
