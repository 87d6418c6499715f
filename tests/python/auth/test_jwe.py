"""Jwe: every alg and enc checked by python3-jwcrypto (RSA-OAEP-384/512 by
python3-cryptography), oracle-made JWEs decrypted, tampering, the size,
RSA-1024, salt and zip-bomb refusals, and the serialization choice."""
import base64
import json
import os
import zlib

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from jwcrypto import jwe as cjwe
from jwcrypto import jwk as cjwk

import varnok2
from keys import ours, pem_pair

PLAIN = "Live long and prosper. \u00e9\u4e2d"
ENCS = ["A128CBC-HS256", "A192CBC-HS384", "A256CBC-HS512", "A128GCM", "A192GCM", "A256GCM"]
CEK_LEN = {"A128CBC-HS256": 32, "A192CBC-HS384": 48, "A256CBC-HS512": 64, "A128GCM": 16,
           "A192GCM": 24, "A256GCM": 32}
WRAP = {"A128KW": 16, "A192KW": 24, "A256KW": 32, "A128GCMKW": 16, "A192GCMKW": 24,
        "A256GCMKW": 32}
ALGS = ["RSA1_5", "RSA-OAEP", "RSA-OAEP-256", "A128KW", "A192KW", "A256KW", "A128GCMKW",
        "A192GCMKW", "A256GCMKW", "PBES2-HS256+A128KW", "PBES2-HS384+A192KW",
        "PBES2-HS512+A256KW", "dir"]
JWC_ALGS = ALGS + ENCS


# RFC 7516 appendix A.3: A128KW with A128CBC-HS256.
A3_KEY = "GawgguFyGrWKav7AX4VKUg"
A3_JWE = ("eyJhbGciOiJBMTI4S1ciLCJlbmMiOiJBMTI4Q0JDLUhTMjU2In0.6KB707dM9YTIgHtLvtgWQ8mKwboJW3of9locizkDTHzBC2IlrT1oOQ"
          ".AxY8DCtDaGlsbGljb3RoZQ.KDlTtXchhZTGufMYmOYGS4HffxPSUrfmqCHXaI9wOGY.U0m_YmjN04DJvceFICbCVQ")


def test_rfc7516_a3_decrypts_and_wrong_key_fails():
    jwe = varnok2.Jwe()
    assert jwe.LoadJwe(A3_JWE)
    jwe.SetWrappingKey(0, A3_KEY, "base64url")
    assert jwe.Decrypt(0, "utf-8") == "Live long and prosper."
    jwe.SetWrappingKey(0, "AAAAAAAAAAAAAAAAAAAAAA", "base64url")
    assert jwe.Decrypt(0, "utf-8") == "" and not jwe.LastMethodSuccess


