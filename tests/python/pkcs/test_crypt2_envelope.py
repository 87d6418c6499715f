"""Crypt2 "pki" encryption: CMS EnvelopedData that openssl cms opens, openssl
cms envelopes (PKCS#1 v1.5 and OAEP) that Crypt2 opens with a decrypt
certificate and key or with the keys of its certificate sources, and the
failure paths, including a forged PKCS#1 v1.5 key block that fails exactly
like a wrong key."""
import itertools
import os
import re
import subprocess

import pytest
import varnok2

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
mv = memoryview
CONTENT = b"enveloped content \x00\x01\x02" * 50


def fx(name):
    return os.path.join(FX, name)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=30)


def cert(name, with_key=False):
    c = varnok2.Cert()
    assert c.LoadFromFile(fx(name + ".crt")), c.LastErrorText
    if with_key:
        assert c.SetPrivateKey(key(name)), c.LastErrorText
    return c


def key(name):
    k = varnok2.PrivateKey()
    assert k.LoadAnyFormat(mv(open(fx(name + ".key.der"), "rb").read()), ""), k.LastErrorText
    return k


def pki(*recipients, alg="aes", bits=256, oaep=False, oaep_hash="sha256"):
    c = varnok2.Crypt2()
    c.CryptAlgorithm = "pki"
    c.Pkcs7CryptAlg = alg
    c.KeyLength = bits
    c.OaepPadding = oaep
    c.OaepHash = oaep_hash
    for r in recipients:
        c.AddEncryptCert(cert(r))
    return c


def pem_key(tmp_path, name):
    out = tmp_path / (name + ".pem")
    r = openssl("pkey", "-inform", "DER", "-in", fx(name + ".key.der"), "-out", str(out))
    assert r.returncode == 0, r.stderr
    return str(out)


@pytest.mark.parametrize("alg,bits,oaep,cipher_name", [
    ("aes", 128, False, "aes-128-cbc"),
    ("aes", 256, False, "aes-256-cbc"),
    ("aes", 256, True, "aes-256-cbc"),
    ("3des", 168, False, "des-ede3-cbc"),
    ("aes", 192, True, "aes-192-cbc"),
])
def test_openssl_opens_our_envelopes(tmp_path, alg, bits, oaep, cipher_name):
    c = pki("rsa", "rsb", alg=alg, bits=bits, oaep=oaep)
    env = c.EncryptBytes(mv(CONTENT))
    assert c.LastMethodSuccess, c.LastErrorText
    p = tmp_path / "env.der"
    p.write_bytes(bytes(env))
    printed = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", str(p)).stdout.decode()
    assert cipher_name.replace("-", "") in printed.replace("-", "").lower()
    assert printed.count("KeyTransRecipientInfo") == 2 or printed.count("rsaEncryption") + \
        printed.count("rsaesOaep") >= 2
    if oaep:
        assert "rsaesOaep" in printed and "sha256" in printed
    for name in ("rsa", "rsb"):
        r = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", str(p),
                    "-recip", fx(name + ".crt"), "-inkey", pem_key(tmp_path, name))
        assert r.returncode == 0, r.stderr
        assert r.stdout == CONTENT
    # And we open it ourselves, with the decrypt certificate and key.
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.SetDecryptCert2(cert("rsb"), key("rsb")), d.LastErrorText
    assert bytes(d.DecryptBytes(env)) == CONTENT
    assert d.GetDecryptCert().SerialNumber == cert("rsb").SerialNumber


@pytest.mark.parametrize("keyopt", [[], ["-keyopt", "rsa_padding_mode:oaep"],
                                    ["-keyopt", "rsa_padding_mode:oaep",
                                     "-keyopt", "rsa_oaep_md:sha256"]])
