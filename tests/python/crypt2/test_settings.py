"""Crypt2 settings: defaults, the name tables and the key material in
encoded form."""
import base64

import pytest
import varnok2


@pytest.fixture(name="c")
def crypt():
    return varnok2.Crypt2()


@pytest.mark.locale("C")
def test_defaults(c):
    assert c.CryptAlgorithm == "aes"
    assert c.CipherMode == "cbc"
    assert c.KeyLength == 256
    assert c.PaddingScheme == 0
    assert c.BlockSize == 16
    assert bytes(c.IV) == b"" and bytes(c.SecretKey) == b""
    assert c.IterationCount == 1024
    assert c.PbesAlgorithm == "des"
    assert c.HashAlgorithm == "sha1"
    assert c.EncodingMode == "base64"
    assert c.MacAlgorithm == "hmac"
    assert c.BCryptWorkFactor == 10
    assert c.HavalRounds == 3
    assert c.FirstChunk and c.LastChunk
    assert c.CompressionAlgorithm == "bzip2"
    assert c.Charset == "windows-1252"


@pytest.mark.parametrize(
    "name,reads,block",
    [
        ("Triple-DES", "tripledes", 8),
        ("Rijndael-128", "rijndael128", 16),
        ("ChaCha20", "chacha20", 1),
        ("myrc4cipher", "myrc4cipher", 1),
        ("blowfish2", "blowfish2", 8),
        ("twofish", "twofish", 16),
        ("pbes2", "pbes2", 0),
        ("pki", "pki", 0),
        ("none", "none", 1),
        ("rc2", "rc2", 8),
    ],
)
def test_algorithm_names(c, name, reads, block):
    c.CryptAlgorithm = name
    assert c.CryptAlgorithm == reads
    assert c.BlockSize == block


def test_unknown_algorithm_changes_nothing(c):
    c.CryptAlgorithm = "des"
    c.CryptAlgorithm = "AES-256"
    assert c.CryptAlgorithm == "des"


def test_reading_algorithm_starts_a_log(c):
    c.SetEncodedKey("00" * 16, "hex")
    assert "SetEncodedKey" in c.LastErrorText
    assert c.CryptAlgorithm == "aes"
    assert "CryptAlgorithm" in c.LastErrorText
    assert "SetEncodedKey" not in c.LastErrorText


@pytest.mark.parametrize(
    "name,reads",
    [("CBC-CTS", "cbc"), ("ECB", "ecb"), ("cfb", "cfb"), ("C T R", "ctr"), ("ofb", "ofb"),
     ("GCM", "gcm"), ("aead", "aead")],
)
def test_cipher_modes(c, name, reads):
    c.CipherMode = name
    assert c.CipherMode == reads


def test_unknown_mode_is_kept_and_refused(c):
    c.CipherMode = "xts"
    assert c.CipherMode == "xts"


@pytest.mark.parametrize("value,reads", [(0, 1), (-5, 1), (7, 7)])
def test_iteration_count(c, value, reads):
    c.IterationCount = value
    assert c.IterationCount == reads


@pytest.mark.parametrize("value,reads", [(0, 3), (4, 4), (9, 5)])
def test_haval_rounds(c, value, reads):
    c.HavalRounds = value
    assert c.HavalRounds == reads


@pytest.mark.parametrize("value,reads", [(1, 4), (12, 12), (40, 31)])
def test_bcrypt_work_factor(c, value, reads):
    c.BCryptWorkFactor = value
    assert c.BCryptWorkFactor == reads


@pytest.mark.parametrize(
    "name,reads",
    [("SHA-256", "sha256"), ("sha3", "sha3-256"), ("SHA3-512", "sha3-512"), ("", "sha1"),
     ("md5", "md5"), ("ripemd160", "ripemd160"), ("haval", "haval")],
)
def test_hash_names(c, name, reads):
    c.HashAlgorithm = name
    assert c.HashAlgorithm == reads


def test_iv_is_kept_as_sixteen_bytes(c):
    c.IV = memoryview(bytes(range(1, 9)))
    assert bytes(c.IV) == bytes(range(1, 9)) + bytes(8)
    assert c.GetEncodedIV("hex") == (bytes(range(1, 9)) + bytes(8)).hex().upper()
    c.CryptAlgorithm = "des"
    assert c.GetEncodedIV("hex") == bytes(range(1, 9)).hex().upper()


def test_encoded_key_sets_key_length(c):
    c.SetEncodedKey("11" * 24, "hex")
    assert c.KeyLength == 192
    assert bytes(c.SecretKey) == b"\x11" * 24
    c.SecretKey = memoryview(b"k" * 16)
    assert c.KeyLength == 192
    c.SetEncodedKey("", "hex")
    assert bytes(c.SecretKey) == b"k" * 16
    assert "Key not set, no data provided." in c.LastErrorText
    assert c.GetEncodedKey("no-such-encoding") == base64.b64encode(b"k" * 16).decode()


def test_key_never_logged(c):
    c.VerboseLogging = True
    c.SetEncodedKey("abcdef0123456789abcdef0123456789", "hex")
    assert "abcdef0123456789" not in c.LastErrorText.lower()


@pytest.mark.parametrize("bits,n", [(100, 12), (256, 32), (7, 0), (-8, 0)])
def test_randomize_key(c, bits, n):
    c.KeyLength = bits
    c.RandomizeKey()
    assert len(bytes(c.SecretKey)) == n


def test_randomize_iv(c):
    c.RandomizeIV()
    a = bytes(c.IV)
    c.RandomizeIV()
    assert len(a) == 16 and a != bytes(c.IV)
    c.CryptAlgorithm = "pki"
    c.RandomizeIV()
    assert bytes(c.IV) == bytes(16)


def test_salt_aad_and_tag(c):
    c.SetEncodedSalt("0102", "hex")
    assert bytes(c.Salt) == b"\x01\x02"
    assert c.GetEncodedSalt("base64") == "AQI="
    assert c.SetEncodedAad("aGVsbG8=", "base64")
    assert c.GetEncodedAad("hex") == "68656C6C6F"
    assert c.SetEncodedAuthTag("00ff", "hex")
    assert c.GetEncodedAuthTag("hex") == "00FF"


@pytest.mark.locale("C")
def test_charset(c):
    c.Charset = "UTF-8"
    assert c.Charset == "utf-8"
    c.Charset = "no-such-charset"
    assert c.Charset == "windows-1252"


def test_public_key_settings(c):
    assert c.Pkcs7CryptAlg == "aes"
    assert c.OaepHash == "sha256" and c.OaepMgfHash == "sha1"
    c.SigningAlg = "pss"
    assert c.SigningAlg == "RSASSA-PSS"


def test_bad_pfx_source_fails_with_reason(c):
    assert not c.AddPfxSourceData(memoryview(b"0"), "pw")
    assert not c.LastMethodSuccess
    assert "Failed to load and parse PCKS12." in c.LastErrorText


def test_tsa_http_object_takes_an_http_object_only(c):
    h = varnok2.Http()
    c.SetTsaHttpObj(h)
    assert "SetTsaHttpObj" in c.LastErrorText and "must be" not in c.LastErrorText
    del h  # the Crypt2 object keeps its own reference
    with pytest.raises(TypeError, match="varnok2.Http type required"):
        c.SetTsaHttpObj(varnok2.BinData())
