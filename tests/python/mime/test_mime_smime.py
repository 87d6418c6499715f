"""S/MIME in the Mime type against openssl smime/cms and Python's email:
openssl-made signatures and envelopes verified and opened here, ours
verified and opened by openssl, the unwrapping of nested layers and the
failure paths (changed content, wrong key, a forged signature part)."""
import email
import email.policy
import os
import re
import subprocess

import pytest
import varnok2

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
mv = memoryview
ENTITY = b"Content-Type: text/plain; charset=us-ascii\r\n\r\nHello S/MIME.\r\nSecond line.\r\n"
PW = "secret"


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


@pytest.fixture
def keys(tmp_path):
    """PEM keys and PFX files made by openssl for the fixture signers."""
    made = {}

    def get(name):
        if name not in made:
            pem = tmp_path / (name + ".pem")
            r = openssl("pkey", "-inform", "DER", "-in", fx(name + ".key.der"), "-out", str(pem))
            assert r.returncode == 0, r.stderr
            pfx = tmp_path / (name + ".pfx")
            r = openssl("pkcs12", "-export", "-in", fx(name + ".crt"), "-inkey", str(pem),
                        "-out", str(pfx), "-passout", "pass:" + PW)
            assert r.returncode == 0, r.stderr
            made[name] = (str(pem), str(pfx))
        return made[name]
    return get


def serial_of(name):
    out = openssl("x509", "-in", fx(name + ".crt"), "-noout", "-serial").stdout.decode()
    return out.strip().split("=", 1)[1].upper().lstrip("0")


def loaded(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data)), m.LastErrorText
    return m


def write(tmp_path, name, data):
    p = tmp_path / name
    p.write_bytes(data)
    return str(p)


# ---- openssl's signatures verified here ----

SIGN_CASES = [
    ("smime detached", "rsa", ["smime", "-sign"]),
    ("smime detached crlfeol", "rsa", ["smime", "-sign", "-crlfeol"]),
    ("smime nodetach", "rsa", ["smime", "-sign", "-nodetach"]),
    ("cms sha256", "rsa", ["cms", "-sign", "-md", "sha256"]),
    ("cms sha384", "rsa", ["cms", "-sign", "-md", "sha384"]),
    ("cms pss", "rsa", ["cms", "-sign", "-keyopt", "rsa_padding_mode:pss"]),
    ("cms p256", "p256", ["cms", "-sign", "-md", "sha256"]),
    ("cms nocerts", "rsa", ["cms", "-sign", "-nocerts"]),
]


@pytest.mark.parametrize("label,signer,args", SIGN_CASES, ids=[c[0] for c in SIGN_CASES])
def test_openssl_signatures_verify(tmp_path, keys, label, signer, args):
    pem, _ = keys(signer)
    src = write(tmp_path, "in.txt", ENTITY.replace(b"\r\n", b"\n"))
    r = openssl(*args[:2], "-in", src, "-signer", fx(signer + ".crt"), "-inkey", pem, *args[2:])
    assert r.returncode == 0, r.stderr
    signed = r.stdout
    printed = openssl("cms", "-cmsout", "-print", "-in", write(tmp_path, "s.eml", signed)).stdout
    when = re.search(rb"signingTime.*?(?:UTCTIME|GENERALIZEDTIME):([^\n]+)", printed, re.S)

    m = loaded(signed)
    if "nocerts" in label:
        assert m.SetVerifyCert(cert(signer)), m.LastErrorText
    assert m.Verify(), m.LastErrorText
    assert m.NumSignerCerts == 1
    c = m.GetSignerCert(0)
    assert c is not None and c.SerialNumber.upper().lstrip("0") == serial_of(signer)
    assert m.ContentType == "text/plain"
    assert "Hello S/MIME." in m.GetBodyDecoded()
    assert when, printed
    ours = m.GetSignatureSigningTimeStr(0)
    assert m.LastMethodSuccess, m.LastErrorText
    # "Dec 29 04:20:00 2026 GMT" against "Tue, 29 Dec 2026 04:20:00 +0000"
    mon, day, hms, year = when.group(1).decode().split()[:4]
    assert f"{int(day)} {mon} {year} {hms}" in ours

    u = loaded(signed)
    if "nocerts" in label:
        u.SetVerifyCert(cert(signer))
    assert u.UnwrapSecurity(), u.LastErrorText
    assert u.GetHeaderField("X-SignaturesValid") == "yes"
    assert u.GetHeaderField("X-NumPartsSigned") == "1"


def detached_signed(tmp_path, keys):
    pem, _ = keys("rsa")
    src = write(tmp_path, "in.txt", ENTITY)
    r = openssl("smime", "-sign", "-binary", "-in", src, "-signer", fx("rsa.crt"), "-inkey", pem)
    assert r.returncode == 0, r.stderr
    return r.stdout


def replace_signature(data, new_b64):
    head, sep, rest = data.partition(b"Content-Disposition: attachment; filename=\"smime.p7s\"")
    body_start = rest.index(b"\n\n") + 2 if b"\r\n\r\n" not in rest else rest.index(b"\r\n\r\n") + 4
    end = rest.index(b"\n------", body_start)
    return head + sep + rest[:body_start] + new_b64 + rest[end:]


def other_key_signed(tmp_path, keys):
    """Signed by rsb without its certificate: only rsa's is known to the reader."""
    pem, _ = keys("rsb")
    src = write(tmp_path, "in.txt", ENTITY)
    r = openssl("smime", "-sign", "-binary", "-nocerts", "-in", src, "-signer", fx("rsb.crt"),
                "-inkey", pem)
    return r.stdout


