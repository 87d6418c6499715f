"""JavaKeyStore against keytool: stores keytool writes (JKS private keys and
trusted certificates, JCEKS secret keys) load, and the stores we write pass
keytool -list and -importkeystore; the layout's edge cases and the member
rules."""
import os
import struct
import subprocess

import pytest
import varnok2
from cryptography.hazmat.primitives.serialization import load_der_private_key, pkcs12

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
mv = memoryview


def keytool(*args, check=True):
    r = subprocess.run(["keytool", *args], capture_output=True, text=True, timeout=60)
    if check:
        assert r.returncode == 0, r.stdout + r.stderr
    return r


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


def to_pkcs12(tmp_path, src, storetype, storepass, keypass=None, alias=None):
    """keytool's own reading of a store: imported into a PKCS12 file."""
    dest = tmp_path / ("conv%d.p12" % len(os.listdir(tmp_path)))
    args = ["-importkeystore", "-noprompt", "-srckeystore", str(src), "-srcstoretype", storetype,
            "-srcstorepass", storepass, "-destkeystore", str(dest), "-deststoretype", "PKCS12",
            "-deststorepass", "destpass"]
    if keypass:
        args += ["-srckeypass", keypass, "-destkeypass", "destpass"]
    if alias:
        args += ["-srcalias", alias]
    keytool(*args)
    return dest


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    d = tmp_path_factory.mktemp("jks")
    jks = d / "gen.jks"
    keytool("-genkeypair", "-keystore", str(jks), "-storetype", "JKS", "-storepass", "storepass1",
            "-keypass", "keypass1", "-alias", "MyKey", "-keyalg", "RSA", "-keysize", "2048",
            "-dname", "CN=Gen Key, O=Varnok", "-validity", "30")
    return d, jks


def test_keytool_private_key_loads_and_equals_keytool_export(generated, tmp_path):
    d, jks = generated
    j = varnok2.JavaKeyStore()
    assert j.LoadFile("storepass1", str(jks)), j.LastErrorText
    assert (j.NumPrivateKeys, j.NumTrustedCerts, j.NumSecretKeys) == (1, 0, 0)
    assert j.GetPrivateKeyAlias(0) == "mykey"
    key = j.GetPrivateKey("keypass1", 0)
    assert key is not None, j.LastErrorText
    assert j.GetPrivateKey("wrong", 0) is None
    p12 = to_pkcs12(tmp_path, jks, "JKS", "storepass1", "keypass1", alias="mykey")
    theirs, their_cert, _ = pkcs12.load_key_and_certificates(p12.read_bytes(), b"destpass")
    ours = load_der_private_key(bytes(key.GetPkcs8()), None)
    assert ours.private_numbers() == theirs.private_numbers()
    chain = j.GetCertChain(0)
    assert chain.NumCerts == 1 and "Gen Key" in chain.GetCert(0).SubjectDN
    assert j.FindPrivateKey("keypass1", "MYKEY", False) is not None
    assert j.FindPrivateKey("keypass1", "MYKEY", True) is None
    assert j.FindCertChain("mykey", True).NumCerts == 1


def test_our_store_passes_keytool_list_and_import(generated, tmp_path):
    _, jks = generated
    j = varnok2.JavaKeyStore()
    assert j.LoadFile("storepass1", str(jks))
    assert j.AddTrustedCert(cert("ca"), "our ca")
    assert j.ChangePassword(0, "keypass1", "newkeypass")
    assert j.GetPrivateKey("keypass1", 0) is None
    out = tmp_path / "ours.jks"
    assert j.ToFile("newstorepass", str(out)), j.LastErrorText
    listed = keytool("-list", "-keystore", str(out), "-storepass", "newstorepass").stdout
    assert "PrivateKeyEntry" in listed and "trustedCertEntry" in listed and "our ca" in listed
    p12 = to_pkcs12(tmp_path, out, "JKS", "newstorepass", "newkeypass", alias="mykey")
    theirs, _, _ = pkcs12.load_key_and_certificates(p12.read_bytes(), b"destpass")
    ours = load_der_private_key(bytes(j.GetPrivateKey("newkeypass", 0).GetPkcs8()), None)
    assert ours.private_numbers() == theirs.private_numbers()
    # A wrong store password or a tampered certificate fails the keyed digest (keytool lists
    # nothing either), and the failed load leaves the store empty.
    ca_der = bytes(cert("ca").ExportCertDer())
    data = out.read_bytes()
    at = data.index(ca_der) + len(ca_der) // 2
    tampered = tmp_path / "tampered.jks"
    tampered.write_bytes(data[:at] + bytes([data[at] ^ 1]) + data[at + 1:])
    assert keytool("-list", "-keystore", str(tampered), "-storepass", "newstorepass",
                   check=False).returncode != 0
    for path, password in ((out, "wrong"), (tampered, "newstorepass")):
        k = varnok2.JavaKeyStore()
        assert k.LoadFile("storepass1", str(jks))
        assert not k.LoadFile(password, str(path))
        assert "keyed digest verification failed." in k.LastErrorText
        assert (k.NumPrivateKeys, k.NumTrustedCerts, k.NumSecretKeys) == (0, 0, 0)
        assert k.GetTrustedCert(0) is None
        assert not k.LoadBinary(password, memoryview(path.read_bytes()))
        assert (k.NumPrivateKeys, k.NumTrustedCerts) == (0, 0)


