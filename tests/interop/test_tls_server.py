"""Our TLS server against Python ssl and openssl s_client: the suite follows
the certificate's key, client certificates are asked for and checked, and no
renegotiation takes place, the client's or its own."""
import contextlib
import ssl
import subprocess
import threading

import pytest
import varnok2

from tls_certs import make_cert_set, make_client_leaf
from tls_server import TOOLS_ENV, stdname


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("certs"))
    make_client_leaf(cs, "client_rsa", "2048")
    make_client_leaf(cs, "client_ec", "ec")
    return cs


@pytest.fixture
def trusted_ca(certs):
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert)
    assert roots.Activate()
    yield
    roots.Deactivate()


def load_cert(cs, name):
    cert = varnok2.Cert()
    assert cert.LoadFromFile(cs.path(name + ".pem")), cert.LastErrorText
    assert cert.SetPrivateKeyPem(cs.text(name + ".key")), cert.LastErrorText
    return cert


def listener(cs, key="rsa", ca_dns=(), **props):
    s = varnok2.Socket()
    for k, v in props.items():
        setattr(s, k, v)
    for dn in ca_dns:
        assert s.AddSslAcceptableClientCaDn(dn)
    assert s.InitSslServer(load_cert(cs, key)), s.LastErrorText
    s.ClientIpAddress = "127.0.0.1"
    assert s.BindAndListen(0, 5), s.LastErrorText
    return s


class Client(threading.Thread):
    """A Python ssl client that sends one line and reads the echo."""

    def __init__(self, cs, port, cert=None, **ctx_opts):
        super().__init__(daemon=True)
        self.ctx = ssl.create_default_context(cafile=cs.path("ca.pem"))
        for k, v in ctx_opts.items():
            setattr(self.ctx, k, v)
        if cert:
            self.ctx.load_cert_chain(cs.path(cert + ".pem"), cs.path(cert + ".key"))
        self.port = port
        self.result = self.error = self.cipher = None
        self.start()

    def run(self):
        import socket
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as raw:
                with self.ctx.wrap_socket(raw, server_hostname="localhost") as tls:
                    self.cipher = tls.cipher()
                    tls.sendall(b"ping over tls\n")
                    self.result = tls.recv(100)
        except Exception as e:  # handed to the test thread
            self.error = e


def echo_line(conn):
    line = conn.ReceiveStringUntilByte(10)
    assert line == "ping over tls", conn.LastErrorText
    assert conn.SendString(line + "\n"), conn.LastErrorText