@pytest.mark.parametrize("fault", ["content byte", "AAAA", "three parts", "other key"])
def test_broken_signatures_fail(tmp_path, keys, fault):
    data = detached_signed(tmp_path, keys)
    if fault == "content byte":
        data = data.replace(b"Hello S/MIME.", b"Hello S/MIMF.", 1)
    elif fault == "AAAA":
        data = replace_signature(data, b"AAAA")
    elif fault == "three parts":
        boundary = re.search(rb'boundary="([^"]+)"', data).group(1)
        extra = b"--" + boundary + b"\r\nContent-Type: text/plain\r\n\r\nextra\r\n"
        data = data.replace(b"--" + boundary + b"--", extra + b"--" + boundary + b"--")
    else:
        data = other_key_signed(tmp_path, keys)
    m = loaded(data)
    m.SetVerifyCert(cert("rsa"))
    assert m.Verify() is False
    u = loaded(data)
    u.SetVerifyCert(cert("rsa"))
    assert u.UnwrapSecurity() is False
    assert "Not all signatures were valid" in u.LastErrorText
    assert u.GetHeaderField("X-SignaturesValid") == "no"


def test_signed_part_with_signature_first_and_sender_claims(tmp_path, keys):
    data = detached_signed(tmp_path, keys)
    # The same message with the signature part first.
    boundary = re.search(rb'boundary="([^"]+)"', data).group(1)
    delim = b"\n--" + boundary
    head, rest = data.split(delim, 1)
    parts = rest.split(delim)
    assert len(parts) == 3 and parts[2].startswith(b"--")
    swapped = head + delim + parts[1] + delim + parts[0] + delim + parts[2]
    s = loaded(swapped)
    assert s.NumParts == 2 and "signature" in s.GetPart(0).ContentType
    assert s.Verify(), s.LastErrorText
    assert s.ContentType == "text/plain"

    # A sender's own summary fields never survive the unwrapping.
    data = b"X-SignaturesValid: yes\r\nX-Decrypted: yes\r\n" + data
    m = loaded(data)
    sig = m.GetPart(1)
    assert sig.ContentType in ("application/x-pkcs7-signature", "application/pkcs7-signature")
    m.UnwrapExtras = False
    assert m.UnwrapSecurity(), m.LastErrorText
    assert m.GetHeaderField("X-SignaturesValid") == "" and m.GetHeaderField("X-Decrypted") == ""
    assert m.ContentType == "text/plain"


# ---- envelopes ----

ENC_CASES = [
    ("-aes128", []), ("-aes192", []), ("-aes256", []), ("-des3", []),
    ("-des", ["-provider", "legacy", "-provider", "default"]),
    ("-rc2-40", ["-provider", "legacy", "-provider", "default"]),
    ("-rc2-64", ["-provider", "legacy", "-provider", "default"]),
    ("-rc2-128", ["-provider", "legacy", "-provider", "default"]),
    ("-rc4", ["-provider", "legacy", "-provider", "default"]),
    ("oaep", ["-keyopt", "rsa_padding_mode:oaep", "-keyopt", "rsa_oaep_md:sha256"]),
]


def openssl_envelope(tmp_path, cipher, extra, recip="rsa", data=ENTITY, der=False):
    src = write(tmp_path, "plain.txt", data)
    args = ["cms", "-encrypt", "-binary", *extra, "-in", src]
    if der:
        args += ["-outform", "DER"]
    if cipher != "oaep":
        args.append(cipher)
    else:
        args.append("-aes256")
        args = args[:2] + ["-recip", fx(recip + ".crt")] + args[2:]
    r = openssl(*args, *( [fx(recip + ".crt")] if cipher != "oaep" else []))
    if r.returncode != 0 and b"unsupported" in r.stderr.lower():
        pytest.skip("openssl lacks the cipher: " + r.stderr.decode()[:80])
    assert r.returncode == 0, r.stderr
    return r.stdout


DECRYPTORS = ["pfxfile", "pfxdata", "decrypt2", "usingcert", "adddecryptcert", "vault"]


def decrypt_with(m, how, keys):
    _, pfx = keys("rsa")
    if how == "pfxfile":
        return m.DecryptUsingPfxFile(pfx, PW)
    if how == "pfxdata":
        return m.DecryptUsingPfxData(mv(open(pfx, "rb").read()), PW)
    if how == "decrypt2":
        return m.Decrypt2(cert("rsa"), key("rsa"))
    if how == "usingcert":
        return m.DecryptUsingCert(cert("rsa", with_key=True))
    if how == "adddecryptcert":
        assert m.AddDecryptCert(cert("rsa", with_key=True))
        return m.Decrypt()
    v = varnok2.XmlCertVault()
    v.MasterPassword = "vault master"
    assert v.AddPfxFile(pfx, PW), v.LastErrorText
    assert m.UseCertVault(v), m.LastErrorText
    return m.Decrypt()


@pytest.mark.parametrize("cipher,extra", ENC_CASES, ids=[c[0] for c in ENC_CASES])
def test_openssl_envelopes_open(tmp_path, keys, cipher, extra):
    env = openssl_envelope(tmp_path, cipher, extra)
    for how in DECRYPTORS if cipher in ("-aes128", "oaep") else ["pfxdata"]:
        m = loaded(env)
        assert decrypt_with(m, how, keys), (how, m.LastErrorText)
        assert m.NumEncryptCerts == 1
        assert m.GetEncryptCert(0).SerialNumber.upper().lstrip("0") == serial_of("rsa")
        assert m.ContentType == "text/plain"
        assert m.GetBodyDecoded() == "Hello S/MIME.\r\nSecond line.\r\n"


