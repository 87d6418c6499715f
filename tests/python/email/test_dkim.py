"""Dkim against dkimpy (python3-dkim), with keys from openssl: what we sign
dkimpy verifies, what dkimpy signs we verify, over a matrix of
canonicalisations, algorithms, body lengths and bodies; tampering fails with
dkimpy's verdict; the settings' rules; keys loaded in every form, never shown
in the log. Keys are pre-loaded (LoadPublicKey): no test here sends a DNS
query (tests/interop/test_dkim_peers.py does, to a local dnsmasq)."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile

import pytest
import varnok2

dkim = pytest.importorskip("dkim")

if not shutil.which("openssl"):
    pytest.skip("openssl is needed to make keys", allow_module_level=True)

DOMAIN = "example.com"
SELECTOR = "sel"

BODIES = {
    "empty": b"",
    "no final CRLF": b"Hello world",
    "trailing empty lines": b"Hello\r\n\r\n\r\n\r\n",
    "blank-only lines": b"a\r\n \t \r\n   \r\nb\r\n",
    "tabs and space runs": b"x\t\ty  z \t \r\n  lead\r\n",
    "bare CR in a line": b"one\rtwo\r\n",
    "8-bit": "h\u00e9llo w\u00f6rld \u20ac\r\n".encode("utf-8") + bytes(range(0x80, 0x100)) + b"\r\n",
    "1 MB": (b"0123456789 abcdefghij\t   klmnop \r\n" * 30000)[:1 << 20],
}
HEADER = (b"From: Alice <alice@example.com>\r\nTo: Bob <bob@example.net>\r\n"
          b"Subject: a subject\r\n folded\r\n\tthree\r\n times\r\n"
          b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m1@example.com>\r\n\r\n")


# The tools run without the sanitizer runtime that the sanitizer run preloads.
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, env=TOOLS_ENV)


@pytest.fixture(scope="module")
def keys():
    d = tempfile.mkdtemp(prefix="dkim-keys-")
    out = {}
    for bits in (512, 1024, 2048):
        priv = os.path.join(d, "k%d.pem" % bits)
        openssl("genrsa", "-out", priv, str(bits))
        pub = os.path.join(d, "k%d.pub" % bits)
        openssl("rsa", "-in", priv, "-pubout", "-out", pub)
        der = os.path.join(d, "k%d.der" % bits)
        openssl("rsa", "-in", priv, "-pubout", "-outform", "DER", "-out", der)
        out[bits] = {"priv": open(priv, "rb").read(), "pub": open(pub).read(),
                     "der": open(der, "rb").read(), "dir": d,
                     "pubfile": pub, "derfile": der, "privfile": priv}
    yield out
    shutil.rmtree(d, ignore_errors=True)


def record(k):
    return b"v=DKIM1; k=rsa; p=" + base64.b64encode(k["der"])


def dnsfunc_for(k):
    def dnsfunc(name, timeout=5):
        return record(k) if name.startswith(SELECTOR.encode() + b"._domainkey.") else None
    return dnsfunc


def signer(k, canon="relaxed", alg="rsa-sha256", headers=None, length=0):
    d = varnok2.Dkim()
    d.DkimDomain = DOMAIN
    d.DkimSelector = SELECTOR
    d.DkimCanon = canon
    d.DkimAlg = alg
    if headers:
        d.DkimHeaders = headers
    d.DkimBodyLengthCount = length
    assert d.LoadDkimPk(k["priv"].decode(), "")
    return d


def verifier(k):
    d = varnok2.Dkim()
    assert d.LoadPublicKey(SELECTOR, DOMAIN, k["pub"])
    return d


def relaxed_len(body):
    """The relaxed body length as dkimpy computes it (our oracle for l=)."""
    from dkim.canonicalization import Relaxed
    return len(Relaxed.canonicalize_body(body + b"\r\n"))


def simple_len(body):
    from dkim.canonicalization import Simple
    return len(Simple.canonicalize_body(body + b"\r\n"))


@pytest.mark.parametrize("canon", ["simple", "relaxed"])
@pytest.mark.parametrize("alg", ["rsa-sha256", "rsa-sha1"])
@pytest.mark.parametrize("lmode", ["none", "whole", "short"])
def test_we_sign_dkimpy_verifies(keys, canon, alg, lmode):
    k = keys[2048]
    failures = []
    cases = dict(BODIES)
    for name, body in cases.items():
        for headers in (None, "from:to:subject:from"):
            whole = (relaxed_len if canon == "relaxed" else simple_len)(body)
            length = {"none": 0, "whole": whole, "short": max(1, whole // 2)}[lmode]
            if lmode != "none" and whole == 0:
                continue
            d = signer(k, canon, alg, headers, length)
            signed = bytes(d.AddDkimSignature(memoryview(HEADER + body)))
            assert d.LastMethodSuccess, d.LastErrorText
            if not dkim.verify(signed, dnsfunc=dnsfunc_for(k), minkey=1024):
                failures.append((name, headers, "dkimpy"))
            v = verifier(k)
            if not v.VerifyDkimSignature(0, memoryview(signed)):
                failures.append((name, headers, "ours"))
            json.loads(v.VerifyInfo)
    assert not failures


@pytest.mark.parametrize("canon", [(b"simple", b"simple"), (b"relaxed", b"relaxed"),
                                   (b"relaxed", b"simple"), (b"simple", b"relaxed")])
@pytest.mark.parametrize("alg", [b"rsa-sha256", b"rsa-sha1"])
@pytest.mark.parametrize("lmode", ["none", "whole", "short"])
def test_dkimpy_signs_we_verify(keys, canon, alg, lmode):
    k = keys[2048]
    v = verifier(k)
    failures = []
    for name, body in BODIES.items():
        for include in (None, [b"from", b"to", b"subject", b"from"]):
            msg = HEADER + body
            sig = dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), k["priv"], canonicalize=canon,
                            signature_algorithm=alg, length=lmode != "none",
                            include_headers=include)
            signed = sig + msg
            if lmode == "short":
                if not body:
                    continue  # appended text would change the CRLF that l= covers
                if not body.endswith(b"\r\n"):
                    signed += b"\r\n"
                signed += b"text appended under l=\r\n"
            if not v.VerifyDkimSignature(0, memoryview(signed)):
                failures.append((name, include, v.LastErrorText[-600:]))
                continue
            info = json.loads(v.VerifyInfo)
            assert info["verified"] == "yes"
            if lmode == "short":
                assert int(info["unsignedBodyBytes"]) > 0
    assert not failures


def test_appended_text_under_l_reports_its_length(keys):
    k = keys[1024]
    d = signer(k, "simple", length=simple_len(b"Hello\r\n"))
    signed = bytes(d.AddDkimSignature(memoryview(HEADER + b"Hello\r\n")))
    extra = b"appended\r\n"
    v = verifier(k)
    assert v.VerifyDkimSignature(0, memoryview(signed + extra))
    info = json.loads(v.VerifyInfo)
    # The signed output ends with the CRLF that signing appends: the unsigned
    # part is that CRLF's empty line only when followed by text.
    assert int(info["unsignedBodyBytes"]) == len(b"\r\n" + extra)
    assert list(info) == ["domain", "selector", "canonicalization", "algorithm", "signedHeaders",
                          "verified", "unsignedBodyBytes"]


def tamper_cases(signed):
    head, _, body = signed.partition(b"\r\n\r\n")
    sig_end = signed.index(b"\r\nFrom:") + 2
    sig, rest = signed[:sig_end], signed[sig_end:]

    def tag(t):
        return sig.replace(b"v=1;", b"v=1; " + t + b";", 1) + rest

    return {
        "body byte changed": head + b"\r\n\r\n" + body.replace(b"H", b"J", 1),
        "signed header changed": signed.replace(b"Subject: a subject", b"Subject: b subject"),
        "From added above": b"From: Mallory <m@evil.example>\r\n" + signed,
        "x= a day past": tag(b"x=%d" % (1700000000)),
        "v=2": signed.replace(b"v=1;", b"v=2;", 1),
        "i= outside d=": tag(b"i=@other.example"),
        "s= twice": tag(b"s=" + SELECTOR.encode()),
        "l=abc": tag(b"l=abc"),
    }


def test_tampering_fails_as_dkimpy_says(keys):
    k = keys[2048]
    for headers in (None, "from:to:subject:from"):
        d = signer(k, "relaxed", headers=headers)
        signed = bytes(d.AddDkimSignature(memoryview(HEADER + b"Hello world\r\n")))
        v = verifier(k)
        for name, msg in tamper_cases(signed).items():
            assert not dkim.verify(msg, dnsfunc=dnsfunc_for(k)), name
            assert not v.VerifyDkimSignature(0, memoryview(msg)), name
            assert v.LastErrorText.strip(), name
        # Which dkimpy accepts; we refuse: x not after t, h= without from.
        xt = signed.replace(b"v=1;", b"v=1; t=2000000000; x=1999999999;", 1)
        assert not v.VerifyDkimSignature(0, memoryview(xt))
        assert "x= time is not after the t= time" in v.LastErrorText
        added = signed.replace(b"\r\nFrom:", b"\r\nX-Unsigned: added\r\nFrom:", 1)
        assert v.VerifyDkimSignature(0, memoryview(added))
    nofrom = dkim.sign(HEADER + b"x\r\n", SELECTOR.encode(), DOMAIN.encode(), k["priv"],
                       include_headers=[b"to", b"subject", b"from"])
    nofrom = re.sub(rb"h=[^;]*;", b"h=to:subject;", nofrom)
    v = verifier(k)
    assert not v.VerifyDkimSignature(0, memoryview(nofrom + HEADER + b"x\r\n"))
    assert "h= tag does not list From" in v.LastErrorText


def test_key_sizes(keys):
    small = keys[512]
    # dkimpy signs with a 512-bit key; neither verifier accepts it.
    signed = dkim.sign(HEADER + b"x\r\n", SELECTOR.encode(), DOMAIN.encode(), small["priv"])
    signed += HEADER + b"x\r\n"
    assert not dkim.verify(signed, dnsfunc=dnsfunc_for(small))
    v = verifier(small)
    assert not v.VerifyDkimSignature(0, memoryview(signed))
    assert "public key too small" in v.LastErrorText
    d = signer(small)
    assert len(bytes(d.AddDkimSignature(memoryview(HEADER + b"x\r\n")))) == 0
    assert not d.LastMethodSuccess
    mid = keys[1024]
    d = signer(mid)
    signed = bytes(d.AddDkimSignature(memoryview(HEADER + b"x\r\n")))
    assert dkim.verify(signed, dnsfunc=dnsfunc_for(mid))
    assert verifier(mid).VerifyDkimSignature(0, memoryview(signed))


def test_rfc8463_rsa_signature_verifies_by_preloaded_key():
    data = os.path.join(os.path.dirname(dkim.__file__), "tests", "data")
    # The file has LF line ends; on the wire the message has CRLF.
    msg = open(os.path.join(data, "rfc6376.signed.msg"), "rb").read().replace(b"\n", b"\r\n")
    txt = open(os.path.join(data, "test.txt")).read()
    p = re.search(r"p=([A-Za-z0-9+/=]+)", txt).group(1)
    v = varnok2.Dkim()
    pem = "-----BEGIN PUBLIC KEY-----\n" + p + "\n-----END PUBLIC KEY-----\n"
    assert v.LoadPublicKey("test", "football.example.com", pem)
    assert v.NumDkimSignatures(memoryview(msg)) == 2
    assert v.VerifyDkimSignature(1, memoryview(msg)), v.LastErrorText
    assert json.loads(v.VerifyInfo)["verified"] == "yes"


def test_settings_rules():
    d = varnok2.Dkim()
    assert d.DkimCanon == "relaxed" and d.DomainKeyCanon == "nofws"
    assert d.DkimAlg == "rsa-sha256" and d.DomainKeyAlg == "rsa-sha1"
    assert d.DkimHeaders == "mime-version:date:message-id:subject:from:to:content-type"
    assert d.DomainKeyHeaders == d.DkimHeaders
    for given, stored in [("  Simple ", "simple"), ("nofws", "relaxed"), ("RELAXED", "relaxed")]:
        d.DkimCanon = given
        assert d.DkimCanon == stored
    d.DomainKeyAlg = "rsa-sha256"
    assert d.DomainKeyAlg == "rsa-sha1"
    d.DomainKeyCanon = "NOFWS"
    assert d.DomainKeyCanon == "NOFWS"
    d.DkimBodyLengthCount = 77
    assert d.DkimBodyLengthCount == 77
    assert d.VerifyInfo == ""


def test_preloaded_keys_and_counts(keys):
    d = varnok2.Dkim()
    assert not d.LoadPublicKey(SELECTOR, DOMAIN, "not a key")
    assert "Invalid public key" in d.LastErrorText
    k1, k2 = keys[1024], keys[2048]
    assert d.LoadPublicKey(SELECTOR, DOMAIN, k1["pub"])
    assert d.LoadPublicKeyFile(" " + SELECTOR + " ", DOMAIN, k2["derfile"])
    signed = bytes(signer(k2).AddDkimSignature(memoryview(HEADER + b"x\r\n")))
    assert d.VerifyDkimSignature(0, memoryview(signed))   # the second key replaced the first
    assert d.NumDkimSignatures(memoryview(signed)) == 1
    body_only = HEADER + b"DKIM-Signature: v=1; in the body\r\n"
    assert d.NumDkimSignatures(memoryview(body_only)) == 0
    assert not d.VerifyDkimSignature(1, memoryview(signed))
    assert "Index out of range." in d.LastErrorText
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(signed))
    assert d.NumDkimSigs(bd) == 1 and d.DkimVerify(0, bd)


def test_bindata_signing(keys):
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector = DOMAIN, SELECTOR
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(HEADER + b"x\r\n"))
    assert not d.DkimSign(bd)             # no key loaded
    assert bytes(bd.GetBinary()) == HEADER + b"x\r\n"
    assert d.LoadDkimPk(keys[1024]["priv"].decode(), "")
    assert d.DkimSign(bd)
    assert bytes(bd.GetBinary()).startswith(b"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed")
    assert verifier(keys[1024]).DkimVerify(0, bd)


def test_signing_settings_with_line_breaks_or_semicolons_sign_nothing(keys):
    for prop in ("DkimDomain", "DkimSelector", "DkimHeaders"):
        for bad in ("a;b", "a\rb", "a\nb"):
            d = signer(keys[1024])
            value = bad if prop != "DkimHeaders" else "from:" + bad
            setattr(d, prop, value)
            assert len(bytes(d.AddDkimSignature(memoryview(HEADER + b"x\r\n")))) == 0
            assert not d.LastMethodSuccess, (prop, bad)
    d = signer(keys[1024], headers="to:subject")
    assert len(bytes(d.AddDkimSignature(memoryview(HEADER + b"x\r\n")))) == 0
    assert "must include From" in d.LastErrorText


def test_domainkeys_round_trip_and_edges(keys):
    k = keys[1024]
    msg = b"Subject: s\r\nFrom: a@example.com\r\nTo: b@x\r\n\r\nHello  there\r\n"
    for canon in ("nofws", "simple"):
        d = varnok2.Dkim()
        d.DomainKeyDomain, d.DomainKeySelector, d.DomainKeyCanon = DOMAIN, SELECTOR, canon
        d.DomainKeyHeaders = "from:to:subject:x-missing"
        assert d.LoadDomainKeyPk(k["priv"].decode(), "")
        signed = bytes(d.AddDomainKeySignature(memoryview(msg)))
        assert b"h=subject:from:to;" in signed and (b"c=%s;" % canon.encode()) in signed
        v = verifier(k)
        assert v.NumDomainKeySignatures(memoryview(signed)) == 1
        assert v.VerifyDomainKeySignature(0, memoryview(signed)), v.LastErrorText
        empty = bytes(d.AddDomainKeySignature(memoryview(b"From: a@example.com\r\n\r\n")))
        assert v.VerifyDomainKeySignature(0, memoryview(empty)), v.LastErrorText
        assert not v.VerifyDomainKeySignature(0, memoryview(signed.replace(b"there", b"where")))
    for prop in ("DomainKeyDomain", "DomainKeySelector", "DomainKeyCanon", "DomainKeyHeaders"):
        for bad in ("a;b", "a\rb", "a\nb"):
            d = varnok2.Dkim()
            d.DomainKeyDomain, d.DomainKeySelector = DOMAIN, SELECTOR
            assert d.LoadDomainKeyPk(k["priv"].decode(), "")
            setattr(d, prop, bad)
            assert len(bytes(d.AddDomainKeySignature(memoryview(msg)))) == 0, prop
            assert not d.LastMethodSuccess


def test_private_keys_in_every_form_stay_out_of_the_log(keys):
    k = keys[2048]
    d_ = k["dir"]
    password = "pw-Secret-123"
    enc = os.path.join(d_, "enc.p8")
    openssl("pkcs8", "-topk8", "-in", k["privfile"], "-out", enc, "-passout", "pass:" + password,
            "-v2", "aes-256-cbc")
    der = os.path.join(d_, "priv.der")
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", k["privfile"], "-outform", "DER", "-out", der)
    ssh = None
    if shutil.which("ssh-keygen"):
        ssh = os.path.join(d_, "id_rsa")
        shutil.copy(k["privfile"], ssh)
        os.chmod(ssh, 0o600)
        subprocess.run(["ssh-keygen", "-p", "-N", "", "-f", ssh, "-o"], check=True,
                       capture_output=True, env=TOOLS_ENV)
    pk = varnok2.PrivateKey()
    assert pk.LoadPem(k["priv"].decode())
    xml = pk.GetXml()
    der_bytes = open(der, "rb").read()
    b64der = base64.b64encode(der_bytes).decode()
    secrets = [b64der[20:60], password, xml[40:80],
               k["priv"].decode().splitlines()[3]]
    logfile = os.path.join(d_, "debug.log")
    loads = [
        ("LoadDkimPk", (k["priv"].decode(), "")),
        ("LoadDkimPk", (open(enc).read(), password)),
        ("LoadDkimPkFile", (enc, password)),
        ("LoadDkimPkBytes", (memoryview(der_bytes), "")),
        ("LoadDkimPk", (xml, "")),
        ("LoadDkimPk", (b64der, "")),
        ("LoadDomainKeyPk", (k["priv"].decode(), "")),
        ("LoadDomainKeyPkFile", (k["privfile"], "")),
        ("LoadDomainKeyPkBytes", (memoryview(der_bytes), "")),
    ]
    if ssh:
        loads.append(("LoadDkimPk", (open(ssh).read(), "")))
    for name, args in loads:
        d = varnok2.Dkim()
        d.VerboseLogging = True
        d.DebugLogFilePath = logfile
        d.DkimDomain, d.DkimSelector = DOMAIN, SELECTOR
        assert getattr(d, name)(*args), (name, d.LastErrorText)
        if name.startswith("LoadDkim"):
            signed = bytes(d.AddDkimSignature(memoryview(HEADER + b"x\r\n")))
            assert verifier(k).VerifyDkimSignature(0, memoryview(signed)), name
        for s in secrets:
            assert s not in d.LastErrorText, (name, s)
    d = varnok2.Dkim()
    d.VerboseLogging = True
    d.DebugLogFilePath = logfile
    assert d.SetDkimPrivateKey(pk) and d.SetDomainKeyPrivateKey(pk)
    assert not d.LoadDkimPk(open(enc).read(), "wrong password")
    for s in secrets:
        assert s not in d.LastErrorText
    written = open(logfile, encoding="utf-8", errors="replace").read()
    for s in secrets:
        assert s not in written, s


def der_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def der(tag, body):
    return bytes([tag]) + der_len(len(body)) + body


def der_int(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return der(0x02, b)


def spki(n, e):
    alg = der(0x30, der(0x06, bytes.fromhex("2a864886f70d010101")) + b"\x05\x00")
    key = der(0x30, der_int(n) + der_int(e))
    return der(0x30, alg + der(0x03, b"\x00" + key))


@pytest.mark.parametrize("bits,exponent,reason", [
    (16392, 65537, "RSA modulus too large"),
    (4096, (1 << 65) + 1, "RSA public exponent too large for the modulus"),
])
def test_dns_and_preloaded_keys_pass_the_rsa_bounds(keys, tmp_path, bits, exponent, reason):
    import random
    n = random.Random(bits).getrandbits(bits) | (1 << (bits - 1)) | 1
    path = tmp_path / "big.der"
    path.write_bytes(spki(n, exponent))
    v = varnok2.Dkim()
    assert v.LoadPublicKeyFile(SELECTOR, DOMAIN, str(path)), v.LastErrorText
    signed = bytes(signer(keys[2048]).AddDkimSignature(memoryview(HEADER + b"x\r\n")))
    assert not v.VerifyDkimSignature(0, memoryview(signed))
    assert reason in v.LastErrorText


@pytest.mark.parametrize("msg", [
    b"From: a@example.com\r\nSubject: s\r\n\r\nbody\r\n",
    b"From: a@example.com\r\nSubject: s\r\n\r\nbody",
    b"From: a@example.com\r\n\r\n",
    b"From: a@example.com\r\n\r\nbody\r\n\r\n",
])
def test_signing_returns_the_signature_field_and_the_message_with_a_crlf_added(keys, msg):
    """What the README says of AddDkimSignature and AddDomainKeySignature: the result is the
    signature field, then the message and one CRLF more, whatever the message ends with."""
    k = keys[1024]
    d = signer(k)
    d.DomainKeyDomain, d.DomainKeySelector = DOMAIN, SELECTOR
    assert d.LoadDomainKeyPk(k["priv"].decode(), "")
    for add, name in ((d.AddDkimSignature, b"DKIM-Signature:"),
                      (d.AddDomainKeySignature, b"DomainKey-Signature:")):
        signed = bytes(add(memoryview(msg)))
        assert signed.startswith(name) and signed.endswith(msg + b"\r\n")
        field = signed[:len(signed) - len(msg) - 2]
        assert field.endswith(b"\r\n") and re.fullmatch(rb"[^\r\n]+(\r\n[ \t][^\r\n]*)*\r\n",
                                                         field)
