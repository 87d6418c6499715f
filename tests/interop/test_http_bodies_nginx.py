"""Requests with bodies and prepared requests against nginx over TLS (its
access log shows what it saw), and the server certificate fetch."""
import varnok2

from test_http_nginx import certs, nginx, trusted_ca  # noqa: F401  (fixtures)


def test_synchronous_request_over_tls_and_posts_to_nginx(nginx, trusted_ca, certs, tmp_path):  # noqa: F811
    before = len(nginx.log())
    h = varnok2.Http()
    h.ReadTimeout = 10
    req = varnok2.HttpRequest()
    req.Path = "/small.txt"
    # A domain in capitals with a trailing slash is the lower-cased host.
    resp = h.SynchronousRequest("LOCALHOST/", nginx.tls12, True, req)
    assert resp is not None and resp.StatusCode == 200, h.LastErrorText
    assert resp.BodyStr == "x" * 100 and resp.Domain == "LOCALHOST/" and h.TlsVersion == "TLS 1.2"
    up = varnok2.HttpRequest()
    up.UseUpload()
    up.Path = "/sink"
    f = tmp_path / "data.bin"
    f.write_bytes(b"\x01" * 300000)
    up.AddFileForUpload("file", str(f))
    up.AddParam("k", "v")
    resp = h.SynchronousRequest("localhost", nginx.tls12, True, up)
    assert resp.StatusCode == 200 and resp.BodyStr == "ok"
    resp = h.PostJson(nginx.url("/sink", 12, host="localhost"), '{"a": 1}')
    assert resp.StatusCode == 200 and resp.BodyStr == "ok"
    rows = nginx.log()[before:]
    assert [r[3] for r in rows] == ["200", "200", "200"]
    assert rows[0][5].startswith('"GET /small.txt HTTP/1.1"')
    assert rows[1][5].startswith('"POST /sink HTTP/1.1"') and rows[2][5].startswith('"POST /sink')
    # The three requests went over one kept connection.
    assert len({r[1] for r in rows}) == 1 and [r[2] for r in rows] == ["1", "2", "3"]


def test_server_certificate_is_the_one_nginx_serves(nginx, trusted_ca, certs):  # noqa: F811
    h = varnok2.Http()
    cert = h.GetServerSslCert("localhost", nginx.tls12)
    assert cert is not None, h.LastErrorText
    want = varnok2.Cert()
    assert want.LoadFromFile(certs.path("rsa.pem"))
    assert cert.SerialNumber == want.SerialNumber and cert.SubjectDN == want.SubjectDN
    assert h.GetServerSslCert("localhost", nginx.port) is None and not h.LastMethodSuccess
