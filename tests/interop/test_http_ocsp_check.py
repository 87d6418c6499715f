"""Http.OcspCheck against `openssl ocsp -port` on loopback: a TLS server
(Python's ssl) shows a certificate whose OCSP URL points at the responder;
good, revoked, a responder that signs with a stranger's key, and one that
is not there."""
import os
import socket
import ssl
import subprocess
import sys
import threading

import pytest
import varnok2


sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python", "net"))
from peers import free_port  # noqa: E402


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


def make_pki(d, ocsp_port):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-subj", "/CN=Ocsp Check CA", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stranger.key",
        "-out", "stranger.pem", "-subj", "/CN=Stranger", "-days", "30", cwd=d)
    for name in ("good", "revoked"):
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                    "authorityInfoAccess=OCSP;URI:http://127.0.0.1:%d/\n" % ocsp_port)
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".csr", "-subj", "/CN=" + name, cwd=d)
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", name + ".ext", "-out", name + ".pem", cwd=d)
    with open(os.path.join(d, "index.txt"), "w"):
        pass
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\nnew_certs_dir=.\ndefault_md=sha256\n"
                "policy=p\n[p]\ncommonName=supplied\n")
    run("openssl", "ca", "-config", "ca.cnf", "-valid", "good.pem", "-keyfile", "ca.key", "-cert", "ca.pem", cwd=d)
    run("openssl", "ca", "-config", "ca.cnf", "-revoke", "revoked.pem", "-keyfile", "ca.key", "-cert", "ca.pem",
        cwd=d)


class TlsServer:
    def __init__(self, d, name):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        chain = os.path.join(d, name + "_chain.pem")
        with open(chain, "wb") as f:  # the leaf and its issuer, as servers send them
            for part in (name, "ca"):
                f.write(open(os.path.join(d, part + ".pem"), "rb").read())
        self.ctx.load_cert_chain(chain, os.path.join(d, name + ".key"))
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            c.settimeout(5)
            try:
                s = self.ctx.wrap_socket(c, server_side=True)
                s.recv(1)
            except (OSError, ssl.SSLError):
                pass
            finally:
                c.close()

    def close(self):
        self.sock.close()


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("ocsp"))
    port = free_port()
    make_pki(d, port)
    return d, port


class responder:
    """`openssl ocsp -port`, waited for by its own message: a probe connection
    would leave the single-threaded responder stuck on it."""

    def __init__(self, d, port, signer="ca"):
        self.proc = subprocess.Popen(
            ["openssl", "ocsp", "-port", str(port), "-index", os.path.join(d, "index.txt"),
             "-CA", os.path.join(d, "ca.pem"), "-rsigner", os.path.join(d, signer + ".pem"),
             "-rkey", os.path.join(d, signer + ".key"), "-nmin", "5"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        line = b""
        while b"waiting for OCSP client connections" not in line:
            line = self.proc.stderr.readline()
            if not line:
                raise RuntimeError("openssl ocsp did not start")

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.proc.kill()
        self.proc.wait(5)


def http_with_ca(d):
    h = varnok2.Http()
    h.ReadTimeout = 5
    h.ConnectTimeout = 5
    h.RequireSslCertVerify = False  # the CA is not a trusted root here; OCSP checks its own way
    return h


@pytest.mark.parametrize("name, signer, expected", [
    ("good", "ca", 0), ("revoked", "ca", 1), ("good", "stranger", 2)])
def test_ocsp_check_against_openssl_ocsp(pki, name, signer, expected):
    d, port = pki
    srv = TlsServer(d, name)
    try:
        with responder(d, port, signer):
            h = http_with_ca(d)
            assert h.OcspCheck("127.0.0.1", srv.port) == expected, h.LastErrorText
            # A whole URL is taken for its host, with a logged complaint.
            if name == "good" and signer == "ca":
                assert h.OcspCheck("https://127.0.0.1:%d/x" % srv.port, srv.port) == 0
                assert "The 1st arg SHOULD be a domain." in h.LastErrorText
    finally:
        srv.close()


@pytest.mark.parametrize("name, expected, message", [
    ("good", 2, "POST to OCSP URL failed."),      # no responder: unknown, never good
    ("stranger", -1, "Cert has no OCSP URL."),   # no authority information access
])
def test_without_an_answer(pki, name, expected, message):
    d, _ = pki
    srv = TlsServer(d, name)
    try:
        h = http_with_ca(d)
        assert h.OcspCheck("127.0.0.1", srv.port) == expected
        assert message in h.LastErrorText
    finally:
        srv.close()
