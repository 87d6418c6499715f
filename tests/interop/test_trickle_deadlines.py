"""Handshakes, proxy replies and response heads take at most their time-out in total: against
peers that answer one byte a second (tests/interop/trickle_peers.py), every call below ends
within 1.5 times its time-out plus a second and fails with the reason in its log. The rows run
at once in threads (the module takes a few seconds); each test checks its row's outcome."""
import threading
import time

import pytest

import varnok2
from tls_certs import make_cert_set
from trickle_peers import TRICKLE_S, TrickleClient, TricklePeers

TIMEOUT_MS = 2000
# What the log says when a deadline ended the call.
TLS_TOTAL = "The TLS handshake took longer than its time-out in total."
HEAD_TOTAL = "The response header took longer than the read time-out in total."
MAIL_TOTAL = "The reply took longer than the read time-out in total."
PROXY_TOTAL = "The proxy's reply took longer than the time-out in total."
IDENT_TOTAL = "The SSH identification exchange took longer than its time-out in total."
KEX_TOTAL = "The SSH key exchange took longer than its time-out in total."
SECS = TIMEOUT_MS // 1000


def made(cls, **props):
    o = cls()
    for k, v in props.items():
        setattr(o, k, v)
    return o


def socket_tls(p, certs):
    # While MaxReadIdleMs is 0 the handshake is bounded by Connect's maxWaitMs.
    s = varnok2.Socket()
    return s.Connect("127.0.0.1", p.port["tls"], True, TIMEOUT_MS), s


def socket_tls_idle(p, certs):
    # MaxReadIdleMs set: it bounds the handshake.
    s = made(varnok2.Socket, MaxReadIdleMs=TIMEOUT_MS)
    return s.Connect("127.0.0.1", p.port["tls"], True, 30000), s


def socket_socks5(p, certs):
    # The proxy's replies too are bounded by maxWaitMs while MaxReadIdleMs is 0.
    s = made(varnok2.Socket, SocksVersion=5, SocksHostname="127.0.0.1", SocksPort=p.port["socks5"])
    return s.Connect("target.test", 80, False, TIMEOUT_MS), s


def socket_accept_tls(p, certs):
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("rsa.pem")), cert.LastErrorText
    assert cert.SetPrivateKeyPem(certs.text("rsa.key")), cert.LastErrorText
    s = made(varnok2.Socket, ClientIpAddress="127.0.0.1")
    assert s.InitSslServer(cert), s.LastErrorText
    assert s.BindAndListen(0, 5), s.LastErrorText
    client = TrickleClient(s.ListenPort)
    client.start()
    try:
        # The server's handshake waits no longer than the accept's maxWaitMs.
        return s.AcceptNextConnection(TIMEOUT_MS) is not None, s
    finally:
        client.stop_event.set()


def http_get(scheme, script, proxy=None):
    def call(p, certs):
        h = made(varnok2.Http, ReadTimeout=SECS)
        target = "target.test" if proxy else "127.0.0.1:%d" % p.port[script]
        if proxy:
            h.ProxyDomain, h.ProxyPort = "127.0.0.1", p.port[proxy]
        h.QuickGetStr("%s://%s/" % (scheme, target))
        return h.LastMethodSuccess, h
    return call


def rest_get(script, tls, path="/", websocket=False):
    def call(p, certs):
        r = made(varnok2.Rest, IdleTimeoutMs=TIMEOUT_MS)
        if not path:
            return r.Connect("127.0.0.1", p.port[script], tls, False), r
        assert r.Connect("127.0.0.1", p.port[script], tls, False), r.LastErrorText
        if websocket:
            ws = varnok2.WebSocket()
            assert ws.UseConnection(r), ws.LastErrorText
            assert ws.AddClientHeaders(), ws.LastErrorText
        r.FullRequestNoBody("GET", path)
        return r.LastMethodSuccess, r
    return call


def imap_connect(script, ssl):
    def call(p, certs):
        m = made(varnok2.Imap, Port=p.port[script], Ssl=ssl, ReadTimeout=SECS)
        return m.Connect("127.0.0.1"), m
    return call