def test_add_private_key_from_cert(tmp_path):
    j = varnok2.JavaKeyStore()
    j.RequireCompleteChain = False
    assert not j.AddPrivateKey(cert("rsa"), "x", "pw")
    assert "This cert has no private key." in j.LastErrorText
    assert j.AddPrivateKey(cert("rsa", with_key=True), "  ", "pw"), j.LastErrorText
    assert j.GetPrivateKeyAlias(0) == "rsa signer"
    assert j.AddPrivateKey(cert("rsb", with_key=True), "a'b=c\"d", "pw")
    assert j.GetPrivateKeyAlias(1) == "abcd"
    out = tmp_path / "keys.jks"
    assert j.ToFile("storepass1", str(out))
    p12 = to_pkcs12(tmp_path, out, "JKS", "storepass1", "pw", alias="abcd")
    _, c, _ = pkcs12.load_key_and_certificates(p12.read_bytes(), b"destpass")
    assert "rsb signer" in c.subject.rfc4514_string()
    # The chain must reach a root when asked.
    strict = varnok2.JavaKeyStore()
    assert not strict.AddPrivateKey(cert("rsa", with_key=True), "k", "pw")
    assert strict.NumPrivateKeys == 0


def test_secret_keys_with_keytool(tmp_path):
    store = tmp_path / "sec.jceks"
    keytool("-genseckey", "-keystore", str(store), "-storetype", "JCEKS", "-storepass", "storepass1",
            "-keypass", "keypass1", "-alias", "aes", "-keyalg", "AES", "-keysize", "256")
    j = varnok2.JavaKeyStore()
    assert j.LoadFile("storepass1", str(store)), j.LastErrorText
    assert j.NumSecretKeys == 1 and j.GetSecretKeyAlias(0) == "aes"
    theirs = j.GetSecretKey("keypass1", 0, "hex")
    assert len(theirs) == 64, j.LastErrorText
    assert j.GetSecretKey("wrong", 0, "hex") == ""
    assert "Failed to unseal key." in j.LastErrorText
    assert not j.AddSecretKey("000102", "hex", "AES", "short", "pw")
    assert "Invalid secret key." in j.LastErrorText
    mine = "00112233445566778899aabbccddeeff"
    assert j.AddSecretKey(mine, "hex", " AES ", "mine", "keypass1")
    assert j.GetSecretKey("keypass1", 1, "hex").lower() == mine
    out = tmp_path / "ours.jceks"
    assert j.ToFile("storepass2", str(out))
    assert out.read_bytes()[:4] == b"\xce\xce\xce\xce"
    listed = keytool("-list", "-keystore", str(out), "-storetype", "JCEKS",
                     "-storepass", "storepass2").stdout
    assert listed.count("SecretKeyEntry") == 2 and "mine" in listed
    # keytool unseals both keys when it copies them.
    to_pkcs12(tmp_path, out, "JCEKS", "storepass2", "keypass1", alias="aes")
    to_pkcs12(tmp_path, out, "JCEKS", "storepass2", "keypass1", alias="mine")
    back = varnok2.JavaKeyStore()
    assert back.LoadFile("storepass2", str(out))
    assert back.GetSecretKey("keypass1", 0, "hex") == theirs