def b64u(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def unb64u(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def hdr(obj):
    j = varnok2.JsonObject()
    assert j.Load(json.dumps(obj))
    return j


def wrap_key(alg, enc):
    n = CEK_LEN[enc] if alg == "dir" else WRAP[alg]
    return bytes(range(1, n + 1))


def encrypt(alg, enc, compact=True, extra=None):
    jwe = varnok2.Jwe()
    jwe.PreferCompact = compact
    prot = {"alg": alg, "enc": enc}
    if alg.endswith("GCMKW"):
        prot["iv"] = b64u(os.urandom(12))
    if alg.startswith("PBES2"):
        prot["p2s"] = b64u(os.urandom(16))
        prot["p2c"] = 1000
    prot.update(extra or {})
    assert jwe.SetProtectedHeader(hdr(prot))
    if alg.startswith("RSA"):
        jwe.SetPublicKey(0, ours("rsa")[1])
    elif alg.startswith("PBES2"):
        jwe.SetPassword(0, "correct horse battery staple")
    else:
        assert jwe.SetWrappingKey(0, wrap_key(alg, enc).hex(), "hex")
    out = jwe.Encrypt(PLAIN, "utf-8")
    assert jwe.LastMethodSuccess, jwe.LastErrorText
    return out


def oracle_key(alg, enc):
    if alg.startswith("RSA"):
        return cjwk.JWK.from_pem(pem_pair("rsa")[0].encode())
    if alg.startswith("PBES2"):
        return cjwk.JWK.from_password("correct horse battery staple")
    return cjwk.JWK(kty="oct", k=b64u(wrap_key(alg, enc)))


@pytest.mark.parametrize("enc", ENCS)
@pytest.mark.parametrize("alg", ALGS)
def test_every_alg_and_enc_decrypts_in_jwcrypto(alg, enc):
    out = encrypt(alg, enc)
    assert out.count(".") == 4
    obj = cjwe.JWE()
    obj.allowed_algs = JWC_ALGS
    obj.deserialize(out, key=oracle_key(alg, enc))
    assert obj.payload.decode() == PLAIN
    # And back through our own reader.
    jwe = varnok2.Jwe()
    assert jwe.LoadJwe(out)
    if alg.startswith("RSA"):
        jwe.SetPrivateKey(0, ours("rsa")[0])
    elif alg.startswith("PBES2"):
        jwe.SetPassword(0, "correct horse battery staple")
    else:
        jwe.SetWrappingKey(0, b64u(wrap_key(alg, enc)), "base64url")
    assert jwe.Decrypt(0, "utf-8") == PLAIN, jwe.LastErrorText


@pytest.mark.parametrize("alg,h", [("RSA-OAEP-384", hashes.SHA384), ("RSA-OAEP-512", hashes.SHA512)])
def test_oaep_384_512_checked_with_cryptography(alg, h):
    out = encrypt(alg, "A256GCM")
    prot, ek, iv, ct, tag = out.split(".")
    priv = serialization.load_pem_private_key(pem_pair("rsa")[0].encode(), None)
    cek = priv.decrypt(unb64u(ek), padding.OAEP(padding.MGF1(h()), h(), None))
    plain = AESGCM(cek).decrypt(unb64u(iv), unb64u(ct) + unb64u(tag), prot.encode())
    assert plain.decode() == PLAIN


@pytest.mark.parametrize("alg,enc", [("RSA-OAEP", "A256GCM"), ("RSA-OAEP-256", "A128CBC-HS256"),
                                     ("RSA1_5", "A128GCM"), ("A256KW", "A256CBC-HS512"),
                                     ("A128GCMKW", "A192GCM"), ("PBES2-HS256+A128KW", "A128GCM"),
                                     ("dir", "A256GCM")])
def test_oracle_made_jwe_decrypts_and_tampering_fails_alike(alg, enc):
    key = oracle_key(alg, enc)
    if alg.startswith("RSA"):
        key = cjwk.JWK.from_pem(pem_pair("rsa")[1].encode())
    obj = cjwe.JWE(PLAIN.encode(), json.dumps({"alg": alg, "enc": enc}))
    obj.allowed_algs = JWC_ALGS
    obj.add_recipient(key)
    text = obj.serialize(compact=True)

    def ours_decrypt(t):
        jwe = varnok2.Jwe()
        if not jwe.LoadJwe(t):
            return None, jwe.LastErrorText
        if alg.startswith("RSA"):
            jwe.SetPrivateKey(0, ours("rsa")[0])
        elif alg.startswith("PBES2"):
            jwe.SetPassword(0, "correct horse battery staple")
        else:
            jwe.SetWrappingKey(0, wrap_key(alg, enc).hex(), "hex")
        r = jwe.Decrypt(0, "utf-8")
        return (r if jwe.LastMethodSuccess else None), jwe.LastErrorText

    assert ours_decrypt(text)[0] == PLAIN
    parts = text.split(".")
    for idx in (3, 4):  # one ciphertext byte, one tag byte
        raw = bytearray(unb64u(parts[idx]))
        raw[0] ^= 1
        bad = parts[:idx] + [b64u(bytes(raw))] + parts[idx + 1:]
        res, log = ours_decrypt(".".join(bad))
        assert res is None
        if "CBC" in enc:
            assert "The HMAC auth tag does not match." in log


def test_rsa1_5_bad_key_goes_on_with_random_cek():
    out = encrypt("RSA1_5", "A128GCM")
    parts = out.split(".")
    ek = bytearray(unb64u(parts[1]))
    ek[5] ^= 0x40
    jwe = varnok2.Jwe()
    jwe.LoadJwe(".".join(parts[:1] + [b64u(bytes(ek))] + parts[2:]))
    jwe.SetPrivateKey(0, ours("rsa")[0])
    assert jwe.Decrypt(0, "utf-8") == ""
    assert not jwe.LastMethodSuccess


def test_key_sizes_rsa1024_salt_and_cek_length_are_refused():
    jwe = varnok2.Jwe()
    jwe.SetProtectedHeader(hdr({"alg": "dir", "enc": "A128GCM"}))
    jwe.SetWrappingKey(0, "00" * 32, "hex")
    assert jwe.Encrypt("x", "utf-8") == ""
    jwe.SetProtectedHeader(hdr({"alg": "A128KW", "enc": "A128GCM"}))
    jwe.SetWrappingKey(0, "00" * 24, "hex")
    assert jwe.Encrypt("x", "utf-8") == ""
    assert "wrapKeySize" in jwe.LastErrorText
    jwe = varnok2.Jwe()
    jwe.SetProtectedHeader(hdr({"alg": "RSA-OAEP", "enc": "A128GCM"}))
    jwe.SetPublicKey(0, ours("rsa1024")[1])
    assert jwe.Encrypt("x", "utf-8") == ""
    assert "2048" in jwe.LastErrorText
    jwe = varnok2.Jwe()
    jwe.SetPassword(0, "pw")
    for p2s, p2c, ok in ((b"1234567", 1000, False), (b"12345678", 0, False),
                         (b"12345678", 1000000, False), (b"12345678", 999000, True)):
        jwe.SetProtectedHeader(hdr({"alg": "PBES2-HS256+A128KW", "enc": "A128GCM",
                                    "p2s": b64u(p2s), "p2c": p2c}))
        assert (jwe.Encrypt("x", "utf-8") != "") is ok, (p2s, p2c)
    for alg in ("rsa-oaep", "ECDH-ES", "ECDH-ES+A128KW"):
        jwe.SetProtectedHeader(hdr({"alg": alg, "enc": "A128GCM"}))
        assert jwe.Encrypt("x", "utf-8") == ""
        assert "Unsupported alg" in jwe.LastErrorText


def test_zip_round_trip_and_zip_bomb():
    big = os.urandom(4000).hex()  # hex text deflates to about half
    jwe = varnok2.Jwe()
    jwe.SetProtectedHeader(hdr({"alg": "dir", "enc": "A256GCM", "zip": "DEF"}))
    key = bytes(32)
    jwe.SetWrappingKey(0, key.hex(), "hex")
    out = jwe.Encrypt(big, "utf-8")
    assert len(out) < 8000 * 1.34 * 0.7
    obj = cjwe.JWE()
    obj.deserialize(out, key=cjwk.JWK(kty="oct", k=b64u(key)))
    assert obj.payload.decode() == big
    back = varnok2.Jwe()
    back.LoadJwe(out)
    back.SetWrappingKey(0, key.hex(), "hex")
    assert back.Decrypt(0, "utf-8") == big
    # 20 MB of zeros deflate to about 20 KB: past 100 times the ciphertext.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    bomb = c.compress(bytes(20 << 20)) + c.flush()
    prot = b64u(json.dumps({"alg": "dir", "enc": "A256GCM", "zip": "DEF"}).encode())
    iv = os.urandom(12)
    sealed = AESGCM(key).encrypt(iv, bomb, prot.encode())
    text = ".".join([prot, "", b64u(iv), b64u(sealed[:-16]), b64u(sealed[-16:])])
    back = varnok2.Jwe()
    assert back.LoadJwe(text)
    back.SetWrappingKey(0, key.hex(), "hex")
    bd = varnok2.BinData()
    assert not back.DecryptBd(0, bd)
    assert "too large" in back.LastErrorText
    assert bd.NumBytes == 0


def test_serialization_forms_and_recipients():
    jwe = varnok2.Jwe()
    jwe.SetProtectedHeader(hdr({"enc": "A128GCM"}))
    jwe.SetRecipientHeader(0, hdr({"alg": "RSA-OAEP", "kid": "Alice"}))
    jwe.SetPublicKey(0, ours("rsa")[1])
    jwe.SetRecipientHeader(1, hdr({"alg": "A128KW", "kid": "bob"}))
    jwe.SetWrappingKey(1, "11" * 16, "hex")
    doc = json.loads(jwe.Encrypt("two", "utf-8"))
    assert [list(r) for r in doc["recipients"]] == [["header", "encrypted_key"]] * 2
    text = json.dumps(doc)
    r = varnok2.Jwe()
    assert r.LoadJwe(text) and r.NumRecipients == 2
    assert r.FindRecipient("kid", "BOB", 0) == 1
    assert r.FindRecipient("kid", "BOB", 1) == -1
    r.SetWrappingKey(1, "11" * 16, "hex")
    assert r.Decrypt(1, "utf-8") == "two"
    o = cjwe.JWE()
    o.deserialize(text, key=cjwk.JWK(kty="oct", k=b64u(bytes([0x11] * 16))))
    assert o.payload == b"two"
    # Two recipients sharing the protected alg: general JSON, never compact.
    two = varnok2.Jwe()
    two.SetProtectedHeader(hdr({"alg": "A128KW", "enc": "A128GCM"}))
    two.SetWrappingKey(0, "22" * 16, "hex")
    two.SetWrappingKey(1, "33" * 16, "hex")
    doc = json.loads(two.Encrypt("x", "utf-8"))
    assert len(doc["recipients"]) == 2
    # AAD: ignored with the compact form, covered by the tag in the flattened one.
    one = varnok2.Jwe()
    one.SetProtectedHeader(hdr({"alg": "dir", "enc": "A128CBC-HS256"}))
    one.SetWrappingKey(0, "44" * 32, "hex")
    one.SetAad("extra", "utf-8")
    assert one.Encrypt("x", "utf-8").count(".") == 4
    assert "AAD is ignored" in one.LastErrorText
    one.PreferCompact = False
    flat = one.Encrypt("x", "utf-8")
    assert json.loads(flat)["aad"] == b64u(b"extra")
    o = cjwe.JWE()
    o.deserialize(flat, key=cjwk.JWK(kty="oct", k=b64u(bytes([0x44] * 32))))
    assert o.payload == b"x"


@pytest.mark.parametrize("text", ["a.b.c.d", "a.b.c.d.e.f", '{"protected":"!!"}'])
def test_bad_texts_fail_to_load(text):
    jwe = varnok2.Jwe()
    assert not jwe.LoadJwe(text)


def test_decrypt_needs_a_loaded_jwe_and_keys_stay_out_of_log():
    jwe = varnok2.Jwe()
    jwe.VerboseLogging = True
    jwe.SetProtectedHeader(hdr({"alg": "dir", "enc": "A128GCM"}))
    jwe.SetWrappingKey(0, "deadbeefcafebabe0011223344556677", "hex")
    assert jwe.Encrypt("x", "utf-8")
    assert "deadbeefcafebabe" not in jwe.LastErrorText
    assert jwe.Decrypt(0, "utf-8") == ""
    assert "No JWE has been loaded." in jwe.LastErrorText


@pytest.mark.parametrize("alg", ["ECDH-ES", "ECDH-ES+A128KW"])
def test_ecdh_es_recipients_fail_unsupported(alg):
    key = cjwk.JWK.generate(kty="EC", crv="P-256")
    obj = cjwe.JWE(b"x", json.dumps({"alg": alg, "enc": "A128GCM"}))
    obj.add_recipient(key)
    jwe = varnok2.Jwe()
    assert jwe.LoadJwe(obj.serialize(compact=True))
    jwe.SetPrivateKey(0, ours("P-256")[0])
    assert jwe.Decrypt(0, "utf-8") == ""
    assert "Unsupported alg" in jwe.LastErrorText