@pytest.mark.parametrize("key,suite", [("rsa", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
                                       ("ec", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256")])
def test_python_client_gets_suite_of_key_type(certs, key, suite):
    lst = listener(certs, key)
    c = Client(certs, lst.ListenPort)
    conn = lst.AcceptNextConnection(5000)
    assert conn is not None, lst.LastErrorText
    assert (conn.TlsVersion, conn.TlsCipherSuite) == ("TLS 1.2", suite)
    echo_line(conn)
    c.join(5)
    assert c.error is None and c.result == b"ping over tls\n"
    mine = conn.GetMyCert()
    want = varnok2.Cert()
    assert want.LoadFromFile(certs.path(key + ".pem"))
    assert mine is not None and mine.Sha1Thumbprint == want.Sha1Thumbprint
    assert conn.NumReceivedClientCerts == 0
    conn.Close(100)
    lst.Close(0)


# openssl s_client arguments, the suite we must choose
S_CLIENT = [
    (["-tls1_2"], "rsa", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
    (["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"], "rsa",
     "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"),
    (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384", "-groups", "X25519"], "rsa",
     "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"),
    (["-tls1_2", "-cipher", "AES128-GCM-SHA256"], "rsa", "TLS_RSA_WITH_AES_128_GCM_SHA256"),
    (["-tls1_2", "-cipher", "AES256-GCM-SHA384"], "rsa",
     "TLS_RSA_WITH_AES_256_GCM_SHA384"),
    (["-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"], "ec",
     "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"),
    (["-tls1_2", "-sigalgs", "rsa_pss_rsae_sha384"], "rsa",
     "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
    (["-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"], "rsa", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"),
    (["-tls1_2", "-cipher", "DHE-RSA-CHACHA20-POLY1305"], "rsa",
     "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256"),
]


@contextlib.contextmanager
def s_client_session(cs, key, *args):
    """Our listener and an openssl s_client connected to it: (accepted connection, client)."""
    lst = listener(cs, key)
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % lst.ListenPort,
                             "-CAfile", cs.path("ca.pem"), *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        conn = lst.AcceptNextConnection(5000)
        assert conn is not None, lst.LastErrorText
        yield conn, proc
        conn.Close(100)
    finally:
        proc.kill()
        proc.wait()
        lst.Close(0)


def ping_through(conn, proc):
    proc.stdin.write(b"ping over tls\n")
    proc.stdin.flush()
    echo_line(conn)
    assert proc.stdout.readline() == b"ping over tls\n"


@pytest.mark.parametrize("args,key,suite", S_CLIENT)
def test_openssl_client(certs, args, key, suite):
    with s_client_session(certs, key, "-verify_return_error", "-verify_hostname", "localhost",
                          "-quiet", *args) as (conn, proc):
        assert conn.TlsCipherSuite == suite
        ping_through(conn, proc)


def test_server_starts_no_renegotiation(certs):
    with s_client_session(certs, "rsa", "-tls1_2", "-quiet") as (conn, proc):
        assert not conn.TlsRenegotiate()
        assert "Renegotiation is started by the client of a connection." in conn.LastErrorText
        # the refusal sends nothing: the connection goes on as it was
        ping_through(conn, proc)


def test_client_renegotiation_is_declined(certs):
    # s_client's "R" line starts a renegotiation; the warning it gets back ends its session
    with s_client_session(certs, "rsa", "-tls1_2") as (conn, proc):
        conn.MaxReadIdleMs = 5000
        proc.stdin.write(b"R\n")
        proc.stdin.flush()
        # our side reads on, answering the ClientHello, until the client gives up
        assert conn.ReceiveStringUntilByte(10) == "" and not conn.LastMethodSuccess
        try:
            err = proc.communicate(timeout=5)[1]
        except subprocess.TimeoutExpired:
            proc.kill()
            err = proc.communicate()[1]
        assert b"no renegotiation" in err, err


@pytest.mark.parametrize("client_key", ["client_rsa", "client_ec"])
def test_client_certificate_from_acceptable_ca(certs, trusted_ca, client_key):
    lst = listener(certs, ca_dns=["CN=Varnok Test CA"])
    assert lst.NumSslAcceptableClientCAs == 1
    c = Client(certs, lst.ListenPort, cert=client_key)
    conn = lst.AcceptNextConnection(5000)
    assert conn is not None, lst.LastErrorText
    echo_line(conn)
    c.join(5)
    assert c.error is None, c.error
    assert conn.NumReceivedClientCerts >= 1
    got = conn.GetReceivedClientCert(0)
    want = varnok2.Cert()
    assert want.LoadFromFile(certs.path(client_key + ".pem"))
    assert got is not None and got.Sha1Thumbprint == want.Sha1Thumbprint
    assert conn.GetReceivedClientCert(5) is None
    conn.Close(100)
    lst.Close(0)


@pytest.mark.parametrize("client_key,dn,why", [
    (None, "CN=Varnok Test CA", "client provided none"),
    ("client_rsa", "CN=Some Other CA", "does not match any acceptable CA DN"),
])
def test_client_certificate_refused(certs, trusted_ca, client_key, dn, why):
    lst = listener(certs, ca_dns=[dn])
    c = Client(certs, lst.ListenPort, cert=client_key)
    assert lst.AcceptNextConnection(5000) is None
    assert why in lst.LastErrorText
    assert "121" in lst.LastErrorText
    c.join(5)
    assert c.error is not None
    lst.Close(0)


def test_client_without_common_version_refused(certs):
    lst = listener(certs)
    c = Client(certs, lst.ListenPort, maximum_version=ssl.TLSVersion.TLSv1_1,
               minimum_version=ssl.TLSVersion.TLSv1)
    assert lst.AcceptNextConnection(5000) is None
    assert "Server requires higher TLS version than what client can accept." in lst.LastErrorText
    c.join(5)
    assert c.error is not None
    lst.Close(0)


def test_server_members_before_and_without_init(certs):
    s = varnok2.Socket()
    assert not s.InitSslServer(varnok2.Cert())
    assert "No certificate." in s.LastErrorText
    assert not s.AddSslAcceptableClientCaDn("  \t ")
    assert "Empty string passed in argument." in s.LastErrorText
    assert s.AddSslAcceptableClientCaDn(" CN=Varnok Test CA ")
    assert s.NumSslAcceptableClientCAs == 0
    assert s.InitSslServer(load_cert(certs, "rsa")), s.LastErrorText
    assert s.NumSslAcceptableClientCAs == 1
    assert s.GetSslAcceptableClientCaDn(0) == "CN=Varnok Test CA"
    assert s.GetMyCert() is not None
    # A certificate without its key cannot serve.
    bare = varnok2.Cert()
    assert bare.LoadFromFile(certs.path("rsa.pem"))
    assert not varnok2.Socket().InitSslServer(bare)
    s.Close(0)


@pytest.mark.parametrize("flag,version,cipher,key", [
    ("-tls1_2", "TLS 1.2", "ECDHE-RSA-AES256-SHA384", "rsa"),
    ("-tls1_2", "TLS 1.2", "AES128-SHA256", "rsa"),
    ("-tls1_1", "TLS 1.1", "ECDHE-ECDSA-AES256-SHA", "ec"),
    ("-tls1", "TLS 1.0", "ECDHE-RSA-AES128-SHA", "rsa"),
    ("-tls1", "TLS 1.0", "AES256-SHA", "rsa"),
    ("-tls1", "TLS 1.0", "DHE-RSA-AES256-SHA", "rsa"),
])
def test_openssl_client_cbc(certs, flag, version, cipher, key):
    lst = listener(certs, key, SslProtocol="TLS 1.0 or higher")
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % lst.ListenPort,
                             "-quiet", flag, "-cipher", cipher + "@SECLEVEL=0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        conn = lst.AcceptNextConnection(5000)
        assert conn is not None, lst.LastErrorText
        assert (conn.TlsVersion, conn.TlsCipherSuite) == (version, stdname(cipher))
        for n in (1, 16, 300, 20000):
            proc.stdin.write(b"y" * n + b"\n")
            proc.stdin.flush()
            assert conn.ReceiveStringUntilByte(10) == "y" * n, conn.LastErrorText
            assert conn.SendString("z" * n + "\n")
            assert proc.stdout.readline() == b"z" * n + b"\n"
        conn.Close(100)
    finally:
        proc.kill()
        proc.wait()
        lst.Close(0)


def test_legacy_client_needs_named_version(certs):
    lst = listener(certs)
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % lst.ListenPort,
                             "-quiet", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert lst.AcceptNextConnection(5000) is None
        assert "Server requires higher TLS version" in lst.LastErrorText
    finally:
        proc.kill()
        proc.wait()
        lst.Close(0)


def test_bulk_both_ways_and_no_secret_in_logs(certs, tmp_path):
    """1 MiB each way through our server with a Python ssl client that writes its key log;
    none of those secrets is in our log, even with VerboseLogging and VerboseTls."""
    import socket

    keylog = tmp_path / "keys.log"
    glob = varnok2.Global()
    glob.VerboseTls = True
    try:
        for key in ("rsa", "ec"):
            lst = listener(certs, key, VerboseLogging=True)
            payload = bytes(range(256)) * 4096
            result = {}

            def client():
                ctx = ssl.create_default_context(cafile=certs.path("ca.pem"))
                ctx.keylog_filename = str(keylog)
                with socket.create_connection(("127.0.0.1", lst.ListenPort), timeout=10) as raw:
                    with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
                        tls.sendall(payload)
                        got = bytearray()
                        while len(got) < len(payload):
                            chunk = tls.recv(65536)
                            if not chunk:
                                break
                            got.extend(chunk)
                        result["back"] = bytes(got)

            t = threading.Thread(target=client, daemon=True)
            t.start()
            conn = lst.AcceptNextConnection(5000)
            assert conn is not None, lst.LastErrorText
            log_text = lst.LastErrorText
            got = conn.ReceiveBytesN(len(payload))
            assert got is not None and bytes(got) == payload, conn.LastErrorText
            assert conn.SendBytes(memoryview(payload[::-1])), conn.LastErrorText
            t.join(10)
            assert result.get("back") == payload[::-1]
            secrets = [line.split()[-1].lower() for line in keylog.read_text().splitlines() if line.strip()]
            assert secrets
            text = (log_text + conn.LastErrorText).lower()
            for sec in secrets:
                assert sec[:32] not in text
            conn.Close(100)
            lst.Close(0)
    finally:
        glob.VerboseTls = False


@pytest.mark.parametrize("flag,client_key", [("-tls1", "client_rsa"), ("-tls1_1", "client_ec"),
                                             ("-tls1_2", "client_ec")])
def test_openssl_client_certificate(certs, trusted_ca, flag, client_key):
    lst = listener(certs, ca_dns=["CN=Varnok Test CA"], SslProtocol="TLS 1.0 or higher")
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % lst.ListenPort,
                             "-quiet", flag, "-cipher", "DEFAULT@SECLEVEL=0",
                             "-cert", certs.path(client_key + ".pem"),
                             "-key", certs.path(client_key + ".key")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        conn = lst.AcceptNextConnection(5000)
        assert conn is not None, lst.LastErrorText
        assert conn.NumReceivedClientCerts == 1
        proc.stdin.write(b"signed\n")
        proc.stdin.flush()
        assert conn.ReceiveStringUntilByte(10) == "signed", conn.LastErrorText
        conn.Close(100)
    finally:
        proc.kill()
        proc.wait()
        lst.Close(0)


def test_tls13_only_client_refused(certs):
    """A client that speaks only TLS 1.3 gets protocol_version, not a TLS 1.2 ServerHello."""
    lst = listener(certs)
    c = Client(certs, lst.ListenPort, minimum_version=ssl.TLSVersion.TLSv1_3)
    assert lst.AcceptNextConnection(5000) is None
    assert "The client requires a higher TLS version than this server allows." in lst.LastErrorText
    c.join(5)
    assert c.error is not None
    lst.Close(0)


@pytest.fixture(scope="module")
def other_ca_client(tmp_path_factory):
    """A client leaf of another CA ("CN=Other Test CA"), which the server neither names nor trusts."""
    from cryptography.x509.oid import ExtendedKeyUsageOID
    from tls_certs import ChainBuilder
    cb = ChainBuilder(tmp_path_factory.mktemp("otherca"))
    key = cb.rsa_key(2048, "other")
    root = cb.cert("Other Test CA", key, ca=True)
    leaf = cb.cert("other-client", cb.ec_key, (root, key), eku=[ExtendedKeyUsageOID.CLIENT_AUTH])
    return cb.write("other", leaf, cb.ec_key, [], root)


def client_cert_peer(kind, port, cert, key):
    """s_client, curl or a Python ssl client, with the certificate or none; (accepted, what it said)."""
    if kind == "python":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
        if cert:
            ctx.load_cert_chain(cert, key)
        import socket
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
                with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
                    tls.sendall(b"GET / HTTP/1.0\r\n\r\n")
                    return b"200 OK" in tls.recv(100), ""
        except (OSError, ssl.SSLError) as e:
            return False, str(e)
    creds = ["-cert", cert, "-key", key] if cert else []
    if kind == "s_client":
        argv = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-quiet", "-tls1_2", *creds]
    else:
        argv = ["curl", "-sS", "-i", "-k", "-m", "10", *(["--cert", cert, "--key", key] if cert else []),
                "https://127.0.0.1:%d/" % port]
    r = subprocess.run(argv, input=b"GET / HTTP/1.0\r\n\r\n", capture_output=True, timeout=20, env=TOOLS_ENV)
    return b"200 OK" in r.stdout, r.stderr.decode(errors="replace")


@pytest.mark.parametrize("order", ["before", "after"])
@pytest.mark.parametrize("kind", ["s_client", "curl", "python"])
def test_client_ca_named_before_or_after_init(certs, trusted_ca, other_ca_client, order, kind):
    dn = "CN=Varnok Test CA"
    lst = varnok2.Socket()
    if order == "before":
        assert lst.AddSslAcceptableClientCaDn(dn)
    assert lst.InitSslServer(load_cert(certs, "rsa")), lst.LastErrorText
    if order == "after":
        assert lst.AddSslAcceptableClientCaDn(dn)
    assert lst.NumSslAcceptableClientCAs == 1
    assert lst.BindAndListen(0, 5), lst.LastErrorText
    rows = [(None, None, False, "handshake failure"),
            (other_ca_client.path("leaf.pem"), other_ca_client.path("leaf.key"), False, "unknown ca"),
            (certs.path("client_ec.pem"), certs.path("client_ec.key"), True, "")]
    try:
        for cert, key, accepted, alert in rows:
            result = {}
            t = threading.Thread(target=lambda: result.update(
                out=client_cert_peer(kind, lst.ListenPort, cert, key)), daemon=True)
            t.start()
            conn = lst.AcceptNextConnection(5000)
            assert (conn is not None) == accepted, lst.LastErrorText
            if conn is not None:
                assert conn.NumReceivedClientCerts >= 1
                conn.ReceiveStringUntilByte(10)
                assert conn.SendString("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
                conn.Close(300)
            t.join(20)
            ok, said = result["out"]
            assert ok == accepted, said
            assert alert.replace(" ", "") in said.lower().replace(" ", "").replace("_", ""), said
    finally:
        lst.Close(0)


def test_accept_gives_up_on_a_silent_client(certs):
    import socket
    import time
    lst = listener(certs)
    raw = socket.create_connection(("127.0.0.1", lst.ListenPort))
    try:
        t0 = time.monotonic()
        assert lst.AcceptNextConnection(3000) is None
        # Without its time-out the accept waits on the silent client for ever, with a second one
        # twice as long; a busy machine makes the one time-out longer, never twice as long.
        assert 2.5 < time.monotonic() - t0 < 2 * 3
    finally:
        raw.close()
        lst.Close(0)


@pytest.mark.parametrize("alg", [["-newkey", "rsa:2048"],
                                 ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]],
                         ids=["rsa", "p256"])
def test_self_signed_server_certificate(tmp_path, alg):
    """A self-signed certificate is its own chain: InitSslServer keeps the leaf, and openssl
    s_client and Python ssl verify it with that certificate as their CA file."""
    key, crt = tmp_path / "self.key", tmp_path / "self.pem"
    subprocess.run(["openssl", "req", "-x509", *alg, "-nodes", "-keyout", str(key), "-out",
                    str(crt), "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-days", "2"], check=True, capture_output=True, timeout=60)
    cert = varnok2.Cert()
    assert cert.LoadFromFile(str(crt)) and cert.SetPrivateKeyPem(key.read_text())
    lst = varnok2.Socket()
    assert lst.InitSslServer(cert), lst.LastErrorText
    assert lst.BindAndListen(0, 5), lst.LastErrorText
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % lst.ListenPort,
                             "-CAfile", str(crt), "-verify_return_error", "-verify_hostname",
                             "localhost", "-quiet"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=TOOLS_ENV)
    try:
        conn = lst.AcceptNextConnection(5000)
        assert conn is not None, lst.LastErrorText
        proc.stdin.write(b"ping over tls\n")
        proc.stdin.flush()
        echo_line(conn)
        assert proc.stdout.readline() == b"ping over tls\n"
        conn.Close(100)
    finally:
        proc.kill()
        proc.wait()

    class Cs:  # the Client helper's view of a certificate set
        def path(self, name):
            return str(crt)

    c = Client(Cs(), lst.ListenPort)
    conn = lst.AcceptNextConnection(5000)
    assert conn is not None, lst.LastErrorText
    echo_line(conn)
    c.join(5)
    assert c.error is None and c.result == b"ping over tls\n"
    conn.Close(100)
    lst.Close(0)