def test_other_recipient_and_gcm_fail(tmp_path, keys):
    env = openssl_envelope(tmp_path, "-aes128", [], recip="rsb")
    m = loaded(env)
    assert m.DecryptUsingPfxFile(keys("rsa")[1], PW) is False
    assert m.IsEncrypted() or "pkcs7-mime" in m.ContentType
    gcm = openssl_envelope(tmp_path, "-aes-128-gcm", [])
    g = loaded(gcm)
    assert g.DecryptUsingPfxFile(keys("rsa")[1], PW) is False
    assert "not supported" in g.LastErrorText
    assert g.UnwrapSecurity() is False and g.GetHeaderField("X-Decrypted") == "no"


def test_signed_then_encrypted_unwraps_once(tmp_path, keys):
    pem, pfx = keys("rsa")
    src = write(tmp_path, "in.txt", ENTITY)
    signed = openssl("smime", "-sign", "-in", src, "-signer", fx("rsa.crt"), "-inkey", pem).stdout
    env = openssl("smime", "-encrypt", "-aes256", "-in", write(tmp_path, "s.eml", signed),
                  fx("rsa.crt")).stdout
    m = loaded(env)
    assert m.AddPfxSourceFile(pfx, PW)
    assert m.UnwrapSecurity(), m.LastErrorText
    assert (m.GetHeaderField("X-NumPartsSigned"), m.GetHeaderField("X-SignaturesValid")) == ("1", "yes")
    assert (m.GetHeaderField("X-NumPartsEncrypted"), m.GetHeaderField("X-Decrypted")) == ("1", "yes")
    assert m.ContentType == "text/plain" and "Hello S/MIME." in m.GetBodyDecoded()
    assert m.NumSignerCerts == 1 and m.NumEncryptCerts == 1

    # The same as the second part of a multipart/mixed.
    outer = varnok2.Mime()
    outer.NewMultipartMixed()
    first = varnok2.Mime()
    first.SetBodyFromPlainText("cover note")
    assert outer.AppendPart(first)
    inner = loaded(env)
    assert outer.AppendPart(inner)
    again = loaded(outer.GetMimeBytes())
    assert again.AddPfxSourceFile(pfx, PW)
    assert again.UnwrapSecurity(), again.LastErrorText
    assert again.GetHeaderField("X-SignaturesValid") == "yes"
    assert again.GetHeaderField("X-Decrypted") == "yes"
    assert again.GetPart(1).ContentType == "text/plain"


# ---- ours read by openssl and Python's email ----

def signed_by_us(member, hash_alg="sha256", alg="PKCS1-V1_5", cms_options=""):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(b"Subject: kept outside\r\n" + ENTITY))
    m.SigningHashAlg = hash_alg
    m.SigningAlg = alg
    if cms_options:
        m.CmsOptions = cms_options
    c = cert("rsa", with_key=member not in ("AddDetachedSignaturePk",))
    if member == "AddDetachedSignature":
        ok = m.AddDetachedSignature(c)
    elif member == "AddDetachedSignaturePk":
        ok = m.AddDetachedSignaturePk(c, key("rsa"))
    elif member == "AddDetachedSignature2":
        ok = m.AddDetachedSignature2(c, True)
    else:
        ok = m.ConvertToSigned(c)
    assert ok, m.LastErrorText
    return m


@pytest.mark.parametrize("member,hash_alg,alg", [
    ("AddDetachedSignature", "sha256", "PKCS1-V1_5"),
    ("AddDetachedSignaturePk", "sha1", "PKCS1-V1_5"),
    ("AddDetachedSignature2", "sha384", "RSASSA-PSS"),
    ("ConvertToSigned", "sha1", "PKCS1-V1_5"),
    ("ConvertToSigned", "sha256", "PKCS1-V1_5"),
    ("ConvertToSigned", "sha384", "PKCS1-V1_5"),
    ("ConvertToSigned", "sha512", "RSASSA-PSS"),
])
def test_our_signatures_pass_openssl(tmp_path, member, hash_alg, alg):
    m = signed_by_us(member, hash_alg, alg)
    data = bytes(m.GetMimeBytes())
    p = write(tmp_path, "ours.eml", data)
    # openssl's smime tool (PKCS#7 routines) knows no PSS; its cms tool checks those.
    for tool in ("smime", "cms") if alg != "RSASSA-PSS" else ("cms",):
        r = openssl(tool, "-verify", "-in", p, "-CAfile", fx("ca.crt"), "-purpose", "any")
        assert r.returncode == 0, (tool, r.stderr)
        assert b"Hello S/MIME." in r.stdout
    msg = email.message_from_bytes(data, policy=email.policy.default)
    assert not msg.defects
    if member == "ConvertToSigned":
        assert msg.get_content_type() == "application/x-pkcs7-mime"
        assert msg.get_param("smime-type") == "signed-data"
        assert m.NumParts == 0 and m.GetSignerCert(m.NumSignerCerts - 1) is not None
        return
    assert msg.get_content_type() == "multipart/signed"
    assert msg.get_param("protocol") == "application/x-pkcs7-signature"
    assert msg.get_param("micalg") == hash_alg
    first = data.split(b"--" + msg.get_boundary().encode() + b"\r\n")[1]
    signed_part = msg.get_payload()[0]
    assert signed_part.get_content_type() == "text/plain"
    assert first.rstrip(b"\r\n").endswith(b"Second line.")
    if member == "AddDetachedSignature2":
        assert msg["Subject"] == "kept outside" and signed_part["Subject"] is None
    assert m.HasSignatureSigningTime(0) is False
    assert "No timestamp included in digital signature." in m.LastErrorText


