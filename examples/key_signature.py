"""Loads an RSA key made by python3-cryptography, signs with it, and has cryptography
verify the signatures (PKCS#1 v1.5 and PSS).

    venv/bin/python examples/key_signature.py
"""
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def main() -> None:
    theirs = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = theirs.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                               serialization.NoEncryption()).decode()
    key = varnok2.PrivateKey()
    assert key.LoadPem(pem), key.LastErrorText
    assert key.KeyType == "rsa" and key.BitLength == 2048

    signer = varnok2.Rsa()
    assert signer.ImportPrivateKeyObj(key), signer.LastErrorText
    message = b"pay 100 to account 42"
    public = theirs.public_key()

    signature = bytes(signer.SignBytes(memoryview(message), "sha256"))
    assert signer.LastMethodSuccess, signer.LastErrorText
    public.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())  # raises if bad
    print("PKCS#1 v1.5 signature verified by cryptography")

    signer.PssSaltLen = 32
    signer.OaepPadding = True  # PSS padding for signatures
    signer.OaepHash = "sha256"
    signer.OaepMgfHash = "sha256"
    signature = bytes(signer.SignBytes(memoryview(message), "sha256"))
    assert signer.LastMethodSuccess, signer.LastErrorText
    public.verify(signature, message, padding.PSS(padding.MGF1(hashes.SHA256()), 32),
                  hashes.SHA256())
    print("PSS signature verified by cryptography")


if __name__ == "__main__":
    main()
