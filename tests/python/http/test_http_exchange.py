"""Http against scriptable loopback servers: keep-alive, body framings,
redirects, credentials that stay with their origin, limits and the
lost-connection retry."""
import gzip
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import varnok2  # noqa: E402
from httppeer import HttpPeer, response  # noqa: E402


def http():
    h = varnok2.Http()
    h.ReadTimeout = 5
    h.ConnectTimeout = 5
    return h


def test_keep_alive_shares_one_connection_and_404_returns_its_page():
    def route(req):
        if req.target == "/missing":
            return response(404, "no such page", reason="Not Found")
        return response(200, "page " + req.target)

    with HttpPeer(route) as srv:
        h = http()
        for i in range(3):
            assert h.QuickGetStr(srv.url("/p%d" % i)) == "page /p%d" % i
            assert h.LastMethodSuccess and h.LastStatus == 200
        assert srv.connections == 1 and len(srv.requests) == 3
        assert h.QuickGetStr(srv.url("/missing")) == "no such page"
        assert not h.LastMethodSuccess and h.LastStatus == 404 and h.LastStatusText == "Not Found"
        assert "Returning failed status because of HTTP response code." in h.LastErrorText
        assert srv.connections == 1
        # The request as sent: Host with the port, the standing Accept.
        head = srv.requests[0].raw.decode()
        assert head.startswith("GET /p0 HTTP/1.1\r\n")
        assert "Host: 127.0.0.1:%d" % srv.port in head and "Accept: */*" in head


CHUNKED = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
           b"5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Sum: 12\r\n\r\n")
GZ = gzip.compress(b"z" * 5000 + "é".encode())