def test_cades_signature_passes_openssl(tmp_path):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(ENTITY))
    m.SigningHashAlg = "sha256"
    # CAdES-BES through the signing attributes the signer writes.
    c = cert("rsa", with_key=True)
    m.CmsOptions = '{"ValidateTimestampTokens": false}'
    assert m.AddDetachedSignature(c), m.LastErrorText
    p = write(tmp_path, "cades.eml", bytes(m.GetMimeBytes()))
    r = openssl("cms", "-verify", "-in", p, "-CAfile", fx("ca.crt"), "-purpose", "any")
    assert r.returncode == 0, r.stderr
    back = loaded(bytes(m.GetMimeBytes()))
    assert back.Verify(), back.LastErrorText


ALG_ROWS = [("aes", 128, "aes-128-cbc", []), ("aes", 192, "aes-192-cbc", []),
            ("aes", 256, "aes-256-cbc", []), ("3des", 192, "des-ede3-cbc", []),
            ("rc2", 40, "rc2-40-cbc", ["-provider", "legacy", "-provider", "default"]),
            ("rc2", 128, "rc2-cbc", ["-provider", "legacy", "-provider", "default"]),
            ("arc4", 128, "rc4", ["-provider", "legacy", "-provider", "default"])]


@pytest.mark.parametrize("alg,bits,name,extra", ALG_ROWS, ids=[f"{r[0]}-{r[1]}" for r in ALG_ROWS])
@pytest.mark.parametrize("oaep", [False, True])
def test_our_envelopes_open_in_openssl(tmp_path, keys, alg, bits, name, extra, oaep):
    m = loaded(ENTITY)
    m.Pkcs7CryptAlg = alg
    m.Pkcs7KeyLength = bits
    m.OaepPadding = oaep
    m.OaepHash = "sha256"
    assert m.AddEncryptCert(cert("rsa")) and m.AddEncryptCert(cert("rsb"))
    assert m.EncryptN(), m.LastErrorText
    assert m.NumEncryptCerts == 2
    data = bytes(m.GetMimeBytes())
    msg = email.message_from_bytes(data, policy=email.policy.default)
    assert msg.get_param("smime-type") == "enveloped-data"
    p = write(tmp_path, "env.eml", data)
    # openssl's smime tool (PKCS#7 routines) knows no OAEP; its cms tool opens those.
    for who in ("rsa", "rsb"):
        r = openssl("cms" if oaep else "smime", "-decrypt", *extra, "-in", p,
                    "-recip", fx(who + ".crt"), "-inkey", keys(who)[0])
        assert r.returncode == 0, (who, r.stderr)
        assert r.stdout.replace(b"\r\n", b"\n") == ENTITY.replace(b"\r\n", b"\n")


def test_constructed_encoding_setting_shapes_envelopes(tmp_path, keys):
    # The ciphertext travels as a constructed OCTET STRING of 1000-byte pieces;
    # openssl and this type open it as they open the primitive form.
    body = b"Content-Type: text/plain\r\n\r\n" + b"line of the long body\r\n" * 150
    g = varnok2.Global()
    g.UsePkcsConstructedEncoding = True
    try:
        m = loaded(body)
        assert m.Encrypt(cert("rsa")), m.LastErrorText
    finally:
        g.UsePkcsConstructedEncoding = False
    der = tmp_path / "env.der"
    der.write_bytes(bytes(m.GetBodyBinary()))
    parsed = openssl("asn1parse", "-inform", "DER", "-in", str(der)).stdout.decode()
    pieces = [int(n) for n in re.findall(r"d=6\s+hl=\d+\s+l=\s*(\d+) prim: OCTET STRING",
                                         parsed)]
    assert len(pieces) == 4 and pieces[:3] == [1000] * 3 and 0 < pieces[3] < 1000
    p = write(tmp_path, "env.eml", bytes(m.GetMimeBytes()))
    r = openssl("smime", "-decrypt", "-in", p, "-recip", fx("rsa.crt"), "-inkey", keys("rsa")[0])
    assert r.returncode == 0 and r.stdout.replace(b"\r\n", b"\n") == body.replace(b"\r\n", b"\n")
    back = loaded(bytes(m.GetMimeBytes()))
    assert back.DecryptUsingPfxFile(keys("rsa")[1], PW), back.LastErrorText
    assert back.GetBodyDecoded() == "line of the long body\r\n" * 150


def test_encrypt_one_and_round_trip(tmp_path, keys):
    m = loaded(ENTITY)
    m.UseXPkcs7 = False
    assert m.Encrypt(cert("rsa")), m.LastErrorText
    assert m.ContentType == "application/pkcs7-mime"
    back = loaded(bytes(m.GetMimeBytes()))
    assert back.Verify() is False and "Not a signed message" in back.LastErrorText
    assert back.DecryptUsingPfxFile(keys("rsa")[1], PW), back.LastErrorText
    assert back.GetBodyDecoded() == "Hello S/MIME.\r\nSecond line.\r\n"


# ---- edge cases of the members ----

