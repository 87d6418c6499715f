"""The TLS client against gnutls-serv (TLS 1.3, 1.2 and, named in
SslAllowedCiphers, 3DES and RC4), and gnutls-cli against our server."""
import shutil
import subprocess

import pytest
import varnok2

from daemons import Daemon
from peers import free_port
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not shutil.which("gnutls-serv"),
                                reason="gnutls-bin is missing (tools/packages/tls.txt installs it)")


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("certs"))


def gnutls_serv(cs, priority, key="rsa"):
    last = None
    for _ in range(3):
        port = free_port()
        try:
            return Daemon(["timeout", "60", "gnutls-serv", "--echo", "-q", "-a", "-p", str(port),
                           "--x509certfile", cs.path(key + ".pem"), "--x509keyfile",
                           cs.path(key + ".key"), "--priority", priority], port)
        except RuntimeError as e:
            last = e
    raise last


LEGACY = "NORMAL:+3DES-CBC:+ARCFOUR-128:+RSA:+VERS-TLS1.0:+VERS-TLS1.1:%NO_ETM"

# gnutls priority, our settings, the suite expected
CASES = [
    ("NORMAL:-VERS-ALL:+VERS-TLS1.3", {}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"),
    ("NORMAL:-VERS-ALL:+VERS-TLS1.3:-AES-256-GCM:-AES-128-GCM:-AES-128-CCM:-AES-256-CCM", {},
     "TLS 1.3", "TLS_CHACHA20_POLY1305_SHA256"),
    ("NORMAL:-VERS-ALL:+VERS-TLS1.2", {}, "TLS 1.2", None),
    ("NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-CBC:-SIGN-ALL:+SIGN-RSA-SHA256", {},
     "TLS 1.2", None),
    (LEGACY, {"SslAllowedCiphers": "3DES", "SslProtocol": "TLS 1.2"}, "TLS 1.2",
     "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"),
    (LEGACY, {"SslAllowedCiphers": "TLS_RSA_WITH_3DES_EDE_CBC_SHA", "SslProtocol": "TLS 1.0"},
     "TLS 1.0", "TLS_RSA_WITH_3DES_EDE_CBC_SHA"),
    (LEGACY, {"SslAllowedCiphers": "RC4", "SslProtocol": "TLS 1.2"}, "TLS 1.2",
     "TLS_ECDHE_RSA_WITH_RC4_128_SHA"),
    (LEGACY, {"SslAllowedCiphers": "rc4, rsa1024", "SslProtocol": "TLS 1.1"}, "TLS 1.1",
     "TLS_ECDHE_RSA_WITH_RC4_128_SHA"),
]


@pytest.mark.parametrize("priority,props,version,suite", CASES)
def test_client_against_gnutls_serv(certs, priority, props, version, suite):
    with gnutls_serv(certs, priority) as srv:
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        for k, v in props.items():
            setattr(s, k, v)
        assert s.Connect("localhost", srv.port, True, 5000), s.LastErrorText
        assert s.TlsVersion == version
        if suite:
            assert s.TlsCipherSuite == suite
        for n in (1, 100, 3000):
            line = "g" * n + "\n"
            assert s.SendString(line), s.LastErrorText
            assert s.ReceiveStringUntilByte(10) == "g" * n, s.LastErrorText
        s.Close(100)


def test_3des_and_rc4_never_by_default(certs):
    with gnutls_serv(certs, "NORMAL:-CIPHER-ALL:+3DES-CBC:+ARCFOUR-128:+RSA") as srv:
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        assert not s.Connect("localhost", srv.port, True, 5000)


@pytest.mark.parametrize("priority,allowed,suite", [
    ("NORMAL", "", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
    ("NORMAL", "AES", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"),
    ("NORMAL:+3DES-CBC:+ARCFOUR-128", "rc4", "TLS_ECDHE_RSA_WITH_RC4_128_SHA"),
    ("NORMAL:+3DES-CBC", "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"),
])
def test_gnutls_cli_against_our_server(certs, priority, allowed, suite):
    lst = varnok2.Socket()
    lst.SslAllowedCiphers = allowed
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("rsa.pem"))
    assert cert.SetPrivateKeyPem(certs.text("rsa.key"))
    assert lst.InitSslServer(cert), lst.LastErrorText
    lst.ClientIpAddress = "127.0.0.1"
    assert lst.BindAndListen(0, 5)
    proc = subprocess.Popen(["timeout", "20", "gnutls-cli", "--x509cafile", certs.path("ca.pem"),
                             "--priority", priority, "-p", str(lst.ListenPort), "localhost"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        conn = lst.AcceptNextConnection(5000)
        assert conn is not None, lst.LastErrorText
        assert conn.TlsCipherSuite == suite
        proc.stdin.write(b"from gnutls\n")
        proc.stdin.flush()
        assert conn.ReceiveStringUntilByte(10) == "from gnutls", conn.LastErrorText
        assert conn.SendString("from us\n")
        line = b""
        while not line.endswith(b"from us\n"):
            chunk = proc.stdout.readline()
            assert chunk, "gnutls-cli ended"
            line += chunk
        conn.Close(100)
    finally:
        proc.kill()
        proc.wait()
        lst.Close(0)
