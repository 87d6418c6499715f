"""Issues an ES256 JSON Web Token with a P-256 key made by python3-cryptography and has
python3-jwt verify it; then verifies a token python3-jwt issued.

    venv/bin/python examples/jose_jwt.py
"""
import os
import sys

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def main() -> None:
    theirs = ec.generate_private_key(ec.SECP256R1())
    priv_pem = theirs.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()).decode()
    pub_pem = theirs.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    key = varnok2.PrivateKey()
    assert key.LoadPem(priv_pem), key.LastErrorText
    pub = varnok2.PublicKey()
    assert pub.LoadFromString(pub_pem), pub.LastErrorText

    t = varnok2.Jwt()
    token = t.CreateJwtPk("ES256", '{"sub":"user-7","scope":"read"}', key)
    assert t.LastMethodSuccess, t.LastErrorText
    assert jwt.decode(token, pub_pem, algorithms=["ES256"]) == {"sub": "user-7", "scope": "read"}
    print("python3-jwt verified our token:", token[:40] + "...")

    issued = jwt.encode({"iss": "them", "n": 1}, priv_pem, algorithm="ES256")
    assert t.VerifyJwtPk(issued, pub), t.LastErrorText
    tampered = issued[:-3] + ("AAA" if not issued.endswith("AAA") else "BBB")
    assert not t.VerifyJwtPk(tampered, pub)
    print("their token verified, and a tampered copy refused; payload:", t.GetPayload(issued))


if __name__ == "__main__":
    main()