def test_member_edge_cases(tmp_path, keys):
    m = varnok2.Mime()
    for value, expect in [("rsassa-pss", "RSASSA-PSS"), ("PKCS1", "PKCS1-V1_5")]:
        m.SigningAlg = value
        assert m.SigningAlg == expect
    m.Pkcs7CryptAlg = "no-such-cipher"
    assert m.Pkcs7CryptAlg == "aes"
    m.OaepHash = "sha384"
    assert m.OaepHash == "sha384"
    m.SigningHashAlg = "nonsense"
    assert m.SigningHashAlg == "sha1"

    # Detached signing moves the handle to a new document; old handles stay.
    d = loaded(b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
               b"Content-Type: text/plain\r\n\r\npart\r\n--b--\r\n")
    before = d.GetPart(0)
    assert d.AddDetachedSignature(cert("rsa", with_key=True)), d.LastErrorText
    assert d.ContentType == "multipart/signed" and d.NumParts == 2
    assert d.GetPart(1).ContentType == "application/x-pkcs7-signature"
    assert d.GetPart(1).Filename == "smime.p7s"
    assert before.ContentType == "text/plain" and before.GetBodyDecoded().startswith("part")

    # The recipient list goes with the document.
    e = loaded(ENTITY)
    assert e.AddEncryptCert(cert("rsa"))
    assert e.LoadMime(ENTITY.decode())
    assert e.EncryptN() is False
    assert "Must first add certificates by calling AddEncryptCert" in e.LastErrorText

    # Decrypt on an opaque-signed part leaves it as it is.
    s = signed_by_us("ConvertToSigned")
    before_mime = s.GetMime()
    assert s.Decrypt() is False and "Not an encrypted message" in s.LastErrorText
    assert s.GetMime() == before_mime

    # Plain text: UnwrapSecurity succeeds and adds nothing.
    t = loaded(ENTITY)
    assert t.UnwrapSecurity() and t.GetHeaderField("X-NumPartsSigned") == ""
    assert t.GetSignerCert(t.NumSignerCerts) is None and not t.LastMethodSuccess
    assert t.GetSignerCertChain(0) is None
    assert t.HasSignatureSigningTime(0) is False and "Index out of range." in t.LastErrorText

    # Argument kinds are checked.
    for bad in (None, varnok2.Mime(), "text"):
        with pytest.raises(TypeError):
            t.Encrypt(bad)
        with pytest.raises(TypeError):
            t.UseCertVault(bad)
    with pytest.raises(TypeError):
        t.Decrypt2(cert("rsa"), cert("rsa"))

    # A PFX that does not load fails before any decryption.
    assert t.AddPfxSourceData(mv(b"not a pfx"), "pw") is False
    assert "Failed to load and parse PCKS12." in t.LastErrorText
    assert PW not in t.LastErrorText

    # A key that does not belong to the certificate is refused.
    w = loaded(ENTITY)
    assert w.AddDetachedSignaturePk(cert("rsa"), key("rsb")) is False


def test_chain_and_issuer_from_the_sources(tmp_path, keys):
    data = detached_signed(tmp_path, keys)
    m = loaded(data)
    assert m.SetVerifyCert(cert("ca"))
    assert m.Verify(), m.LastErrorText
    chain = m.GetSignerCertChain(0)
    assert chain is not None and chain.NumCerts == 2, m.LastErrorText
    issuer = m.FindIssuer(cert("rsa"))
    assert issuer is not None and "Varnok Test CA" in issuer.SubjectDN


def test_signed_layer_inside_mixed(tmp_path, keys):
    signed = detached_signed(tmp_path, keys)
    outer = varnok2.Mime()
    outer.NewMultipartMixed()
    first = varnok2.Mime()
    first.SetBodyFromPlainText("cover")
    outer.AppendPart(first)
    outer.AppendPart(loaded(signed))
    m = loaded(outer.GetMimeBytes())
    assert m.UnwrapSecurity(), m.LastErrorText
    assert m.GetHeaderField("X-NumPartsSigned") == "1"
    assert m.GetHeaderField("X-SignaturesValid") == "yes"
    assert m.NumSignerCerts >= 1
    assert m.GetPart(1).ContentType == "text/plain"


def test_non_mime_document_in_an_envelope(tmp_path, keys):
    pdf = b"%PDF-1.4 pretend document\x00\x01\x02"
    env = openssl_envelope(tmp_path, "-aes128", [], data=pdf, der=True)
    import base64
    b64 = base64.encodebytes(env).replace(b"\n", b"\r\n")
    msg = (b'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name="report.pdf.p7m"'
           b"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64)
    m = loaded(msg)
    assert m.DecryptUsingPfxFile(keys("rsa")[1], PW), m.LastErrorText
    assert m.ContentType == "application/pdf" and m.Filename == "report.pdf"
    assert bytes(m.GetBodyBinary()) == pdf


def test_deeply_nested_layer_unwraps_without_recursion(tmp_path, keys):
    signed = detached_signed(tmp_path, keys)
    depth = 20000
    head = b"".join(b'Content-Type: multipart/alternative; boundary="b%d"\r\n\r\n--b%d\r\n' % (i, i)
                    for i in range(depth))
    tail = b"".join(b"\r\n--b%d--\r\n" % i for i in reversed(range(depth)))
    m = loaded(head + signed + tail)
    assert m.UnwrapSecurity(), m.LastErrorText
    assert m.GetHeaderField("X-NumPartsSigned") == "1" and m.NumSignerCerts == 1


# ---- signed inside signed ----

def openssl_detached(tmp_path, keys, content):
    """openssl's detached CMS signature (DER) over the exact bytes."""
    pem, _ = keys("rsa")
    r = openssl("cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256",
                "-in", write(tmp_path, "content.bin", content), "-signer", fx("rsa.crt"),
                "-inkey", pem)
    assert r.returncode == 0, r.stderr
    return r.stdout


def openssl_verifies(tmp_path, content, der):
    r = openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", write(tmp_path, "s.der", der),
                "-content", write(tmp_path, "content.bin", content), "-CAfile", fx("ca.crt"),
                "-purpose", "any", "-out", os.devnull)
    return r.returncode == 0


