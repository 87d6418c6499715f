"""The Rsa type's signing with a PrivateKey's key, verified by python3-cryptography."""
import base64

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

import varnok2

RSA_KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
HASHES = {"sha1": hashes.SHA1(), "sha256": hashes.SHA256(), "sha384": hashes.SHA384(),
          "sha512": hashes.SHA512()}


def load_private(key):
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    pk = varnok2.PrivateKey()
    assert pk.LoadPem(pem)
    return pk


@pytest.fixture
def signer():
    r = varnok2.Rsa()
    assert r.ImportPrivateKeyObj(load_private(RSA_KEY))
    return r


def test_defaults():
    r = varnok2.Rsa()
    assert (r.LittleEndian, r.OaepPadding, r.EncodingMode, r.Charset) == (False, False, "base64", "utf-8")


@pytest.mark.parametrize("hash_name", sorted(HASHES))
def test_pkcs1_signature_verifies(signer, hash_name):
    data = b"certificationRequestInfo bytes"
    sig = bytes(signer.SignBytes(memoryview(data), hash_name))
    RSA_KEY.public_key().verify(sig, data, padding.PKCS1v15(), HASHES[hash_name])


@pytest.mark.parametrize("hash_name,salt_len", [("sha256", 32), ("sha384", 48), ("sha256", 0)])
def test_pss_signature_verifies(signer, hash_name, salt_len):
    signer.OaepPadding = True
    signer.OaepHash = hash_name
    signer.OaepMgfHash = hash_name
    signer.PssSaltLen = salt_len
    data = b"\x00\x01 binary data \xff"
    sig = bytes(signer.SignBytes(memoryview(data), hash_name))
    pss = padding.PSS(mgf=padding.MGF1(HASHES[hash_name]), salt_length=salt_len)
    RSA_KEY.public_key().verify(sig, data, pss, HASHES[hash_name])
    with pytest.raises(InvalidSignature):
        RSA_KEY.public_key().verify(sig, data + b"x", pss, HASHES[hash_name])


def test_little_endian_reverses_the_signature(signer):
    big = bytes(signer.SignBytes(memoryview(b"abc"), "sha256"))
    signer.LittleEndian = True
    assert bytes(signer.SignBytes(memoryview(b"abc"), "sha256")) == big[::-1]


@pytest.mark.parametrize("mode,decode", [("base64", base64.b64decode), ("hex", bytes.fromhex)])
def test_sign_string_enc_uses_charset_and_encoding(signer, mode, decode):
    signer.EncodingMode = mode
    signer.Charset = "iso-8859-1"
    text = "h\u00e9llo"
    sig = decode(signer.SignStringENC(text, "sha256"))
    RSA_KEY.public_key().verify(sig, text.encode("latin-1"), padding.PKCS1v15(), hashes.SHA256())


def test_import_refuses_a_non_rsa_key():
    r = varnok2.Rsa()
    assert not r.ImportPrivateKeyObj(load_private(ec.generate_private_key(ec.SECP256R1())))
    assert "not an RSA key" in r.LastErrorText
    assert not r.ImportPrivateKeyObj(varnok2.PrivateKey())


@pytest.mark.parametrize("setup,message", [
    (False, "No private key"),
    (True, "Unsupported hash"),
])
def test_sign_errors(setup, message):
    r = varnok2.Rsa()
    if setup:
        assert r.ImportPrivateKeyObj(load_private(RSA_KEY))
    assert bytes(r.SignBytes(memoryview(b"data"), "nohash" if setup else "sha256")) == b""
    assert not r.LastMethodSuccess
    assert message in r.LastErrorText
