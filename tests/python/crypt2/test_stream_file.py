"""Crypt2 stream and file encryption: equality with EncryptBytes and openssl
enc, round trips across piece boundaries, authenticated modes that release
nothing before the tag verifies, and the failure paths."""
import os
import subprocess

import pytest
import varnok2

mv = memoryview
KEY = bytes(range(32))
IV = bytes(range(100, 116))


def crypt(mode="cbc", alg="aes", key=KEY, iv=IV):
    c = varnok2.Crypt2()
    c.CryptAlgorithm = alg
    c.CipherMode = mode
    c.KeyLength = len(key) * 8
    c.SecretKey = mv(key)
    c.IV = mv(iv if mode != "gcm" else iv[:12])
    return c


_sinks = iter(range(1 << 30))


def stream_of(data, sink, chunk=None):
    s = varnok2.Stream()
    assert s.SetSourceBytes(mv(data))
    s.SinkFile = str(sink)
    if chunk:
        s.DefaultChunkSize = chunk
    return s


def run_stream(c, encrypt, data, tmp_path, chunk=None):
    sink = tmp_path / ("sink%d" % next(_sinks))
    s = stream_of(data, sink, chunk)
    ok = c.EncryptStream(s) if encrypt else c.DecryptStream(s)
    return ok, (sink.read_bytes() if sink.exists() else b"")


def test_vnencryptfile_of_1mib_equals_openssl_enc_and_round_trips(tmp_path):
    data = os.urandom(1 << 20)
    src, enc, back = tmp_path / "in.bin", tmp_path / "in.enc", tmp_path / "back.bin"
    src.write_bytes(data)
    c = crypt()
    assert c.VnEncryptFile(str(src), str(enc)), c.LastErrorText
    want = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", KEY.hex(), "-iv", IV.hex(),
                           "-nosalt"], input=data, capture_output=True, check=True).stdout
    assert enc.read_bytes() == want
    assert c.VnDecryptFile(str(enc), str(back)), c.LastErrorText
    assert back.read_bytes() == data
    # DecryptStream over the same ciphertext, its length known, restores it too.
    s = varnok2.Stream()
    s.SourceFile = str(enc)
    out = tmp_path / "stream.bin"
    s.SinkFile = str(out)
    assert c.DecryptStream(s), c.LastErrorText
    assert out.read_bytes() == data


@pytest.mark.parametrize("mode", ["cbc", "ecb", "cfb", "ofb", "ctr", "gcm"])
@pytest.mark.parametrize("size", [0, 17, 64000, 64001, 200003])
def test_file_equals_encrypt_bytes(tmp_path, mode, size):
    data = os.urandom(size)
    src, enc, back = tmp_path / "in", tmp_path / "enc", tmp_path / "back"
    src.write_bytes(data)
    c = crypt(mode)
    assert c.VnEncryptFile(str(src), str(enc)), c.LastErrorText
    tag = c.GetEncodedAuthTag("hex")
    if size == 0:
        assert enc.read_bytes() == b""  # an empty file stays empty
    else:
        assert enc.read_bytes() == bytes(c.EncryptBytes(mv(data)))
        if mode == "gcm":
            assert c.GetEncodedAuthTag("hex") == tag
    assert c.VnDecryptFile(str(enc), str(back)), c.LastErrorText
    assert back.read_bytes() == data


@pytest.mark.parametrize("mode,alg", [("gcm", "aes"), ("aead", "chacha20")])
@pytest.mark.parametrize("size", [1000, 150000])
def test_flipped_tag_leaves_no_output(tmp_path, mode, alg, size):
    data = os.urandom(size)
    src, enc, out = tmp_path / "in", tmp_path / "enc", tmp_path / "out"
    src.write_bytes(data)
    c = crypt(mode, alg)
    assert c.VnEncryptFile(str(src), str(enc)), c.LastErrorText
    good_tag = c.GetEncodedAuthTag("hex")
    assert c.VnDecryptFile(str(enc), str(out)), c.LastErrorText
    assert out.read_bytes() == data
    out.unlink()
    if mode == "gcm" or size <= 64000:
        bad = bytearray.fromhex(good_tag)
        bad[0] ^= 1
        assert c.SetEncodedAuthTag(bad.hex(), "hex")
    else:
        # The chunked ChaCha20-Poly1305 file carries its tag as the last 16 bytes.
        raw = bytearray(enc.read_bytes())
        raw[-1] ^= 1
        enc.write_bytes(bytes(raw))
    assert not c.VnDecryptFile(str(enc), str(out))
    assert not out.exists()
    assert os.listdir(tmp_path) == sorted(os.listdir(tmp_path)) and \
        sorted(os.listdir(tmp_path)) == ["enc", "in"]
    # An existing target is not touched by a forged file.
    out.write_bytes(b"keep")
    assert not c.VnDecryptFile(str(enc), str(out))
    assert out.read_bytes() == b"keep"