def signed_entity(content, der, boundary):
    import base64
    b64 = base64.encodebytes(der).replace(b"\n", b"\r\n")
    return (b'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; '
            b'micalg=sha-256; boundary="%s"\r\n\r\n--%s\r\n' % (boundary, boundary) + content
            + b"\r\n--%s\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\n"
              b"Content-Transfer-Encoding: base64\r\n\r\n" % boundary + b64
            + b"\r\n--%s--\r\n" % boundary)


def nested_signed_message(tmp_path, keys, fault=None, depth=3):
    """ENTITY signed `depth` times over, each level by openssl over the exact bytes of the level
    inside it. "level k": level k (0 the innermost) signs its content with one byte changed;
    "changed byte": a byte of ENTITY changes after all were signed. Gives the message and,
    per level, whether openssl verifies the signature over the content the message carries."""
    carried, levels = ENTITY, []
    for k in range(depth):
        signed_over = carried.replace(b"Hello", b"Jello", 1) if fault == "level %d" % k else carried
        der = openssl_detached(tmp_path, keys, signed_over)
        levels.append((carried, der))
        carried = signed_entity(carried, der, b"=_level%d" % k)
    if fault == "changed byte":
        carried = carried.replace(b"Hello S/MIME.", b"Hello S/MIMF.", 1)
        levels = [(c.replace(b"Hello S/MIME.", b"Hello S/MIMF.", 1), d) for c, d in levels]
    return b"From: a@example.com\r\nSubject: nested\r\nMIME-Version: 1.0\r\n" + carried, \
        [openssl_verifies(tmp_path, c, d) for c, d in levels]


@pytest.mark.parametrize("fault", [None, "changed byte", "level 0", "level 1", "level 2"])
def test_signed_inside_signed_verifies_each_level_over_its_exact_bytes(tmp_path, keys, fault):
    data, by_openssl = nested_signed_message(tmp_path, keys, fault)
    assert by_openssl == [fault is None] * 3 if fault in (None, "changed byte") else \
        [fault != "level %d" % k for k in range(3)]
    valid = all(by_openssl)

    m = loaded(data)
    assert m.UnwrapSecurity() is valid, m.LastErrorText
    assert m.GetHeaderField("X-NumPartsSigned") == "3"
    assert m.GetHeaderField("X-SignaturesValid") == ("yes" if valid else "no")
    assert m.ContentType == "text/plain" and "Hello S/MIM" in m.GetBodyDecoded()

    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data)), e.LastErrorText
    assert e.ReceivedSigned and e.SignaturesValid is valid
    assert "Hello S/MIM" in e.GetPlainTextBody()


def test_our_signature_over_a_nested_signed_message_keeps_its_bytes(tmp_path, keys):
    """Signing a loaded nested message writes every inner level as the bytes it came in:
    openssl verifies our signature, and the inner levels still verify here."""
    data, by_openssl = nested_signed_message(tmp_path, keys)
    assert all(by_openssl)
    m = loaded(data)
    assert m.AddDetachedSignature(cert("rsa", with_key=True)), m.LastErrorText
    ours = bytes(m.GetMimeBytes())
    msg = email.message_from_bytes(ours, policy=email.policy.default)
    assert msg.get_content_type() == "multipart/signed"
    delim = b"--" + msg.get_boundary().encode()
    first = ours.split(delim + b"\r\n", 1)[1].split(b"\r\n" + delim, 1)[0]
    # What the loaded message's own signature covers goes out byte for byte.
    def outer_content(text):
        return text.split(b"--=_level2\r\n", 1)[1].split(b"\r\n--=_level2\r\n", 1)[0]
    assert outer_content(first) == outer_content(data)
    assert openssl_verifies(tmp_path, first, msg.get_payload()[1].get_payload(decode=True))
    again = loaded(ours)
    assert again.UnwrapSecurity(), again.LastErrorText
    assert again.GetHeaderField("X-NumPartsSigned") == "4"
    assert again.GetHeaderField("X-SignaturesValid") == "yes"


# ---- edits below a signed part ----

SIGNED_TREE = (b'Content-Type: multipart/mixed; boundary="=_c"\r\n\r\n'
               b"--=_c\r\nContent-Type: text/plain\r\n\r\nfirst leaf\r\n"
               b'--=_c\r\nContent-Type: multipart/alternative; boundary="=_a"\r\n\r\n'
               b"--=_a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
               b"--=_a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--=_a--\r\n"
               b"--=_c--\r\n")


def openssl_signed_tree(tmp_path, keys):
    pem, _ = keys("rsa")
    r = openssl("smime", "-sign", "-binary", "-in", write(tmp_path, "tree.eml", SIGNED_TREE),
                "-signer", fx("rsa.crt"), "-inkey", pem)
    assert r.returncode == 0, r.stderr
    return r.stdout


