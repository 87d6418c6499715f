"""Crypt2 symmetric encryption against openssl enc and python3-cryptography,
chunked runs against one-shot runs, and the failure paths."""
import hashlib
import os
import random
import subprocess

import pytest
import varnok2
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

LENGTHS = [0, 1, 7, 8, 15, 16, 17, 31, 32, 100, 999, 1000]
mv = memoryview


def crypt(alg="aes", mode="cbc", key=b"", iv=b"", bits=None, padding=0):
    c = varnok2.Crypt2()
    c.CryptAlgorithm = alg
    c.CipherMode = mode
    c.PaddingScheme = padding
    c.KeyLength = bits if bits is not None else len(key) * 8
    c.SecretKey = mv(key)
    if iv:
        c.IV = mv(iv)
    return c


def openssl_enc(name, key, iv, data, nopad=False, decrypt=False, legacy=False):
    cmd = ["openssl", "enc", "-" + name, "-K", key.hex(), "-nosalt"]
    if iv is not None:
        cmd += ["-iv", iv.hex()]
    if nopad:
        cmd.append("-nopad")
    if decrypt:
        cmd.append("-d")
    if legacy:
        cmd += ["-provider", "legacy", "-provider", "default"]
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


OPENSSL_CASES = [
    # (openssl name, alg, mode, key bytes, iv bytes, extra settings)
    ("aes-128-cbc", "aes", "cbc", 16, 16, {}),
    ("aes-192-ecb", "aes", "ecb", 24, None, {}),
    ("aes-256-cfb", "aes", "cfb", 32, 16, {}),
    ("aes-256-ctr", "aes", "ctr", 32, 16, {}),
    ("aes-128-ofb", "aes", "ofb", 16, 16, {}),
    ("des-ede3-cbc", "3des", "cbc", 24, 8, {}),
    ("bf-cbc", "blowfish2", "cbc", 16, 8, {"legacy": True}),
    ("bf-ecb", "blowfish2", "ecb", 16, None, {"legacy": True}),
    ("rc2-cbc", "rc2", "cbc", 16, 8, {"legacy": True}),
    ("rc4", "arc4", "cbc", 16, None, {"legacy": True}),
    ("des-cbc", "des", "cbc", 8, 8, {"legacy": True}),
]


@pytest.mark.parametrize("case", OPENSSL_CASES, ids=lambda c: c[0])
def test_against_openssl_enc(case):
    name, alg, mode, klen, ivlen, extra = case
    rnd = random.Random(name)
    key = bytes(rnd.randrange(256) for _ in range(klen))
    iv = bytes(rnd.randrange(256) for _ in range(ivlen)) if ivlen else None
    c = crypt(alg, mode, key, iv or b"")
    if alg == "rc2":
        c.Rc2EffectiveKeyLength = 128
    for n in LENGTHS:
        data = bytes(rnd.randrange(256) for _ in range(n))
        ours = bytes(c.EncryptBytes(mv(data)))
        assert c.LastMethodSuccess, c.LastErrorText
        assert ours == openssl_enc(name, key, iv, data, legacy=extra.get("legacy", False)), n
        assert bytes(c.DecryptBytes(mv(ours))) == data


def test_rc2_effective_bits_against_openssl():
    key = bytes(range(16))
    iv = bytes(8)
    c = crypt("rc2", "cbc", key, iv)
    c.Rc2EffectiveKeyLength = 40
    data = b"effective key bits" * 5
    want = subprocess.run(
        ["openssl", "enc", "-rc2-40-cbc", "-K", key[:5].hex(), "-iv", iv.hex(), "-nosalt",
         "-provider", "legacy", "-provider", "default"],
        input=data, capture_output=True, check=True).stdout
    c.SecretKey = mv(key[:5])
    c.KeyLength = 40
    assert bytes(c.EncryptBytes(mv(data))) == want


def test_chacha20_initial_count_against_openssl():
    key = bytes(range(32))
    nonce = bytes(range(12))
    c = crypt("chacha20", "cbc", key, nonce)
    c.InitialCount = 7
    data = os.urandom(1000)
    # openssl takes a 16-byte IV: the 32-bit counter (little-endian), then the nonce.
    want = openssl_enc("chacha20", key, (7).to_bytes(4, "little") + nonce, data)
    assert bytes(c.EncryptBytes(mv(data))) == want


