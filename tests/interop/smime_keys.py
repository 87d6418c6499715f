"""The S/MIME fixture certificate and key of the interop tests, and openssl run as their
independent peer."""
import os
import subprocess

import varnok2

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "pkcs",
                  "cms")
# The tools run without the sanitizer runtime that the sanitizer run preloads.
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60,
                          env=TOOLS_ENV)


def signer_key():
    k = varnok2.PrivateKey()
    assert k.LoadAnyFormat(memoryview(open(os.path.join(FX, "rsa.key.der"), "rb").read()), "")
    return k


def recipient_cert():
    c = varnok2.Cert()
    assert c.LoadFromFile(os.path.join(FX, "rsa.crt")), c.LastErrorText
    return c


def signer_cert():
    c = recipient_cert()
    assert c.SetPrivateKey(signer_key()), c.LastErrorText
    return c


def key_pem(tmp_path_factory):
    """The fixture key as a PEM file, for openssl's -inkey."""
    key = str(tmp_path_factory.mktemp("smimekey") / "rsa.key.pem")
    r = openssl("pkey", "-inform", "DER", "-in", os.path.join(FX, "rsa.key.der"), "-out", key)
    assert r.returncode == 0, r.stderr
    return key
