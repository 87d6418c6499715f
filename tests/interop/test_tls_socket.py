"""Socket's TLS members against loopback peers: the server's certificate by
SNI, STARTTLS both ways with a Python ssl peer, bulk data, and no secret of
the handshake in the logs."""
import os
import ssl

import pytest
import varnok2

from tls_certs import make_cert_set
from tls_server import TOOLS_ENV, PyTlsPeer, recv_exact, s_server


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("certs"))
    return cs


def client(**props):
    s = varnok2.Socket()
    s.RequireSslCertVerify = False
    for k, v in props.items():
        setattr(s, k, v)
    return s


def test_server_cert_follows_sni(certs):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-servername", "second.test",
                   "-cert2", certs.path("ec.pem"), "-key2", certs.path("ec.key")]) as srv:
        for sni, expect in [("", "rsa.pem"), ("second.test", "ec.pem")]:
            s = client(SniHostname=sni) if sni else client()
            assert s.Connect("localhost", srv.port, True, 5000), s.LastErrorText
            cert = s.GetSslServerCert()
            assert cert is not None, s.LastErrorText
            want = varnok2.Cert()
            assert want.LoadFromFile(certs.path(expect))
            assert cert.Sha1Thumbprint == want.Sha1Thumbprint
            s.Close(100)
    fresh = varnok2.Socket()
    assert fresh.GetSslServerCert() is None
    assert "No socket, must call InitSslServer first." in fresh.LastErrorText


def test_starttls_wrap_and_unwrap(certs):
    def handler(conn, ctx):
        assert conn.recv(64) == b"STARTTLS\n"
        conn.sendall(b"GO\n")
        tls = ctx.wrap_socket(conn, server_side=True)
        line = recv_exact(tls, 10)
        tls.sendall(line.upper())
        plain = tls.unwrap()
        plain.sendall(b"plain again\n")
        return line

    peer = PyTlsPeer(certs, handler)
    s = client()
    assert s.Connect("localhost", peer.port, False, 5000), s.LastErrorText
    assert s.SendString("STARTTLS\n")
    assert s.ReceiveStringUntilByte(10) == "GO"
    assert s.ConvertToSsl(), s.LastErrorText
    assert s.TlsVersion == "TLS 1.3"
    assert s.SendString("secret 42\n")
    assert s.ReceiveStringUntilByte(10) == "SECRET 42", s.LastErrorText
    assert s.ConvertFromSsl(), s.LastErrorText
    assert s.ReceiveStringUntilByte(10) == "plain again"
    assert peer.join() == b"secret 42\n"
    s.Close(100)


def test_convert_to_ssl_without_connection():
    s = varnok2.Socket()
    assert not s.ConvertToSsl()
    assert s.ReceiveFailReason == 2


@pytest.mark.parametrize("protocol", ["TLS 1.3", "TLS 1.2"])
def test_one_mib_each_way(certs, protocol):
    size = 1 << 20
    payload = os.urandom(size)

    def handler(conn, ctx):
        tls = ctx.wrap_socket(conn, server_side=True)
        got = recv_exact(tls, size)
        tls.sendall(got[::-1])
        return got

    peer = PyTlsPeer(certs, handler)
    s = client(SslProtocol=protocol + (" or higher" if protocol == "TLS 1.3" else ""))
    assert s.Connect("localhost", peer.port, True, 5000), s.LastErrorText
    assert s.TlsVersion == protocol
    assert s.SendBytes(memoryview(payload)), s.LastErrorText
    back = s.ReceiveBytesN(size)
    assert back is not None and bytes(back) == payload[::-1], s.LastErrorText
    assert peer.join() == payload
    s.Close(100)


@pytest.mark.parametrize("protocol", ["TLS 1.3", "TLS 1.2"])
@pytest.mark.parametrize("before", [b"", b"last words\n", os.urandom(200000)], ids=["none", "line", "200k"])
def test_peer_close_notify_with_tcp_left_open_ends_the_connection(certs, protocol, before):
    # The peer ends TLS and keeps TCP open: the data before its close_notify is
    # read, then the socket answers with its own close_notify (the peer's
    # unwrap() returns) and closes, so a read-while-connected loop ends.
    def handler(conn, ctx):
        if protocol == "TLS 1.2":
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        tls = ctx.wrap_socket(conn, server_side=True)
        tls.sendall(before)
        plain = tls.unwrap()
        return plain.recv(16)  # b"": our FIN follows our close_notify

    peer = PyTlsPeer(certs, handler)
    s = client(SslProtocol=protocol + (" or higher" if protocol == "TLS 1.3" else ""), MaxReadIdleMs=5000)
    assert s.Connect("localhost", peer.port, True, 5000), s.LastErrorText
    assert s.TlsVersion == protocol
    got, reads = bytearray(), 0
    while s.IsConnected and reads < 100:
        got += s.ReceiveBytes()
        reads += 1
    assert not s.IsConnected
    assert reads < 100
    assert bytes(got) == before
    assert s.ReceiveFailReason == 10
    assert peer.join() == b""
    assert len(s.ReceiveBytes()) == 0 and not s.LastMethodSuccess
    assert s.ReceiveFailReason == 10
    s.Close(100)


