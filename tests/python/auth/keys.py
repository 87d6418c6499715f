"""Key pairs made by python3-cryptography, handed to varnok2 as PEM."""
import functools

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

import varnok2


@functools.lru_cache(maxsize=None)
def pem_pair(kind):
    if kind == "rsa":
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    elif kind == "rsa1024":
        key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    elif kind == "ed25519":
        key = ed25519.Ed25519PrivateKey.generate()
    else:
        curve = {"P-256": ec.SECP256R1(), "P-384": ec.SECP384R1(), "P-521": ec.SECP521R1()}[kind]
        key = ec.generate_private_key(curve)
    priv = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()
    pub = key.public_key().public_bytes(serialization.Encoding.PEM,
                                        serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return priv, pub


def ours(kind):
    priv, pub = pem_pair(kind)
    pk = varnok2.PrivateKey()
    assert pk.LoadPem(priv), pk.LastErrorText
    pu = varnok2.PublicKey()
    assert pu.LoadFromString(pub), pu.LastErrorText
    return pk, pu


ALG_KEYS = {"RS256": "rsa", "RS384": "rsa", "RS512": "rsa", "PS256": "rsa", "PS384": "rsa",
            "PS512": "rsa", "ES256": "P-256", "ES384": "P-384", "ES512": "P-521"}
