"""Http over TLS against a Python ssl server with an openssl-made CA:
keep-alive, TLS 1.2 and 1.3, session resumption on a reopened connection,
and certificate checks."""
import os
import ssl
import sys

import pytest
import varnok2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "python", "http"))
from httppeer import HttpPeer, response  # noqa: E402
from daemons import Daemon  # noqa: E402
from peers import free_port  # noqa: E402
from tls_certs import make_cert_set, make_client_leaf  # noqa: E402


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("certs"))
    make_client_leaf(cs, "client_rsa", "2048")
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


def context(certs, version):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
    ctx.minimum_version = ctx.maximum_version = version
    return ctx


@pytest.mark.parametrize("version, name", [(ssl.TLSVersion.TLSv1_2, "TLS 1.2"),
                                           (ssl.TLSVersion.TLSv1_3, "TLS 1.3")])
def test_https_keep_alive_and_versions(certs, trusted_ca, version, name):
    with HttpPeer(lambda req: response(200, "tls " + req.target), tls_context=context(certs, version)) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        for i in range(3):
            assert h.QuickGetStr(srv.url("/%d" % i, host="localhost")) == "tls /%d" % i, h.LastErrorText
        assert srv.connections == 1 and h.TlsVersion == name
        assert h.QuickGetStr(srv.url("/", host="127.0.0.1")) == "tls /"


def test_reopened_tls12_connection_resumes_its_session(certs, trusted_ca):
    """openssl s_server -WWW answers HTTP/1.0 and closes: every request
    opens a new connection, and the second and third resume the session."""
    port = free_port()
    srv = Daemon(["sh", "-c", "cd {dir} && exec timeout 60 openssl s_server -accept 127.0.0.1:%d -WWW "
                  "-quiet -tls1_2 -cert %s -key %s" % (port, certs.path("rsa.pem"), certs.path("rsa.key"))],
                 port, files={"page.txt": "served page\n"})
    try:
        h = varnok2.Http()
        h.VerboseLogging = True
        h.ReadTimeout = 5
        for i in range(3):
            assert h.QuickGetStr("https://localhost:%d/page.txt" % port) == "served page\n", h.LastErrorText
            assert ("The server resumed the TLS session." in h.LastErrorText) == (i > 0)
        assert h.TlsVersion == "TLS 1.2"
    finally:
        srv.stop()


def test_untrusted_server_fails_and_sends_nothing(certs):
    with HttpPeer(lambda req: response(200, "x"), tls_context=context(certs, ssl.TLSVersion.TLSv1_3)) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        assert h.QuickGetStr(srv.url("/", host="localhost")) == ""
        assert not h.LastMethodSuccess and srv.requests == []
        h.RequireSslCertVerify = False
        assert h.QuickGetStr(srv.url("/", host="localhost")) == "x"


def test_client_certificate_for_a_server_that_asks(certs, trusted_ca):
    ctx = context(certs, ssl.TLSVersion.TLSv1_3)
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(certs.path("ca.pem"))
    with HttpPeer(lambda req: response(200, "with cert"), tls_context=ctx) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        assert h.QuickGetStr(srv.url("/", host="localhost")) != "with cert"
        cert = varnok2.Cert()
        assert cert.LoadFromFile(certs.path("client_rsa.pem"))
        assert cert.SetPrivateKeyPem(certs.text("client_rsa.key"))
        assert h.SetSslClientCert(cert), h.LastErrorText
        assert h.QuickGetStr(srv.url("/", host="localhost")) == "with cert", h.LastErrorText


def test_client_certificate_from_pem_and_pfx(certs, trusted_ca, tmp_path):
    ctx = context(certs, ssl.TLSVersion.TLSv1_3)
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(certs.path("ca.pem"))
    pem = certs.text("client_rsa.pem") + certs.text("client_rsa.key")
    pfx = tmp_path / "client.pfx"
    import subprocess
    subprocess.run(["openssl", "pkcs12", "-export", "-in", certs.path("client_rsa.pem"),
                    "-inkey", certs.path("client_rsa.key"), "-passout", "pass:pfx-pw",
                    "-out", str(pfx)], check=True, capture_output=True, timeout=30)
    with HttpPeer(lambda req: response(200, "with cert"), tls_context=ctx) as srv:
        for load in (lambda h: h.SetSslClientCertPem(pem, ""),
                     lambda h: h.SetSslClientCertPfx(str(pfx), "pfx-pw")):
            h = varnok2.Http()
            h.ReadTimeout = 5
            assert load(h), h.LastErrorText
            assert h.QuickGetStr(srv.url("/", host="localhost")) == "with cert", h.LastErrorText
        h = varnok2.Http()
        assert not h.SetSslClientCertPfx(str(pfx), "wrong") and not h.LastMethodSuccess


@pytest.mark.parametrize("cache_control, shared", [("max-age=600", False), ("public, max-age=600", True)])
def test_page_for_a_client_certificate_on_a_shared_cache_root(certs, trusted_ca, tmp_path,
                                                              cache_control, shared):
    """A client certificate authenticates the connection: the page it got
    serves another object on the same cache root only when the server says
    a shared cache may keep it (as for a request with Authorization)."""
    ctx = context(certs, ssl.TLSVersion.TLSv1_3)
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(certs.path("ca.pem"))
    page = lambda req: response(200, "page of the client", [("Cache-Control", cache_control)])
    with HttpPeer(page, tls_context=ctx) as srv:
        url = srv.url("/me", host="localhost")
        objs = []
        for with_cert in (True, False):
            h = varnok2.Http()
            h.ReadTimeout = 5
            h.AddCacheRoot(str(tmp_path))
            h.UpdateCache = h.FetchFromCache = True
            if with_cert:
                cert = varnok2.Cert()
                assert cert.LoadFromFile(certs.path("client_rsa.pem"))
                assert cert.SetPrivateKeyPem(certs.text("client_rsa.key"))
                assert h.SetSslClientCert(cert), h.LastErrorText
            objs.append(h)
        assert objs[0].QuickGetStr(url) == "page of the client", objs[0].LastErrorText
        # Without a certificate the server refuses the handshake.
        assert (objs[1].QuickGetStr(url) == "page of the client") == shared
        assert len(srv.requests) == 1