@pytest.mark.parametrize("cipher", ["-aes256", "-aes128", "-des3"])
def test_we_open_openssl_envelopes(tmp_path, keyopt, cipher):
    src = tmp_path / "c.bin"
    src.write_bytes(CONTENT)
    out = tmp_path / "e.der"
    r = openssl("cms", "-encrypt", "-binary", cipher, "-in", str(src), "-outform", "DER",
                "-out", str(out), "-recip", fx("rsa.crt"), *keyopt)
    assert r.returncode == 0, r.stderr
    env = mv(out.read_bytes())
    # A decrypt certificate with the key handed in.
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.SetDecryptCert2(cert("rsa"), key("rsa"))
    assert bytes(d.DecryptBytes(env)) == CONTENT, d.LastErrorText
    assert d.GetDecryptCert().SerialNumber == cert("rsa").SerialNumber
    # A decrypt certificate that carries its own key.
    d2 = varnok2.Crypt2()
    d2.CryptAlgorithm = "pki"
    assert d2.SetDecryptCert(cert("rsa", with_key=True))
    assert bytes(d2.DecryptBytes(env)) == CONTENT, d2.LastErrorText
    # The keys of the object's sources: a certificate with key handed in.
    d3 = varnok2.Crypt2()
    d3.CryptAlgorithm = "pki"
    d3.AddEncryptCert(cert("rsa", with_key=True))
    assert bytes(d3.DecryptBytes(env)) == CONTENT, d3.LastErrorText
    assert d3.GetDecryptCert().SerialNumber == cert("rsa").SerialNumber


def test_only_the_decrypt_certificate_is_tried_and_wrong_keys_fail():
    env = pki("rsa").EncryptBytes(mv(CONTENT))
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    d.AddEncryptCert(cert("rsa", with_key=True))  # its key is in the sources
    assert d.SetDecryptCert2(cert("rsb"), key("rsb"))
    out = d.DecryptBytes(env)
    if d.LastMethodSuccess:
        # The wrong key gives a random content key (no padding oracle), which
        # leaves valid CBC padding about one time in 256: never the content.
        assert bytes(out) != CONTENT
    else:
        assert "Failed to unenvelope PKCS7 message" in d.LastErrorText
        assert d.GetDecryptCert() is None
    # Without a decrypt certificate and no key in the sources.
    e = varnok2.Crypt2()
    e.CryptAlgorithm = "pki"
    e.DecryptBytes(env)
    assert not e.LastMethodSuccess
    assert "No certificate with private key found." in e.LastErrorText
    # A certificate without key.
    f = varnok2.Crypt2()
    f.CryptAlgorithm = "pki"
    assert f.SetDecryptCert(cert("rsa"))
    f.DecryptBytes(env)
    assert not f.LastMethodSuccess
    assert "Certificate does not have a private key installed." in f.LastErrorText


def test_bad_pkcs1_block_fails_like_a_wrong_key(tmp_path):
    """A forged key block (not a valid type-2 block) and a valid block with a
    wrong content key give one and the same error text."""
    env = bytearray(pki("rsa", bits=128).EncryptBytes(mv(CONTENT)))
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.SetDecryptCert2(cert("rsa"), key("rsa"))
    # Find the encrypted key (the OCTET STRING of the modulus length, 256 bytes).
    marker = bytes([0x04, 0x82, 0x01, 0x00])
    at = env.index(marker) + len(marker)

    def errors_of(blob):
        """The failure lines, or None when the wrong content key happened to
        leave valid padding (about 1 in 256): never the plaintext."""
        out = d.DecryptBytes(mv(bytes(blob)))
        if d.LastMethodSuccess:
            assert bytes(out) != CONTENT
            return None
        return [l.strip() for l in d.LastErrorText.splitlines()
                if "fail" in l.lower() or "error" in l.lower()]

    def forged_block():
        # A random block: not a type-2 block with overwhelming likelihood.
        forged = bytearray(env)
        forged[at:at + 256] = os.urandom(255) + b"\x00"
        forged[at] = 0
        forged[at + 1] = 0x30  # below the modulus
        return forged

    def spliced_block():
        # A well-formed block with another key: encrypt to the same recipient
        # and splice that key block in (the content key then differs).
        other = bytes(pki("rsa", bits=128).EncryptBytes(mv(CONTENT)))
        o = other.index(marker) + len(marker)
        spliced = bytearray(env)
        spliced[at:at + 256] = other[o:o + 256]
        return spliced

    def failing(make):
        for _ in range(8):
            e = errors_of(make())
            if e is not None:
                return e
        pytest.fail("eight wrong content keys all left valid padding")

    e1, e2 = failing(forged_block), failing(spliced_block)
    assert e1 == e2
    assert any("Symmetric decryption failed." in l for l in e1)