def mail_open(script, smtp, ssl):
    def call(p, certs):
        if smtp:
            m = made(varnok2.MailMan, SmtpHost="127.0.0.1", SmtpPort=p.port[script], SmtpSsl=ssl,
                     ReadTimeout=SECS)
            return m.OpenSmtpConnection(), m
        m = made(varnok2.MailMan, MailHost="127.0.0.1", MailPort=p.port[script], PopSsl=ssl,
                 ReadTimeout=SECS)
        return m.Pop3Connect(), m
    return call


def ftp_auth_tls(p, certs):
    f = made(varnok2.Ftp2, Hostname="127.0.0.1", Port=p.port["ftp_auth_tls"], AuthTls=True,
             IdleTimeoutMs=TIMEOUT_MS, ReadTimeout=SECS)
    return f.ConnectOnly(), f


def ssh_connect(cls, script):
    def call(p, certs):
        # The identification waits ConnectTimeoutMs, the key exchange IdleTimeoutMs.
        o = made(cls, ConnectTimeoutMs=TIMEOUT_MS, IdleTimeoutMs=TIMEOUT_MS)
        return o.Connect("127.0.0.1", p.port[script]), o
    return call


ROWS = {
    "socket_tls": (socket_tls, TLS_TOTAL),
    "socket_tls_idle": (socket_tls_idle, TLS_TOTAL),
    "socket_socks5": (socket_socks5, PROXY_TOTAL),
    "socket_accept_tls": (socket_accept_tls, TLS_TOTAL),
    "http_head": (http_get("http", "http_head"), HEAD_TOTAL),
    "http_tls": (http_get("https", "tls"), TLS_TOTAL),
    "https_head": (http_get("https", "https_head"), HEAD_TOTAL),
    "http_connect_proxy": (http_get("https", None, proxy="connect_proxy"), PROXY_TOTAL),
    "rest_tls": (rest_get("tls", True, path=None), TLS_TOTAL),
    "rest_head": (rest_get("http_head", False), HEAD_TOTAL),
    "rest_https_head": (rest_get("https_head", True), HEAD_TOTAL),
    "websocket_handshake": (rest_get("http_head", False, "/ws", websocket=True), HEAD_TOTAL),
    "imap_ssl": (imap_connect("tls", True), TLS_TOTAL),
    "imap_greeting": (imap_connect("imap_greeting", False), MAIL_TOTAL),
    "smtp_ssl": (mail_open("tls", True, True), TLS_TOTAL),
    "smtp_greeting": (mail_open("smtp_greeting", True, False), MAIL_TOTAL),
    "pop3_ssl": (mail_open("tls", False, True), TLS_TOTAL),
    "ftp_auth_tls": (ftp_auth_tls, TLS_TOTAL),
    "ssh_ident": (ssh_connect(varnok2.Ssh, "ssh_ident"), IDENT_TOTAL),
    "ssh_kex": (ssh_connect(varnok2.Ssh, "ssh_kex"), KEX_TOTAL),
    "sftp_ident": (ssh_connect(varnok2.SFtp, "ssh_ident"), IDENT_TOTAL),
    "sftp_kex": (ssh_connect(varnok2.SFtp, "ssh_kex"), KEX_TOTAL),
}


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    certs = make_cert_set(tmp_path_factory.mktemp("certs"))
    # The TLS peers' chains verify: their handshakes complete and the heads behind them trickle.
    roots = varnok2.TrustedRoots()
    ca = varnok2.Cert()
    assert ca.LoadFromFile(certs.path("ca.pem")), ca.LastErrorText
    assert roots.AddCert(ca) and roots.Activate(), roots.LastErrorText
    peers = TricklePeers(certs)
    results = {}

    def run(name, call):
        start = time.monotonic()
        try:
            ok, obj = call(peers, certs)
            results[name] = (ok, time.monotonic() - start, obj.LastErrorText)
        except Exception as e:  # reported by the row's test
            results[name] = (None, time.monotonic() - start, repr(e))

    threads = [threading.Thread(target=run, args=(n, r[0]), daemon=True) for n, r in ROWS.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TRICKLE_S + 10)
    yield results
    peers.stop()
    roots.Deactivate()


@pytest.mark.parametrize("name", list(ROWS))
def test_call_ends_within_its_timeout_in_total(outcomes, name):
    ok, elapsed, log = outcomes[name]
    assert ok is False, log
    assert elapsed <= 1.5 * TIMEOUT_MS / 1000 + 1, (elapsed, log)
    assert ROWS[name][1] in log, log