def test_trusted_roots_add_java_key_store(tmp_path):
    store = tmp_path / "trust.jks"
    keytool("-importcert", "-noprompt", "-keystore", str(store), "-storetype", "JKS",
            "-storepass", "storepass1", "-alias", "varnok ca", "-file", fx("ca.crt"))
    keytool("-importcert", "-noprompt", "-keystore", str(store), "-storetype", "JKS",
            "-storepass", "storepass1", "-alias", "self", "-file", fx("self.crt"))
    j = varnok2.JavaKeyStore()
    assert j.LoadFile("storepass1", str(store)), j.LastErrorText
    assert j.NumTrustedCerts == 2
    assert j.FindTrustedCert("varnok ca", True).SubjectCN == "Varnok Test CA"
    roots = varnok2.TrustedRoots()
    assert roots.AddJavaKeyStore(j), roots.LastErrorText
    assert roots.NumCerts == 2
    # A chain that ends at the keystore's CA is trusted by these roots, not by empty ones.
    vault = varnok2.XmlCertVault()
    assert vault.AddCertFile(fx("ca.crt"))
    leaf = cert("rsa")
    assert leaf.UseCertVault(vault)
    chain = leaf.GetCertChain()
    assert chain.NumCerts == 2
    assert chain.IsRootTrusted(roots) and not chain.IsRootTrusted(varnok2.TrustedRoots())
    with pytest.raises(TypeError, match="varnok2.JavaKeyStore type required"):
        roots.AddJavaKeyStore(varnok2.Cert())
    assert not roots.AddJavaKeyStore(varnok2.JavaKeyStore())  # no trusted entries


def header(magic=0xFEEDFEED, version=2, count=0):
    return struct.pack(">III", magic, version, count)


def test_layout_edges():
    j = varnok2.JavaKeyStore()
    empty = bytes(j.ToBinary("pw"))
    assert len(empty) == 32 and empty[:12] == header()
    assert j.LoadBinary("pw", mv(empty)) and j.NumPrivateKeys == 0
    assert j.LoadBinary("pw", mv(empty + b"trailing bytes"))
    cases = [
        (header(), "Requires keyed digest verification, but no digest found"),
        (header(0x30820A2D), "This is actually a PFX file"),
        (header(0x12345678), "Invalid JKS magic number."),
        (header(version=3), "Invalid JKS version."),
        (header(count=10001), "Invalid number of entries."),
        (header(count=1) + struct.pack(">I", 9) + b"\x00\x01a" + bytes(8), "Invalid tag."),
        (header(count=1) + struct.pack(">I", 1) + b"\x00\x01a" + bytes(8) + b"\xff\xff\xff\xff",
         "Failed to get protected private key bytes."),
    ]
    for data, message in cases:
        assert not j.LoadBinary("pw", mv(data)), message
        assert message in j.LastErrorText
    j.VerifyKeyedDigest = False
    assert j.LoadBinary("pw", mv(header()))
    assert "Warning: No keyed digest verification performed." in j.LastErrorText
    # With the check off, an empty password skips the digest; a given one does not.
    forged = empty[:-1] + bytes([empty[-1] ^ 1])
    assert j.LoadBinary("", mv(forged))
    assert not j.LoadBinary("pw", mv(forged))
    # Entry count 10000 is read (and then fails on the missing entries, not the count).
    assert not j.LoadBinary("pw", mv(header(count=10000)))
    assert "Invalid number of entries." not in j.LastErrorText


def test_entry_members_and_jwk_set():
    j = varnok2.JavaKeyStore()
    assert j.AddTrustedCert(cert("ca"), "")
    assert j.AddTrustedCert(cert("self"), "")
    assert j.FindTrustedCert("", True).SubjectCN == "Varnok Test CA"
    assert not j.SetAlias(1, 0, "   ")
    assert "Alias cannot be the empty string." in j.LastErrorText
    assert j.SetAlias(1, 0, "  root  ") and j.GetTrustedCertAlias(0) == "root"
    assert not j.RemoveEntry(3, 0) and "invalidEntryType" in j.LastErrorText
    assert not j.RemoveEntry(1, 5) and "indexOutOfRange" in j.LastErrorText
    assert j.RemoveEntry(1, 1) and j.NumTrustedCerts == 1
    assert not j.ChangePassword(0, "a", "  ")
    assert "Password cannot be the empty string." in j.LastErrorText
    j.RequireCompleteChain = False
    assert j.AddPrivateKey(cert("rsa", with_key=True), 'k"ey', "pw")
    assert j.AddSecretKey("AAECAwQFBgcICQoLDA0ODw", "base64url", 'A"ES\\', 'se"c', "pw")
    sb = varnok2.StringBuilder()
    assert j.ToJwkSet("pw", sb)
    import json
    doc = json.loads(sb.GetAsString())
    kinds = [k["kty"] for k in doc["keys"]]
    assert kinds == ["RSA", "oct"]
    assert doc["keys"][0]["kid"] == "key" and len(doc["keys"][0]["x5c"]) == 1
    assert doc["keys"][1]["alg"] == 'A"ES\\' and doc["keys"][1]["kid"] == 'se"c'
    sb2 = varnok2.StringBuilder()
    assert j.ToJwkSet("wrong", sb2) and json.loads(sb2.GetAsString()) == {"keys": []}
    pem = j.ToPem("pw")
    assert pem is not None and pem.NumPrivateKeys == 1 and pem.NumCerts >= 2
    pfx = j.ToPfx("pw")
    assert pfx is not None and pfx.NumPrivateKeys == 1
    k = varnok2.JavaKeyStore()
    k.RequireCompleteChain = False
    assert k.AddPfx(pfx, "From Pfx", "pw2"), k.LastErrorText
    assert k.NumPrivateKeys == 1 and k.GetPrivateKeyAlias(0) == "From Pfx"
    assert k.NumTrustedCerts == 1 and k.GetPrivateKey("pw2", 0) is not None