@pytest.mark.parametrize("raw, expected, closes", [
    (CHUNKED, "hello, world", False),
    (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", "until the end", True),
    (b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Content-Length: %d\r\n\r\n" % len(GZ) + GZ, "z" * 5000 + "é", False),
    (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Length: 4\r\n\r\ncaf\xe9",
     "café", False),
    (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ncaf\xe9", "café", False),
    (b"\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", False),
], ids=["chunked-trailers", "until-close", "gzip", "latin-1", "no-charset-not-utf8", "interim-100"])
def test_body_framings_and_decodings(raw, expected, closes):
    with HttpPeer(lambda req: (raw, closes)) as srv:
        h = http()
        assert h.QuickGetStr(srv.url("/a")) == expected, h.LastErrorText
        assert h.LastMethodSuccess
        # A second request works whether or not the first connection stayed.
        assert h.QuickGetStr(srv.url("/b")) == expected
        assert srv.connections == (2 if closes else 1)


def test_gzip_content_type_without_content_encoding_is_kept_as_sent(tmp_path):
    with HttpPeer(lambda req: response(200, GZ, [("Content-Type", "application/gzip")])) as srv:
        h = http()
        path = str(tmp_path / "f.gz")
        assert h.Download(srv.url("/f.gz"), path), h.LastErrorText
        assert open(path, "rb").read() == GZ
        bd = varnok2.BinData()
        assert h.QuickGetBd(srv.url("/f.gz"), bd)
        assert bytes(bd.GetBinary()) == GZ


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("form", ["absolute", "relative", "scheme-relative", "dot"])
def test_redirect_table(status, form):
    def route(req):
        if req.target.startswith("/dir/start"):
            loc = {"absolute": srv.url("/final?q=1"), "relative": "../final?q=1",
                   "scheme-relative": "//127.0.0.1:%d/final?q=1" % srv.port,
                   "dot": "/dir/./sub/../../final?q=1"}[form]
            return response(status, "moved", [("Location", loc)])
        return response(200, req.method + " " + req.target)

    with HttpPeer(route) as srv:
        h = http()
        assert h.QuickDeleteStr(srv.url("/dir/start")) == \
            ("GET" if status == 303 else "DELETE") + " /final?q=1"
        assert h.WasRedirected and h.FinalRedirectUrl == srv.url("/final?q=1")
        h.FollowRedirects = False
        assert h.QuickGetStr(srv.url("/dir/start")) == "moved"
        assert h.LastStatus == status and not h.WasRedirected


def test_credentials_stay_with_their_origin(tmp_path):
    """A redirect to another host gets no Authorization, whatever gave it:
    Login with BasicAuth, AuthToken, URL user information, a standing
    header, an answered 401 - in QuickGetStr and in Download."""
    seen = []

    def other(req):
        seen.append(req)
        if req.header("Authorization") is None and req.target == "/challenge":
            return response(401, "who", [("WWW-Authenticate", 'Basic realm="x"')])
        return response(200, "other")

    with HttpPeer(other, host="127.0.0.2") as far:
        def route(req):
            return response(302, "", [("Location", far.url(req.target))])

        with HttpPeer(route) as near:
            cases = [
                ("login", lambda h: (setattr(h, "Login", "u"), setattr(h, "Password", "p"),
                                     setattr(h, "BasicAuth", True)), near.url("/a")),
                ("token", lambda h: setattr(h, "AuthToken", "tok"), near.url("/a")),
                ("userinfo", lambda h: None,
                 "http://u:p@127.0.0.1:%d/a" % near.port),
                ("header", lambda h: h.SetRequestHeader("Authorization", "Bearer x"), near.url("/a")),
                ("challenge", lambda h: (setattr(h, "Login", "u"), setattr(h, "Password", "p")),
                 near.url("/challenge")),
            ]
            for name, setup, url in cases:
                for download in (False, True):
                    h = http()
                    setup(h)
                    del seen[:]
                    if download:
                        h.Download(url, str(tmp_path / ("d_" + name)))
                    else:
                        h.QuickGetStr(url)
                    assert seen, name
                    for req in seen:
                        assert req.header("Authorization") is None, (name, download)
            # The near host itself did get the credentials it was meant for.
            auth = [r.header("Authorization") for r in near.requests]
            assert "Bearer tok" in auth and "Bearer x" in auth
            assert any(a and a.startswith("Basic ") for a in auth)


def test_https_never_reuses_a_plain_connection():
    with HttpPeer(lambda req: response(200, "plain")) as srv:
        h = http()
        assert h.QuickGetStr(srv.url("/")) == "plain"
        h.QuickGetStr("https://127.0.0.1:%d/" % srv.port)
        assert not h.LastMethodSuccess
        assert len(srv.requests) == 1 and srv.connections == 2


@pytest.mark.parametrize("raw", [
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\nabc",
    b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (3 * 1024 * 1024) + b"\r\n\r\n",
], ids=["chunk-size-past-64-bits", "header-3MB"])
def test_oversized_chunk_and_header_fail_quickly(raw):
    with HttpPeer(lambda req: (raw, True)) as srv:
        h = http()
        start = time.monotonic()
        h.QuickGetStr(srv.url("/"))
        assert not h.LastMethodSuccess
        assert time.monotonic() - start < 10
        assert "64 bits" in h.LastErrorText or "1 MiB" in h.LastErrorText


def header_block(size):
    """A response head of exactly `size` bytes (status line to the blank line), in 8000-byte fields."""
    head = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
    pad = size - len(head) - 2
    fields = []
    while pad:
        take = pad if pad < 16000 else 8000
        fields.append(b"X-Pad: " + b"p" * (take - 9) + b"\r\n")
        pad -= take
    block = head + b"".join(fields) + b"\r\n"
    assert len(block) == size
    return block


@pytest.mark.parametrize("face", ["Http GET", "Http POST", "Rest GET", "Rest POST"])
@pytest.mark.parametrize("size,passes", [(1 << 20, True), ((1 << 20) + 1, False)], ids=["1MiB", "1MiB+1"])
def test_response_header_limit_is_exact_and_never_resends(face, size, passes):
    # The request goes out on a kept-alive connection, where a lost
    # connection would be retried: a refused header is no lost connection.
    big = header_block(size) + b"ok"

    def route(req):
        return response(200, "warm") if req.target == "/warm" else big

    with HttpPeer(route) as srv:
        kind, verb = face.split()
        if kind == "Http":
            o = http()
            assert o.QuickGetStr(srv.url("/warm")) == "warm"
            body = o.QuickGetStr(srv.url("/big")) if verb == "GET" else o.PostJson(srv.url("/big"), "{}")
            got = body if verb == "GET" else (body.BodyStr if body else None)
        else:
            o = varnok2.Rest()
            o.IdleTimeoutMs = 5000
            assert o.Connect("127.0.0.1", srv.port, False, True), o.LastErrorText
            assert o.FullRequestNoBody("GET", "/warm") == "warm"
            got = o.FullRequestNoBody("GET", "/big") if verb == "GET" else o.FullRequestString("POST", "/big", "{}")
        assert o.LastMethodSuccess is passes
        assert [r.target for r in srv.requests] == ["/warm", "/big"]
        if passes:
            assert got == "ok"
        else:
            assert "The response header is over 1 MiB." in o.LastErrorText


def test_lost_kept_connection_is_retried_once():
    def route(req):
        # Answers as if keeping the connection, then drops it.
        return response(200, "n%d" % len(srv.requests)), True

    with HttpPeer(route) as srv:
        h = http()
        assert h.QuickGetStr(srv.url("/")) == "n1"
        time.sleep(0.2)
        assert h.QuickGetStr(srv.url("/")) == "n2", h.LastErrorText
        assert h.LastMethodSuccess


def test_downloads_resume_replace_and_error_pages(tmp_path):
    data = os.urandom(300000)

    def route(req):
        if req.target == "/missing":
            return response(404, "gone")
        rng = req.header("Range")
        if req.target == "/ranged" and rng:
            start = int(rng.split("=")[1].rstrip("-"))
            return response(206, data[start:], [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))],
                            reason="Partial Content")
        return response(200, data)

    with HttpPeer(route) as srv:
        h = http()
        p = tmp_path / "f.bin"
        assert h.Download(srv.url("/whole"), str(p)) and p.read_bytes() == data
        p.write_bytes(data[:1000])
        assert h.ResumeDownload(srv.url("/ranged"), str(p)), h.LastErrorText
        assert p.read_bytes() == data and srv.requests[-1].header("Range") == "bytes=1000-"
        assert h.LastStatus == 206
        # A server that ignores Range: its 200 replaces the partial file.
        p.write_bytes(data[:1000])
        assert h.ResumeDownload(srv.url("/norange"), str(p))
        assert p.read_bytes() == data
        # The range belonged to that request only.
        assert h.Download(srv.url("/whole"), str(p)) and srv.requests[-1].header("Range") is None
        # An error page leaves an existing file as it was.
        p.write_bytes(b"keep me")
        assert not h.Download(srv.url("/missing"), str(p))
        assert p.read_bytes() == b"keep me" and h.LastStatus == 404
        assert not h.DownloadAppend(srv.url("/missing"), str(p))
        assert h.DownloadAppend(srv.url("/whole"), str(p))
        assert p.read_bytes() == b"keep me" + data
        assert not h.Download(srv.url("/whole"), str(tmp_path / "no-such-dir" / "f"))
        assert "Failed to open the local file for writing." in h.LastErrorText
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(data[:5]))
        assert h.ResumeDownloadBd(srv.url("/ranged"), bd)
        assert bytes(bd.GetBinary()) == data


