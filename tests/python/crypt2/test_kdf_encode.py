"""Crypt2 key derivation, bcrypt, HOTP/TOTP, EncodeInt, encodings, the sized
bzip2 container and the byte tools, against hashlib, bcrypt, oathtool, bz2
and Python's codecs."""
import base64
import binascii
import bz2
import hashlib
import shutil
import subprocess

import pytest
import varnok2

mv = memoryview


@pytest.fixture(name="c")
def crypt():
    return varnok2.Crypt2()


# RFC 6070 (PBKDF2-HMAC-SHA1) and longer keys under other hashes.
@pytest.mark.parametrize(
    "pw,salt,count,bits,alg",
    [
        (b"password", b"salt", 1, 160, "sha1"),
        (b"password", b"salt", 4096, 160, "sha1"),
        (b"passwordPASSWORDpassword", b"saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 200, "sha1"),
        (b"pass\0word", b"sa\0lt", 4096, 128, "sha1"),
        (b"password", b"salt", 1000, 512, "SHA-256"),
        (b"pw", b"", 3, 136, "hmac-sha512"),
    ],
)
def test_pbkdf2_against_hashlib(c, pw, salt, count, bits, alg):
    name = {"sha1": "sha1", "SHA-256": "sha256", "hmac-sha512": "sha512"}[alg]
    want = hashlib.pbkdf2_hmac(name, pw, salt, count, bits // 8)
    got = c.Pbkdf2(pw.hex(), "hex", alg, salt.hex(), count, bits, "hex")
    assert got == want.hex().upper(), c.LastErrorText
    if b"\0" not in pw:
        assert c.Pbkdf2(pw.decode(), "utf-8", alg, salt.hex(), count, bits, "hex") == got


def test_pbkdf1_against_hashlib(c):
    t = hashlib.sha1(b"secret" + b"\x01\x02").digest()
    for _ in range(9):
        t = hashlib.sha1(t).digest()
    assert c.Pbkdf1("secret", "utf-8", "sha1", "0102", 10, 128, "hex") == t[:16].hex().upper()
    assert c.Pbkdf1("secret", "utf-8", "sha1", "0102", 10, 512, "hex") == t.hex().upper()


@pytest.mark.parametrize("count", [0, -1, 10000001])
def test_pbkdf_refuses_counts(c, count):
    assert c.Pbkdf2("pw", "utf-8", "sha256", "00", count, 128, "hex") == ""
    assert not c.LastMethodSuccess
    assert c.Pbkdf1("pw", "utf-8", "sha256", "00", count, 128, "hex") == ""


def test_pbkdf_refuses_undecodable_salt(c):
    assert c.Pbkdf2("pw", "utf-8", "sha256", "not hex!", 10, 128, "hex") == ""
    assert "The salt does not decode" in c.LastErrorText


def test_bcrypt_against_python_bcrypt(c):
    bcrypt = pytest.importorskip("bcrypt")
    c.BCryptWorkFactor = 5
    h = c.BCryptHash("correct horse")
    assert h.startswith("$2a$05$") and len(h) == 60
    assert bcrypt.checkpw(b"correct horse", h.encode())
    assert c.BCryptVerify("correct horse", h)
    assert not c.BCryptVerify("wrong horse", h)
    assert not c.BCryptVerify("correct horse", h[:-1] + ("a" if h[-1] != "a" else "b"))
    theirs = bcrypt.hashpw(b"from python", bcrypt.gensalt(rounds=4)).decode()
    assert c.BCryptVerify("from python", theirs)
    b = c.BCryptHash("$2b$rest of it")
    assert b.startswith("$2b$05$") and c.BCryptVerify("rest of it", b)


# OpenBSD's published bcrypt vectors.
@pytest.mark.parametrize(
    "pw,hashed",
    [
        ("", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."),
        ("a", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"),
        ("abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"),
        ("abcdefghijklmnopqrstuvwxyz",
         "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"),
    ],
)
def test_bcrypt_openbsd_vectors(c, pw, hashed):
    assert c.BCryptVerify(pw, hashed)


def test_bcrypt_bad_revision(c):
    assert not c.BCryptVerify("x", "$2y$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.")
    assert "The salt revision version is invalid." in c.LastErrorText


RFC4226 = ["755224", "287082", "359152", "969429", "338314",
           "254676", "287922", "162583", "399871", "520489"]


def test_hotp_rfc4226(c):
    for i, want in enumerate(RFC4226):
        assert c.Hotp("12345678901234567890", "ansi", "%016x" % i, 6, -1, "sha1") == want
        assert c.Hotp("12345678901234567890", "ansi", "%02x" % i, 6, -1, "sha1") == want


def test_totp_rfc6238(c):
    for t, want in [(59, "94287082"), (1111111109, "07081804"), (1111111111, "14050471"),
                    (1234567890, "89005924"), (2000000000, "69279037"),
                    (20000000000, "65353130")]:
        assert c.Totp("12345678901234567890", "ansi", "0", str(t), 30, 8, -1, "sha1") == want


@pytest.mark.skipif(not shutil.which("oathtool"), reason="oathtool not installed")
def test_hotp_totp_against_oathtool(c):
    key = "3132333435363738393031323334353637383930"
    for counter in (0, 5, 123456):
        want = subprocess.run(["oathtool", "--hotp", "-c", str(counter), key],
                              capture_output=True, text=True, check=True).stdout.strip()
        assert c.Hotp(key, "hex", "%x" % counter, 6, -1, "sha1") == want
    want = subprocess.run(["oathtool", "--totp=sha256", "-N", "@1700000000", "-d", "8", key],
                          capture_output=True, text=True, check=True).stdout.strip()
    assert c.Totp(key, "hex", "0", "1700000000", 30, 8, -1, "sha256") == want


def test_hotp_edges(c):
    assert len(c.Hotp("12345678901234567890", "ansi", "00", 10, -1, "sha1")) == 8
    assert len(c.Hotp("12345678901234567890", "ansi", "00", 0, -1, "sha1")) == 1
    assert c.Hotp("k", "ansi", "00" * 9, 6, -1, "sha1") == ""
    assert "counterHex must be 8 bytes" in c.LastErrorText
    # A 16-byte MAC whose last nibble points past its end is refused.
    for i in range(64):
        c.Hotp("key%d" % i, "ansi", "00", 6, -1, "md5")
        if not c.LastMethodSuccess:
            assert "past the end of the HMAC" in c.LastErrorText
            break
    else:
        pytest.fail("no md5 HMAC with a high offset found")


def test_encode_int(c):
    assert c.EncodeInt(258, 4, False, "hex") == "00000102"
    assert c.EncodeInt(258, 4, True, "hex") == "02010000"
    assert c.EncodeInt(258, 8, False, "hex") == "0000000000000102"
    assert c.EncodeInt(-1, 8, False, "hex") == "00000000FFFFFFFF"
    assert c.EncodeInt(1, 0, False, "hex") == "" and "Invalid number of bytes" in c.LastErrorText


def test_sized_bzip2_container(c):
    assert bytes(c.CompressBytes(mv(b""))) == bytes.fromhex("E1A794B300000000")
    assert bytes(c.InflateBytes(mv(bytes.fromhex("E1A794B300000000")))) == b""
    for data in [b"a", b"hello world" * 1000, bytes(range(256)) * 4000]:
        packed = bytes(c.CompressBytes(mv(data)))
        assert packed[:4] == bytes.fromhex("E1A794B3")
        assert int.from_bytes(packed[4:8], "little") == len(data)
        assert packed[8:12] == b"BZh3"
        assert bz2.decompress(packed[8:]) == data
        assert bytes(c.InflateBytes(mv(packed))) == data
    assert bytes(c.InflateBytes(mv(b"\x00\x01\x02\x03\x04\x05\x06\x07\x08"))) == b""
    assert not c.LastMethodSuccess
    assert bytes(c.InflateBytes(mv(b"12345"))) == b"" and c.LastMethodSuccess
    c.CompressionAlgorithm = "deflate"
    assert c.CompressionAlgorithm == "bzip2"
    c.Charset = "utf-8"
    assert c.InflateStringENC(c.CompressStringENC("grüße")) == "grüße"


ENCODINGS = {
    "base64": lambda b: base64.b64encode(b).decode(),
    "hex": lambda b: b.hex().upper(),
    "base32": lambda b: base64.b32encode(b).decode(),
    "base64url": lambda b: base64.urlsafe_b64encode(b).decode().rstrip("="),
    "ascii85": None,
    "qp": None,
    "url": None,
    "base58": None,
    "uu": None,
}


@pytest.mark.parametrize("name", sorted(ENCODINGS))
def test_encodings_round_trip(c, name):
    for data in [b"", b"\x00", b"hello world", bytes(range(256))]:
        text = c.Encode(mv(data), name)
        if ENCODINGS[name] and data:
            assert text == ENCODINGS[name](data)
        assert bytes(c.Decode(text, name)) == data, name


def test_reencode_and_strings(c):
    assert c.ReEncode("48656c6c6f", "hex", "base64") == "SGVsbG8="
    assert c.EncodeString("é", "utf-8", "hex") == "C3A9"
    assert c.EncodeString("é", "iso-8859-1", "hex") == "E9"
    assert c.DecodeString("C3A9", "utf-8", "hex") == "é"
    assert bytes(c.StringToBytes("€", "windows-1252")) == "€".encode("cp1252")
    assert c.BytesToString(mv("ab\0cd".encode("utf-16-le")), "utf-16le") == "ab"


def test_files(c, tmp_path):
    path = str(tmp_path / "w.bin")
    assert c.WriteFile(path, mv(b"\x00\x01file"))
    assert bytes(c.ReadFile(path)) == b"\x00\x01file"
    assert bytes(c.ReadFile(str(tmp_path / "none"))) == b"" and not c.LastMethodSuccess


def test_small_tools(c):
    assert bytes(c.ByteSwap4321(mv(bytes([1, 2, 3, 4, 5, 6, 7])))) == bytes([4, 3, 2, 1, 7, 6, 5])
    assert bytes(c.ByteSwap4321(mv(bytes([1, 2, 3, 4, 5, 6])))) == bytes([4, 3, 2, 1, 6, 5])
    assert c.TrimEndingWith("a,b,,,", ",") == "a,b"
    assert c.TrimEndingWith("abcABC", "abc") == "abcABC"
    u = c.GenerateUuid()
    assert len(u) == 36 and u[14] == "4" and u[19] in "89ab"
    c.EncodingMode = "hex"
    assert len(c.GenRandomBytesENC(16)) == 32
    assert c.GenRandomBytesENC(0) == "" and c.LastMethodSuccess
    assert c.GenRandomBytesENC(-1) == "" and not c.LastMethodSuccess