def test_stream_padding_block_and_chunk_flags(tmp_path):
    c = crypt()
    data = bytes(range(32))
    c.FirstChunk = False
    c.LastChunk = False
    ok, out = run_stream(c, True, data, tmp_path, chunk=16)
    assert ok, c.LastErrorText
    assert (c.FirstChunk, c.LastChunk) == (False, False)
    c.FirstChunk = c.LastChunk = True
    assert len(out) == 48 and out == bytes(c.EncryptBytes(mv(data)))
    ok, back = run_stream(c, False, out, tmp_path, chunk=16)
    assert ok and back == data
    # An empty source gives no bytes at all.
    ok, out = run_stream(c, True, b"", tmp_path)
    assert ok and out == b""


@pytest.mark.parametrize("mode,alg", [("cbc", "aes"), ("ctr", "aes"), ("gcm", "aes"),
                                      ("cbc", "3des")])
@pytest.mark.parametrize("size", [1, 4096, 100001])
def test_stream_round_trip_in_chunks(tmp_path, mode, alg, size):
    key = KEY[:24] if alg == "3des" else KEY
    iv = IV[:8] if alg == "3des" else IV
    c = crypt(mode, alg, key, iv)
    data = os.urandom(size)
    ok, enc = run_stream(c, True, data, tmp_path, chunk=1000)
    assert ok, c.LastErrorText
    assert enc == bytes(c.EncryptBytes(mv(data)))
    ok, back = run_stream(c, False, enc, tmp_path, chunk=777)
    assert ok, c.LastErrorText
    assert back == data


def test_stream_gcm_bad_tag_releases_nothing(tmp_path):
    c = crypt("gcm")
    data = os.urandom(50000)
    ok, enc = run_stream(c, True, data, tmp_path, chunk=4096)
    assert ok
    tag = bytearray.fromhex(c.GetEncodedAuthTag("hex"))
    tag[5] ^= 0x80
    c.SetEncodedAuthTag(tag.hex(), "hex")
    ok, out = run_stream(c, False, enc, tmp_path, chunk=4096)
    assert not ok
    assert out == b""


def test_stream_already_running_and_failures(tmp_path):
    c = crypt()
    s = stream_of(b"abc", tmp_path / "s")
    assert c.EncryptStream(s)
    assert not c.EncryptStream(s)
    assert "Stream already running." in c.LastErrorText
    # Files: a missing input, the refused "blowfish" name, a missing key.
    assert not c.VnEncryptFile(str(tmp_path / "missing"), str(tmp_path / "o"))
    assert "File does not exist." in c.LastErrorText
    src = tmp_path / "in"
    src.write_bytes(b"x" * 10)
    c.CryptAlgorithm = "blowfish"
    assert not c.VnEncryptFile(str(src), str(tmp_path / "o"))
    assert "blowfish2" in c.LastErrorText
    assert not (tmp_path / "o").exists()
    k = varnok2.Crypt2()
    assert not k.VnEncryptFile(str(src), str(tmp_path / "o"))
    assert "No secret key" in k.LastErrorText


def test_pbes2_file_round_trip(tmp_path):
    c = varnok2.Crypt2()
    c.CryptAlgorithm = "pbes2"
    c.PbesPassword = "secret"
    c.SetEncodedSalt("0102030405060708", "hex")
    c.IV = mv(IV)
    data = os.urandom(70000)
    src, enc, back = tmp_path / "in", tmp_path / "enc", tmp_path / "back"
    src.write_bytes(data)
    assert c.VnEncryptFile(str(src), str(enc)), c.LastErrorText
    assert enc.read_bytes() == bytes(c.EncryptBytes(mv(data)))
    assert c.VnDecryptFile(str(enc), str(back)), c.LastErrorText
    assert back.read_bytes() == data
