"""A kept connection serves only the identity and the checks it was made
with. Each table row makes one GET, changes one setting and makes another,
against a peer that authenticates or verifies the connection once: an NTLM
server that trusts an authenticated connection (as IIS does), an NTLM
CONNECT proxy, microsocks with a login, and a TLS server whose certificate
names one host. The expected answer is what the peer gives a new
connection for the changed setting (curl opens one for another identity);
the first row of each table keeps its connection."""
import base64
import hashlib
import hmac
import os
import socket
import ssl
import struct
import sys

import pytest
import varnok2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "python", "http"))
from httppeer import HttpPeer, response  # noqa: E402
from daemons import Daemon  # noqa: E402
from peers import Peer, free_port, relay  # noqa: E402
from test_http_auth import CHALLENGE, _ntowfv2, field, type2  # noqa: E402
from test_proxies import need  # noqa: E402
from tls_certs import _leaf, make_cert_set  # noqa: E402

PASSWORDS = {"alice": "pw-alice", "bob": "pw-bob"}


def ntlm_user(auth, domain_wanted="DOM"):
    """The user a Type 3 message proves, or None."""
    msg = base64.b64decode(auth[5:])
    nt, user = field(msg, 20), field(msg, 36).decode("utf-16-le")
    domain = field(msg, 28).decode("utf-16-le")
    if user not in PASSWORDS or domain != domain_wanted or len(nt) <= 16:
        return None
    proof = hmac.new(_ntowfv2(user, PASSWORDS[user], domain), CHALLENGE + nt[16:], hashlib.md5).digest()
    return user if proof == nt[:16] else None


def ntlm_step(auth):
    """'type1', 'type3' or None for an Authorization value."""
    if not auth.startswith("NTLM "):
        return None
    kind = struct.unpack_from("<I", base64.b64decode(auth[5:]), 8)[0]
    return {1: "type1", 3: "type3"}.get(kind)


def connection_ntlm_route(proxy=False):
    """An origin (or, with proxy, an HTTP proxy answering plain requests)
    that authenticates a connection once and then answers every request on
    it as that user; route.users lists the connections' users."""
    status, asked, answer, domain = (407, "Proxy-Authenticate", "Proxy-Authorization", "PDOM") if proxy \
        else (401, "WWW-Authenticate", "Authorization", "DOM")
    authed = {}

    def route(req):
        if req.conn_id in authed:
            return response(200, "data of " + authed[req.conn_id])
        auth = req.header(answer) or ""
        step = ntlm_step(auth)
        if step == "type1":
            return response(status, "", [(asked, "NTLM " + base64.b64encode(type2()).decode())])
        if step == "type3" and ntlm_user(auth, domain):
            authed[req.conn_id] = ntlm_user(auth, domain)
            route.users.append(authed[req.conn_id])
            return response(200, "data of " + authed[req.conn_id])
        return response(status, "", [(asked, "NTLM")])
    route.users = []
    route.authed = authed
    return route


def change(h, name, value):
    """Sets the row's setting (none for the first row); another login comes
    with its own password."""
    if name in ("Login", "ProxyLogin"):
        setattr(h, name.replace("Login", "Password"), PASSWORDS[value])
    if name:
        setattr(h, name, value)


NTLM_SERVER_ROWS = [
    # (setting changed, value, what the second GET gets)
    (None, None, "data of alice"),
    ("Login", "bob", "data of bob"),
    ("Password", "pw-wrong", None),
    ("LoginDomain", "OTHER", None),
    ("NtlmAuth", False, None),
]


@pytest.mark.parametrize("name, value, second", NTLM_SERVER_ROWS)
def test_ntlm_server_connection_serves_one_identity(name, value, second):
    with HttpPeer(connection_ntlm_route()) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.NtlmAuth = True
        h.Login, h.Password, h.LoginDomain = "alice", "pw-alice", "DOM"
        assert h.QuickGetStr(srv.url("/account")) == "data of alice", h.LastErrorText
        change(h, name, value)
        text = h.QuickGetStr(srv.url("/account"))
        if second is None:
            assert h.LastStatus == 401 and not h.LastMethodSuccess and "data of" not in text
        else:
            assert text == second, h.LastErrorText
        assert srv.connections == (1 if name is None else 2)


