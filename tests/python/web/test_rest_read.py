"""Rest's response reading against scripted replies: status lines, the body
choice (length, chunked with extensions and trailers, to the end of the
connection, 204 and 304), gzip chunks shorter than a gzip header, text by
charset and XML declaration, response body streams by status range,
RedirectUrl, and server-sent events cut from chunked and closed streams."""
import gzip
import threading
import time
import urllib.parse

import pytest
import varnok2

from httppeer import HttpPeer, response


def rest_to(srv, auto=False):
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", srv.port, False, auto), r.LastErrorText
    return r


@pytest.mark.parametrize("raw, status, text, body, message", [
    (b"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "", "ok", None),
    (b"HTTP/1.1 201 Made It\r\nContent-Length: 0\r\n\r\n", 201, "Made It", "", None),
    (b"ICY 200 OK\r\nContent-Length: 2\r\n\r\nok", -1, "", "", "Unrecognized 1st response line."),
    (b"HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok", -1, "", "", "Did not find response status code."),
    (b"HTTP/1.1\r\n\r\n", -1, "", "", "Invalid 1st response line."),
], ids=["no-reason", "reason", "not-http", "no-status", "no-space"])
def test_status_lines(raw, status, text, body, message):
    with HttpPeer(lambda req: raw) as srv:
        r = rest_to(srv)
        out = r.FullRequestNoBody("GET", "/s")
        assert r.ResponseStatusCode == status
        assert r.ResponseStatusText == text
        assert out == body
        assert r.LastMethodSuccess == (status > 0)
        if message:
            assert message in r.LastErrorText


@pytest.mark.parametrize("raw, body", [
    (b"HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", ""),
    (b"HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", ""),
    (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
     "abcdefghijklmnopqrstuvwxyz"),
    (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 3\r\n\r\n", "abc"),
], ids=["204-length", "304-length", "chunk-extension", "trailer"])
def test_bodies_that_keep_the_connection(raw, body):
    with HttpPeer(lambda req: raw if req.target == "/a" else response(200, "next")) as srv:
        r = rest_to(srv)
        assert r.FullRequestNoBody("GET", "/a") == body and r.LastMethodSuccess, r.LastErrorText
        # The connection is in step: the next request is answered on it.
        assert r.FullRequestNoBody("GET", "/b") == "next"
        assert srv.connections == 1


def test_a_body_without_length_runs_to_the_close_and_the_next_request_reconnects():
    def route(req):
        if req.target == "/open":
            return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it", True
        return response(200, "again")

    with HttpPeer(route) as srv:
        r = rest_to(srv, auto=True)
        assert r.FullRequestNoBody("GET", "/open") == "all of it"
        assert r.FullRequestNoBody("GET", "/x") == "again"
        assert srv.connections == 2


def test_a_body_cut_by_the_close_fails():
    with HttpPeer(lambda req: (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", True)) as srv:
        r = rest_to(srv)
        assert r.FullRequestNoBody("GET", "/cut") == "" and not r.LastMethodSuccess


def test_a_gzip_first_chunk_shorter_than_its_header_decodes():
    gz = gzip.compress(b"small pieces " * 40)
    pieces = [gz[:7], gz[7:20], gz[20:]]
    chunked = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"
    raw = b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked
    with HttpPeer(lambda req: raw) as srv:
        r = rest_to(srv)
        assert r.FullRequestNoBody("GET", "/g") == "small pieces " * 40


def test_length_bodies_go_coded_to_a_stream_and_decoded_to_memory():
    gz = gzip.compress(b"coded once " * 30)
    raw = response(200, gz, [("Content-Encoding", "gzip"), ("Content-Type", "text/plain")])
    with HttpPeer(lambda req: raw) as srv:
        r = rest_to(srv)
        assert r.SendReqNoBody("GET", "/a") and r.ReadResponseHeader() == 200
        assert bytes(r.ReadRespBodyBinary()) == b"coded once " * 30
        s = varnok2.Stream()
        assert r.SendReqNoBody("GET", "/b") and r.ReadResponseHeader() == 200
        assert r.ReadRespBodyStream(s, False), r.LastErrorText
        assert bytes(s.ReadBytes()) == gz


@pytest.mark.parametrize("ctype, raw, text", [
    ("text/xml; charset=iso-8859-1", '<?xml version="1.0" encoding="utf-8"?><a>é</a>'.encode(),
     '<?xml version="1.0" encoding="utf-8"?><a>é</a>'),
    ("text/plain; charset=iso-8859-1", "café".encode("latin-1"), "café"),
    ("application/json", "{\"v\":\"ü\"}".encode(), "{\"v\":\"ü\"}"),
    ("text/plain", "naïve".encode(), "naïve"),
])
def test_text_follows_the_charset_and_the_xml_declaration(ctype, raw, text):
    with HttpPeer(lambda req: response(200, raw, [("Content-Type", ctype)])) as srv:
        r = rest_to(srv)
        assert r.FullRequestNoBody("GET", "/t") == text


def test_an_image_is_no_text():
    with HttpPeer(lambda req: response(200, b"\x89PNG....", [("Content-Type", "image/png")])) as srv:
        r = rest_to(srv)
        assert r.SendReqNoBody("GET", "/i") and r.ReadResponseHeader() == 200
        assert r.ReadRespBodyString() == "" and not r.LastMethodSuccess
        assert "Non-text response cannot be returned as a string." in r.LastErrorText


def test_an_empty_body_is_an_empty_text():
    with HttpPeer(lambda req: response(200, b"")) as srv:
        r = rest_to(srv)
        assert r.SendReqNoBody("GET", "/e") and r.ReadResponseHeader() == 200
        assert r.ReadRespBodyString() == "" and r.LastMethodSuccess


@pytest.mark.parametrize("expected, statuses", [
    (-200, {200: True, 299: True, 404: False}),
    (404, {404: True, 200: False}),
    (-420, {420: True, 429: True, 430: False}),
    (-201, {201: True, 202: False}),
])
def test_a_response_body_stream_takes_the_statuses_of_its_range(expected, statuses):
    def route(req):
        st = int(req.target.strip("/"))
        return response(st, "body of %d" % st, [("Content-Type", "text/plain")], reason="R")

    with HttpPeer(route) as srv:
        r = rest_to(srv)
        for status, streamed in statuses.items():
            s = varnok2.Stream()
            assert r.SetResponseBodyStream(expected, True, s)
            out = r.FullRequestNoBody("GET", "/%d" % status)
            if streamed:
                assert out == "OK" and s.ReadString() == "body of %d" % status
            else:
                assert out == "body of %d" % status
        r.ClearResponseBodyStream()
        assert r.FullRequestNoBody("GET", "/200") == "body of 200"


@pytest.mark.parametrize("location, expected", [
    ("//other.test/p?q=1", "http://other.test/p?q=1"),
    ("/p/q", "http://api.test:{port}/p/q"),
    ("http://x.test/abs", "http://x.test/abs"),
])
def test_redirect_url_forms(location, expected):
    # The TLS forms ("https:" and the port left out on 443) are in the nginx tests.
    raw = response(302, "", [("Location", location)], reason="Found")
    with HttpPeer(lambda req: raw) as srv:
        r = rest_to(srv)
        r.Host = "api.test"
        assert r.FullRequestNoBody("GET", "/") == ""
        u = r.RedirectUrl()
        assert u is not None and r.LastMethodSuccess
        want = expected.format(port=srv.port)
        assert "%s://%s%s%s" % ("https" if u.Ssl else "http", u.Host,
                                "" if u.Port in (80, 443) else ":%d" % u.Port,
                                u.PathWithQueryParams) == want


@pytest.mark.parametrize("target, location", [
    ("/dir/page?q=1", "rel/path"),
    ("/dir/page?q=1", "../up?x=2"),
    ("/dir/sub/", "./here#frag"),
    ("/dir/page", "?only=query"),
    ("/a/b/c", "../../../../top"),
    ("/a", "http://x.test/p/./q/../r"),
], ids=["relative", "dot-dot", "dot-fragment", "query", "above-root", "absolute"])
def test_a_relative_location_resolves_against_the_request(target, location):
    # urllib.parse.urljoin of the request URL is the oracle (RFC 3986 5.2).
    raw = response(302, "", [("Location", location)], reason="Found")
    with HttpPeer(lambda req: raw) as srv:
        r = rest_to(srv)
        assert r.FullRequestNoBody("GET", target) == ""
        u = r.RedirectUrl()
        assert u is not None, r.LastErrorText
        base = "http://127.0.0.1:%d%s" % (srv.port, target)
        want = urllib.parse.urljoin(base, location)
        got = "%s://%s%s%s" % ("https" if u.Ssl else "http", u.Host,
                               "" if u.Port in (80, 443) else ":%d" % u.Port,
                               u.PathWithQueryParams)
        frag = urllib.parse.urlsplit(want).fragment
        assert (got, u.Frag) == (want.split("#")[0], frag)


def test_redirect_url_without_a_location():
    with HttpPeer(lambda req: response(200, "no move")) as srv:
        r = rest_to(srv)
        assert r.FullRequestNoBody("GET", "/") == "no move"
        assert r.RedirectUrl() is None and not r.LastMethodSuccess
        assert "No Location header." in r.LastErrorText


# ---------------------------------------------------------------- events

def event_server(chunked, events, hold=3.0, extra=b""):
    def route(req):
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
        body = b"".join(events) + extra
        if chunked:
            pieces = b"".join(b"%x\r\n%s\r\n" % (len(e), e) for e in events + ([extra] if extra else []))
            out = head + b"Transfer-Encoding: chunked\r\n\r\n" + pieces
        else:
            out = head + b"\r\n" + body
        return out, False

    return HttpPeer(route)


@pytest.mark.parametrize("chunked", [True, False])
def test_events_reach_a_stream_that_a_reader_closes_after_three(chunked):
    events = [b"data: one\n\n", b"data: two\r\r", b"id: 3\r\ndata: three\r\n\r\n", b"data: four\n\n"]
    with event_server(chunked, events) as srv:
        r = rest_to(srv)
        s = varnok2.Stream()
        got = []

        def reader():
            while len(got) < 3:
                text = s.ReadUntilMatch("\r\n\r\n") if len(got) != 1 else s.ReadUntilMatch("\r\r")
                if not text:
                    break
                got.append(text)
            s.WriteClose()

        t = threading.Thread(target=reader)
        t.start()
        assert r.SendReqNoBody("GET", "/events") and r.ReadResponseHeader() == 200
        t0 = time.monotonic()
        assert r.ReadRespBodyStream(s, False), r.LastErrorText
        t.join(5)
        assert time.monotonic() - t0 < 5
    # LF alone becomes CR LF; CR CR ends an event too.
    assert got == ["data: one\r\n\r\n", "data: two\r\r", "id: 3\r\ndata: three\r\n\r\n"]


def test_an_event_of_two_mebibytes_without_its_end_fails():
    with event_server(True, [b"data: " + b"x" * (1 << 20), b"y" * (1 << 20)]) as srv:
        r = rest_to(srv)
        s = varnok2.Stream()
        assert r.SendReqNoBody("GET", "/events") and r.ReadResponseHeader() == 200
        assert not r.ReadRespBodyStream(s, False)
        assert "1 MiB" in r.LastErrorText


def test_events_without_a_stream_or_a_callback_stop_at_once():
    with event_server(False, [b"data: x\n\n"]) as srv:
        r = rest_to(srv)
        assert r.SendReqNoBody("GET", "/events") and r.ReadResponseHeader() == 200
        assert r.ReadRespBodyBinary() is not None
        assert "requires a progress callback" in r.LastErrorText


# ---------------------------------------------------------------- 101

def test_a_101_keeps_its_connection_for_the_new_protocol_only():
    """The upgraded connection stays open after the call (it is the new
    protocol's now), its bytes are never read as HTTP, and the next request
    goes out on a connection of its own."""
    import socket
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(10)
    port = listener.getsockname()[1]
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", port, False, True)
    first, _ = listener.accept()
    first.settimeout(10)
    out = {}

    def serve():
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += first.recv(4096)
        first.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n"
                      b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsmuggled")

    t = threading.Thread(target=serve)
    t.start()
    assert r.FullRequestNoBody("GET", "/up") == ""
    t.join()
    assert r.ResponseStatusCode == 101 and r.LastMethodSuccess
    first.settimeout(0.3)
    with pytest.raises(socket.timeout):
        first.recv(1)  # still open: nothing sent, nothing closed

    def serve_second():
        second, _ = listener.accept()
        second.settimeout(10)
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += second.recv(4096)
        out["line"] = buf.split(b"\r\n", 1)[0]
        second.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext")
        second.close()

    t = threading.Thread(target=serve_second)
    t.start()
    assert r.FullRequestNoBody("GET", "/after") == "next", r.LastErrorText
    t.join()
    assert out["line"] == b"GET /after HTTP/1.1"
    first.settimeout(2)
    assert first.recv(1) == b""  # dropped once HTTP went on
    first.close()
    listener.close()
