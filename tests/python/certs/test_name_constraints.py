"""Name constraints and critical extensions in chain verification, against `openssl verify`
over chains made by openssl: root, an intermediate CA that carries the constraints, a leaf."""
import os

import pytest
import varnok2

import chain_maker as cm

LEAF_BASE = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"

# (row, intermediate's nameConstraints line or None, leaf subject, leaf extension lines, valid)
ROWS = [
    ("dns_out", "permitted;DNS:good.example", "/CN=evil.example", "subjectAltName=DNS:evil.example", False),
    ("dns_in", "permitted;DNS:good.example", "/CN=www.good.example", "subjectAltName=DNS:www.good.example", True),
    ("dns_suffix_trick", "permitted;DNS:good.example", "/CN=x", "subjectAltName=DNS:evilgood.example", False),
    ("cn_only_out", "permitted;DNS:good.example", "/CN=evil.example", "", False),
    ("cn_only_in", "permitted;DNS:good.example", "/CN=a.good.example", "", True),
    ("dns_excluded", "excluded;DNS:bad.example", "/CN=x", "subjectAltName=DNS:x.bad.example", False),
    ("dns_not_excluded", "excluded;DNS:bad.example", "/CN=x", "subjectAltName=DNS:x.ok.example", True),
    ("mail_in", "permitted;email:good.example", "/CN=someone", "subjectAltName=email:a@good.example", True),
    ("mail_out", "permitted;email:good.example", "/CN=someone", "subjectAltName=email:a@evil.example", False),
    ("mail_subject_out", "permitted;email:good.example", "/CN=someone/emailAddress=a@evil.example", "", False),
    ("ip_in", "permitted;IP:10.0.0.0/255.0.0.0", "/CN=host", "subjectAltName=IP:10.1.2.3", True),
    ("ip_out", "permitted;IP:10.0.0.0/255.0.0.0", "/CN=host", "subjectAltName=IP:192.168.1.1", False),
    ("ip6_out", "permitted;IP:fd00::/ffff::", "/CN=host", "subjectAltName=IP:2001:db8::1", False),
    ("dir_in", "permitted;dirName:dir_sect", "/C=US/O=Good/CN=host", "", True),
    ("dir_out", "permitted;dirName:dir_sect", "/C=US/O=Evil/CN=host", "", False),
    ("critical_unknown", None, "/CN=host", "1.2.3.4.5=critical,ASN1:NULL", False),
    ("noncritical_unknown", None, "/CN=host", "1.2.3.4.5=ASN1:NULL", True),
]

DIR_SECT = "\n[dir_sect]\nC=US\nO=Good\n"


@pytest.fixture(scope="module")
def chains(tmp_path_factory):
    base = tmp_path_factory.mktemp("nc")
    root, root_key = cm.make_root(str(base), "root", "p256", "/C=US/O=Root/CN=NC Root")
    made = {}
    for row, nc, subject, leaf_ext, _ in ROWS:
        d = str(base / row)
        os.makedirs(d)
        ext = cm.CA_EXT.format(pathlen="") + (f"nameConstraints=critical,{nc}\n" if nc else "")
        if nc and "dir_sect" in nc:
            ext += DIR_SECT
        inter, inter_key = cm.make_cert(d, "inter", "p256", "/C=US/O=Root/CN=NC Intermediate", root,
                                        root_key, "p256", ext)
        leaf, _ = cm.make_cert(d, "leaf", "p256", subject, inter, inter_key, "p256",
                               LEAF_BASE + (leaf_ext + "\n" if leaf_ext else ""))
        made[row] = {"bundle": cm.bundle(d, "given", [leaf, inter]),
                     "openssl_ok": cm.openssl_verify(d, root, leaf, inter)}
    made["root"] = root
    return made


@pytest.fixture(autouse=True)
def empty_trusted_roots():
    yield
    varnok2.TrustedRoots().Deactivate()


@pytest.mark.parametrize("row,nc,subject,leaf_ext,valid", ROWS)
def test_constraints_agree_with_openssl(chains, row, nc, subject, leaf_ext, valid):
    files = chains[row]
    assert files["openssl_ok"] == valid
    tr = varnok2.TrustedRoots()
    root = varnok2.Cert()
    assert root.LoadFromFile(chains["root"])
    assert tr.AddCert(root) and tr.Activate()
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(files["bundle"]), leaf.LastErrorText
    assert leaf.VerifySignature() == valid, leaf.LastErrorText
    chain = leaf.GetCertChain()
    assert chain is not None
    assert chain.VerifyCertSignatures() == valid
    if not valid:
        assert "Chain rule failed" in chain.LastErrorText
