"""The trust in a PDF signer's chain against openssl verify -purpose any on the same chain and
roots: the signer's certificate and the certificates the CMS message carries, judged against
exactly the activated roots (a CA of the same name with another key, intermediates that break a
chain rule each)."""
import shutil

import pytest

import pdf_helpers  # noqa: E402

if pdf_helpers.SANITIZED:
    pytest.skip(pdf_helpers.SKIP_PIKEPDF, allow_module_level=True)
pytest.importorskip("pikepdf")
if not shutil.which("openssl"):
    pytest.skip("openssl is needed", allow_module_level=True)

import pdf_helpers as h  # noqa: E402
import pdf_sign as s  # noqa: E402


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return s.TrustPki(str(tmp_path_factory.mktemp("trust")))


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("plain") / "p.pdf")
    h.make_rich_pdf(path)
    return open(path, "rb").read()


# name: (signer, certificates in the CMS message, trusted roots, reachesRoot)
ROWS = {
    "trusted-ca": ("leaf", [], ["ca"], True),
    "ca-unknown": ("leaf", [], ["other"], False),
    "ca-carried-not-trusted": ("leaf", ["ca"], ["other"], True),
    "rogue-ca-of-the-same-name": ("leaf_rogue", [], ["ca"], False),
    "rogue-ca-of-the-same-name-no-aki": ("leaf_rogue_no_aki", [], ["ca"], False),
    "rogue-ca-carried": ("leaf_rogue", ["rogue"], ["ca"], True),
    "rogue-ca-carried-beside-a-good-chain": ("leaf_no_aki", ["rogue"], ["ca"], True),
    "intermediate": ("leaf_inter", ["inter"], ["ca"], True),
    "intermediate-not-a-ca": ("leaf_not_ca", ["inter_not_ca"], ["ca"], True),
    "intermediate-without-keycertsign": ("leaf_no_kcs", ["inter_no_kcs"], ["ca"], True),
    "path-length-exceeded": ("leaf_pl", ["inter_pl"], ["pathlen0"], True),
    "name-constraints-violated": ("leaf_nc", ["inter_nc"], ["ca"], True),
    "unknown-critical-extension": ("leaf_critical", [], ["ca"], True),
}


@pytest.mark.parametrize("name", sorted(ROWS))
def test_signer_chain_verdict_equals_openssl_verify(pki, plain, tmp_path, name):
    leaf, bag, roots, reaches = ROWS[name]
    pem, key = pki.paths(leaf)
    signed = s.add_signature(plain, s.openssl_cades_signer(pem, key, str(tmp_path), pki.bundle(bag), cades=False))
    want = pki.openssl_verifies(leaf, bag, roots)
    s.activate(*[pki.paths(r)[0] for r in roots])
    try:
        ok, j, p = s.verify(signed)
    finally:
        s.activate()
    # The signature itself is good in every row; the chain decides the trust alone.
    assert ok and j.BoolOf("validated"), p.LastErrorText
    assert j.BoolOf("pdfSignature.trust.rootTrusted") == want, p.LastErrorText
    assert j.BoolOf("pdfSignature.trust.reachesRoot") == reaches, p.LastErrorText
    assert want == (name in ("trusted-ca", "rogue-ca-carried-beside-a-good-chain", "intermediate"))
