"""Smart-card members over a softhsm2 token seeded with softhsm2-util and pkcs11-tool."""
import json
import os
import subprocess
import sys

import pytest

from chain_maker import make_chain

MODULE = next((p for p in ("/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")
               if os.path.exists(p)), None)
PIN = "731902"

pytestmark = pytest.mark.skipif(MODULE is None, reason="softhsm2 is not installed")


def run(args, env):
    subprocess.run(args, env=env, check=True, capture_output=True, timeout=60)


@pytest.fixture(scope="module")
def token(tmp_path_factory):
    d = tmp_path_factory.mktemp("token")
    files = make_chain(str(d / "chain"), "token", "p256")
    (d / "tokens").mkdir()
    conf = d / "softhsm2.conf"
    conf.write_text("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % (d / "tokens"))
    env = dict(os.environ, SOFTHSM2_CONF=str(conf))
    run(["softhsm2-util", "--init-token", "--free", "--label", "vn", "--pin", PIN, "--so-pin", "55667788"], env)
    key_der, cert_der = str(d / "leaf.key.der"), str(d / "leaf.der")
    run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", os.path.join(str(d / "chain"), "leaf.key"), "-outform",
         "DER", "-out", key_der], env)
    run(["openssl", "x509", "-in", files["leaf"], "-outform", "DER", "-out", cert_der], env)
    base = ["pkcs11-tool", "--module", MODULE, "--login", "--pin", PIN]
    run(base + ["--write-object", key_der, "--type", "privkey", "--id", "01", "--label", "leaf"], env)
    run(base + ["--write-object", cert_der, "--type", "cert", "--id", "01", "--label", "leaf"], env)
    env["VARNOK2_PKCS11_MODULE"] = MODULE
    env["VARNOK2_CERTSTORE_DIR"] = str(d / "stores")
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    return env, open(cert_der, "rb").read()


def in_child(code, env):
    prog = "import json, varnok2\nout = {}\n" + code + "\nprint(json.dumps(out))\n"
    r = subprocess.run([sys.executable, "-c", prog], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


def test_token_certificate_pin_and_store(token):
    env, cert_der = token
    out = in_child('''
c = varnok2.Cert()
c.VerboseLogging = True
c.SmartCardPin = %r
out["load"] = c.LoadFromSmartcard("")
out["der"] = c.ExportCertDer().hex()
out["has_key"] = c.HasPrivateKey()
out["container"] = c.KeyContainerName
out["csp"] = c.CspName
out["export"] = c.ExportPrivateKey() is None
out["right"] = c.CheckSmartCardPin()
logs = c.LastErrorText
c.SmartCardPin = "000000"
out["wrong"] = c.CheckSmartCardPin()
logs += c.LastErrorText
out["pin_logged"] = %r in logs or "000000" in logs
s = varnok2.CertStore()
out["open"] = s.OpenSmartcard("")
out["n"] = s.NumCertificates
out["store_der"] = s.GetCertificate(0).ExportCertDer().hex()
''' % (PIN, PIN), env)
    assert out["load"] is True and bytes.fromhex(out["der"]) == cert_der
    assert out["has_key"] is True and out["export"] is True
    assert out["container"] == "leaf"
    assert out["csp"] == "Microsoft Smart Card Key Storage Provider"
    assert out["right"] == 1 and out["wrong"] == 0
    assert out["pin_logged"] is False
    assert out["open"] is True and out["n"] == 1 and bytes.fromhex(out["store_der"]) == cert_der


def test_missing_module_fails_with_reason(token):
    env, _ = token
    env = dict(env, VARNOK2_PKCS11_MODULE=os.path.join(env["VARNOK2_CERTSTORE_DIR"], "absent.so"))
    out = in_child('''
c = varnok2.Cert()
out["load"] = c.LoadFromSmartcard("")
out["log"] = c.LastErrorText
s = varnok2.CertStore()
out["open"] = s.OpenSmartcard("")
''', env)
    assert out["load"] is False and out["open"] is False
    assert "Retrying with CryptoAPI" in out["log"] and "PKCS#11 module" in out["log"]