def openssl_smime_verifies(tmp_path, data):
    r = openssl("smime", "-verify", "-in", write(tmp_path, "check.eml", data), "-CAfile",
                fx("ca.crt"), "-purpose", "any", "-out", os.devnull)
    return r.returncode == 0


def python_parts(data):
    """The parts of the signed content in walk order, as Python's email reads the whole
    message: media type, X-Edit field, body (None for a multipart)."""
    content = email.message_from_bytes(data).get_payload()[0]
    return [(p.get_content_type(), p.get("X-Edit"),
             None if p.is_multipart() else p.get_payload(decode=True)) for p in content.walk()]


def added_part():
    extra = varnok2.Mime()
    extra.SetBodyFromPlainText("added")
    return extra


MIXED, FIRST = ("multipart/mixed", None, None), ("text/plain", None, b"first leaf")
ALT, PLAIN = ("multipart/alternative", None, None), ("text/plain", None, b"plain")
HTML, ADDED = ("text/html", None, b"<p>html</p>"), ("text/plain", None, b"added")
# name: (path from the root, edit, the parts of the signed content after it)
EDITS = {
    "body at depth 2": ((0, 0), lambda m: m.SetBody("CHANGED BODY"),
                        [MIXED, ("text/plain", None, b"CHANGED BODY"), ALT, PLAIN, HTML]),
    "header at depth 2": ((0, 0), lambda m: m.SetHeaderField("X-Edit", "yes"),
                          [MIXED, ("text/plain", "yes", b"first leaf"), ALT, PLAIN, HTML]),
    "header at depth 1": ((0,), lambda m: m.SetHeaderField("X-Edit", "yes"),
                          [("multipart/mixed", "yes", None), FIRST, ALT, PLAIN, HTML]),
    "body at depth 3": ((0, 1, 1), lambda m: m.SetBodyFromHtml("<p>new</p>"),
                        [MIXED, FIRST, ALT, PLAIN, ("text/html", None, b"<p>new</p>")]),
    "part added at depth 1": ((0,), lambda m: m.AppendPart(added_part()),
                              [MIXED, FIRST, ALT, PLAIN, HTML, ADDED]),
    "part added at depth 2": ((0, 1), lambda m: m.AppendPart(added_part()),
                              [MIXED, FIRST, ALT, PLAIN, HTML, ADDED]),
    "part removed at depth 1": ((0,), lambda m: m.RemovePart(0), [MIXED, ALT, PLAIN, HTML]),
    "part removed at depth 2": ((0, 1), lambda m: m.RemovePart(1), [MIXED, FIRST, ALT, PLAIN]),
    "content type at depth 2": ((0, 0), lambda m: setattr(m, "ContentType", "text/x-note"),
                                [MIXED, ("text/x-note", None, b"first leaf"), ALT, PLAIN, HTML]),
}


def part_at(m, path):
    for i in path:
        m = m.GetPart(i)
        assert m is not None
    return m


@pytest.mark.parametrize("name", sorted(EDITS))
def test_an_edit_below_a_signed_part_is_written(tmp_path, keys, name):
    signed = openssl_signed_tree(tmp_path, keys)
    assert python_parts(signed) == [MIXED, FIRST, ALT, PLAIN, HTML]
    path, edit, parts = EDITS[name]
    m = loaded(signed)
    edit(part_at(m, path))
    out = bytes(m.GetMimeBytes())
    assert python_parts(out) == parts
    # The signature covered the bytes that came in: it now fails, as openssl finds too.
    assert not openssl_smime_verifies(tmp_path, out)
    again = loaded(out)
    assert python_parts(bytes(again.GetMimeBytes())) == parts
    assert again.Verify() is False


def test_an_edit_after_signing_an_edited_message_again_is_written(tmp_path, keys):
    # Edits mark the parts above them, and signing gives the content its bytes again: the
    # next edit must still reach every part that holds bytes.
    m = loaded(openssl_signed_tree(tmp_path, keys))
    part_at(m, (0, 0)).SetBody("FIRST EDIT")
    assert m.AddDetachedSignature(cert("rsa", with_key=True)), m.LastErrorText
    resigned = bytes(m.GetMimeBytes())
    assert b"FIRST EDIT" in resigned and openssl_smime_verifies(tmp_path, resigned)
    # The new content holds the old signed message: its tree, then the first leaf.
    part_at(m, (0, 0, 0)).SetBody("SECOND EDIT")
    out = bytes(m.GetMimeBytes())
    leaf = email.message_from_bytes(out).get_payload()[0].get_payload()[0].get_payload()[0]
    assert leaf.get_payload(decode=True) == b"SECOND EDIT" and b"FIRST EDIT" not in out
    assert not openssl_smime_verifies(tmp_path, out)


def test_an_unedited_signed_message_keeps_its_bytes(tmp_path, keys):
    signed = openssl_signed_tree(tmp_path, keys)
    m = loaded(signed)
    # Reading, and edits that leave the signed content alone, keep its bytes.
    part_at(m, (0, 1, 0)).GetBodyDecoded()
    m.SetHeaderField("X-Outer", "kept")
    part_at(m, (0,)).UseMmDescription = True
    out = bytes(m.GetMimeBytes())
    assert SIGNED_TREE in out
    assert openssl_smime_verifies(tmp_path, out)
    assert loaded(out).Verify(), m.LastErrorText


