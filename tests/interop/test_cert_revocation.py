"""Cert.CheckRevoked against `openssl ocsp -index ... -port` on loopback (good,
revoked, unknown) and against CRLs made by `openssl ca -gencrl`, served by a
Python http.server (revoked, not revoked, an expired CRL, a CRL signed by a
stranger); revocation sources of other schemes are never followed."""
import http.server
import os
import subprocess
import sys
import threading

import pytest
import varnok2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python", "net"))
from peers import dead_port, free_port  # noqa: E402


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


CA_CNF = ("[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\nnew_certs_dir=.\ndefault_md=sha256\n"
          "policy=p\ncrlnumber=crlnumber\n[p]\ncommonName=supplied\n")

# leaf name: (extensions beyond basicConstraints, state in the CA's index)
LEAVES = {
    "ocsp_good": ("authorityInfoAccess=OCSP;URI:http://127.0.0.1:{ocsp}/\n", "valid"),
    "ocsp_revoked": ("authorityInfoAccess=OCSP;URI:http://127.0.0.1:{ocsp}/\n", "revoked"),
    "ocsp_unknown": ("authorityInfoAccess=OCSP;URI:http://127.0.0.1:{ocsp}/\n", None),
    # The responder named first is not there: the CRL answers.
    "crl_good": ("authorityInfoAccess=OCSP;URI:http://127.0.0.1:{dead}/\n"
                 "crlDistributionPoints=URI:http://127.0.0.1:{crl}/ca.crl\n", "valid"),
    "crl_revoked": ("crlDistributionPoints=URI:http://127.0.0.1:{crl}/ca.crl\n", "revoked"),
    "other_schemes": ("authorityInfoAccess=OCSP;URI:ldap://127.0.0.1:{ocsp}/\n"
                      "crlDistributionPoints=URI:file:///etc/passwd,URI:ldap://127.0.0.1:{crl}/x,"
                      "URI:http://user:secret@127.0.0.1:{crl}/ca.crl\n", "valid"),
}


def make_pki(d, ports):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-subj", "/CN=Revocation Test CA", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    # A stranger CA under the same name: its CRL must not count.
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stranger.key",
        "-out", "stranger.pem", "-subj", "/CN=Revocation Test CA", "-days", "30", cwd=d)
    for fn in ("index.txt", "stranger_index.txt"):
        open(os.path.join(d, fn), "w").close()
    for fn in ("crlnumber", "stranger_crlnumber"):
        with open(os.path.join(d, fn), "w") as f:
            f.write("01\n")
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CNF)
    with open(os.path.join(d, "stranger.cnf"), "w") as f:
        f.write(CA_CNF.replace("index.txt", "stranger_index.txt").replace("=crlnumber",
                                                                            "=stranger_crlnumber"))
    ca = ["-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.pem"]
    for name, (ext, state) in LEAVES.items():
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\n" + ext.format(**ports))
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".csr", "-subj", "/CN=" + name, cwd=d)
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", name + ".ext", "-out", name + ".pem", cwd=d)
        if state == "valid":
            run("openssl", "ca", *ca, "-valid", name + ".pem", cwd=d)
        elif state == "revoked":
            run("openssl", "ca", *ca, "-revoke", name + ".pem", cwd=d)
        # The file a Cert loads: a PKCS#7 bundle of the leaf and its issuer.
        run("openssl", "crl2pkcs7", "-nocrl", "-outform", "DER", "-out", name + "_chain.p7b",
            "-certfile", name + ".pem", "-certfile", "ca.pem", cwd=d)
    run("openssl", "ca", *ca, "-gencrl", "-crldays", "7", "-out", "ca.crl", cwd=d)
    run("openssl", "ca", *ca, "-gencrl", "-crl_lastupdate", "20200101000000Z", "-crl_nextupdate",
        "20200201000000Z", "-out", "expired.crl", cwd=d)
    run("openssl", "ca", "-config", "stranger.cnf", "-keyfile", "stranger.key", "-cert", "stranger.pem",
        "-gencrl", "-crldays", "7", "-out", "stranger.crl", cwd=d)
    run("openssl", "crl", "-in", "ca.crl", "-outform", "DER", "-out", "ca_der.crl", cwd=d)