@pytest.mark.parametrize("scheme,fill", [(3, b"\0"), (4, b" ")])
def test_zero_and_space_padding_against_openssl(scheme, fill):
    key, iv = bytes(range(16)), bytes(range(16, 32))
    c = crypt("aes", "cbc", key, iv, padding=scheme)
    for n in LENGTHS:
        data = os.urandom(n)
        padded = data + fill * (-n % 16)
        ours = bytes(c.EncryptBytes(mv(data)))
        assert ours == openssl_enc("aes-128-cbc", key, iv, padded, nopad=True)
        # Schemes 2 to 4 are not removed.
        assert bytes(c.DecryptBytes(mv(ours))) == padded


@pytest.mark.parametrize("scheme", [1, 2])
def test_random_padding_shape(scheme):
    key, iv = bytes(range(16)), bytes(16)
    c = crypt("aes", "cbc", key, iv, padding=scheme)
    for n in LENGTHS:
        data = os.urandom(n)
        ours = bytes(c.EncryptBytes(mv(data)))
        plain = openssl_enc("aes-128-cbc", key, iv, ours, nopad=True, decrypt=True)
        assert plain[:n] == data
        if scheme == 1:
            assert len(plain) - n == plain[-1] and 1 <= plain[-1] <= 16
            assert bytes(c.DecryptBytes(mv(ours))) == data
        else:
            assert len(plain) == n + (-n % 16)
            assert bytes(c.DecryptBytes(mv(ours))) == plain


def test_nist_sp800_38a_vectors():
    key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    iv = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
    plain = bytes.fromhex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
    expected = {
        "cbc": "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
               "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
        "cfb": "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
               "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6",
        "ofb": "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
               "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e",
    }
    for mode, want in expected.items():
        c = crypt("aes", mode, key, iv, padding=5)  # no padding
        assert bytes(c.EncryptBytes(mv(plain))).hex() == want, mode
    ctr_iv = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
    c = crypt("aes", "ctr", key, ctr_iv)
    assert bytes(c.EncryptBytes(mv(plain))).hex() == (
        "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
        "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee")


@pytest.mark.parametrize("mode", ["cbc", "ecb", "cfb", "ofb", "ctr", "gcm"])
@pytest.mark.parametrize("alg,klen", [("aes", 32), ("3des", 24), ("blowfish2", 16), ("twofish", 16)])
def test_chunks_equal_one_shot(alg, klen, mode):
    if mode == "gcm" and alg not in ("aes", "twofish"):
        pytest.skip("GCM needs a 16-byte block cipher")
    rnd = random.Random(alg + mode)
    key = bytes(rnd.randrange(256) for _ in range(klen))
    c = crypt(alg, mode, key, bytes(range(12 if mode == "gcm" else 16)))
    data = bytes(rnd.randrange(256) for _ in range(777))
    whole = bytes(c.EncryptBytes(mv(data)))
    tag = c.GetEncodedAuthTag("hex")
    for _ in range(5):
        cuts = sorted(rnd.sample(range(len(data)), 4))
        pieces = [data[a:b] for a, b in zip([0] + cuts, cuts + [len(data)])]
        out = b""
        for i, p in enumerate(pieces):
            c.FirstChunk = i == 0
            c.LastChunk = i == len(pieces) - 1
            out += bytes(c.EncryptBytes(mv(p)))
            assert c.LastMethodSuccess, c.LastErrorText
        assert out == whole
        if mode == "gcm":
            assert c.GetEncodedAuthTag("hex") == tag
        back = b""
        ccuts = sorted(rnd.sample(range(len(whole)), 3))
        cpieces = [whole[a:b] for a, b in zip([0] + ccuts, ccuts + [len(whole)])]
        for i, p in enumerate(cpieces):
            c.FirstChunk = i == 0
            c.LastChunk = i == len(cpieces) - 1
            back += bytes(c.DecryptBytes(mv(p)))
            assert c.LastMethodSuccess, c.LastErrorText
        assert back == data
    c.FirstChunk = c.LastChunk = True


def test_sizes_of_cbc_output():
    c = crypt("aes", "cbc", bytes(32))
    assert len(bytes(c.EncryptBytes(mv(b"x" * 16)))) == 32
    assert len(bytes(c.EncryptBytes(mv(b"")))) == 16
    assert bytes(c.DecryptBytes(mv(b""))) == b"" and c.LastMethodSuccess
    assert bytes(c.IV) == bytes(16)


