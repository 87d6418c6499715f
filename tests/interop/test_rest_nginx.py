"""Rest against nginx, plain and over TLS 1.2 and 1.3: connecting itself or
over a Socket's connection, JSON GETs and POSTs echoed back, twenty mixed
calls on one connection (nginx's $connection), HEAD, a 404 page, the
reconnection past keepalive_timeout, gzip and gzip_static bodies read into
memory and into a Stream, Basic credentials and where they may go, and the
TLS forms of RedirectUrl."""
import gzip
import json

import pytest
import varnok2

from tls_certs import make_cert_set
from web_nginx import WebNginx

DATA = json.dumps({"name": "varnok", "items": list(range(30))}).encode()
BIG = "".join("line %d of a text nginx compresses\n" % i for i in range(3000)).encode()


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def nginx(tmp_path_factory, certs):
    n = WebNginx(str(tmp_path_factory.mktemp("nginx")), certs)
    n.write("data.json", DATA)
    n.write("big.txt", BIG)
    n.write("static/s.txt", BIG)
    n.write("static/s.txt.gz", gzip.compress(BIG))
    yield n
    n.stop()


@pytest.fixture(scope="module")
def trusted_ca(certs):
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert)
    assert roots.Activate()
    yield
    roots.Deactivate()


def rest(nginx, tls=None, auto=False):
    r = varnok2.Rest()
    assert r.Connect("localhost", nginx.port_of(tls), tls is not None, auto), r.LastErrorText
    return r


@pytest.mark.parametrize("tls", [None, 12, 13])
def test_json_calls_share_one_connection(nginx, trusted_ca, tls):
    before = len(nginx.log())
    r = rest(nginx, tls)
    for i in range(20):
        if i % 4 == 0:
            assert json.loads(r.FullRequestNoBody("GET", "/data.json")) == json.loads(DATA), r.LastErrorText
        elif i % 4 == 1:
            r.AddHeader("Content-Type", "application/json")
            body = json.dumps({"call": i, "text": "ü" * i})
            assert json.loads(r.FullRequestString("POST", "/echo", body)) == json.loads(body)
        elif i % 4 == 2:
            assert r.FullRequestNoBody("HEAD", "/data.json") == "" and r.ResponseStatusCode == 200
            assert r.ResponseHdrByName("Content-Length") == str(len(DATA))
        else:
            page = r.FullRequestNoBody("GET", "/nothing-here")
            assert "404 Not Found" in page and r.LastMethodSuccess and r.ResponseStatusCode == 404
    rows = nginx.log()[before:]
    assert len(rows) == 20 and len({row["conn"] for row in rows}) == 1
    assert [row["n"] for row in rows] == list(range(1, 21))
    if tls:
        assert {row["proto"] for row in rows} == {"TLSv1.2" if tls == 12 else "TLSv1.3"}


@pytest.mark.parametrize("tls", [None, 13])
def test_a_sockets_connection_is_shared_and_stays_usable(nginx, trusted_ca, tls):
    s = varnok2.Socket()
    assert s.Connect("localhost", nginx.port_of(tls), tls is not None, 5000), s.LastErrorText
    r = varnok2.Rest()
    assert r.UseConnection(s, False), r.LastErrorText
    assert json.loads(r.FullRequestNoBody("GET", "/data.json")) == json.loads(DATA)
    assert r.Disconnect(100)
    assert s.IsConnected
    r2 = varnok2.Rest()
    assert r2.UseConnection(s, False)
    assert json.loads(r2.FullRequestNoBody("GET", "/data.json")) == json.loads(DATA)
    unconnected = varnok2.Rest()
    assert not unconnected.UseConnection(varnok2.Socket(), False)


@pytest.mark.parametrize("auto", [True, False])
def test_past_keepalive_timeout_a_request_reconnects_only_with_auto_reconnect(nginx, auto):
    import time
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", nginx.short, False, auto)
    assert r.FullRequestNoBody("GET", "/data.json")
    time.sleep(1.6)
    out = r.FullRequestNoBody("GET", "/data.json")
    assert bool(out) == auto, r.LastErrorText


@pytest.mark.parametrize("path, stream_coded", [("/big.txt", False), ("/static/s.txt", True)],
                         ids=["gzip-on-chunked", "gzip-static-length"])
def test_gzip_bodies_in_memory_and_into_a_stream(nginx, path, stream_coded):
    r = rest(nginx)
    r.AddHeader("Accept-Encoding", "gzip")
    assert r.SendReqNoBody("GET", path) and r.ReadResponseHeader() == 200
    assert r.ResponseHdrByName("Content-Encoding") == "gzip"
    assert bytes(r.ReadRespBodyBinary()) == BIG, r.LastErrorText
    s = varnok2.Stream()
    assert r.SendReqNoBody("GET", path) and r.ReadResponseHeader() == 200
    assert r.ReadRespBodyStream(s, False), r.LastErrorText
    got = b""
    while not s.EndOfStream:
        got += bytes(s.ReadBytes())
    # A length-framed body goes to a stream as it was sent; a chunked one is decoded.
    assert (gzip.decompress(got) if stream_coded else got) == BIG


def test_basic_over_tls_and_plain_only_when_allowed(nginx, trusted_ca):
    r = rest(nginx, 13)
    assert r.SetAuthBasic("alice", "pw-right")
    assert r.FullRequestNoBody("GET", "/private/p.txt") == "private page" and r.ResponseStatusCode == 200
    plain = varnok2.Rest()
    assert plain.Connect("127.0.0.2", nginx.port, False, False)
    plain.SetAuthBasic("alice", "pw-right")
    plain.FullRequestNoBody("GET", "/private/p.txt")
    assert plain.ResponseStatusCode == 401
    assert "Varnok disallows using Basic authentication over a non-secure connection." in plain.LastErrorText
    plain.UncommonOptions = "AllowInsecureBasicAuth"
    assert plain.FullRequestNoBody("GET", "/private/p.txt") == "private page"


def test_redirect_urls_over_tls(nginx, trusted_ca):
    r = rest(nginx, 12)
    r.FullRequestNoBody("GET", "/moved-rel")
    u = r.RedirectUrl()
    assert u is not None and u.Ssl and u.Port == nginx.tls12 and u.Path == "/target"
    r.FullRequestNoBody("GET", "/moved-scheme")
    u = r.RedirectUrl()
    assert u is not None and u.Ssl and u.Host == "localhost"
