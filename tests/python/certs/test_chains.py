"""Chains made with openssl: VerifySignature, GetCertChain, ReachesRoot and
TrustedRoot against `openssl verify -CAfile` on every row."""
import os

import pytest
import varnok2

import chain_maker as cm

# (row, key algorithm): the good chains of every algorithm and the faulty ones.
ROWS = [("good", "rsa"), ("good", "rsapss"), ("good", "p256"), ("good", "p384"), ("good", "ed25519"),
        ("good", "dsa"),
        ("foreign", "rsa"), ("nonca", "rsa"), ("expired", "rsa"), ("pathlen", "rsa"), ("missing", "rsa"),
        ("foreign", "p256"), ("foreign", "p384"), ("nonca", "ed25519")]


@pytest.fixture(scope="module")
def chains(tmp_path_factory):
    base = tmp_path_factory.mktemp("chains")
    made = {}
    for row, alg in ROWS:
        d = str(base / ("%s_%s" % (row, alg)))
        files = cm.make_chain(d, row, alg)
        given = [files["leaf"]] + ([] if row == "missing" else [files["inter"]])
        files["bundle"] = cm.bundle(d, "given", given)
        files["openssl_ok"] = cm.openssl_verify(d, files["root"], files["leaf"],
                                                None if row == "missing" else files["inter"])
        files["dir"] = d
        made[(row, alg)] = files
    return made


activate = cm.activate


@pytest.fixture(autouse=True)
def empty_trusted_roots():
    yield
    varnok2.TrustedRoots().Deactivate()


@pytest.mark.parametrize("row,alg", ROWS)
def test_chain_agrees_with_openssl(chains, row, alg):
    files = chains[(row, alg)]
    activate(files["root"])
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"]), leaf.LastErrorText
    assert leaf.SubjectCN == "leaf.example"
    ok = files["openssl_ok"]
    assert ok == (row == "good")
    assert leaf.VerifySignature() == ok, leaf.LastErrorText
    assert leaf.TrustedRoot == ok
    chain = leaf.GetCertChain()
    assert chain is not None
    assert chain.ReachesRoot == (row != "missing")
    assert chain.NumCerts == (1 if row == "missing" else 3)
    assert chain.VerifyCertSignatures() == ok
    root = chain.GetCert(chain.NumCerts - 1)
    if row != "missing":
        assert root.SubjectCN == "Root %s" % alg
        assert chain.IsRootTrusted(activate(files["root"]))


FAILED_RULES = {"nonca": "not a CA", "expired": "outside its validity", "pathlen": "path length",
                "missing": "Chain not completed to root"}


@pytest.mark.parametrize("row", sorted(FAILED_RULES))
def test_failed_rule_is_named_in_the_log(chains, row):
    files = chains[(row, "rsa")]
    activate(files["root"])
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"])
    assert not leaf.VerifySignature()
    assert FAILED_RULES[row] in leaf.LastErrorText


def test_foreign_key_leaf_fails_its_signature(chains):
    files = chains[("foreign", "rsa")]
    activate(files["root"])
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"])
    assert not leaf.VerifySignature()
    assert "Failed to unsign certificate signature." in leaf.LastErrorText


def test_self_issued_root_is_not_trusted_for_being_self_issued(chains):
    files = chains[("good", "rsa")]
    root = varnok2.Cert()
    assert root.LoadFromFile(files["root"])
    assert root.SelfSigned and root.IsRoot
    assert not root.VerifySignature()
    assert "This is not a trusted root certificate." in root.LastErrorText
    assert not root.TrustedRoot
    activate(files["root"])
    fresh = varnok2.Cert()
    assert fresh.LoadFromFile(files["root"])
    assert fresh.VerifySignature() and fresh.TrustedRoot


def test_trust_compares_the_certificate_not_the_name(chains):
    # Another root with the very same name but its own key is activated: the
    # real chain must not be trusted through it.
    files = chains[("good", "rsa")]
    d = os.path.join(files["dir"], "impostor")
    os.makedirs(d, exist_ok=True)
    impostor, _ = cm.make_root(d, "root", "rsa", "/C=US/O=Test good/CN=Root rsa")
    activate(impostor)
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"])
    assert not leaf.VerifySignature()
    assert not leaf.TrustedRoot


def test_verify_signature_result_is_cached_per_certificate(chains):
    files = chains[("good", "p256")]
    activate(files["root"])
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"])
    assert leaf.VerifySignature()
    assert leaf.VerifySignature()
    assert "Using the cached result." in leaf.LastErrorText
    assert leaf.LoadFromFile(files["bundle"])
    assert leaf.VerifySignature()
    assert "Using the cached result." not in leaf.LastErrorText


def test_find_issuer_and_leaf_facts(chains):
    files = chains[("good", "rsa")]
    activate(files["root"])
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"])
    issuer = leaf.FindIssuer()
    assert issuer is not None and issuer.SubjectCN == "Intermediate rsa"
    assert leaf.IssuerDN == "C=US, O=Test good, CN=Intermediate rsa"
    assert leaf.AuthorityKeyId == issuer.SubjectKeyId
    assert leaf.Rfc822Name == "leaf.example,www.leaf.example"
    assert leaf.ForServerAuthentication and leaf.ForClientAuthentication and not leaf.ForCodeSigning
    assert leaf.IntendedKeyUsage == 0xA0
    assert issuer.IntendedKeyUsage == 0x06
    assert leaf.HashOf("issuerdn", "sha1", "hex") == leaf.HashOf("IssuerDN", "sha1", "hex")
    assert leaf.HashOf("IssuerPublicKey", "sha256", "base64") == issuer.HashOf("SubjectPublicKey", "sha256",
                                                                                 "base64")
    root = issuer.FindIssuer()
    assert root is not None and root.SubjectCN == "Root rsa"
    same = root.FindIssuer()
    assert same.SubjectCN == "Root rsa"
