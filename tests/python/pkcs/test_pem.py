"""PEM texts and P7B bundles with the Pem type, against openssl."""
import shutil
import subprocess

import pytest

import varnok2

OPENSSL = shutil.which("openssl")
pytestmark = pytest.mark.skipif(OPENSSL is None, reason="openssl is not installed")


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, timeout=60, **kw)


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    d = tmp_path_factory.mktemp("pem")
    p = lambda n: str(d / n)  # noqa: E731
    run(OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"),
        "-out", p("ca.pem"), "-subj", "/CN=Pem CA", "-days", "3")
    run(OPENSSL, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("leaf.key"), "-out",
        p("leaf.csr"), "-subj", "/C=US/O=Example/CN=leaf")
    run(OPENSSL, "x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("leaf.pem"), "-days", "3")
    run(OPENSSL, "pkcs12", "-export", "-in", p("leaf.pem"), "-inkey", p("leaf.key"), "-certfile",
        p("ca.pem"), "-passout", "pass:pw", "-name", "bagged", "-out", p("leaf.p12"))
    return d


def modulus(pem_text):
    return run(OPENSSL, "rsa", "-noout", "-modulus", input=pem_text.encode()).stdout


@pytest.mark.parametrize("opts", [
    ("-topk8", "-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA256"),
    ("-topk8", "-v1", "PBE-SHA1-3DES"),
    ("-topk8", "-v1", "PBE-SHA1-RC2-40", "-provider", "legacy", "-provider", "default"),
], ids=["pbes2", "3des", "rc2-40"])
def test_encrypted_pkcs8(pki, opts):
    enc = run(OPENSSL, "pkcs8", "-in", str(pki / "leaf.key"), "-passout", "pass:pw", *opts).stdout
    pem = varnok2.Pem()
    assert pem.LoadPem(enc.decode(), "pw"), pem.LastErrorText
    assert pem.NumPrivateKeys == 1
    want = run(OPENSSL, "rsa", "-in", str(pki / "leaf.key"), "-noout", "-modulus").stdout
    assert modulus(pem.GetPrivateKey(0).GetPkcs8Pem()) == want
    assert not varnok2.Pem().LoadPem(enc.decode(), "wrong")


def test_traditional_encrypted_key(pki):
    enc = run(OPENSSL, "rsa", "-in", str(pki / "leaf.key"), "-traditional", "-aes128", "-passout",
              "pass:pw").stdout.decode()
    assert "DEK-Info: AES-128-CBC" in enc
    pem = varnok2.Pem()
    assert pem.LoadPem(enc, "pw"), pem.LastErrorText
    assert pem.NumPrivateKeys == 1


def test_bag_attributes_and_round_trip(pki):
    text = run(OPENSSL, "pkcs12", "-in", str(pki / "leaf.p12"), "-nodes", "-passin",
               "pass:pw").stdout.decode()
    assert "Bag Attributes" in text
    pem = varnok2.Pem()
    assert pem.LoadPem(text, ""), pem.LastErrorText
    assert pem.NumPrivateKeys == 1 and pem.NumCerts == 2
    out = pem.ToPemEx(1, 0, 0, 0, "", "")
    assert "friendlyName: bagged" in out and "subject=/" in out
    again = varnok2.Pem()
    assert again.LoadPem(out, "") and again.NumCerts == 2
    pfx = pem.ToPfx()
    assert pfx is not None and pfx.NumCerts == 2 and pfx.NumPrivateKeys == 1
    # an encrypted export opens in openssl
    enc = pem.ToPemEx(0, 0, 1, 1, "aes256", "pw")
    assert "ENCRYPTED PRIVATE KEY" in enc
    run(OPENSSL, "pkey", "-passin", "pass:pw", "-noout", input=enc.encode())


def test_p7b_and_cut_text(pki):
    p7b = str(pki / "b.p7b")
    run(OPENSSL, "crl2pkcs7", "-nocrl", "-certfile", str(pki / "leaf.pem"), "-certfile",
        str(pki / "ca.pem"), "-outform", "DER", "-out", p7b)
    pem = varnok2.Pem()
    assert pem.LoadP7bFile(p7b), pem.LastErrorText
    assert pem.NumCerts == 2
    text = open(pki / "leaf.pem").read() + open(pki / "ca.pem").read()
    cut = text[: text.rindex("-----END")]
    pem2 = varnok2.Pem()
    assert not pem2.LoadPem(cut, "")
    assert pem2.NumCerts == 1  # the first block stays
    # a PKCS7 block keeps the items before it
    p7 = run(OPENSSL, "crl2pkcs7", "-nocrl", "-certfile", str(pki / "ca.pem")).stdout.decode()
    pem3 = varnok2.Pem()
    assert pem3.LoadPem(open(pki / "leaf.pem").read() + p7, ""), pem3.LastErrorText
    assert pem3.NumCerts == 2


def test_items_and_pfx_load_pem(pki):
    pem = varnok2.Pem()
    text = open(pki / "leaf.key").read() + open(pki / "leaf.pem").read() + open(pki / "ca.pem").read()
    assert pem.LoadPem(text, "")
    b64 = pem.GetEncodedItem("privateKey", "pkcs8", "base64", 0)
    assert pem.LastMethodSuccess and len(b64) > 100
    assert pem.GetEncodedItem("nothing", "", "base64", 0) == ""
    assert "Unrecognized item type" in pem.LastErrorText
    assert pem.GetPrivateKey(5) is None
    pfx = varnok2.Pfx()
    assert pfx.LoadPem(text, ""), pfx.LastErrorText
    assert pfx.NumCerts == 2 and pfx.NumPrivateKeys == 1
    assert not varnok2.Pfx().LoadPem(open(pki / "ca.pem").read(), "")
    assert pem.Clear() and pem.ToPem() == ""


def test_certificate_pem_is_a_public_key_source(pki):
    pub = varnok2.PublicKey()
    assert pub.LoadFromString(open(pki / "leaf.pem").read()), pub.LastErrorText
    want = run(OPENSSL, "x509", "-in", str(pki / "leaf.pem"), "-noout", "-pubkey").stdout.decode()
    assert pub.GetPem(0).replace("\r\n", "\n").strip() == want.strip()
    # a private key read from the bag-attribute output of openssl pkcs12 -nodes
    text = run(OPENSSL, "pkcs12", "-in", str(pki / "leaf.p12"), "-nodes", "-passin",
               "pass:pw").stdout.decode()
    key = varnok2.PrivateKey()
    assert key.LoadPem(text), key.LastErrorText


def test_load_task_caller_of_a_task_of_no_pem_is_none():
    p = varnok2.Pem()
    assert p.LoadTaskCaller(varnok2.Task()) is None and not p.LastMethodSuccess
