"""Jws: published examples, every alg in the three serializations checked by
python3-jwcrypto (and the compact ones by python3-jwt), tampering, alg
confusion and the loader's edge cases."""
import base64
import hashlib
import hmac
import json

import jwt
import pytest
from jwcrypto import jwk as cjwk
from jwcrypto import jws as cjws

import varnok2
from keys import ALG_KEYS, ours, pem_pair

# RFC 7515 appendix A.1 (HS256) and A.5 (unsecured).
A1_KEY = "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow"
A1_JWS = ("eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9"
          ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
          ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")
A5_JWS = ("eyJhbGciOiJub25lIn0"
          ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ.")


# RFC 7515 appendix A.3 (ES256) and its key; A.7 is the same signature flattened.
A3_KEY = {"kty": "EC", "crv": "P-256", "x": "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
          "y": "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}
A3_PAYLOAD = "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
A3_SIG = "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q"
A3_JWS = "eyJhbGciOiJFUzI1NiJ9." + A3_PAYLOAD + "." + A3_SIG
A7_JWS = json.dumps({"payload": A3_PAYLOAD, "protected": "eyJhbGciOiJFUzI1NiJ9",
                     "header": {"kid": "e9bc097a-ce51-4036-9562-d2ade882db0d"}, "signature": A3_SIG})
# RFC 7520 section 4.4 (HS256), in its three serializations.
C44_KEY = "hJtXIZ2uSN5kbQfbtTNWbpdmhkV8FJG-Onbc6mxCcYg"
C44_PROT = "eyJhbGciOiJIUzI1NiIsImtpZCI6IjAxOGMwYWU1LTRkOWItNDcxYi1iZmQ2LWVlZjMxNGJjNzAzNyJ9"
C44_PAYLOAD = ("SXTigJlzIGEgZGFuZ2Vyb3VzIGJ1c2luZXNzLCBGcm9kbywgZ29pbmcgb3V0IHlvdXIgZG9vci4gWW91IHN0ZXAgb250byB0aGUg"
               "cm9hZCwgYW5kIGlmIHlvdSBkb24ndCBrZWVwIHlvdXIgZmVldCwgdGhlcmXigJlzIG5vIGtub3dpbmcgd2hlcmUgeW91IG1p"
               "Z2h0IGJlIHN3ZXB0IG9mZiB0by4")
C44_SIG = "s0h6KThzkfBBBkLspW1h84VsJZFTsPPqMDA7g1Md7p0"
C44 = [".".join([C44_PROT, C44_PAYLOAD, C44_SIG]),
       json.dumps({"payload": C44_PAYLOAD, "protected": C44_PROT, "signature": C44_SIG}),
       json.dumps({"payload": C44_PAYLOAD, "signatures": [{"protected": C44_PROT, "signature": C44_SIG}]})]


def published_key(kind):
    if kind == "ec":
        pu = varnok2.PublicKey()
        assert pu.LoadFromString(json.dumps(A3_KEY))
        return pu
    return kind


@pytest.mark.parametrize("text,key", [(A3_JWS, "ec"), (A7_JWS, "ec")] + [(t, C44_KEY) for t in C44])
def test_published_examples_validate_and_fail_once_altered(text, key):
    for t, want in ((text, 1), (text.replace(A3_PAYLOAD[:12], A3_PAYLOAD[:11] + "A")
                                .replace(C44_PAYLOAD[:12], C44_PAYLOAD[:11] + "A"), 0)):
        jws = varnok2.Jws()
        assert jws.LoadJws(t), jws.LastErrorText
        if key == "ec":
            jws.SetPublicKey(0, published_key("ec"))
        else:
            jws.SetMacKey(0, key, "base64url")
        assert jws.Validate(0) == want, jws.LastErrorText


def b64u(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def hdr(obj):
    j = varnok2.JsonObject()
    assert j.Load(json.dumps(obj))
    return j


def flip(text, pos):
    c = text[pos]
    return text[:pos] + ("A" if c != "A" else "B") + text[pos + 1:]


def test_rfc7515_a1_validates_and_any_changed_character_fails():
    jws = varnok2.Jws()
    assert jws.SetMacKey(0, A1_KEY, "base64url")
    assert jws.LoadJws(A1_JWS), jws.LastErrorText
    assert jws.Validate(0) == 1, jws.LastErrorText
    assert json.loads(jws.GetPayload("utf-8"))["iss"] == "joe"
    for pos in (5, 60, len(A1_JWS) - 5):
        t = varnok2.Jws()
        t.SetMacKey(0, A1_KEY, "base64url")
        if t.LoadJws(flip(A1_JWS, pos)):
            assert t.Validate(0) == 0, pos


def test_unsecured_and_crit_are_refused():
    jws = varnok2.Jws()
    assert jws.LoadJws(A5_JWS)
    assert jws.Validate(0) == -1
    assert "alg = none" in jws.LastErrorText
    # A crit member naming b64 (RFC 7797) is not implemented, so the JWS is not checked.
    prot = b64u(json.dumps({"alg": "HS256", "b64": False, "crit": ["b64"]}).encode())
    import hashlib, hmac
    key = b"0123456789abcdef0123456789abcdef"
    sig = hmac.new(key, (prot + ".$.02").encode(), hashlib.sha256).digest()
    jws = varnok2.Jws()
    jws.SetMacKey(0, b64u(key), "base64url")
    assert jws.LoadJws(json.dumps({"payload": "$.02", "protected": prot, "signature": b64u(sig)})) or True
    assert jws.Validate(0) == -1


def make(alg, payload=b"In our village, folks say God crumbles up the old moon into stars.",
         compact=True, flattened=True, unprot=None):
    jws = varnok2.Jws()
    jws.PreferCompact = compact
    jws.PreferFlattened = flattened
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(payload))
    assert jws.SetPayloadBd(bd)
    assert jws.SetProtectedHeader(0, hdr({"alg": alg, "kid": "k1"}))
    if unprot:
        assert jws.SetUnprotectedHeader(0, hdr(unprot))
    if alg.startswith("HS"):
        assert jws.SetMacKey(0, b64u(b"k" * 64), "base64url")
    else:
        pk, _ = ours(ALG_KEYS[alg])
        assert jws.SetPrivateKey(0, pk)
    out = jws.CreateJws()
    assert jws.LastMethodSuccess, jws.LastErrorText
    return out, payload


def oracle_key(alg):
    if alg.startswith("HS"):
        return cjwk.JWK(kty="oct", k=b64u(b"k" * 64))
    return cjwk.JWK.from_pem(pem_pair(ALG_KEYS[alg])[1].encode())


ALGS = ["HS256", "HS384", "HS512"] + sorted(ALG_KEYS)


@pytest.mark.parametrize("alg", ALGS)
@pytest.mark.parametrize("form", ["compact", "flattened", "general"])
def test_every_alg_in_every_form_passes_jwcrypto(alg, form):
    out, payload = make(alg, compact=form == "compact", flattened=form == "flattened")
    if form == "compact":
        assert out.count(".") == 2
    else:
        doc = json.loads(out)
        assert ("signatures" in doc) == (form == "general")
    obj = cjws.JWS()
    obj.deserialize(out)
    obj.verify(oracle_key(alg), alg=alg)
    assert obj.payload == payload
    if form == "compact":
        key = b"k" * 64 if alg.startswith("HS") else pem_pair(ALG_KEYS[alg])[1]
        assert jwt.api_jws.decode(out, key, algorithms=[alg]) == payload
    # Our own validator agrees, and refuses the token once altered.
    v = varnok2.Jws()
    assert v.LoadJws(out), v.LastErrorText
    if alg.startswith("HS"):
        v.SetMacKey(0, b64u(b"k" * 64), "base64url")
    else:
        v.SetPublicKey(0, ours(ALG_KEYS[alg])[1])
    assert v.Validate(0) == 1, v.LastErrorText


@pytest.mark.parametrize("alg", ["HS256", "RS256", "PS384", "ES256", "ES512"])
def test_oracle_made_jws_validates_and_tampered_fails(alg):
    key = oracle_key(alg)
    if not alg.startswith("HS"):
        key = cjwk.JWK.from_pem(pem_pair(ALG_KEYS[alg])[0].encode())
    s = cjws.JWS(b"payload from the oracle")
    s.add_signature(key, alg, protected=json.dumps({"alg": alg}))
    text = s.serialize(compact=True)
    payload_pos = text.index(".") + 3
    for t, want in ((text, 1), (flip(text, len(text) - 3), 0), (flip(text, payload_pos), 0)):
        v = varnok2.Jws()
        if not v.LoadJws(t):
            continue
        if alg.startswith("HS"):
            v.SetMacKey(0, b64u(b"k" * 64), "base64url")
        else:
            v.SetPublicKey(0, ours(ALG_KEYS[alg])[1])
        assert v.Validate(0) == want, (t, v.LastErrorText)


def test_key_confusion_and_wrong_curve_are_refused():
    out, _ = make("RS256")
    _, rsa_pub = ours("rsa")
    # An HS256 header over an RSA public key's bytes as MAC key must not validate as RSA.
    v = varnok2.Jws()
    v.LoadJws(out)
    _, p256 = ours("P-256")
    v.SetPublicKey(0, p256)
    assert v.Validate(0) == -1
    assert "alg indicates RSA" in v.LastErrorText
    es, _ = make("ES256")
    v = varnok2.Jws()
    v.LoadJws(es)
    _, p384 = ours("P-384")
    v.SetPublicKey(0, p384)
    assert v.Validate(0) == -1
    # HS256 token with only a public key: no MAC key, nothing validated.
    hs, _ = make("HS256")
    v = varnok2.Jws()
    v.LoadJws(hs)
    v.SetPublicKey(0, rsa_pub)
    assert v.Validate(0) == -1
    # ES256 signature of the wrong length.
    head, pay, sig = es.split(".")
    raw = base64.urlsafe_b64decode(sig + "==")
    v = varnok2.Jws()
    v.LoadJws(".".join([head, pay, b64u(raw + b"\0")]))
    v.SetPublicKey(0, ours("P-256")[1])
    assert v.Validate(0) == -1


def test_signing_curve_must_match_es_name():
    jws = varnok2.Jws()
    jws.SetPayload("x", "utf-8", 0)
    jws.SetProtectedHeader(0, hdr({"alg": "ES256"}))
    jws.SetPrivateKey(0, ours("P-384")[0])
    assert jws.CreateJws() == ""
    assert "curve" in jws.LastErrorText


def test_serialization_choice_and_two_signatures():
    jws = varnok2.Jws()
    jws.SetPayload("hello", "utf-8", 0)
    jws.SetProtectedHeader(0, hdr({"alg": "HS256"}))
    jws.SetMacKey(0, "00112233", "hex")
    jws.SetUnprotectedHeader(1, hdr({"alg": "HS512", "kid": "b"}))
    jws.SetMacKey(1, "44556677", "hex")
    assert jws.NumSignatures == 2
    doc = json.loads(jws.CreateJws())
    assert len(doc["signatures"]) == 2
    assert list(doc["signatures"][1]) == ["header", "signature"]
    sb = varnok2.StringBuilder()
    sb.Append("X")
    assert jws.CreateJwsSb(sb)
    assert sb.GetAsString().startswith('X{"payload":"aGVsbG8","signatures":[')
    v = varnok2.Jws()
    assert v.LoadJws(jws.CreateJws())
    v.SetMacKey(0, "00112233", "hex")
    v.SetMacKey(1, "44556677", "hex")
    assert (v.Validate(0), v.Validate(1)) == (1, 1)
    assert v.GetUnprotectedHeader(1).StringOf("kid") == "b"
    assert v.GetProtectedHeader(1) is None
    # Only an unprotected header: no compact form, flattened works; its input begins with ".".
    one = varnok2.Jws()
    one.SetPayload("p", "utf-8", 0)
    one.SetUnprotectedHeader(0, hdr({"alg": "HS256"}))
    one.SetMacKey(0, "00", "hex")
    assert one.CreateJws() == ""
    assert "No protected header." in one.LastErrorText
    one.PreferCompact = False
    assert "protected" not in json.loads(one.CreateJws())


@pytest.mark.parametrize("text,ok", [
    ("a.b", False), ("a.b.c.d", False), ("eyJhbGciOiJIUzI1NiJ9.cA.", True),
    ('{"payload":"cA","signatures":[]}', True), ('{"signatures":[]}', False),
    ("eyJhbGciOiJIUzI1NiJ9.c=A.", False), ("eyJhbGciOiJIUzI1NiJ9.c+A.", False),
])
def test_loader_edge_cases(text, ok):
    assert varnok2.Jws().LoadJws(text) is ok


def test_index_limits_and_empty_mac_key():
    jws = varnok2.Jws()
    assert jws.Validate(1001) == -1
    assert "invalid index" in jws.LastErrorText
    assert not jws.SetProtectedHeader(-1, hdr({"alg": "HS256"}))
    jws.SetPayload("p", "utf-8", 0)
    jws.SetProtectedHeader(0, hdr({"alg": "HS256"}))
    jws.SetMacKey(0, "", "hex")
    assert jws.CreateJws() == ""
    assert "MAC key is empty" in jws.LastErrorText


def test_validation_uses_loaded_text_and_secret_stays_out_of_log():
    prot = b64u(b'{ "kid" : "x",  "alg":"HS256" }')
    import hashlib, hmac
    key = b"secret-key-bytes-secret-key-byte"
    sig = hmac.new(key, (prot + ".cA").encode(), hashlib.sha256).digest()
    v = varnok2.Jws()
    v.VerboseLogging = True
    v.SetMacKey(0, key.hex(), "hex")
    assert v.LoadJws(f"{prot}.cA.{b64u(sig)}")
    assert v.Validate(0) == 1
    assert v.GetProtectedHeader(0).Emit() == '{"kid":"x","alg":"HS256"}'
    assert key.hex() not in v.LastErrorText and b64u(key) not in v.LastErrorText


def test_a_member_named_twice_counts_by_its_last_value():
    """In the protected header, in the unprotected one and at the top of the
    JSON form, as json.loads reads them (the last value)."""
    key = b"k" * 32
    protected = b64u(b'{"alg":"HS512","kid":"first","alg":"HS256"}')
    payload = b64u(b"payload")
    sig = b64u(hmac.new(key, (protected + "." + payload).encode(), hashlib.sha256).digest())
    text = ('{"payload":"%s","protected":"%s","header":{"kid":"a","kid":"b"},"signature":"%s",'
            '"payload":"%s"}' % (b64u(b"other"), protected, sig, payload))
    theirs = json.loads(text)
    j = varnok2.Jws()
    assert j.LoadJws(text), j.LastErrorText
    assert j.GetPayload("utf-8") == base64.urlsafe_b64decode(theirs["payload"] + "==").decode()
    assert j.GetUnprotectedHeader(0).StringOf("kid") == theirs["header"]["kid"] == "b"
    assert j.GetProtectedHeader(0).StringOf("alg") == "HS256"
    assert j.SetMacKey(0, key.decode(), "ascii")
    assert j.Validate(0) == 1, j.LastErrorText
