"""Certificate chains made with openssl for the chain and trust tests."""
import os
import subprocess

CA_EXT = "basicConstraints=critical,CA:TRUE{pathlen}\nkeyUsage=critical,keyCertSign,cRLSign\n" \
         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
LEAF_EXT = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n" \
           "extendedKeyUsage=serverAuth,clientAuth\nsubjectAltName=DNS:leaf.example,DNS:www.leaf.example\n" \
           "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
NONCA_EXT = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n" \
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, capture_output=True, timeout=120)


def genkey(d, name, alg):
    path = os.path.join(d, name + ".key")
    if alg in ("rsa", "rsapss"):
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path, cwd=d)
    elif alg == "p256":
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path, cwd=d)
    elif alg == "p384":
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", path, cwd=d)
    elif alg == "ed25519":
        run("openssl", "genpkey", "-algorithm", "ED25519", "-out", path, cwd=d)
    elif alg == "dsa":
        params = os.path.join(d, "dsa.params")
        if not os.path.exists(params):
            run("openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                "-out", params, cwd=d)
        run("openssl", "genpkey", "-paramfile", params, "-out", path, cwd=d)
    return path


def sign_opts(alg):
    if alg == "ed25519":
        return []
    if alg == "rsapss":
        return ["-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"]
    return ["-sha384"] if alg == "p384" else ["-sha256"]


def make_root(d, name, alg, subject, pathlen=None):
    key = genkey(d, name, alg)
    lines = CA_EXT.format(pathlen="" if pathlen is None else ",pathlen:%d" % pathlen).splitlines()
    addext = []
    for line in lines:
        if not line.startswith("authorityKeyIdentifier"):
            addext += ["-addext", line]
    cert = os.path.join(d, name + ".pem")
    run("openssl", "req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "30", "-out", cert,
        "-config", "/dev/null", *addext, *sign_opts(alg), cwd=d)
    return cert, key


def make_cert(d, name, alg, subject, issuer_cert, issuer_key, issuer_alg, ext_text, days=30):
    key = genkey(d, name, alg)
    csr = os.path.join(d, name + ".csr")
    run("openssl", "req", "-new", "-key", key, "-subj", subject, "-out", csr, "-config", "/dev/null", cwd=d)
    ext = os.path.join(d, name + ".ext")
    with open(ext, "w") as f:
        f.write(ext_text)
    cert = os.path.join(d, name + ".pem")
    run("openssl", "x509", "-req", "-in", csr, "-CA", issuer_cert, "-CAkey", issuer_key, "-CAcreateserial",
        "-days", str(days), "-extfile", ext, "-out", cert, *sign_opts(issuer_alg), cwd=d)
    return cert, key


def bundle(d, name, certs):
    """The certificates as one PKCS#7 bundle (DER), the form that hands a Cert its chain."""
    out = os.path.join(d, name + ".p7b")
    args = ["openssl", "crl2pkcs7", "-nocrl", "-outform", "DER", "-out", out]
    for c in certs:
        args += ["-certfile", c]
    run(*args, cwd=d)
    return out


def openssl_verify(d, root, leaf, untrusted):
    args = ["openssl", "verify", "-CAfile", root]
    if untrusted:
        args += ["-untrusted", untrusted]
    return subprocess.run(args + [leaf], cwd=d, capture_output=True, timeout=60).returncode == 0


def make_chain(d, row, alg):
    """Root, intermediate and leaf for one row of the table; returns the files."""
    os.makedirs(d, exist_ok=True)
    root_pathlen = 0 if row == "pathlen" else None
    root, root_key = make_root(d, "root", alg, "/C=US/O=Test %s/CN=Root %s" % (row, alg), root_pathlen)
    inter_ext = NONCA_EXT if row == "nonca" else CA_EXT.format(pathlen="")
    inter, inter_key = make_cert(d, "inter", alg, "/C=US/O=Test %s/CN=Intermediate %s" % (row, alg), root,
                                 root_key, alg, inter_ext, days=-1 if row == "expired" else 30)
    signer_cert, signer_key = inter, inter_key
    if row == "foreign":
        # Same issuer name, another key: the leaf is not signed by the intermediate.
        signer_cert, signer_key = make_root(d, "foreign", alg, "/C=US/O=Test %s/CN=Intermediate %s" % (row, alg))
    leaf, _ = make_cert(d, "leaf", alg, "/C=US/O=Test %s/CN=leaf.example" % row, signer_cert, signer_key, alg,
                        LEAF_EXT)
    return {"root": root, "inter": inter, "leaf": leaf}


def activate(*pems, system_roots=None):
    """Activates the PEM files as the trusted roots; system_roots sets TrustSystemCaRoots
    (left as it is when None). Returns the TrustedRoots object."""
    import varnok2
    tr = varnok2.TrustedRoots()
    for p in pems:
        c = varnok2.Cert()
        assert c.LoadFromFile(p)
        assert tr.AddCert(c)
    if system_roots is not None:
        tr.TrustSystemCaRoots = system_roots
    assert tr.Activate()
    return tr
