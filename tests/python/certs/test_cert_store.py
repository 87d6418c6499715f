"""CertStore and the Cert store members over seeded stand-in stores and openssl-made certificates."""
import hashlib
import json
import os
import subprocess
import sys

import pytest

import varnok2
from chain_maker import make_chain, make_root, genkey, run

HERE = os.path.dirname(os.path.abspath(__file__))


def openssl(*args, cwd=None, inp=None):
    return subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, input=inp,
                          timeout=60).stdout


def der_of(pem_path):
    return openssl("x509", "-in", pem_path, "-outform", "DER")


def sha1(der):
    return hashlib.sha1(der).hexdigest()


@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("chain"))
    return make_chain(d, "store", "p256"), d


def seed(root_dir, location, store, pem_path, sidecar=None):
    der = der_of(pem_path)
    d = os.path.join(root_dir, location, store)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, sha1(der) + ".der"), "wb") as f:
        f.write(der)
    if sidecar is not None:
        with open(os.path.join(d, sha1(der) + ".json"), "w") as f:
            json.dump(sidecar, f)
    return der


def in_child(code, store_dir, extra_env=None):
    """Runs a snippet in a fresh interpreter over the stand-in root; returns its JSON output."""
    env = dict(os.environ, VARNOK2_CERTSTORE_DIR=store_dir, PYTHONPATH=os.pathsep.join(sys.path), **(extra_env or {}))
    prog = "import json, varnok2\nout = {}\n" + code + "\nprint(json.dumps(out))\n"
    r = subprocess.run([sys.executable, "-c", prog], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


def test_pem_bundle_searches(chain):
    files, d = chain
    pem = "".join(open(files[k]).read() for k in ("leaf", "inter", "root"))
    s = varnok2.CertStore()
    assert s.LoadPemStr(pem)
    assert s.NumCertificates == 3
    for i, k in enumerate(("leaf", "inter", "root")):
        der = der_of(files[k])
        fp = openssl("x509", "-in", files[k], "-noout", "-fingerprint", "-sha1").decode().split("=", 1)[1].strip()
        spaced = fp.replace(":", " ").lower()
        got = s.FindCertBySha1Thumbprint(spaced)
        assert got is not None and got.ExportCertDer() == der
        serial = openssl("x509", "-in", files[k], "-noout", "-serial").decode().split("=", 1)[1].strip()
        assert s.FindCertBySerial(serial).ExportCertDer() == der
        cn = openssl("x509", "-in", files[k], "-noout", "-subject", "-nameopt", "multiline").decode()
        cn = [l.split("=", 1)[1].strip() for l in cn.splitlines() if "commonName" in l][0]
        assert s.FindCertBySubjectCN(cn).ExportCertDer() == der
        assert s.GetCertificate(i).ExportCertDer() == der
    assert s.FindCertBySubjectCN("leaf.exam") is None
    assert s.FindCertBySubjectO("Test store").ExportCertDer() == der_of(files["leaf"])
    assert s.FindCertBySubject("Intermediate p256").ExportCertDer() == der_of(files["inter"])
    assert s.GetCertificate(3) is None
    assert s.FindCertBySha1Thumbprint("00" * 20) is None


def test_add_without_store_and_pfx_waits(chain):
    files, _ = chain
    c = varnok2.Cert()
    assert c.LoadFromFile(files["leaf"])
    s = varnok2.CertStore()
    assert not s.AddCertificate(c)
    assert s.FindCertBySha1Thumbprint(c.Sha1Thumbprint) is not None
    assert not s.RemoveCertificate(c)
    assert "No certificate store has been opened." in s.LastErrorText
    assert s.GetEmailCert(0) is None and "No certificate store has been opened." in s.LastErrorText
    # A PFX load closes an open store, also when the PFX is damaged: the collection shows again.
    assert s.CreateMemoryStore() and s.NumCertificates == 0
    assert not s.LoadPfxData(memoryview(b"\x30\x00"), "secret")
    assert s.NumCertificates == 1
    assert "Failed to decode PFX" in s.LastErrorText and "secret" not in s.LastErrorText


def test_file_store_round_trip(chain, tmp_path):
    files, _ = chain
    path = str(tmp_path / "store.p7b")
    certs = []
    for k in ("leaf", "inter"):
        c = varnok2.Cert()
        assert c.LoadFromFile(files[k])
        certs.append(c)
    s = varnok2.CertStore()
    assert s.CreateFileStore(path)
    assert s.AddCertificate(certs[0]) and s.AddCertificate(certs[1])
    assert s.NumCertificates == 2
    assert not varnok2.CertStore().CreateFileStore(path)
    assert s.RemoveCertificate(certs[0])
    listed = openssl("pkcs7", "-inform", "DER", "-in", path, "-print_certs").decode()
    assert "Intermediate p256" in listed and "leaf.example" not in listed
    r = varnok2.CertStore()
    assert r.OpenFileStore(path, 1)
    assert r.NumCertificates == 1
    assert r.GetCertificate(0).ExportCertDer() == der_of(files["inter"])
    assert not r.AddCertificate(certs[0])
    # A store file made by openssl reads too; a damaged one is refused.
    ossl = str(tmp_path / "ossl.p7b")
    openssl("crl2pkcs7", "-nocrl", "-certfile", files["leaf"], "-certfile", files["root"], "-outform", "DER",
            "-out", ossl)
    assert r.OpenFileStore(ossl, 1) and r.NumCertificates == 2
    with open(ossl, "r+b") as f:
        f.truncate(40)
    assert not r.OpenFileStore(ossl, 1)
    assert r.NumCertificates == 2


def test_seeded_system_stores(chain, tmp_path):
    files, d = chain
    store_dir = str(tmp_path / "stores")
    leaf_der = seed(store_dir, "CurrentUser", "MY", files["leaf"])
    seed(store_dir, "CurrentUser", "CA", files["inter"])
    seed(store_dir, "LocalMachine", "ROOT", files["root"])
    other = make_chain(str(tmp_path / "other"), "outside", "p256")
    out = in_child('''
leaf_pem = open(%r).read()
other_pem = open(%r).read()
s = varnok2.CertStore()
out["open"] = s.OpenWindowsStore("CurrentUser ", "my", 1)
c = s.FindCertBySubjectCN("leaf.example")
out["found"] = c is not None and c.Sha1Thumbprint.lower()
s2 = varnok2.CertStore()
out["user"] = s2.OpenWindowsStore("User", "my", 1) and s2.NumCertificates
out["bad_name"] = s2.OpenWindowsStore("CurrentUser", "../MY", 1)
out["bad_name_log"] = "Invalid certificate store name" in s2.LastErrorText
out["bogus"] = s2.CreateRegistryStore("Bogus", "x")
out["bogus_log"] = "Registry hive must be 'CurrentUser' or 'LocalMachine'" in s2.LastErrorText
out["nopath"] = s2.CreateRegistryStore("", "") or s2.LastErrorText.count("No registry")
out["reg_escape"] = s2.CreateRegistryStore("CurrentUser", "a/../../x")
ct = varnok2.Cert()
out["by_thumb"] = ct.LoadByThumbprint(out["found"] or "", "hex") and ct.SubjectCN
out["short"] = ct.LoadByThumbprint("00" * 19, "hex")
out["short_log"] = "Hash must be 16 bytes (md5) or 20 bytes (sha1)" in ct.LastErrorText
cn = varnok2.Cert()
out["by_cn"] = cn.LoadByCommonName("Intermediate p256") and cn.SubjectCN
tr = varnok2.TrustedRoots()
tr.TrustSystemCaRoots = True
leaf = varnok2.Cert(); leaf.LoadPem(leaf_pem)
out["trusted"] = leaf.TrustedRoot
o = varnok2.Cert(); o.LoadPem(other_pem)
out["other_trusted"] = o.TrustedRoot
tr.TrustSystemCaRoots = False
leaf2 = varnok2.Cert(); leaf2.LoadPem(leaf_pem)
out["trusted_off"] = leaf2.TrustedRoot
ro = varnok2.CertStore()
out["ro_root"] = ro.OpenWindowsStore("LocalMachine", "Root", 1) and ro.NumCertificates
''' % (files["leaf"], other["leaf"]), store_dir)
    assert out["open"] is True
    assert out["found"] == sha1(leaf_der)
    assert out["user"] == 0
    assert out["bad_name"] is False and out["bad_name_log"]
    assert out["bogus"] is False and out["bogus_log"]
    assert out["nopath"] == 1
    assert out["reg_escape"] is False
    assert out["by_thumb"] == "leaf.example"
    assert out["short"] is False and out["short_log"]
    assert out["by_cn"] == "Intermediate p256"
    assert out["trusted"] is True
    assert out["other_trusted"] is False
    assert out["trusted_off"] is False
    # The local machine's ROOT shows the seeded root and the system CA bundle.
    assert out["ro_root"] >= 1


@pytest.mark.parametrize("exportable", [True, False])
def test_key_container(chain, tmp_path, exportable):
    files, d = chain
    store_dir = str(tmp_path / "stores")
    key_pem = os.path.join(d, "leaf.key")
    seed(store_dir, "CurrentUser", "MY", files["leaf"],
         {"keyContainer": "leafkey", "provider": "Varnok Software Key Provider", "machineKeyset": False,
          "silent": True})
    kdir = os.path.join(store_dir, "Keys", "CurrentUser")
    os.makedirs(kdir)
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", key_pem, "-outform", "DER", "-out", os.path.join(kdir, "leafkey.der"))
    os.chmod(os.path.join(kdir, "leafkey.der"), 0o644)
    with open(os.path.join(kdir, "leafkey.json"), "w") as f:
        json.dump({"exportable": exportable}, f)
    pub = openssl("pkey", "-in", key_pem, "-pubout").decode()
    out = in_child('''
s = varnok2.CertStore()
s.OpenCurrentUserStore(1)
c = s.FindCertByKeyContainer("leafkey")
out["has"] = c.HasKeyContainer
out["name"] = c.KeyContainerName
out["csp"] = c.CspName
out["machine"] = c.MachineKeyset
out["silent"] = c.Silent
out["haspk"] = c.HasPrivateKey()
out["exportable"] = c.PrivateKeyExportable
k = c.ExportPrivateKey()
out["pub"] = k.GetPublicKey().GetPem(False) if k else None
c.AvoidWindowsPkAccess = True
out["avoid"] = c.ExportPrivateKey() is None and "AvoidWindowPkAccess" in c.LastErrorText
s.AvoidWindowsPkAccess = True
a = s.FindCertByKeyContainer("leafkey")
out["store_avoid"] = a.HasKeyContainer and a.AvoidWindowsPkAccess and a.ExportPrivateKey() is None
f = varnok2.Cert(); f.LoadPem(c.ExportCertPem())
out["file_has"] = f.HasKeyContainer
out["file_name"] = f.KeyContainerName
''', store_dir)
    assert out["has"] is True and out["name"] == "leafkey"
    assert out["csp"] == "Varnok Software Key Provider"
    assert out["machine"] is False and out["silent"] is True
    assert out["haspk"] is True
    assert out["exportable"] is exportable
    if exportable:
        assert "".join(out["pub"].split()) == "".join(pub.split())
    else:
        assert out["pub"] is None
    assert out["avoid"] is True and out["store_avoid"] is True
    # The key file is kept to its owner once the provider has read it.
    assert os.stat(os.path.join(kdir, "leafkey.der")).st_mode & 0o777 == 0o600
    assert out["file_has"] is False and out["file_name"] == ""


def test_smart_card_members_fail_without_provider(chain, tmp_path):
    files, _ = chain
    out = in_child('''
c = varnok2.Cert()
c.SmartCardPin = "246810"
out["load"] = c.LoadFromSmartcard("")
out["log"] = c.LastErrorText
out["nocert_pin"] = c.CheckSmartCardPin()
c.LoadFromFile(%r)
out["file_pin"] = c.CheckSmartCardPin()
out["log"] += c.LastErrorText
s = varnok2.CertStore()
out["open"] = s.OpenSmartcard("")
out["slog"] = s.LastErrorText
''' % files["leaf"], str(tmp_path), {"VARNOK2_PKCS11_MODULE": ""})
    assert out["load"] is False and out["open"] is False
    assert "246810" not in out["log"]
    assert out["nocert_pin"] == -1 and out["file_pin"] == -1
    assert "VARNOK2_PKCS11_MODULE names no PKCS#11 module" in out["slog"]


def test_registry_store_created_written_and_reopened(chain, tmp_path):
    files, _ = chain
    store_dir = str(tmp_path / "stores")
    out = in_child('''
s = varnok2.CertStore()
out["missing"] = s.OpenRegistryStore("CurrentUser", "Software/Test/Certs", 1)
out["create"] = s.CreateRegistryStore(" currentuser ", "Software/Test/Certs")
c = varnok2.Cert(); c.LoadFromFile(%r)
out["add"] = s.AddCertificate(c)
r = varnok2.CertStore()
out["reopen"] = r.OpenRegistryStore("CurrentUser", "Software/Test/Certs", 1) and r.NumCertificates
out["ro_remove"] = r.RemoveCertificate(c)
w = varnok2.CertStore()
out["rw_remove"] = w.OpenRegistryStore("CurrentUser", "Software/Test/Certs", 0) and w.RemoveCertificate(c)
out["after"] = w.NumCertificates
''' % files["inter"], store_dir)
    assert out["missing"] is False and out["create"] is True and out["add"] is True
    assert out["reopen"] == 1 and out["ro_remove"] is False
    assert out["rw_remove"] is True and out["after"] == 0
    assert os.listdir(os.path.join(store_dir, "Registry", "HKCU", "Software", "Test", "Certs")) == []
