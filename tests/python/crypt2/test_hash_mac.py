"""Crypt2 digests, CRC-32, HMAC and Poly1305 against hashlib, zlib, hmac and
the published vectors."""
import hashlib
import hmac
import zlib

import pytest
import varnok2

mv = memoryview
DATA = [b"", b"abc", bytes(range(256)) * 5, b"x" * 1000003]
NAMES = ["sha1", "sha256", "sha384", "sha512", "sha3-224", "sha3-256", "sha3-384", "sha3-512",
         "md5", "ripemd160"]


def crypt(hash_name="sha1"):
    c = varnok2.Crypt2()
    c.HashAlgorithm = hash_name
    return c


@pytest.mark.parametrize("name", NAMES)
def test_digests_against_hashlib(name, tmp_path):
    c = crypt(name)
    py = name.replace("-", "_")
    for data in DATA:
        want = hashlib.new(py, data).digest()
        assert bytes(c.HashBytes(mv(data))) == want
        c.EncodingMode = "hex"
        assert c.HashBytesENC(mv(data)) == want.hex().upper()
        assert c.HashBeginBytes(mv(data[:10]))
        assert c.HashMoreBytes(mv(data[10:]))
        assert bytes(c.HashFinal()) == want
    path = tmp_path / "f.bin"
    path.write_bytes(DATA[3])
    assert bytes(c.HashFile(str(path))) == hashlib.new(py, DATA[3]).digest()


def test_md2_md4_vectors():
    # RFC 1319 and RFC 1320.
    assert bytes(crypt("md2").HashBytes(mv(b"abc"))).hex() == "da853b0d3f88d99b30283a69e6ded6bb"
    assert bytes(crypt("md4").HashBytes(mv(b"abc"))).hex() == "a448017aaf21d8525fc10ae87aa6729d"


def test_haval_sizes_and_tree_hash():
    c = crypt("haval")
    c.KeyLength = 200
    assert len(bytes(c.HashBytes(mv(b"abc")))) == 24
    c.KeyLength = 100
    assert len(bytes(c.HashBytes(mv(b"abc")))) == 16
    t = crypt("sha256-tree-hash")
    data = b"y" * (3 * 1048576 + 5)
    pieces = [hashlib.sha256(data[i:i + 1048576]).digest() for i in range(0, len(data), 1048576)]
    while len(pieces) > 1:
        nxt = [hashlib.sha256(pieces[i] + pieces[i + 1]).digest()
               for i in range(0, len(pieces) - 1, 2)]
        if len(pieces) % 2:
            nxt.append(pieces[-1])
        pieces = nxt
    assert bytes(t.HashBytes(mv(data))) == pieces[0]


def test_streaming_keeps_its_family():
    c = crypt("sha256")
    c.HashBeginBytes(mv(b"one "))
    c.HashAlgorithm = "sha384"
    c.HashMoreBytes(mv(b"two"))
    c.HashAlgorithm = "sha256"
    assert bytes(c.HashFinal()) == hashlib.sha256(b"one two").digest()
    assert bytes(c.HashFinal()) == b"" and c.LastMethodSuccess


def test_unknown_hash_name_fails():
    c = crypt("whirlpool")
    assert c.HashAlgorithm == "whirlpool"
    assert bytes(c.HashBytes(mv(b"abc"))) == b""
    assert not c.LastMethodSuccess
    assert "HashAlgorithm names no supported hash algorithm." in c.LastErrorText
    g = crypt("gost")
    assert bytes(g.HashBytes(mv(b"abc"))) == b"" and not g.LastMethodSuccess


def test_file_failures(tmp_path):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    c = crypt("sha256")
    assert bytes(c.HashFile(str(empty))) == hashlib.sha256(b"").digest()
    c.HashAlgorithm = "sha256-tree-hash"
    assert bytes(c.HashFile(str(empty))) == b"" and not c.LastMethodSuccess
    c.HashAlgorithm = "sha256"
    assert bytes(c.HashFile(str(tmp_path / "missing"))) == b"" and not c.LastMethodSuccess


def test_crc32(tmp_path):
    c = crypt()
    assert c.CrcBytes("crc-32", mv(b"123456789")) == 0xCBF43926
    # Only CRC-32 is known: another name fails (tests/python/core/test_failure_results.py).
    assert c.CrcBytes("anything", mv(b"123456789")) == 0 and not c.LastMethodSuccess
    data = bytes(range(256)) * 999
    assert c.CrcBytes("crc32", mv(data)) == zlib.crc32(data)
    path = tmp_path / "c.bin"
    path.write_bytes(data)
    assert c.CrcFile("crc32", str(path)) == zlib.crc32(data)


# RFC 2202 (HMAC-SHA1, HMAC-MD5) and RFC 4231 (HMAC-SHA2) test cases 1 to 3 and 6.
HMAC_CASES = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First"),
]


@pytest.mark.parametrize("name", NAMES + ["md5"])
def test_hmac_against_python(name):
    c = crypt(name)
    py = name.replace("-", "_")
    for key, msg in HMAC_CASES + [(b"", b""), (b"k" * 64, b"m"), (b"k" * 65, b"m")]:
        c.SetHmacKeyBytes(mv(key))
        want = hmac.new(key, msg, py).digest()
        assert bytes(c.HmacBytes(mv(msg))) == want
        assert bytes(c.MacBytes(mv(msg))) == want
        assert c.HmacBytesENC(mv(msg)) == c.MacBytesENC(mv(msg))


def test_rfc4231_published_value():
    c = crypt("sha256")
    c.SetHmacKeyEncoded("0b" * 20, "hex")
    assert bytes(c.HmacBytes(mv(b"Hi There"))).hex() == (
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7")


def test_poly1305_rfc8439():
    c = crypt()
    c.MacAlgorithm = "Poly-1305"
    assert c.MacAlgorithm == "poly1305"
    assert c.SetMacKeyEncoded(
        "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b", "hex")
    tag = bytes(c.MacBytes(mv(b"Cryptographic Forum Research Group")))
    assert tag.hex() == "a8061dc1305136c6c22b8baf0c0127a9"
    c.SetMacKeyBytes(mv(b"k" * 31))
    assert bytes(c.MacBytes(mv(b"x"))) == b""
    assert "Poly1305 mac key must be 32 bytes (256 bits)" in c.LastErrorText


def test_mac_names_and_umac():
    c = crypt()
    c.MacAlgorithm = "HMAC-SHA256"
    assert c.MacAlgorithm == "hmac"
    c.MacAlgorithm = "umac"
    assert c.MacAlgorithm == "umac"
    assert bytes(c.MacBytes(mv(b"x"))) == b"" and not c.LastMethodSuccess


def test_hmac_key_not_logged():
    c = crypt("sha256")
    c.VerboseLogging = True
    c.SetHmacKeyString("supersecretkeytext")
    c.HmacStringENC("message")
    assert "supersecretkeytext" not in c.LastErrorText