def test_no_secret_in_logs(certs, tmp_path):
    keylog = tmp_path / "keys.log"
    debug = tmp_path / "debug.log"
    glob = varnok2.Global()
    glob.VerboseTls = True
    try:
        with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-keylogfile",
                       str(keylog)]) as srv:
            for proto in ["TLS 1.3 or higher", "TLS 1.2"]:
                s = client(SslProtocol=proto, VerboseLogging=True, DebugLogFilePath=str(debug))
                assert s.Connect("localhost", srv.port, True, 5000), s.LastErrorText
                assert s.SendString("x\n")
                assert s.ReceiveStringUntilByte(10) == "x"
                text = s.LastErrorText
                s.Close(100)
                s.DebugLogFilePath = ""
        secrets = [line.split()[-1].lower() for line in keylog.read_text().splitlines() if line.strip()]
        assert len(secrets) >= 6
        logs = (text + (debug.read_text(errors="replace") if debug.exists() else "")).lower()
        for sec in secrets:
            for form in (sec, sec.upper().lower()):
                assert form[:32] not in logs
    finally:
        glob.VerboseTls = False


def test_accept_with_ssl_needs_init_and_missing_client_cert_files():
    s = varnok2.Socket()
    s.ClientIpAddress = "127.0.0.1"
    assert s.BindAndListen(0, 5), s.LastErrorText
    s.Ssl = True
    assert s.AcceptNextConnection(100) is None
    assert "call InitSslServer first" in s.LastErrorText
    s.Close(0)
    assert s.GetMyCert() is None
    assert s.GetReceivedClientCert(0) is None and s.NumReceivedClientCerts == 0
    for call in (lambda: s.SetSslClientCertPem("x", "y"), lambda: s.SetSslClientCertPfx("x", "y")):
        assert not call()
        assert "Failed to read" in s.LastErrorText


# rsa.pem: subject CN=localhost, SAN DNS:localhost, issuer CN=Varnok Test CA.
@pytest.mark.parametrize("name,value,holds", [
    ("SubjectCN", "localhost", True),
    ("subjectcn", "local*", True),
    ("SubjectCN", "LOCALHOST", False),
    ("SAN", "localhost", True),
    ("SAN", "*.localhost", True),
    ("SAN", "other.test", False),
    ("IssuerCN", "Varnok Test CA", True),
    ("IssuerDN", "*Varnok Test CA*", True),
    ("SubjectDN", "CN=other", False),
    ("Unknown", "anything", True),
    ("SubjectCN", "", True),
])
def test_server_cert_requirement(certs, name, value, holds):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        s = client()
        s.SetSslCertRequirement(name, value)
        assert s.Connect("localhost", srv.port, True, 5000) is holds, s.LastErrorText
        if holds:
            s.Close(100)
        else:
            assert s.ConnectFailReason == 108
            assert "SSL server requirement does not match." in s.LastErrorText


def test_http_checks_the_requirement(certs):
    # The peer is no HTTP server: what counts is whether the handshake passed the requirement.
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        h = varnok2.Http()
        h.RequireSslCertVerify = False
        h.SetSslCertRequirement("SubjectCN", "other.test")
        h.QuickGetStr("https://localhost:%d/" % srv.port)
        assert "SSL server requirement does not match." in h.LastErrorText
        h.SetSslCertRequirement("SubjectCN", "localhost")
        h.QuickGetStr("https://localhost:%d/" % srv.port)
        assert "SSL server cert matches the requirement." in h.LastErrorText


@pytest.mark.parametrize("sent_ca", [True, False])
def test_http_server_cert_brings_what_the_server_sent(certs, sent_ca):
    extra = ["-cert_chain", certs.path("ca.pem")] if sent_ca else []
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), *extra]) as srv:
        h = varnok2.Http()
        h.RequireSslCertVerify = False
        cert = h.GetServerSslCert("localhost", srv.port)
        assert cert is not None, h.LastErrorText
        want = varnok2.Cert()
        assert want.LoadFromFile(certs.path("rsa.pem"))
        assert cert.Sha1Thumbprint == want.Sha1Thumbprint
        # The CA the server sent is among the certificate's sources, so its chain reaches it.
        chain = cert.GetCertChain()
        if sent_ca:
            assert chain is not None and chain.NumCerts == 2, cert.LastErrorText
        else:
            assert chain is None or chain.NumCerts == 1


def test_handshake_waits_maxwait_for_a_silent_peer():
    """A peer that takes the TCP connection and never answers: with MaxReadIdleMs 0 the TLS
    handshake waits maxWaitMs, as curl --connect-timeout and Python ssl with a time-out do; a
    set MaxReadIdleMs governs instead. The waits run side by side."""
    import socket
    import ssl
    import subprocess
    import threading
    import time

    silent = socket.create_server(("127.0.0.1", 0), backlog=8)  # never accepts, never answers
    port = silent.getsockname()[1]
    took = {}

    def timed(name, fn):
        t0 = time.monotonic()
        took[name] = (fn(), time.monotonic() - t0)

    def ours(idle):
        s = client(MaxReadIdleMs=idle)
        return s.Connect("127.0.0.1", port, True, 3000)

    def python():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=3) as raw:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
                ctx.wrap_socket(raw, server_hostname="localhost")
                return True
        except OSError:
            return False

    def curl():
        r = subprocess.run(["curl", "-sS", "-k", "--connect-timeout", "3", "https://127.0.0.1:%d/" % port],
                           capture_output=True, timeout=20, env=TOOLS_ENV)
        return r.returncode == 0

    jobs = [("ours", lambda: ours(0)), ("ours_idle5000", lambda: ours(5000)), ("python", python),
            ("curl", curl)]
    threads = [threading.Thread(target=timed, args=job) for job in jobs]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
    finally:
        silent.close()
    # Each wait ends at its own limit, never before it (the 5 s row is told from a wait that
    # took the 3 s maxWaitMs by that), and well before the wrong wait: none at all (the 30 s
    # join) or the other limit. A busy machine makes a wait end late, not early.
    for name, want in (("ours", 3.0), ("python", 3.0), ("curl", 3.0), ("ours_idle5000", 5.0)):
        ok, seconds = took[name]
        assert not ok and want - 0.5 < seconds < 2 * want, (name, seconds)
