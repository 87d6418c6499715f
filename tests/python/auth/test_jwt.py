"""Jwt: tokens checked both ways against python3-jwt, RFC 8037 EdDSA, alg
and key confusion, and the time checks over a leeway table."""
import base64
import hashlib
import hmac
import json
import time

import jwt
import pytest

import varnok2
from keys import ALG_KEYS, ours, pem_pair

SECRET = "a-shared-secret-of-decent-length!"


def b64u(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


@pytest.mark.parametrize("alg", ["HS256", "HS384", "HS512"])
def test_hmac_tokens_both_ways(alg):
    t = varnok2.Jwt()
    tok = t.CreateJwt(alg, '{"sub": "1234",\n "n": 5}', SECRET)
    assert t.LastMethodSuccess, t.LastErrorText
    assert jwt.decode(tok, SECRET, algorithms=[alg]) == {"sub": "1234", "n": 5}
    assert json.loads(t.GetHeader(tok)) == {"alg": alg, "typ": "JWT"}
    assert t.GetPayload(tok) == '{"sub":"1234","n":5}'
    theirs = jwt.encode({"iss": "oracle"}, SECRET, algorithm=alg)
    assert t.VerifyJwt(theirs, SECRET)
    assert not t.VerifyJwt(theirs, SECRET + "x")
    assert not t.VerifyJwt(theirs[:-2] + ("A" if theirs[-2] != "A" else "B") + theirs[-1], SECRET)


@pytest.mark.parametrize("alg", ["RS256", "RS384", "RS512", "ES256", "ES384", "ES512"])
def test_public_key_tokens_both_ways(alg):
    priv_pem, pub_pem = pem_pair(ALG_KEYS[alg])
    pk, pu = ours(ALG_KEYS[alg])
    t = varnok2.Jwt()
    tok = t.CreateJwtPk(alg, '{"iss":"us"}', pk)
    assert t.LastMethodSuccess, t.LastErrorText
    assert jwt.decode(tok, pub_pem, algorithms=[alg]) == {"iss": "us"}
    theirs = jwt.encode({"iss": "oracle"}, priv_pem, algorithm=alg)
    assert t.VerifyJwtPk(theirs, pu), t.LastErrorText
    head, body, sig = theirs.split(".")
    forged = ".".join([head, b64u(b'{"iss":"mallory"}'), sig])
    assert not t.VerifyJwtPk(forged, pu)


def test_eddsa_and_rfc8037_a4():
    # RFC 8037 appendix A.4: the Ed25519 key of A.1/A.2 and its signed JWS.
    x = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"
    token = ("eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc"
             ".hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg")
    pu = varnok2.PublicKey()
    assert pu.LoadFromString(json.dumps({"kty": "OKP", "crv": "Ed25519", "x": x})), pu.LastErrorText
    t = varnok2.Jwt()
    assert t.VerifyJwtPk(token, pu), t.LastErrorText
    assert not t.VerifyJwtPk(token[:-3] + "AAA", pu)
    short = token.rsplit(".", 1)[0] + "." + b64u(b"\1" * 63)
    assert not t.VerifyJwtPk(short, pu)
    assert "64 bytes" in t.LastErrorText
    # A python3-jwt EdDSA token.
    priv_pem, _ = pem_pair("ed25519")
    _, edpub = ours("ed25519")
    assert t.VerifyJwtPk(jwt.encode({"a": 1}, priv_pem, algorithm="EdDSA"), edpub)


def test_none_confusion_and_loose_names_are_refused():
    t = varnok2.Jwt()
    hs = jwt.encode({"a": 1}, SECRET, algorithm="HS256")
    _, body, sig = hs.split(".")
    for alg in ("none", "HS256x", "hs2566", "HMAC-SHA256", "xsha256"):
        forged = b64u(json.dumps({"alg": alg}).encode()) + "." + body + "." + sig
        assert not t.VerifyJwt(forged, SECRET), alg
    unsigned = b64u(b'{"alg":"none"}') + "." + body + "."
    _, pu = ours("rsa")
    assert not t.VerifyJwtPk(unsigned, pu)
    # The RSA public key's PEM used as an HMAC secret must not pass as RS256.
    pub_pem = pem_pair("rsa")[1]
    confused = jwt.api_jws.PyJWS().encode(b'{"a":1}', b"x", algorithm="HS256")
    head = b64u(b'{"alg":"HS256"}')
    import hashlib, hmac
    inp = head + "." + b64u(b'{"a":1}')
    mac = hmac.new(pub_pem.encode(), inp.encode(), hashlib.sha256).digest()
    assert not t.VerifyJwtPk(inp + "." + b64u(mac), pu)
    assert confused
    # PS256 is not a Jwt algorithm.
    ps = jwt.encode({"a": 1}, pem_pair("rsa")[0], algorithm="PS256")
    assert not t.VerifyJwtPk(ps, pu)
    assert "must be for ECC or RSA" in t.LastErrorText
    # A crit header is refused.
    crit = jwt.encode({"a": 1}, SECRET, algorithm="HS256", headers={"crit": ["exp"]})
    assert not t.VerifyJwt(crit, SECRET)


def test_header_shortcut_autocompact_and_split_errors():
    t = varnok2.Jwt()
    assert t.CreateJwt("hs256", "{}", SECRET) == ""
    tok = t.CreateJwt("HS256", "{}", SECRET)
    assert base64.urlsafe_b64decode(tok.split(".")[0] + "==") == b'{"alg":"HS256","typ":"JWT"}'
    assert t.CreateJwt("HS256", "not json", SECRET) == ""
    t.AutoCompact = False
    raw = t.CreateJwt('{"alg": "HS256"}', "not json", SECRET)
    assert t.GetPayload(raw) == "not json"
    assert t.CreateJwt('{"alg":"RS256"}', "{}", SECRET) == ""
    assert "invalidAlg" in t.LastErrorText
    assert t.CreateJwt("HS256", "{}", "") == ""
    assert not t.VerifyJwt("a.b", SECRET)
    assert "Failed to parse JWT" in t.LastErrorText
    assert t.GetHeader("a.b") == ""
    assert "Expected 3 parts" in t.LastErrorText
    assert t.GetHeader("a.b.c.d") == ""


def claims_token(claims):
    return jwt.encode(claims, SECRET, algorithm="HS256")


@pytest.mark.parametrize("delta", [-100, -11, -10, -9, 0, 9, 10, 11, 100])
@pytest.mark.parametrize("leeway", [0, 10])
def test_is_time_valid_agrees_with_python_jwt(delta, leeway):
    t = varnok2.Jwt()
    now = t.GenNumericDate(0)
    for claim in ("exp", "nbf"):
        tok = claims_token({claim: now + delta})
        ours_ok = t.IsTimeValid(tok, leeway)
        try:
            jwt.decode(tok, SECRET, algorithms=["HS256"], leeway=leeway)
            theirs = True
        except jwt.exceptions.PyJWTError:
            theirs = False
        if claim == "exp" and delta == -leeway:
            # Our boundary: exp = now - leeway still counts as valid.
            assert ours_ok
        elif abs(delta + (leeway if claim == "exp" else -leeway)) > 1:
            assert ours_ok == theirs, (claim, delta, leeway)


def test_times_past_2038_and_non_numeric_claims():
    t = varnok2.Jwt()
    assert t.IsTimeValid(claims_token({"exp": 4102444800}), 0)  # 2100-01-01
    assert not t.IsTimeValid(claims_token({"nbf": 4102444800}), 0)
    assert not t.IsTimeValid(claims_token({"exp": "4102444800"}), 0)
    assert not t.IsTimeValid(claims_token({"exp": True}), 0)
    assert t.IsTimeValid(claims_token({"sub": "x"}), 0)
    assert t.GenNumericDate(3600) - t.GenNumericDate(0) in (3600, 3601)
    assert t.GenNumericDate(0) > 2 ** 31 or time.time() < 2 ** 31


def raw_token(header, payload):
    def b64(text):
        return base64.urlsafe_b64encode(text.encode()).rstrip(b"=").decode()
    signing = b64(header) + "." + b64(payload)
    sig = hmac.new(SECRET.encode(), signing.encode(), hashlib.sha256).digest()
    return signing + "." + base64.urlsafe_b64encode(sig).rstrip(b"=").decode()


@pytest.mark.parametrize("payload", [
    '{"exp":%(past)d,"exp":%(future)d}',
    '{"exp":%(future)d,"exp":%(past)d}',
    '{"nbf":%(future)d,"nbf":%(past)d}',
    '{"nbf":%(past)d,"nbf":%(future)d}',
    '{"exp":%(future)d,"sub":"x","exp":%(past)d,"nbf":%(past)d}',
])
def test_a_claim_named_twice_counts_by_its_last_value_as_python_jwt_reads_it(payload):
    t = varnok2.Jwt()
    now = t.GenNumericDate(0)
    tok = raw_token('{"alg":"HS256","typ":"JWT"}', payload % {"past": now - 1000, "future": now + 1000})
    try:
        jwt.decode(tok, SECRET, algorithms=["HS256"])
        theirs = True
    except jwt.exceptions.PyJWTError:
        theirs = False
    assert t.IsTimeValid(tok, 0) == theirs


def test_a_header_named_twice_counts_by_its_last_value():
    t = varnok2.Jwt()
    tok = raw_token('{"alg":"HS512","typ":"JWT","alg":"HS256"}', '{"a":1}')
    assert jwt.decode(tok, SECRET, algorithms=["HS256"]) == {"a": 1}
    assert t.VerifyJwt(tok, SECRET), t.LastErrorText
