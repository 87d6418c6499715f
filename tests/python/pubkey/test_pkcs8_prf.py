"""Encrypted PKCS#8 keys openssl writes with PBES2 and each HMAC PRF (hmacWithSHA224 among
them) load with the password and give the public key `openssl pkey -pubout` gives; a PRF the
module does not know is named, and the password is not blamed for it."""
import subprocess

import pytest

import varnok2

PW = "pw-224"


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.fixture(scope="module")
def plain_keys():
    return {"rsa": openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"),
            "p384": openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384")}


@pytest.mark.parametrize("kind", ["rsa", "p384"])
@pytest.mark.parametrize("prf", ["hmacWithSHA1", "hmacWithSHA224", "hmacWithSHA256",
                                 "hmacWithSHA384", "hmacWithSHA512"])
def test_pbes2_key_with_each_prf_matches_openssl(plain_keys, kind, prf):
    enc = openssl("pkcs8", "-topk8", "-v2", "aes-256-cbc", "-v2prf", prf, "-passout", "pass:" + PW,
                  data=plain_keys[kind]).decode()
    key = varnok2.PrivateKey()
    assert key.LoadEncryptedPem(enc, PW), key.LastErrorText
    ours = key.GetPublicKey().GetPem(False)
    theirs = openssl("pkey", "-pubout", data=plain_keys[kind]).decode()
    assert ours.split() == theirs.split()
    # A wrong password fails (its message varies: one time in 256 the CBC padding happens
    # to be valid and the key's DER is what fails).
    assert not varnok2.PrivateKey().LoadEncryptedPem(enc, "other")


def test_an_unknown_prf_is_named_not_the_password(plain_keys):
    enc = openssl("pkcs8", "-topk8", "-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA512-224",
                  "-passout", "pass:" + PW, data=plain_keys["p384"]).decode()
    key = varnok2.PrivateKey()
    assert not key.LoadEncryptedPem(enc, PW)
    assert "Unsupported HMAC-hash OID" in key.LastErrorText
    assert "wrong password?" not in key.LastErrorText