def ntlm_connect_proxy(tunnels):
    """A CONNECT proxy handler that asks for NTLM on the CONNECT's own
    connection and then relays the tunnel; appends each tunnel's user."""
    def head(c, buf):
        while b"\r\n\r\n" not in buf:
            data = c.recv(65536)
            if not data:
                return None, b""
            buf += data
        text, rest = buf.split(b"\r\n\r\n", 1)
        return text.decode("latin-1").split("\r\n"), rest

    def handler(c):
        buf = b""
        while True:
            lines, buf = head(c, buf)
            if not lines:
                return
            auth = next((ln.split(":", 1)[1].strip() for ln in lines[1:]
                         if ln.lower().startswith("proxy-authorization:")), "")
            step = ntlm_step(auth)
            if step == "type1":
                c.sendall(b"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " +
                          base64.b64encode(type2()) + b"\r\nContent-Length: 0\r\n\r\n")
                continue
            user = ntlm_user(auth, "PDOM") if step == "type3" else None
            if not user:
                c.sendall(b"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n")
                continue
            tunnels.append(user)
            host, port = lines[0].split(" ")[1].rsplit(":", 1)
            with socket.create_connection((host, int(port)), timeout=10) as up:
                c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if buf:
                    up.sendall(buf)
                relay(c, up)
            return
    return handler


PROXY_ROWS = [
    # (setting changed, value, whether the second GET is served, the tunnels' users)
    (None, None, True, ["alice"]),
    ("ProxyLogin", "bob", True, ["alice", "bob"]),
    ("ProxyPassword", "pw-wrong", False, ["alice"]),
    ("ProxyLoginDomain", "OTHER", False, ["alice"]),
]


@pytest.mark.parametrize("name, value, served, tunnels", PROXY_ROWS)
def test_ntlm_proxy_tunnel_serves_one_identity(name, value, served, tunnels):
    seen = []
    with Peer(ntlm_connect_proxy(seen)) as proxy, \
            HttpPeer(lambda req: response(200, "page %s" % req.target)) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.ProxyDomain, h.ProxyPort, h.ProxyAuthMethod = "127.0.0.1", proxy.port, "ntlm"
        h.ProxyLogin, h.ProxyPassword, h.ProxyLoginDomain = "alice", "pw-alice", "PDOM"
        assert h.QuickGetStr(srv.url("/a")) == "page /a", h.LastErrorText
        change(h, name, value)
        text = h.QuickGetStr(srv.url("/b"))
        assert (text == "page /b") == served, h.LastErrorText
        assert seen == tunnels
        assert srv.connections == len(tunnels)


@pytest.mark.parametrize("name, value, served, users", PROXY_ROWS)
def test_ntlm_proxy_connection_for_plain_requests_serves_one_identity(name, value, served, users):
    route = connection_ntlm_route(proxy=True)
    with HttpPeer(route) as proxy:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.ProxyDomain, h.ProxyPort = "127.0.0.1", proxy.port
        h.ProxyLogin, h.ProxyPassword, h.ProxyLoginDomain = "alice", "pw-alice", "PDOM"
        assert h.QuickGetStr("http://origin.test/a") == "data of alice", h.LastErrorText
        change(h, name, value)
        text = h.QuickGetStr("http://origin.test/b")
        assert (text == "data of " + users[-1]) == served, h.LastErrorText
        assert route.users == users
        assert proxy.connections == (1 if name is None else 2)


@pytest.mark.parametrize("name, value", [(None, None), ("SocksUsername", "bob"),
                                         ("SocksPassword", "pw-wrong")])