def test_secrets_are_not_logged():
    with HttpPeer(lambda req: response(200, "x", [("Set-Cookie", "sess=SECRETCOOKIE")])) as srv:
        h = http()
        h.VerboseLogging = True
        h.CookieDir = "memory"
        h.Login = "user"
        h.Password = "SECRETPASSWORD"
        h.BasicAuth = True
        h.SetRequestHeader("X-Other", "visible")
        h.QuickGetStr(srv.url("/"))
        h.QuickGetStr(srv.url("/"))
        log = h.LastErrorText
        assert "visible" in log and "Cookie" in log
        assert srv.requests[1].header("Cookie") == "sess=SECRETCOOKIE"
        auth = srv.requests[0].header("Authorization")
        assert auth.startswith("Basic ")
        for secret in ("SECRETCOOKIE", "SECRETPASSWORD", auth.split()[1]):
            assert secret not in log and secret not in h.LastHeader
        assert "Authorization: ***" in h.LastHeader


def test_no_member_waits_and_no_task_has_an_http_caller():
    h = http()
    h.AwsEndpoint = "s3.invalid"
    h.ProxyDomain, h.ProxyPort = "127.0.0.1", 1
    assert h.S3_ListBuckets() == ""
    assert not h.LastMethodSuccess
    assert "waits for" not in h.LastErrorText
    # No method of this build runs as a task, so no task has an Http caller.
    assert h.LoadTaskCaller(varnok2.Task()) is None and not h.LastMethodSuccess


def test_required_content_type_and_max_response_size(tmp_path):
    def route(req):
        return response(200, "x" * 1000, [("Content-Type", "text/html; charset=utf-8")])

    with HttpPeer(route) as srv:
        h = http()
        h.RequiredContentType = "text/plain"
        p = tmp_path / "f"
        p.write_bytes(b"old")
        assert not h.Download(srv.url("/"), str(p)) and p.read_bytes() == b"old"
        assert "RequiredContentType" in h.LastErrorText
        h.RequiredContentType = "TEXT/HTML"
        assert h.QuickGetStr(srv.url("/")) == "x" * 1000
        h.MaxResponseSize = 999
        h.QuickGetStr(srv.url("/"))
        assert not h.LastMethodSuccess and "MaxResponseSize" in h.LastErrorText
        h.MaxResponseSize = 1000
        assert h.QuickGetStr(srv.url("/")) == "x" * 1000
