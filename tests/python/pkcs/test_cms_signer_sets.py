"""Whom a verified CMS signature names, at every site that verifies one (Crypt2, Mime, Email):
two signers in every combination of valid, broken and a forger's self-signed, and signers of
each key usage and extended key usage shape, against openssl cms -verify on the same messages.
A verification succeeds only when every SignerInfo verifies; the signers named are those whose
signatures verified, each fit for S/MIME signing."""

import pytest
import varnok2

from pkcs import signer_pki as sp

if not hasattr(varnok2, "Crypt2"):
    pytest.skip("the Crypt2 type is not in this build", allow_module_level=True)


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return sp.SignerPki(str(tmp_path_factory.mktemp("signers")))


@pytest.fixture
def trusted_ca(pki):
    with sp.trusting(pki.ca):
        yield


def thumb(pki, name):
    c = varnok2.Cert()
    assert c.LoadFromFile(pki.path(name + ".pem")), c.LastErrorText
    return c.Sha1Thumbprint


def mv(b):
    return memoryview(b)


def named(certs_and_chains):
    """[(thumbprint, chain trusted)] of the signers a site names."""
    out = []
    for cert, chain in certs_and_chains:
        assert cert is not None and chain is not None
        out.append((cert.Sha1Thumbprint, chain.VerifyCertSignatures()))
    return out


def crypt2_detached(pki, detached, opaque):
    c = varnok2.Crypt2()
    ok = c.VerifyBytes(mv(sp.ENTITY), mv(detached))
    return ok, named((c.GetSignerCert(i), c.GetSignerCertChain(i)) for i in range(c.NumSignerCerts))


def crypt2_opaque(pki, detached, opaque):
    c = varnok2.Crypt2()
    back = bytes(c.OpaqueVerifyBytes(mv(opaque)))
    ok = c.LastMethodSuccess
    assert back == (sp.ENTITY if ok else b"")
    return ok, named((c.GetSignerCert(i), c.GetSignerCertChain(i)) for i in range(c.NumSignerCerts))


def crypt2_p7s(pki, detached, opaque):
    content, sig = pki.path("site.bin"), pki.path("site.p7s")
    open(content, "wb").write(sp.ENTITY)
    open(sig, "wb").write(detached)
    c = varnok2.Crypt2()
    ok = c.VerifyP7S(content, sig)
    return ok, named((c.GetSignerCert(i), c.GetSignerCertChain(i)) for i in range(c.NumSignerCerts))


def mime_verify(pki, detached, opaque):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(sp.multipart_signed(detached))), m.LastErrorText
    ok = m.Verify()
    return ok, named((m.GetSignerCert(i), m.GetSignerCertChain(i)) for i in range(m.NumSignerCerts))


def mime_unwrap_opaque(pki, detached, opaque):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(sp.opaque_signed(opaque))), m.LastErrorText
    m.UnwrapSecurity()
    ok = m.GetHeaderField("X-SignaturesValid") == "yes"
    return ok, named((m.GetSignerCert(i), m.GetSignerCertChain(i)) for i in range(m.NumSignerCerts))


def email_signed_by(pki, detached, opaque):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(sp.multipart_signed(detached))), e.LastErrorText
    assert e.ReceivedSigned
    first = e.GetSignedByCert()
    names = named([(first, e.GetSignedByCertChain())]) if first is not None else []
    assert e.SignedBy == (first.SubjectDN if first is not None else "")
    return e.SignaturesValid, names


SITES = [crypt2_detached, crypt2_opaque, crypt2_p7s, mime_verify, mime_unwrap_opaque, email_signed_by]
# name: (signers in order, indexes whose signature is broken)
PAIRS = {
    "one-valid": (["alice"], []),
    "both-valid": (["alice", "bob"], []),
    "first-broken": (["alice", "bob"], [0]),
    "second-broken": (["alice", "bob"], [1]),
    "both-broken": (["alice", "bob"], [0, 1]),
    "trusted-broken-beside-forger": (["alice", "forger"], [0]),
    "forger-beside-trusted-broken": (["forger", "alice"], [1]),
    "trusted-and-forger-valid": (["alice", "forger"], []),
}


@pytest.mark.parametrize("site", SITES, ids=[s.__name__ for s in SITES])
@pytest.mark.parametrize("row", sorted(PAIRS))
def test_two_signers_every_combination(pki, trusted_ca, site, row):
    signers, broken = PAIRS[row]
    detached, opaque = pki.sign(signers), pki.sign(signers, opaque=True)
    for i in broken:
        pem = pki.path(signers[i] + ".pem")
        detached, opaque = sp.break_signature(detached, pem), sp.break_signature(opaque, pem)
    sigs_good = pki.openssl_verifies(detached, trust=False)
    accepted = pki.openssl_verifies(detached)
    assert sigs_good == (not broken)
    message = {mime_verify: sp.multipart_signed(detached), email_signed_by: sp.multipart_signed(detached),
               mime_unwrap_opaque: sp.opaque_signed(opaque)}.get(site)
    if message:  # the S/MIME sites: openssl smime on the same message
        assert sp.smime_verifies(pki, message, trust=False) == sigs_good
        assert sp.smime_verifies(pki, message) == accepted

    ok, names = site(pki, detached, opaque)
    # The signatures decide the verdict; the chains of the signers named decide the trust.
    assert ok == sigs_good
    want = [(thumb(pki, s), s != "forger") for i, s in enumerate(signers) if i not in broken]
    if site is email_signed_by:  # Email names the first of them, in the message's order
        assert names == want[:1]
    else:
        assert sorted(names) == sorted(want)
    # openssl accepts when every signature verifies and every signer's chain is trusted.
    assert (ok and all(t for _, t in want)) == accepted