def test_wrong_key_fails_padding_check():
    c = crypt("aes", "cbc", bytes(range(32)), bytes(16))
    ct = bytes(c.EncryptBytes(mv(b"secret message!")))
    failures = 0
    for i in range(20):
        c.SecretKey = mv(bytes([i + 1]) * 32)
        out = bytes(c.DecryptBytes(mv(ct)))
        if not c.LastMethodSuccess:
            failures += 1
            assert out == b""
            assert "Decrypted data does not end with valid padding." in c.LastErrorText
    assert failures >= 15


@pytest.mark.parametrize("ivlen", [12, 8, 16, 20])
@pytest.mark.parametrize("n", [0, 1, 16, 100])
def test_gcm_against_cryptography(ivlen, n):
    key, iv, aad = os.urandom(32), os.urandom(ivlen), os.urandom(13)
    data = os.urandom(n)
    c = crypt("aes", "gcm", key, iv)
    c.SetEncodedAad(aad.hex(), "hex")
    ct = bytes(c.EncryptBytes(mv(data)))
    want = AESGCM(key).encrypt(iv, data, aad)
    assert ct == want[:-16]
    assert c.GetEncodedAuthTag("hex") == want[-16:].hex().upper()
    assert bytes(c.DecryptBytes(mv(ct))) == data and c.LastMethodSuccess


def test_gcm_flipped_tag_bit_fails_and_returns_nothing():
    key, iv = os.urandom(16), os.urandom(12)
    c = crypt("aes", "gcm", key, iv)
    ct = bytes(c.EncryptBytes(mv(b"attack at dawn" * 3)))
    tag = bytearray(bytes.fromhex(c.GetEncodedAuthTag("hex")))
    tag[5] ^= 0x10
    c.SetEncodedAuthTag(tag.hex(), "hex")
    assert bytes(c.DecryptBytes(mv(ct))) == b""
    assert not c.LastMethodSuccess
    assert "GCM decrypt authentication tag not equal to the expected value." in c.LastErrorText
    # A chunked run releases nothing before its last chunk verified the tag.
    c.FirstChunk, c.LastChunk = True, False
    assert bytes(c.DecryptBytes(mv(ct[:20]))) == b"" and c.LastMethodSuccess
    c.FirstChunk, c.LastChunk = False, True
    assert bytes(c.DecryptBytes(mv(ct[20:]))) == b"" and not c.LastMethodSuccess


def test_chacha20_poly1305_against_cryptography():
    key, nonce, aad = os.urandom(32), os.urandom(12), b"header"
    data = os.urandom(300)
    c = crypt("chacha20", "aead", key, nonce)
    c.SetEncodedAad(aad.hex(), "hex")
    ct = bytes(c.EncryptBytes(mv(data)))
    want = ChaCha20Poly1305(key).encrypt(nonce, data, aad)
    assert ct == want[:-16]
    assert c.GetEncodedAuthTag("hex") == want[-16:].hex().upper()
    assert bytes(c.DecryptBytes(mv(ct))) == data
    # Long texts, whole and in chunks on 512-byte batch boundaries (the
    # one-pass cipher-and-authenticator path) and off them.
    for n, cuts in [(16401, [1024, 9216]), (70000, [512, 777, 40000])]:
        big = os.urandom(n)
        c.SetEncodedAad(aad.hex(), "hex")
        big_want = ChaCha20Poly1305(key).encrypt(nonce, big, aad)
        assert bytes(c.EncryptBytes(mv(big))) == big_want[:-16]
        assert c.GetEncodedAuthTag("hex") == big_want[-16:].hex().upper()
        assert bytes(c.DecryptBytes(mv(big_want[:-16]))) == big and c.LastMethodSuccess
        pieces = [big_want[a:b] for a, b in zip([0] + cuts, cuts + [len(big_want)])]
        back = b""
        for i, p in enumerate(pieces):
            c.FirstChunk, c.LastChunk = i == 0, i == len(pieces) - 1
            back += bytes(c.DecryptBytes(mv(p)))
            assert c.LastMethodSuccess, c.LastErrorText
        assert back == big
        c.FirstChunk, c.LastChunk = True, True
    bad = bytearray(want[-16:])
    bad[0] ^= 1
    c.SetEncodedAuthTag(bad.hex(), "hex")
    assert bytes(c.DecryptBytes(mv(ct))) == b"" and not c.LastMethodSuccess
    assert "AEAD chacha20_poly1305 decrypt authentication tag not equal" in c.LastErrorText
    # Chunked: the tag travels at the end of the data.
    out = b""
    for i, p in enumerate([data[:100], data[100:250], data[250:]]):
        c.FirstChunk, c.LastChunk = i == 0, i == 2
        out += bytes(c.EncryptBytes(mv(p)))
    assert out == want
    back = b""
    for i, p in enumerate([out[:10], out[10:310], out[310:]]):
        c.FirstChunk, c.LastChunk = i == 0, i == 2
        back += bytes(c.DecryptBytes(mv(p)))
        assert c.LastMethodSuccess, c.LastErrorText
    assert back == data