def test_socks5_tunnel_serves_one_login(name, value):
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port), "-u", "alice",
                 "-P", "pw-alice"], port), HttpPeer(lambda req: response(200, "via socks")) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.SocksVersion, h.SocksHostname, h.SocksPort = 5, "127.0.0.1", port
        h.SocksUsername, h.SocksPassword = "alice", "pw-alice"
        assert h.QuickGetStr(srv.url("/")) == "via socks", h.LastErrorText
        if name:
            setattr(h, name, value)
        text = h.QuickGetStr(srv.url("/"))
        if name is None:
            assert text == "via socks" and srv.connections == 1
        else:
            # microsocks refuses the other login: a new tunnel fails, as for a fresh object.
            assert text == "" and not h.LastMethodSuccess and srv.connections == 1
            assert "SOCKS5 server rejected username/password" in h.LastErrorText


@pytest.fixture(scope="module")
def one_name_cert(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("certs"))
    _leaf(cs.dir, "a_only", cn="a.example.test", san="DNS:a.example.test")
    return cs


@pytest.mark.parametrize("sni, ok", [("a.example.test", True), ("b.example.test", False)])
def test_tls_connection_serves_the_name_it_was_verified_for(one_name_cert, sni, ok):
    roots = varnok2.TrustedRoots()
    ca = varnok2.Cert()
    assert ca.LoadFromFile(one_name_cert.path("ca.pem"))
    assert roots.AddCert(ca) and roots.Activate()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(one_name_cert.path("a_only.pem"), one_name_cert.path("a_only.key"))
    try:
        with HttpPeer(lambda req: response(200, "tls page"), tls_context=ctx) as srv:
            fresh = varnok2.Http()
            fresh.ReadTimeout = 5
            fresh.SniHostname = sni
            assert (fresh.QuickGetStr(srv.url("/")) == "tls page") == ok, fresh.LastErrorText
            h = varnok2.Http()
            h.ReadTimeout = 5
            h.SniHostname = "a.example.test"
            assert h.QuickGetStr(srv.url("/")) == "tls page", h.LastErrorText
            h.SniHostname = sni
            assert (h.QuickGetStr(srv.url("/")) == "tls page") == ok, h.LastErrorText
            # The fresh object's connection, the first one and, for another name, a new one.
            assert srv.connections == (2 if ok else 3)
    finally:
        roots.Deactivate()


def test_connection_from_another_source_address_is_a_new_one():
    with HttpPeer(lambda req: response(200, "ok")) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        for source in ("127.0.0.1", "127.0.0.1", "127.0.0.2"):
            h.ClientIpAddress = source
            assert h.QuickGetStr(srv.url("/")) == "ok", h.LastErrorText
        assert srv.clients == ["127.0.0.1", "127.0.0.2"]



@pytest.mark.parametrize("via_other_host, page", [(False, "data of alice"), (True, None)])
def test_redirect_back_from_another_host_gets_no_authenticated_connection(via_other_host, page):
    """NTLM authenticates the connection, not the request: a chain that left
    the origin comes back on a connection of no one's, as it carries no
    credentials (the same-origin redirect stays on alice's)."""
    ntlm = connection_ntlm_route()

    def origin_route(req):
        if req.conn_id not in ntlm.authed:
            out = ntlm(req)
            if req.conn_id not in ntlm.authed:
                return out  # a challenge, or a refusal
        if req.target == "/start":
            return response(302, "", [("Location", (other if via_other_host else origin).url("/end"))])
        return response(200, "data of " + ntlm.authed[req.conn_id])

    with HttpPeer(lambda req: response(302, "", [("Location", origin.url("/end"))]),
                  host="127.0.0.2") as other, HttpPeer(origin_route) as origin:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.NtlmAuth = True
        h.Login, h.Password, h.LoginDomain = "alice", "pw-alice", "DOM"
        text = h.QuickGetStr(origin.url("/start"))
        ends = [r for r in origin.requests if r.target == "/end"]
        assert ends, h.LastErrorText
        if page:
            assert text == page and origin.connections == 1, h.LastErrorText
        else:
            assert "data of" not in text and h.LastStatus == 401
            assert all(r.conn_id not in ntlm.authed and not r.header("Authorization") for r in ends)