def test_settings_and_refusals():
    c = pki()
    c.EncryptBytes(mv(b"x"))
    assert not c.LastMethodSuccess
    assert "No encryption certificates were specified." in c.LastErrorText
    c.Pkcs7CryptAlg = "3des"
    assert c.Pkcs7CryptAlg == "des"
    c.Pkcs7CryptAlg = "blowfish"
    assert c.Pkcs7CryptAlg == ""
    c.AddEncryptCert(cert("rsa"))
    c.EncryptBytes(mv(b"x"))
    assert not c.LastMethodSuccess
    assert "Unsupported encryption algorithm for PKCS7." in c.LastErrorText
    assert not c.SetEncryptCert(varnok2.Cert())
    c.DecryptBytes(mv(b"\x30\x03\x02\x01\x00"))
    assert not c.LastMethodSuccess
    assert not c.AddPfxSourceData(mv(b"\x30\x00"), "pw")
    assert "Failed to load and parse PCKS12." in c.LastErrorText


def test_opaque_signed_data_gives_its_content():
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    p7m = mv(open(fx("os_opaque.p7m"), "rb").read())
    out = d.DecryptBytes(p7m)
    assert d.LastMethodSuccess, d.LastErrorText
    assert bytes(out) == open(fx("content.txt"), "rb").read()


def test_pki_file_round_trip(tmp_path):
    c = pki("rsa")
    src, enc, back = tmp_path / "in", tmp_path / "enc", tmp_path / "back"
    src.write_bytes(CONTENT * 100)
    assert c.VnEncryptFile(str(src), str(enc)), c.LastErrorText
    r = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", str(enc),
                "-inkey", pem_key(tmp_path, "rsa"))
    assert r.returncode == 0 and r.stdout == CONTENT * 100
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    d.SetDecryptCert2(cert("rsa"), key("rsa"))
    assert d.VnDecryptFile(str(enc), str(back)), d.LastErrorText
    assert back.read_bytes() == CONTENT * 100


@pytest.mark.parametrize("extra", [["-keyid"], ["-stream"]], ids=["keyid", "ber"])
def test_subject_key_id_recipients_and_ber(tmp_path, extra):
    src = tmp_path / "c.bin"
    src.write_bytes(CONTENT)
    out = tmp_path / "e.der"
    r = openssl("cms", "-encrypt", "-binary", "-aes256", "-in", str(src), "-outform", "DER",
                "-out", str(out), "-recip", fx("rsb.crt"), "-recip", fx("rsa.crt"), *extra)
    assert r.returncode == 0, r.stderr
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    d.AddEncryptCert(cert("rsa", with_key=True))
    assert bytes(d.DecryptBytes(mv(out.read_bytes()))) == CONTENT, d.LastErrorText
    assert d.GetDecryptCert().SerialNumber == cert("rsa").SerialNumber


def pfx_of(tmp_path, name, password="pfx pw"):
    out = tmp_path / (name + ".p12")
    r = openssl("pkcs12", "-export", "-in", fx(name + ".crt"), "-inkey", pem_key(tmp_path, name),
                "-passout", "pass:" + password, "-out", str(out))
    assert r.returncode == 0, r.stderr
    return out