def test_openssl_salted_input():
    data = b"made by openssl enc\n" * 10
    ct = subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-md", "sha1", "-pass", "pass:pw"],
        input=data, capture_output=True, check=True).stdout
    assert ct.startswith(b"Salted__")
    c = varnok2.Crypt2()
    c.HashAlgorithm = "sha1"
    c.SetSecretKeyViaPassword("pw")
    assert bytes(c.DecryptBytes(mv(ct))) == data, c.LastErrorText
    assert len(bytes(c.SecretKey)) == 32 and bytes(c.IV) != bytes(16)
    short = varnok2.Crypt2()
    short.SetSecretKeyViaPassword("pw")
    assert bytes(short.DecryptBytes(mv(b"Salted__1234"))) == b""
    assert "Not enough bytes for the salt." in short.LastErrorText


def test_pbes_against_hashlib_and_cryptography():
    salt, iv = b"12345678", bytes(range(16))
    data = b"password based" * 7
    c = varnok2.Crypt2()
    c.CryptAlgorithm = "pbes2"
    c.PbesAlgorithm = "aes"
    c.PbesPassword = "secret"
    c.HashAlgorithm = "sha256"
    c.Salt = mv(salt)
    c.IterationCount = 2000
    c.KeyLength = 128
    c.IV = mv(iv)
    ct = bytes(c.EncryptBytes(mv(data)))
    key = hashlib.pbkdf2_hmac("sha256", b"secret", salt, 2000, 16)
    pad = 16 - len(data) % 16
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    assert ct == enc.update(data + bytes([pad]) * pad) + enc.finalize()
    assert bytes(c.DecryptBytes(mv(ct))) == data

    c.CryptAlgorithm = "pbes1"
    c.PbesAlgorithm = "des"
    c.HashAlgorithm = "md5"
    ct1 = bytes(c.EncryptBytes(mv(data)))
    t = hashlib.md5(b"secret" + salt).digest()
    for _ in range(1999):
        t = hashlib.md5(t).digest()
    pad = 8 - len(data) % 8
    want = openssl_enc("des-cbc", t[:8], t[8:16], data, legacy=True)
    assert ct1 == want
    assert bytes(c.DecryptBytes(mv(ct1))) == data
    c.PbesAlgorithm = "aes"
    c.EncryptBytes(mv(data))
    assert "Using RC2." in c.LastErrorText


def test_mysql_pair():
    c = varnok2.Crypt2()
    assert len(c.MySqlAesEncrypt("", "pw")) == 32
    pw = "p" * 20
    folded = bytearray(16)
    for i, b in enumerate(pw.encode()):
        folded[i % 16] ^= b
    enc = Cipher(algorithms.AES(bytes(folded)), modes.ECB()).encryptor()
    want = (enc.update(b"hello" + b"\x0b" * 11) + enc.finalize()).hex().upper()
    assert c.MySqlAesEncrypt("hello", pw) == want
    assert c.MySqlAesDecrypt(want, pw) == "hello"
    assert c.MySqlAesDecrypt("zz", pw) == "" and "Hex input invalid." in c.LastErrorText


def test_aes_key_wrap_rfc3394():
    c = varnok2.Crypt2()
    kek = "000102030405060708090A0B0C0D0E0F"
    key = "00112233445566778899AABBCCDDEEFF"
    wrapped = c.AesKeyWrap(kek, key, "hex")
    assert wrapped == "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"
    assert c.AesKeyUnwrap(kek, wrapped, "hex") == key
    assert c.AesKeyUnwrap("00" * 16, wrapped, "hex") == ""
    assert "KEK is not the correct key." in c.LastErrorText
    assert c.AesKeyWrap(kek, "0011", "hex") == ""
    assert "Key data must be a multiple of 8 bytes in length." in c.LastErrorText