class CrlServer:
    """Serves one CRL (chosen by the test) at every path and records requests."""

    def __init__(self, port):
        self.body = b""
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.path, dict(self.headers)))
                self.send_response(200)
                self.send_header("Content-Type", "application/pkix-crl")
                self.send_header("Content-Length", str(len(outer.body)))
                self.end_headers()
                self.wfile.write(outer.body)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def peers(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("revocation"))
    # The responder named first by crl_good stays absent: its port is held, never listened on.
    dead = dead_port()
    ports = {"ocsp": free_port(), "crl": free_port(), "dead": dead.getsockname()[1]}
    make_pki(d, ports)
    ocsp = subprocess.Popen(
        ["openssl", "ocsp", "-port", str(ports["ocsp"]), "-index", os.path.join(d, "index.txt"),
         "-CA", os.path.join(d, "ca.pem"), "-rsigner", os.path.join(d, "ca.pem"),
         "-rkey", os.path.join(d, "ca.key"), "-nmin", "5"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    line = b""
    while b"waiting for OCSP client connections" not in line:
        line = ocsp.stderr.readline()
        if not line:
            raise RuntimeError("openssl ocsp did not start")
    crl = CrlServer(ports["crl"])
    try:
        yield d, crl
    finally:
        crl.close()
        ocsp.kill()
        ocsp.wait(5)
        dead.close()


def check(d, name):
    c = varnok2.Cert()
    assert c.LoadFromFile(os.path.join(d, name + "_chain.p7b")), c.LastErrorText
    return c.CheckRevoked(), c.LastErrorText


def serve(d, crl, fn):
    crl.body = open(os.path.join(d, fn), "rb").read()
    del crl.requests[:]


@pytest.mark.parametrize("name, expected", [("ocsp_good", 0), ("ocsp_revoked", 1), ("ocsp_unknown", -1)])
def test_ocsp_responder(peers, name, expected):
    d, crl = peers
    serve(d, crl, "ca.crl")
    got, log = check(d, name)
    assert got == expected, log
    assert "revokedResult" in log
    assert not crl.requests  # no CRL distribution point: no CRL asked for
    if expected < 0:
        assert "Neither the OCSP responder nor a CRL gave the certificate's status." in log


@pytest.mark.parametrize("name, served, expected, message", [
    ("crl_good", "ca.crl", 0, "crlListsCert"),
    ("crl_good", "ca_der.crl", 0, "crlListsCert"),
    ("crl_revoked", "ca.crl", 1, "crlListsCert"),
    ("crl_revoked", "expired.crl", -1, "The CRL is past its nextUpdate"),
    ("crl_revoked", "stranger.crl", -1, "signature does not verify"),
])
def test_crl_distribution_point(peers, name, served, expected, message):
    d, crl = peers
    serve(d, crl, served)
    got, log = check(d, name)
    assert got == expected, log
    assert message in log
    assert [p for p, _ in crl.requests] == ["/ca.crl"]
    assert not any("Authorization" in h or "Cookie" in h for _, h in crl.requests)


def test_other_schemes_and_credentials_are_not_followed(peers):
    d, crl = peers
    serve(d, crl, "ca.crl")
    got, log = check(d, "other_schemes")
    assert got == -1
    assert "A revocation source whose URL is not http is not followed." in log
    assert "carries user information" in log
    assert "secret" not in log
    assert not crl.requests


def test_revoked_property_makes_no_check(peers):
    d, crl = peers
    c = varnok2.Cert()
    assert c.LoadFromFile(os.path.join(d, "crl_revoked_chain.p7b"))
    assert c.Revoked is False


def test_without_an_issuer_gives_minus_one(peers):
    d, _ = peers
    c = varnok2.Cert()
    assert c.LoadFromFile(os.path.join(d, "ocsp_revoked.pem"))
    assert c.CheckRevoked() == -1
    assert "issuer's certificate was not found" in c.LastErrorText
