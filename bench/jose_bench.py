#!/usr/bin/env python3
"""JOSE and OAuth through the module beside the Python libraries a user would
call instead, alternating in one run: HS256 Jwt.CreateJwt + VerifyJwt beside
jwt.encode + jwt.decode (python3-jwt, without its claim checks), RS256 and
ES256 Jwt.VerifyJwtPk beside jwt.decode, a 1 KiB dir/A256GCM Jwe decrypt
beside python3-jwcrypto, and OAuth1.Generate beside oauthlib's Client.sign.
Each side's result is checked once before timing; medians of eleven pairs
(five with --quick), each run a batch of calls.

Usage: /usr/bin/python3 bench/jose_bench.py [build-dir] [--quick]
"""
import base64
import json
import os

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
import jwt  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, rsa  # noqa: E402
from jwcrypto import jwe as cjwe  # noqa: E402
from jwcrypto import jwk as cjwk  # noqa: E402
from oauthlib import oauth1  # noqa: E402

PAIRS = 5 if benchlib.QUICK else 11
REPS = 50 if benchlib.QUICK else 300
SECRET = "a-shared-secret-of-decent-length!"
CLAIMS = {"sub": "1234567890", "name": "John Doe", "admin": True, "iat": 1516239022}
NOCHECK = {"verify_exp": False, "verify_nbf": False, "verify_iat": False, "verify_aud": False,
           "verify_iss": False}


def per_call(name, size, ours, anchor, reps=REPS):
    def batch(fn):
        return lambda: [fn() for _ in range(reps)]
    o, a = benchlib.pairs(batch(ours), batch(anchor), PAIRS)
    return name, size, o / reps, a / reps


def pem(key, private):
    if private:
        return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()).decode()
    return key.public_key().public_bytes(serialization.Encoding.PEM,
                                         serialization.PublicFormat.SubjectPublicKeyInfo).decode()


def hs256_row():
    t = varnok2.Jwt()
    payload = json.dumps(CLAIMS)

    def ours():
        return t.VerifyJwt(t.CreateJwt("HS256", payload, SECRET), SECRET)

    def anchor():
        return jwt.decode(jwt.encode(CLAIMS, SECRET, algorithm="HS256"), SECRET, algorithms=["HS256"],
                          options=NOCHECK) == CLAIMS
    assert ours() and anchor()
    return per_call("HS256 CreateJwt + VerifyJwt vs jwt.encode + jwt.decode", "token", ours, anchor)


def verify_row(alg, key):
    token = jwt.encode(CLAIMS, pem(key, True), algorithm=alg)
    pub_pem = pem(key, False)
    pub = varnok2.PublicKey()
    assert pub.LoadFromString(pub_pem)
    anchor_key = key.public_key()
    t = varnok2.Jwt()

    def ours():
        return t.VerifyJwtPk(token, pub)

    def anchor():
        return jwt.decode(token, anchor_key, algorithms=[alg], options=NOCHECK) == CLAIMS
    assert ours() and anchor()
    return per_call("%s VerifyJwtPk vs jwt.decode" % alg, "token", ours, anchor)


def jwe_row():
    key = os.urandom(32)
    plain = os.urandom(1024)
    obj = cjwe.JWE(plain, json.dumps({"alg": "dir", "enc": "A256GCM"}))
    ckey = cjwk.JWK(kty="oct", k=base64.urlsafe_b64encode(key).rstrip(b"=").decode())
    obj.add_recipient(ckey)
    text = obj.serialize(compact=True)
    j = varnok2.Jwe()
    j.SetWrappingKey(0, key.hex(), "hex")
    bd = varnok2.BinData()

    def ours():
        bd.Clear()
        return j.LoadJwe(text) and j.DecryptBd(0, bd)

    def anchor():
        d = cjwe.JWE()
        d.deserialize(text, key=ckey)
        return d.payload

    assert ours() and bytes(bd.GetBinary()) == plain and anchor() == plain
    return per_call("dir A256GCM LoadJwe + DecryptBd vs jwcrypto deserialize", 1024, ours, anchor)


def oauth1_row():
    o = varnok2.OAuth1()
    o.OauthUrl = "https://api.example.com/1.1/statuses/update.json"
    o.OauthMethod = "POST"
    o.ConsumerKey, o.ConsumerSecret = "xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw"
    o.Token, o.TokenSecret = "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb", "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"
    o.AddParam("status", "Hello Ladies + Gentlemen, a signed OAuth request!")
    o.AddParam("include_entities", "true")
    client = oauth1.Client(o.ConsumerKey, client_secret=o.ConsumerSecret, resource_owner_key=o.Token,
                           resource_owner_secret=o.TokenSecret)
    body = "status=Hello%20Ladies%20%2B%20Gentlemen%2C%20a%20signed%20OAuth%20request%21&include_entities=true"
    headers = {"Content-Type": "application/x-www-form-urlencoded"}

    def ours():
        o.GenNonce(16)
        o.GenTimestamp()
        return o.Generate()

    def anchor():
        return client.sign(o.OauthUrl, http_method="POST", body=body, headers=headers)

    assert ours() and anchor()
    return per_call("OAuth1.Generate (HMAC-SHA1) vs oauthlib Client.sign", "request", ours, anchor)


def rows():
    yield hs256_row()
    yield verify_row("RS256", rsa.generate_private_key(public_exponent=65537, key_size=2048))
    yield verify_row("ES256", ec.generate_private_key(ec.SECP256R1()))
    yield jwe_row()
    yield oauth1_row()


if __name__ == "__main__":
    benchlib.main("jose", rows)