def test_secret_key_from_password():
    c = varnok2.Crypt2()
    pw = b"letmein"
    import base64
    material = hashlib.md5(pw).digest() + hashlib.md5(base64.b64encode(pw)).digest()
    assert bytes(c.GenerateSecretKey("letmein")) == material
    c.KeyLength = 128
    assert c.GenEncodedSecretKey("letmein", "hex") == material[:16].hex().upper()
    c.KeyLength = 512
    assert c.GenEncodedSecretKey("letmein", "hex") == material.hex().upper()
    c.KeyLength = -3
    assert c.GenEncodedSecretKey("letmein", "hex") == ""
    assert c.GenEncodedSecretKey("letmein", "  ASCII ") == "" and not c.LastMethodSuccess


def test_text_members_round_trip():
    c = crypt("aes", "cbc", bytes(range(32)), bytes(16))
    c.Charset = "utf-8"
    enc = c.EncryptStringENC("grüße €")
    assert c.DecryptStringENC(enc) == "grüße €"
    assert c.DecryptString(mv(c.EncryptString("plain"))) == "plain"
    c.EncodingMode = "hex"
    assert c.DecryptEncoded(c.EncryptEncoded("00ff10")) == "00FF10"
    sb, bd = varnok2.StringBuilder(), varnok2.BinData()
    sb.Append("from a builder")
    assert c.EncryptSb(sb, bd)
    out = varnok2.StringBuilder()
    out.Append(">")
    assert c.DecryptSb(bd, out) and out.GetAsString() == ">from a builder"
    assert c.DecryptBd(bd) and bd.GetString("utf-8") == "from a builder"
    ss = varnok2.SecureString()
    ss.Append("hidden")
    back = varnok2.SecureString()
    assert c.DecryptSecureENC(c.EncryptSecureENC(ss), back)
    assert back.Access() == "hidden"


def test_undecodable_input_fails():
    c = crypt("aes", "cbc", bytes(32))
    c.EncodingMode = "hex"
    assert c.DecryptStringENC("not hex at all") == ""
    assert not c.LastMethodSuccess
    assert "Input string does not conform to EncodingMode" in c.LastErrorText


@pytest.mark.parametrize(
    "setup,message",
    [
        (lambda c: setattr(c, "CipherMode", "xts"), "CipherMode names no supported cipher mode."),
        (lambda c: setattr(c, "SecretKey", mv(b"")), "No secret key has been set."),
        (lambda c: setattr(c, "CryptAlgorithm", "blowfish"), "blowfish2"),
        (lambda c: setattr(c, "CryptAlgorithm", "pki"), "No encryption certificates were specified."),
    ],
)
def test_refusals(setup, message):
    c = crypt("aes", "cbc", bytes(32))
    setup(c)
    assert bytes(c.EncryptBytes(mv(b"data"))) == b""
    assert not c.LastMethodSuccess
    assert message in c.LastErrorText


def test_secrets_never_logged():
    key = bytes.fromhex("5a" * 32)
    c = crypt("aes", "cbc", key)
    c.VerboseLogging = True
    c.SetEncodedIV("c3" * 16, "hex")
    assert "C3C3C3C3" not in c.LastErrorText.upper()
    c.EncryptStringENC("topsecretplaintext")
    log = c.LastErrorText
    assert "5A5A5A5A" not in log.upper() and "topsecretplaintext" not in log
    assert "C3C3C3C3" not in log.upper()


@pytest.mark.parametrize("bits", [128, 192, 256])
@pytest.mark.parametrize("mode", ["cbc", "ecb", "cfb", "ctr", "ofb"])
def test_aes_every_length_against_cryptography(bits, mode):
    key, iv = os.urandom(bits // 8), os.urandom(16)
    c = crypt("aes", mode, key, iv)
    data = os.urandom(1000)
    factory = {"cbc": lambda: modes.CBC(iv), "ecb": modes.ECB, "cfb": lambda: modes.CFB(iv),
               "ctr": lambda: modes.CTR(iv), "ofb": lambda: modes.OFB(iv)}[mode]
    for n in range(1001):
        part = data[:n]
        if mode in ("cbc", "ecb"):
            pad = 16 - n % 16
            part += bytes([pad]) * pad
        enc = Cipher(algorithms.AES(key), factory()).encryptor()
        assert bytes(c.EncryptBytes(mv(data[:n]))) == enc.update(part) + enc.finalize(), n
