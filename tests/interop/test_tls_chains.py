"""Certificate paths judged four ways against their oracles: served by Python ssl to our TLS
client, presented by a Python ssl client to our TLS server, and given to CertChain and
Cert.VerifySignature. The verdicts must equal `openssl verify -auth_level 2 -purpose
sslserver|sslclient` (with -verify_hostname or -verify_ip for names) and Python ssl's own, save
the listed differences."""
import ipaddress
import socket
import ssl
import subprocess
import threading

import pytest
import varnok2
from cryptography import x509
from cryptography.x509.oid import ExtendedKeyUsageOID, ObjectIdentifier

from tls_certs import ChainBuilder
from tls_server import TOOLS_ENV, ca_trusted

SERVER_AUTH, CLIENT_AUTH = ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH
LOCAL_SAN = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
UNKNOWN_CRITICAL = (x509.UnrecognizedExtension(ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00"), True)
ANY_POLICY = (x509.CertificatePolicies([x509.PolicyInformation(ObjectIdentifier("2.5.29.32.0"), None)]), True)


def nc(permitted=None, excluded=None):
    return (x509.NameConstraints(permitted_subtrees=permitted, excluded_subtrees=excluded), True)


def build(cb, root_bits=2048, inter_bits=2048, root=None, inter=None, inter2=None, leaf=None,
          self_signed=False, forged=False, leaf_as_ca=False):
    """root -> inter [-> inter2] -> leaf; each dict holds ChainBuilder.cert arguments."""
    rk = cb.rsa_key(root_bits, "root")
    root_cert = cb.cert("Chain Root", rk, ca=True, **(root or {}))
    signer_key = cb.rsa_key(2048, "forged") if forged else rk
    signer = cb.cert("Chain Root", signer_key, ca=True) if forged else root_cert
    ik = cb.rsa_key(inter_bits, "inter")
    inter_cert = cb.cert("Chain Inter", ik, (signer, signer_key), ca=True, **(inter or {}))
    sent, last = [inter_cert], (inter_cert, ik)
    if inter2 is not None:
        ik2 = cb.rsa_key(2048, "inter2")
        inter2_cert = cb.cert("Chain Inter 2", ik2, last, ca=True, **inter2)
        sent, last = [inter2_cert, inter_cert], (inter2_cert, ik2)
    if forged:
        sent.append(signer)
    kw = dict(eku=[SERVER_AUTH, CLIENT_AUTH], san=LOCAL_SAN)
    kw.update(leaf or {})
    if self_signed:
        return cb.cert("localhost", cb.ec_key, None, **kw), cb.ec_key, [], root_cert
    leaf_cert = cb.cert("localhost", cb.ec_key, last, **kw)
    if leaf_as_ca:
        upper = cb.cert("Chain Leaf", cb.ec_key, last, **kw)
        lk2 = cb.rsa_key(2048, "leaf2")
        below = cb.cert("localhost", lk2, (upper, cb.ec_key), **kw)
        return below, lk2, [upper, *sent], root_cert
    return leaf_cert, cb.ec_key, sent, root_cert


# name: (path arguments, host the client asks for, SslAllowedCiphers)
ROWS = {
    "good": ({}, "localhost", ""),
    "good_ip": ({}, "127.0.0.1", ""),
    "pathlen0_root": (dict(root=dict(pathlen=0), inter2={}), "localhost", ""),
    "pathlen0_inter": (dict(inter=dict(pathlen=0), inter2={}), "localhost", ""),
    "pathlen1_inter": (dict(inter=dict(pathlen=1), inter2={}), "localhost", ""),
    "nc_permitted_other": (dict(inter=dict(extra=[nc(permitted=[x509.DNSName("example.com")])])),
                           "localhost", ""),
    "nc_permitted_localhost": (dict(inter=dict(extra=[nc(permitted=[x509.DNSName("localhost")])])),
                               "localhost", ""),
    "nc_excluded_localhost": (dict(root=dict(extra=[nc(excluded=[x509.DNSName("localhost")])])),
                              "localhost", ""),
    "inter_without_keycertsign": (dict(inter=dict(key_usage=["digital_signature", "crl_sign"])),
                                  "localhost", ""),
    "critical_unknown_leaf": (dict(leaf=dict(extra=[UNKNOWN_CRITICAL])), "localhost", ""),
    "critical_unknown_inter": (dict(inter=dict(extra=[UNKNOWN_CRITICAL])), "localhost", ""),
    "critical_any_policy_inter": (dict(inter=dict(extra=[ANY_POLICY])), "localhost", ""),
    "inter_eku_client_only": (dict(inter=dict(eku=[CLIENT_AUTH])), "localhost", ""),
    "md5_leaf": (dict(leaf=dict(hash_name="md5")), "localhost", ""),
    "md5_inter": (dict(inter=dict(hash_name="md5")), "localhost", ""),
    "sha1_leaf": (dict(leaf=dict(hash_name="sha1")), "localhost", ""),
    "sha1_inter": (dict(inter=dict(hash_name="sha1")), "localhost", ""),
    "sha1_root_self_signature": (dict(root=dict(hash_name="sha1")), "localhost", ""),
    "rsa512_inter": (dict(inter_bits=512), "localhost", ""),
    "rsa1024_inter": (dict(inter_bits=1024), "localhost", ""),
    "rsa2048_inter": (dict(inter_bits=2048), "localhost", ""),
    "rsa512_root": (dict(root_bits=512), "localhost", ""),
    "rsa1024_root": (dict(root_bits=1024), "localhost", ""),
    "rsa2048_root": (dict(root_bits=2048), "localhost", ""),
    "rsa512_inter_rsa1024": (dict(inter_bits=512), "localhost", "rsa1024"),
    "rsa1024_inter_rsa1024": (dict(inter_bits=1024), "localhost", "rsa1024"),
    "rsa512_root_rsa1024": (dict(root_bits=512), "localhost", "rsa1024"),
    "rsa1024_root_rsa1024": (dict(root_bits=1024), "localhost", "rsa1024"),
    "nul_in_cn": (dict(leaf=dict(cn_raw="localhost\x00.evil.test", san=None)), "localhost", ""),
    "wildcard_com": (dict(leaf=dict(san=[x509.DNSName("*.com")])), "example.com", ""),
    "wildcard_test": (dict(leaf=dict(san=[x509.DNSName("*.test")])), "www.test", ""),
    "wildcard_example_test": (dict(leaf=dict(san=[x509.DNSName("*.example.test")])),
                              "www.example.test", ""),
    "expired": (dict(leaf=dict(days=(-60, -30))), "localhost", ""),
    "not_yet_valid": (dict(leaf=dict(days=(10, 40))), "localhost", ""),
    "wrong_host": (dict(leaf=dict(san=[x509.DNSName("other.test")])), "localhost", ""),
    "self_signed": (dict(self_signed=True), "localhost", ""),
    "forged_root": (dict(forged=True), "localhost", ""),
    "leaf_as_ca": (dict(leaf_as_ca=True), "localhost", ""),
}

# Where our verdict differs from OpenSSL's, and why.
KNOWN_DIFFERENCES = {
    # OpenSSL's own rule: an intermediate's extendedKeyUsage limits the leaf's purpose.
    # RFC 5280 4.2.1.12 gives the extension meaning in the end-entity certificate only.
    ("inter_eku_client_only", "client"): True,
}

# CertChain and Cert.VerifySignature take any hash but MD2, MD4 and MD5, and any key size:
# SHA-1 and the key-size minimum are rules of TLS chains.
CHAIN_ACCEPTS = {"sha1_leaf", "sha1_inter", "rsa512_inter", "rsa1024_inter", "rsa512_root",
                 "rsa1024_root", "rsa512_inter_rsa1024", "rsa1024_inter_rsa1024",
                 "rsa512_root_rsa1024", "rsa1024_root_rsa1024"}

# Paths that reach no trust anchor draw unknown_ca; every other refused path bad_certificate.
NO_ANCHOR = {"self_signed", "forged_root"}


def alert_of(name):
    return "unknown ca" if name in NO_ANCHOR else "bad certificate"


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    cb = ChainBuilder(tmp_path_factory.mktemp("chains"))
    return {name: cb.write(name, *build(cb, **args)) for name, (args, _, _) in ROWS.items()}


def openssl_verdict(cs, purpose=None, host=None, level=2):
    argv = ["openssl", "verify", "-auth_level", str(level), "-CAfile", cs.path("root.pem")]
    if open(cs.path("inter.pem")).read():
        argv += ["-untrusted", cs.path("inter.pem")]
    if purpose:
        argv += ["-purpose", purpose]
    if host:
        argv += ["-verify_ip" if host[0].isdigit() else "-verify_hostname", host]
    return subprocess.run(argv + [cs.path("leaf.pem")], capture_output=True, timeout=10,
                          env=TOOLS_ENV).returncode == 0


def weak_ctx(server):
    """A context that sends any path: OpenSSL checks what it sends at its security level."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER if server else ssl.PROTOCOL_TLS_CLIENT)
    ctx.set_ciphers("DEFAULT@SECLEVEL=0")
    if not server:
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    return ctx


class Served(threading.Thread):
    """One Python ssl server connection with the path's chain; the alert it read, if any."""

    def __init__(self, cs):
        super().__init__(daemon=True)
        self.ctx = weak_ctx(True)
        self.ctx.load_cert_chain(cs.path("chain.pem"), cs.path("leaf.key"))
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.error = None
        self.start()

    def run(self):
        try:
            conn, _ = self.listener.accept()
            conn.settimeout(10)
            with self.ctx.wrap_socket(conn, server_side=True) as tls:
                tls.sendall(b"hello\n")
                tls.recv(10)
        except (OSError, ssl.SSLError) as e:
            self.error = str(e)
        finally:
            self.listener.close()

    def done(self):
        self.join(15)
        return self.error or ""


def python_verdict(cs, host, ciphers):
    srv = Served(cs)
    ctx = ssl.create_default_context(cafile=cs.path("root.pem"))
    if ciphers == "rsa1024":
        ctx.set_ciphers("DEFAULT@SECLEVEL=1")
    try:
        with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as raw:
            with ctx.wrap_socket(raw, server_hostname=host):
                ok = True
    except ssl.SSLError:
        ok = False
    srv.done()
    return ok


def our_client(cs, host, ciphers):
    srv = Served(cs)
    s = varnok2.Socket()
    s.SslAllowedCiphers = ciphers
    if host not in ("localhost", "127.0.0.1"):
        s.SniHostname = host
    ok = s.Connect("127.0.0.1" if host != "localhost" else host, srv.port, True, 5000)
    if ok:
        s.ReceiveStringUntilByte(10)
        s.SendString("bye\n")
        s.Close(100)
    return ok, s.LastErrorText, srv.done()


def our_server(cs, server_cs, ciphers):
    lst = varnok2.Socket()
    lst.SslAllowedCiphers = ciphers
    assert lst.AddSslAcceptableClientCaDn("CN=Chain Root")
    cert = varnok2.Cert()
    assert cert.LoadFromFile(server_cs.path("leaf.pem")) and cert.SetPrivateKeyPem(
        open(server_cs.path("leaf.key")).read())
    assert lst.InitSslServer(cert), lst.LastErrorText
    assert lst.BindAndListen(0, 2), lst.LastErrorText
    result = {}

    def client():
        ctx = weak_ctx(False)
        ctx.load_cert_chain(cs.path("chain.pem"), cs.path("leaf.key"))
        try:
            with socket.create_connection(("127.0.0.1", lst.ListenPort), timeout=10) as raw:
                with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
                    tls.recv(10)
        except (OSError, ssl.SSLError) as e:
            result["error"] = str(e)

    t = threading.Thread(target=client, daemon=True)
    t.start()
    conn = lst.AcceptNextConnection(5000)
    text = lst.LastErrorText
    if conn is not None:
        conn.SendString("hello\n")
        conn.Close(100)
    t.join(15)
    lst.Close(0)
    return conn is not None, text, result.get("error", "")


def our_chain(cs):
    cert = varnok2.Cert()
    assert cert.LoadFromFile(cs.path("bundle.p7b")), cert.LastErrorText
    verified = cert.VerifySignature()
    chain = cert.GetCertChain()
    chain_ok = chain is not None and chain.VerifyCertSignatures()
    return verified, chain_ok, cert.LastErrorText


@pytest.mark.parametrize("name", list(ROWS))
def test_chain_table(paths, name):
    _, host, ciphers = ROWS[name]
    cs = paths[name]
    level = 1 if ciphers == "rsa1024" else 2
    want_client = openssl_verdict(cs, "sslserver", host, level)
    want_server = openssl_verdict(cs, "sslclient", None, level)
    assert python_verdict(cs, host, ciphers) == want_client
    with ca_trusted(varnok2, cs, "root.pem"):
        ours, log, peer_saw = our_client(cs, host, ciphers)
        assert ours == KNOWN_DIFFERENCES.get((name, "client"), want_client), log
        if not ours:
            assert alert_of(name) in peer_saw.lower(), peer_saw
        ours, log, peer_saw = our_server(cs, paths["good"], ciphers)
        assert ours == KNOWN_DIFFERENCES.get((name, "server"), want_server), log
        if not ours:
            assert alert_of(name) in peer_saw.lower(), peer_saw
        verified, chain_ok, log = our_chain(cs)
        want_chain = True if name in CHAIN_ACCEPTS else openssl_verdict(cs, level=level)
        assert (verified, chain_ok) == (want_chain, want_chain), log
