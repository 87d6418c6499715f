"""PrivateKey and PublicKey as a Python program sees them, checked against
python3-cryptography and openssl."""
import base64
import hashlib
import json
import subprocess

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

import varnok2

PEM = serialization.Encoding.PEM
DER = serialization.Encoding.DER
PKCS8 = serialization.PrivateFormat.PKCS8
SPKI = serialization.PublicFormat.SubjectPublicKeyInfo


def b64u(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def make(kind):
    if kind == "rsa":
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)
    if kind == "p256":
        return ec.generate_private_key(ec.SECP256R1())
    if kind == "p384":
        return ec.generate_private_key(ec.SECP384R1())
    return ed25519.Ed25519PrivateKey.generate()


def expected_thumbprint(key):
    """RFC 7638 canonical JSON from the key's public numbers."""
    pub = key.public_key()
    if isinstance(pub, rsa.RSAPublicKey):
        n = pub.public_numbers()
        members = {"e": b64u(n.e.to_bytes((n.e.bit_length() + 7) // 8, "big")), "kty": "RSA",
                   "n": b64u(n.n.to_bytes((n.n.bit_length() + 7) // 8, "big"))}
    elif isinstance(pub, ec.EllipticCurvePublicKey):
        n = pub.public_numbers()
        size = (pub.curve.key_size + 7) // 8
        members = {"crv": {"secp256r1": "P-256", "secp384r1": "P-384"}[pub.curve.name], "kty": "EC",
                   "x": b64u(n.x.to_bytes(size, "big")), "y": b64u(n.y.to_bytes(size, "big"))}
    else:
        raw = pub.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        members = {"crv": "Ed25519", "kty": "OKP", "x": b64u(raw)}
    canon = json.dumps(members, separators=(",", ":"), sort_keys=True)
    return b64u(hashlib.sha256(canon.encode()).digest())


KINDS = [("rsa", "rsa", 2048), ("p256", "ecc", 256), ("p384", "ecc", 384), ("ed25519", "ed25519", 256)]


@pytest.mark.parametrize("kind,type_name,bits", KINDS)
def test_private_key_forms_match_the_oracle(kind, type_name, bits):
    key = make(kind)
    pem = key.private_bytes(PEM, PKCS8, serialization.NoEncryption()).decode()
    pk = varnok2.PrivateKey()
    assert pk.LoadPem(pem), pk.LastErrorText
    assert (pk.KeyType, pk.BitLength) == (type_name, bits)
    pub = pk.GetPublicKey()
    assert pub is not None
    assert bytes(pub.GetDer(False)) == key.public_key().public_bytes(DER, SPKI)
    assert pub.GetPem(False).replace("\r\n", "\n") == key.public_key().public_bytes(PEM, SPKI).decode()
    assert pk.GetJwkThumbprint("sha256") == expected_thumbprint(key)
    assert pub.GetJwkThumbprint("sha256") == expected_thumbprint(key)
    jwk = json.loads(pk.GetJwk())
    assert "d" in jwk
    again = varnok2.PrivateKey()
    assert again.LoadJwk(pk.GetJwk()), again.LastErrorText
    assert again.GetJwkThumbprint("sha256") == expected_thumbprint(key)
    xml = varnok2.PrivateKey()
    assert xml.LoadXml(pk.GetXml()), xml.LastErrorText
    assert bytes(xml.GetPublicKey().GetDer(False)) == bytes(pub.GetDer(False))
    # Our PKCS#8 reads back in the oracle as the same key.
    theirs = serialization.load_der_private_key(bytes(pk.GetPkcs8()), None)
    assert theirs.public_key().public_bytes(DER, SPKI) == key.public_key().public_bytes(DER, SPKI)


@pytest.mark.parametrize("kind", ["rsa", "p256", "ed25519"])
def test_encrypted_pem_both_ways(kind):
    key = make(kind)
    enc = key.private_bytes(PEM, PKCS8, serialization.BestAvailableEncryption(b"pw one")).decode()
    pk = varnok2.PrivateKey()
    assert pk.LoadEncryptedPem(enc, "pw one"), pk.LastErrorText
    assert not varnok2.PrivateKey().LoadEncryptedPem(enc, "wrong")
    ours = pk.GetPkcs8EncryptedPem("pw two")
    assert "ENCRYPTED PRIVATE KEY" in ours
    back = serialization.load_pem_private_key(ours.encode(), b"pw two")
    assert back.public_key().public_bytes(DER, SPKI) == key.public_key().public_bytes(DER, SPKI)
    der = bytes(pk.GetPkcs8Encrypted("pw three"))
    k2 = varnok2.PrivateKey()
    assert k2.LoadPkcs8Encrypted(memoryview(der), "pw three"), k2.LastErrorText
    assert k2.LoadAnyFormat(memoryview(der), "pw three"), k2.LastErrorText


def test_public_key_loads_ssh_lines_and_files(tmp_path):
    path = tmp_path / "id"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "me@host", "-f", str(path)],
                   check=True, stdin=subprocess.DEVNULL)
    line = (tmp_path / "id.pub").read_text()
    pub = varnok2.PublicKey()
    assert pub.LoadFromString(line), pub.LastErrorText
    assert (pub.KeyType, pub.KeySize, pub.Empty) == ("ed25519", 256, False)
    from_file = varnok2.PublicKey()
    assert from_file.LoadFromFile(str(tmp_path / "id.pub")), from_file.LastErrorText
    assert bytes(from_file.GetDer(False)) == bytes(pub.GetDer(False))
    priv = varnok2.PrivateKey()
    assert priv.LoadAnyFormatFile(str(path), ""), priv.LastErrorText
    assert bytes(priv.GetPublicKey().GetDer(False)) == bytes(pub.GetDer(False))
    # An encrypted ECDSA key, by file and by bytes, with and without the password.
    enc = tmp_path / "enc"
    subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-N", "pw", "-a", "2", "-f", str(enc)], check=True,
                   stdin=subprocess.DEVNULL)
    k = varnok2.PrivateKey()
    assert k.LoadAnyFormatFile(str(enc), "pw"), k.LastErrorText
    assert (k.KeyType, k.BitLength) == ("ecc", 256)
    assert k.LoadAnyFormat(memoryview(enc.read_bytes()), "pw")
    assert not k.LoadAnyFormat(memoryview(enc.read_bytes()), "nope")
    assert "checkint's are not equal." in k.LastErrorText


def test_failures_say_why():
    pk = varnok2.PrivateKey()
    assert not pk.LoadPem("no pem here")
    assert "Failed to load PEM" in pk.LastErrorText
    assert not pk.LastMethodSuccess
    assert pk.KeyType == "empty"
    assert pk.GetPkcs8Pem() == ""
    # A public key is not a private key.
    key = make("p256")
    assert not pk.LoadPem(key.public_key().public_bytes(PEM, SPKI).decode())
    assert "Failed to find a valid private key." in pk.LastErrorText
    pub = varnok2.PublicKey()
    assert pub.Empty
    assert not pub.LoadFromString("@@@@")
    assert pub.GetPem(False) == ""
    assert "No public key." in pub.LastErrorText


def test_jwk_coordinates_keep_the_field_size():
    # A P-256 key whose x has a leading zero byte still writes 32 bytes of x.
    while True:
        key = ec.generate_private_key(ec.SECP256R1())
        if key.public_key().public_numbers().x < 1 << 248:
            break
    pk = varnok2.PrivateKey()
    assert pk.LoadPem(key.private_bytes(PEM, PKCS8, serialization.NoEncryption()).decode())
    for text in (pk.GetJwk(), pk.GetPublicKey().GetJwk()):
        jwk = json.loads(text)
        assert len(jwk["x"]) == 43 and len(jwk["y"]) == 43
    assert pk.GetJwkThumbprint("sha256") == expected_thumbprint(key)