def test_jceks_private_key_and_ec_keys(tmp_path):
    store = tmp_path / "k.jceks"
    keytool("-genkeypair", "-keystore", str(store), "-storetype", "JCEKS", "-storepass",
            "storepass1", "-keypass", "keypass1", "-alias", "ec", "-keyalg", "EC", "-groupname",
            "secp256r1", "-dname", "CN=EC Key", "-validity", "30")
    j = varnok2.JavaKeyStore()
    assert j.LoadFile("storepass1", str(store)), j.LastErrorText
    key = j.GetPrivateKey("keypass1", 0)
    assert key is not None and key.KeyType == "ecc", j.LastErrorText
    p12 = to_pkcs12(tmp_path, store, "JCEKS", "storepass1", "keypass1", alias="ec")
    theirs, _, _ = pkcs12.load_key_and_certificates(p12.read_bytes(), b"destpass")
    ours = load_der_private_key(bytes(key.GetPkcs8()), None)
    assert ours.private_numbers() == theirs.private_numbers()
    # Written back, the key keeps its JCEKS protection, so the store stays JCEKS.
    out = tmp_path / "back.jceks"
    assert j.ToFile("storepass1", str(out))
    assert out.read_bytes()[:4] == b"\xce\xce\xce\xce"
    to_pkcs12(tmp_path, out, "JCEKS", "storepass1", "keypass1", alias="ec")
    # After a new password, the key is in the JKS protection and the store is JKS.
    assert j.ChangePassword(0, "keypass1", "keypass2")
    jks = tmp_path / "back.jks"
    assert j.ToFile("storepass1", str(jks))
    assert jks.read_bytes()[:4] == b"\xfe\xed\xfe\xed"
    to_pkcs12(tmp_path, jks, "JKS", "storepass1", "keypass2", alias="ec")


def test_jwk_set_round_trip():
    j = varnok2.JavaKeyStore()
    j.RequireCompleteChain = False
    assert j.AddPrivateKey(cert("p256", with_key=True), "EcKey", "pw")
    assert j.AddSecretKey("000102030405060708090a0b0c0d0e0f", "hex", "AES", "Sym", "pw")
    sb = varnok2.StringBuilder()
    assert j.ToJwkSet("pw", sb)
    doc = varnok2.JsonObject()
    assert doc.Load(sb.GetAsString())
    back = varnok2.JavaKeyStore()
    back.RequireCompleteChain = False
    assert back.LoadJwkSet("pw2", doc), back.LastErrorText
    assert (back.NumPrivateKeys, back.NumTrustedCerts, back.NumSecretKeys) == (1, 1, 1)
    assert back.GetPrivateKeyAlias(0) == "eckey"
    assert back.GetSecretKey("pw2", 0, "hex").lower() == "000102030405060708090a0b0c0d0e0f"
    assert bytes(back.GetPrivateKey("pw2", 0).GetPkcs8()) == \
        bytes(j.GetPrivateKey("pw", 0).GetPkcs8())
    empty = varnok2.JsonObject()
    assert empty.Load("{}") and back.LoadJwkSet("pw", empty) and back.NumPrivateKeys == 0
    okp = varnok2.JsonObject()
    assert okp.Load('{"keys":[{"kty":"OKP","crv":"Ed25519","x":"AA"}]}')
    assert not back.LoadJwkSet("pw", okp) and "unsupportedKeyType" in back.LastErrorText