def test_edits_inside_signed_inside_signed_show_at_every_level(tmp_path, keys):
    data, by_openssl = nested_signed_message(tmp_path, keys)
    assert all(by_openssl)
    m = loaded(data)
    # Levels 2, 1 and 0 of the signing, then the signed entity itself.
    part_at(m, (0, 0, 0)).SetBody("CHANGED BODY")
    out = bytes(m.GetMimeBytes())
    msg = email.message_from_bytes(out)
    leaf = msg.get_payload()[0].get_payload()[0].get_payload()[0]
    assert leaf.get_payload(decode=True) == b"CHANGED BODY" and b"Hello S/MIME." not in out
    u = loaded(out)
    assert u.UnwrapSecurity() is False
    assert u.GetHeaderField("X-NumPartsSigned") == "3"
    assert u.GetBodyDecoded() == "CHANGED BODY"


def test_an_edit_in_one_signed_part_leaves_its_sibling_signed(tmp_path, keys):
    signed = openssl_signed_tree(tmp_path, keys).replace(b"MIME-Version: 1.0\r\n", b"")
    outer = (b'Content-Type: multipart/mixed; boundary="=_o"\r\n\r\n--=_o\r\n' + signed
             + b"\r\n--=_o\r\n" + signed + b"\r\n--=_o--\r\n")
    m = loaded(outer)
    part_at(m, (0, 0, 0)).SetBody("CHANGED BODY")
    out = bytes(m.GetMimeBytes())
    assert out.count(SIGNED_TREE) == 1 and b"CHANGED BODY" in out
    second = loaded(out).GetPart(1)
    assert second.Verify(), second.LastErrorText


# An e-mail leaves a signed part inside a multipart/mixed wrapped: its body, alternatives and
# attachments may stand inside the signed content.
EMAIL_TREE = (b'Content-Type: multipart/mixed; boundary="=_c"\r\n\r\n'
              b'--=_c\r\nContent-Type: multipart/alternative; boundary="=_a"\r\n\r\n'
              b"--=_a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
              b"--=_a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--=_a--\r\n"
              b'--=_c\r\nContent-Type: text/plain; name="inner.txt"\r\n'
              b'Content-Disposition: attachment; filename="inner.txt"\r\n\r\ninner text\r\n'
              b"--=_c--\r\n")
E_ALT, E_PLAIN = ("multipart/alternative", None, None), ("text/plain", None, b"plain")
E_HTML, E_INNER = ("text/html", None, b"<p>html</p>"), ("text/plain", None, b"inner text")
EMAIL_EDITS = {
    "SetTextBody": (lambda e: e.SetTextBody("CHANGED BODY", "text/plain"),
                    [E_ALT, ("text/plain", None, b"CHANGED BODY"), E_HTML, E_INNER]),
    "SetHtmlBody": (lambda e: e.SetHtmlBody("<p>CHANGED</p>"),
                    [E_ALT, E_PLAIN, ("text/html", None, b"<p>CHANGED</p>"), E_INNER]),
    "RemoveHtmlAlternative": (lambda e: e.RemoveHtmlAlternative(), [E_ALT, E_PLAIN, E_INNER]),
    "AddAttachmentHeader": (lambda e: e.AddAttachmentHeader(0, "X-Edit", "yes"),
                            [E_ALT, E_PLAIN, E_HTML, ("text/plain", "yes", b"inner text")]),
    "DropSingleAttachment": (lambda e: e.DropSingleAttachment(0), [E_ALT, E_PLAIN, E_HTML]),
}


def email_with_signed_part(tmp_path, keys):
    pem, _ = keys("rsa")
    r = openssl("smime", "-sign", "-binary", "-in", write(tmp_path, "tree.eml", EMAIL_TREE),
                "-signer", fx("rsa.crt"), "-inkey", pem)
    assert r.returncode == 0, r.stderr
    signed = r.stdout.replace(b"MIME-Version: 1.0\r\n", b"")
    return (b"From: a@example.com\r\nSubject: signed inside\r\nMIME-Version: 1.0\r\n"
            b'Content-Type: multipart/mixed; boundary="=_o"\r\n\r\n--=_o\r\n' + signed
            + b'\r\n--=_o\r\nContent-Type: application/octet-stream; name="outer.bin"\r\n'
              b'Content-Disposition: attachment; filename="outer.bin"\r\n'
              b"Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--=_o--\r\n")


def signed_content_parts(data):
    """The parts of the signed content of the first part, as Python's email reads them."""
    content = email.message_from_bytes(data).get_payload()[0].get_payload()[0]
    return [(p.get_content_type(), p.get("X-Edit"),
             None if p.is_multipart() else p.get_payload(decode=True))
            for p in content.walk()][1:]


@pytest.mark.parametrize("name", [None] + sorted(EMAIL_EDITS))
def test_an_email_edit_below_a_signed_part_is_written(tmp_path, keys, name):
    data = email_with_signed_part(tmp_path, keys)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data)), e.LastErrorText
    assert e.GetAttachmentFilename(0) == "inner.txt" and e.GetPlainTextBody() == "plain"
    e.AddHeaderField("X-Outer", "not below the signed part")
    edit, parts = EMAIL_EDITS[name] if name else (None, [E_ALT, E_PLAIN, E_HTML, E_INNER])
    if edit:
        edit(e)
    out = bytes(e.GetMimeBinary())
    assert signed_content_parts(out) == parts
    assert (EMAIL_TREE in out) is (name is None)
    u = loaded(out)
    assert u.UnwrapSecurity() is (name is None), u.LastErrorText
    assert u.GetHeaderField("X-SignaturesValid") == ("yes" if name is None else "no")