# name: fit for S/MIME signing (RFC 8550 4.4.2, 4.4.4)
SHAPE_FIT = {
    "ku-absent": True, "ku-digital-signature": True, "ku-non-repudiation": True,
    "ku-key-encipherment": False, "ku-key-agreement": False, "eku-email": True, "eku-email-and-server": True,
    "eku-server": False, "eku-code-signing": False, "eku-any": True, "eku-document-signing": False,
    "eku-adobe-authentic-documents": False,
}


@pytest.mark.parametrize("site", [crypt2_detached, crypt2_opaque, mime_verify, email_signed_by],
                         ids=lambda s: s.__name__)
@pytest.mark.parametrize("shape", sorted(SHAPE_FIT))
def test_signer_key_usage_shapes(pki, trusted_ca, site, shape):
    detached, opaque = pki.sign([shape]), pki.sign([shape], opaque=True)
    fit = SHAPE_FIT[shape]
    # openssl takes anyExtendedKeyUsage for no S/MIME purpose; RFC 8550 4.4.4 allows it.
    assert pki.openssl_verifies(detached) == (fit and shape != "eku-any")
    assert pki.openssl_verifies(detached, trust=False)
    ok, names = site(pki, detached, opaque)
    assert ok == fit
    assert names == ([(thumb(pki, shape), True)] if fit else [])


def test_unfit_signer_beside_a_fit_one_fails(pki, trusted_ca):
    detached = pki.sign(["alice", "eku-server"])
    assert not pki.openssl_verifies(detached)
    ok, names = crypt2_detached(pki, detached, None)
    assert not ok and names == [(thumb(pki, "alice"), True)]


@pytest.mark.parametrize("given", [["alice"], ["bob"], ["alice", "bob"]])
def test_a_signer_whose_certificate_is_not_found_fails(pki, trusted_ca, given):
    # The message carries no certificate; the verifier is given some of its signers'.
    detached = pki.sign(["alice", "bob"], certs=False)
    bag = pki.path("given.pem")
    with open(bag, "w") as f:
        f.write("".join(open(pki.path(n + ".pem")).read() for n in given))
    everyone = len(given) == 2
    assert pki.openssl_verifies(detached, certfile=bag) == everyone
    c = varnok2.Crypt2()
    for n in given:
        ce = varnok2.Cert()
        assert ce.LoadFromFile(pki.path(n + ".pem")) and c.SetVerifyCert(ce), c.LastErrorText
    assert c.VerifyBytes(mv(sp.ENTITY), mv(detached)) == everyone
    names = named((c.GetSignerCert(i), c.GetSignerCertChain(i)) for i in range(c.NumSignerCerts))
    assert sorted(names) == sorted((thumb(pki, n), True) for n in given)


@pytest.mark.parametrize("shape", sorted(SHAPE_FIT))
def test_for_secure_email_reads_the_extension(pki, shape):
    from cryptography import x509
    from cryptography.x509.oid import ExtendedKeyUsageOID, ExtensionOID
    pem = pki.path(shape + ".pem")
    parsed = x509.load_pem_x509_certificate(open(pem, "rb").read())
    try:
        eku = list(parsed.extensions.get_extension_for_oid(ExtensionOID.EXTENDED_KEY_USAGE).value)
    except x509.ExtensionNotFound:
        eku = None
    c = varnok2.Cert()
    assert c.LoadFromFile(pem)
    # False without the extension, as the other usage tests read it.
    want = eku is not None and (ExtendedKeyUsageOID.EMAIL_PROTECTION in eku or
                                ExtendedKeyUsageOID.ANY_EXTENDED_KEY_USAGE in eku)
    assert c.ForSecureEmail == want


def test_library_signatures_by_two_signers_verify_at_openssl(pki, trusted_ca):
    c = varnok2.Crypt2()
    for n in ("alice", "bob"):
        k = varnok2.PrivateKey()
        assert k.LoadAnyFormatFile(pki.path(n + ".key"), ""), k.LastErrorText
        ce = varnok2.Cert()
        assert ce.LoadFromFile(pki.path(n + ".pem")) and ce.SetPrivateKey(k), ce.LastErrorText
        assert c.AddSigningCert(ce), c.LastErrorText
    sig = bytes(c.SignBytes(mv(sp.ENTITY)))
    assert c.LastMethodSuccess, c.LastErrorText
    assert pki.openssl_verifies(sig)
    ok, names = crypt2_detached(pki, sig, None)
    assert ok and sorted(names) == sorted([(thumb(pki, "alice"), True), (thumb(pki, "bob"), True)])
