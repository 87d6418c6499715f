"""Wycheproof AES-GCM, ChaCha20-Poly1305 and AES key wrap vectors through the
Crypt2 members, and MD2/MD4 against pycryptodome."""
import json
import os

import pytest
import varnok2

mv = memoryview
VECTORS = os.path.join(os.path.dirname(__file__), "..", "..", "vectors", "wycheproof")


def load(name):
    with open(os.path.join(VECTORS, name), encoding="utf-8") as f:
        return json.load(f)


def aead_cases(name):
    for group in load(name)["testGroups"]:
        for t in group["tests"]:
            yield t


@pytest.mark.parametrize("name,alg,mode", [("aes_gcm_test.json", "aes", "gcm"),
                                            ("chacha20_poly1305_test.json", "chacha20", "aead")])
def test_wycheproof_aead(name, alg, mode):
    checked = 0
    for t in aead_cases(name):
        key, iv = bytes.fromhex(t["key"]), bytes.fromhex(t["iv"])
        msg, ct, tag = bytes.fromhex(t["msg"]), bytes.fromhex(t["ct"]), bytes.fromhex(t["tag"])
        c = varnok2.Crypt2()
        c.CryptAlgorithm = alg
        c.CipherMode = mode
        c.KeyLength = len(key) * 8
        c.SecretKey = mv(key)
        c.IV = mv(iv)
        c.SetEncodedAad(t["aad"] or "", "hex")
        c.SetEncodedAuthTag(t["tag"], "hex")
        plain = bytes(c.DecryptBytes(mv(ct)))
        if t["result"] == "valid":
            assert c.LastMethodSuccess and plain == msg, t["tcId"]
            out = bytes(c.EncryptBytes(mv(msg)))
            assert out == ct and c.GetEncodedAuthTag("hex") == t["tag"].upper(), t["tcId"]
        else:
            assert not (c.LastMethodSuccess and plain == msg and msg), t["tcId"]
            if c.LastMethodSuccess is False:
                assert plain == b""
        checked += 1
    assert checked > 100


def test_wycheproof_key_wrap():
    c = varnok2.Crypt2()
    checked = 0
    for group in load("aes_wrap_test.json")["testGroups"]:
        for t in group["tests"]:
            unwrapped = c.AesKeyUnwrap(t["key"], t["ct"], "hex")
            if t["result"] == "valid":
                assert unwrapped == t["msg"].upper(), t["tcId"]
                assert c.AesKeyWrap(t["key"], t["msg"], "hex") == t["ct"].upper(), t["tcId"]
            elif t["result"] == "invalid":
                assert unwrapped == "" and not c.LastMethodSuccess, t["tcId"]
            checked += 1
    assert checked > 50


@pytest.mark.parametrize("name", ["md2", "md4"])
def test_md2_md4_against_pycryptodome(name):
    hashes = pytest.importorskip("Cryptodome.Hash." + name.upper())
    c = varnok2.Crypt2()
    c.HashAlgorithm = name
    for data in [b"", b"abc", os.urandom(1000)]:
        assert bytes(c.HashBytes(mv(data))) == hashes.new(data).digest()