def test_pfx_sources_open_openssl_envelopes(tmp_path):
    src = tmp_path / "c.bin"
    src.write_bytes(CONTENT)
    out = tmp_path / "e.der"
    r = openssl("cms", "-encrypt", "-binary", "-aes256", "-in", str(src), "-outform", "DER",
                "-out", str(out), "-recip", fx("rsb.crt"), "-keyopt", "rsa_padding_mode:oaep")
    assert r.returncode == 0, r.stderr
    env = mv(out.read_bytes())
    pfx_a, pfx_b = pfx_of(tmp_path, "rsa"), pfx_of(tmp_path, "rsb")
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert not d.AddPfxSourceData(mv(pfx_b.read_bytes()), "wrong")
    assert "Failed to load and parse PCKS12." in d.LastErrorText
    assert d.AddPfxSourceData(mv(pfx_a.read_bytes()), "pfx pw"), d.LastErrorText
    d.DecryptBytes(env)
    assert not d.LastMethodSuccess and d.GetDecryptCert() is None
    assert d.AddPfxSourceFile(str(pfx_b), "pfx pw"), d.LastErrorText
    assert bytes(d.DecryptBytes(env)) == CONTENT, d.LastErrorText
    assert d.GetDecryptCert().SerialNumber == cert("rsb").SerialNumber


def peak_kib_since_reset(fn):
    """Runs fn and returns how far the process's peak resident size rose over its size before."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # the peak becomes the present size
    except OSError:
        pytest.skip("the peak resident size cannot be reset here")

    def hwm():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

    before = hwm()
    result = fn()
    return hwm() - before, result


def test_envelope_and_opening_hold_the_content_once_more_at_most():
    size = 32 << 20
    data = mv(os.urandom(size))
    c = pki("rsa")
    rise, env = peak_kib_since_reset(lambda: c.EncryptBytes(data))
    assert c.LastMethodSuccess, c.LastErrorText
    # The message itself, and little else.
    assert rise * 1024 < 1.6 * size + (8 << 20), rise
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.SetDecryptCert2(cert("rsa"), key("rsa"))
    rise, plain = peak_kib_since_reset(lambda: d.DecryptBytes(env))
    assert d.LastMethodSuccess, d.LastErrorText
    assert rise * 1024 < 1.6 * size + (8 << 20), rise
    assert plain == data


def encrypted_content(path):
    """The [0] of the encrypted content as openssl asn1parse shows it: whether it is
    constructed, and the lengths of its OCTET STRING pieces (of the whole when primitive)."""
    out = openssl("asn1parse", "-inform", "DER", "-in", str(path)).stdout.decode()
    rows = [re.match(r"\s*\d+:d=(\d+)\s+hl=\s*\d+\s+l=\s*(\d+)\s+(prim|cons): (\S+(?: \S+)*)",
                     line).groups() for line in out.splitlines()]
    start = max(i for i, r in enumerate(rows) if r[3].startswith("cont [ 0 ]"))
    depth, length, form, _ = rows[start]
    if form == "prim":
        return False, [int(length)]
    assert rows[start + 1][2:] == ("cons", "OCTET STRING")
    pieces = list(itertools.takewhile(lambda r: int(r[0]) > int(depth) + 1, rows[start + 2:]))
    assert all(r[2:] == ("prim", "OCTET STRING") for r in pieces)
    return True, [int(r[1]) for r in pieces]


# content length -> AES-CBC ciphertext pieces
PIECES = [(0, [16]), (1999, [1000, 1000]), (2500, [1000, 1000, 512])]


@pytest.mark.parametrize("size,pieces", PIECES)
@pytest.mark.parametrize("on", [True, False], ids=["constructed", "primitive"])
def test_constructed_encoding_setting_shapes_the_ciphertext(tmp_path, size, pieces, on):
    content = bytes(range(256)) * (size // 256) + b"z" * (size % 256)
    g = varnok2.Global()
    g.UsePkcsConstructedEncoding = on
    try:
        env = pki("rsa").EncryptBytes(mv(content))
    finally:
        g.UsePkcsConstructedEncoding = False
    p = tmp_path / "env.der"
    p.write_bytes(bytes(env))
    assert encrypted_content(p) == ((True, pieces) if on else (False, [sum(pieces)]))
    r = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", str(p),
                "-recip", fx("rsa.crt"), "-inkey", pem_key(tmp_path, "rsa"))
    assert r.returncode == 0 and r.stdout == content, r.stderr
    d = varnok2.Crypt2()
    d.CryptAlgorithm = "pki"
    assert d.SetDecryptCert2(cert("rsa"), key("rsa"))
    assert bytes(d.DecryptBytes(env)) == content and d.LastMethodSuccess, d.LastErrorText
