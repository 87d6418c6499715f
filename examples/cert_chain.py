"""Makes a root, an intermediate and a server certificate with openssl, checks the chain
against the trusted root, and has `openssl verify` make the same decision; a certificate
of an untrusted root fails both.

    venv/bin/python examples/cert_chain.py
"""
import os
import subprocess
import sys
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

CA = ["-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"]


def openssl(*args: str, cwd: str) -> "subprocess.CompletedProcess[str]":
    return subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True, timeout=60)


def make(d: str, name: str, subject: str, issuer: str = "", ca: bool = True) -> str:
    """name.pem signed by issuer.pem/issuer.key, or self-signed without an issuer."""
    key = name + ".key"
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key,
            cwd=d).check_returncode()
    if not issuer:
        openssl("req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "30",
                "-config", "/dev/null", *CA, "-out", name + ".pem", cwd=d).check_returncode()
        return os.path.join(d, name + ".pem")
    openssl("req", "-new", "-key", key, "-subj", subject, "-config", "/dev/null",
            "-out", name + ".csr", cwd=d).check_returncode()
    ext = ("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n" if ca else
           "basicConstraints=CA:FALSE\nsubjectAltName=DNS:shop.example\n")
    with open(os.path.join(d, name + ".ext"), "w") as f:
        f.write(ext)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-days", "20", "-extfile", name + ".ext", "-out", name + ".pem",
            cwd=d).check_returncode()
    return os.path.join(d, name + ".pem")


def ours_trusts(root_pem: str, bundle: str) -> bool:
    roots = varnok2.TrustedRoots()
    root = varnok2.Cert()
    assert root.LoadFromFile(root_pem), root.LastErrorText
    assert roots.AddCert(root) and roots.Activate()
    leaf = varnok2.Cert()
    assert leaf.LoadFromFile(bundle), leaf.LastErrorText
    ok = leaf.VerifySignature()
    chain = leaf.GetCertChain()
    if ok:
        assert chain is not None and chain.NumCerts == 3 and chain.ReachesRoot
        names = [c.SubjectCN for c in map(chain.GetCert, range(chain.NumCerts)) if c is not None]
        print("chain:", " <- ".join(names))
    roots.Deactivate()
    return ok


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        root = make(d, "root", "/CN=Example Root")
        make(d, "inter", "/CN=Example Intermediate", issuer="root")
        leaf = make(d, "leaf", "/CN=shop.example", issuer="inter", ca=False)
        other = make(d, "other", "/CN=Another Root")
        # The server's certificate with the intermediate, as one PKCS#7 bundle: the form
        # that hands a Cert the rest of its chain.
        bundle = os.path.join(d, "bundle.p7b")
        openssl("crl2pkcs7", "-nocrl", "-outform", "DER", "-certfile", "leaf.pem", "-certfile",
                "inter.pem", "-out", bundle, cwd=d).check_returncode()

        theirs = openssl("verify", "-CAfile", root, "-untrusted", "inter.pem", leaf, cwd=d)
        assert theirs.returncode == 0, theirs.stdout + theirs.stderr
        assert ours_trusts(root, bundle)
        print("trusted by its root, as openssl verify says")

        theirs = openssl("verify", "-CAfile", other, "-untrusted", "inter.pem", leaf, cwd=d)
        assert theirs.returncode != 0
        assert not ours_trusts(other, bundle)
        print("refused under another root, as openssl verify says")


if __name__ == "__main__":
    main()
