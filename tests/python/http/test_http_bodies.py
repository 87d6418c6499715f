"""Requests with bodies against Python http.server handlers: the bytes as
received, Content-MD5 and gzip checked with hashlib and gzip, charsets,
100-continue, an early refusal while the body is going out, header
injection refused, and no resend of a written POST."""
import base64
import gzip
import hashlib
import os
import socket
import sys
import threading

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import varnok2  # noqa: E402
from bodypeer import BodyPeer  # noqa: E402
from httppeer import HttpPeer, response  # noqa: E402


def http():
    h = varnok2.Http()
    h.ReadTimeout = 5
    h.ConnectTimeout = 5
    return h


def echo_info(r):
    return 200, [("Content-Type", "text/plain; charset=utf-8")], "got %d bytes é" % len(r.body)


@pytest.mark.parametrize("md5, gz", [(0, 0), (1, 0), (0, 1), (1, 1)])
def test_post_binary_md5_and_gzip_as_the_handler_sees_them(md5, gz):
    data = bytes(range(256)) * 300
    with BodyPeer(echo_info) as srv:
        h = http()
        out = h.PostBinary(srv.url("/up?x=1"), memoryview(data), "application/octet-stream", md5, gz)
        r = srv.last
        assert r.method == "POST" and r.path == "/up?x=1"
        assert r.headers["Content-Type"] == "application/octet-stream"
        assert int(r.headers["Content-Length"]) == len(r.body)
        if gz:
            assert r.headers["Content-Encoding"] == "gzip"
            assert gzip.decompress(r.body) == data
        else:
            assert r.headers["Content-Encoding"] is None and r.body == data
        if md5:
            assert r.headers["Content-MD5"] == base64.b64encode(hashlib.md5(r.body).digest()).decode()
        else:
            assert r.headers["Content-MD5"] is None
        assert out == "got %d bytes é" % len(r.body) and h.LastMethodSuccess
        assert h.LastStatus == 200 and h.LastResponseBody == out


def test_text_bodies_in_their_charsets_and_error_status():
    def reply(r):
        if r.path == "/bad":
            return 404, [("Content-Type", "text/plain")], "nothing here"
        return 200, [("Content-Type", "text/plain; charset=iso-8859-1")], "réponse".encode("latin-1")

    with BodyPeer(reply) as srv:
        h = http()
        assert h.PutText(srv.url("/t"), "café ü", "iso-8859-1", "text/plain", 0, 0) == "réponse"
        assert srv.last.method == "PUT" and srv.last.body == "café ü".encode("latin-1")
        xml = '<?xml version="1.0" encoding="ISO-8859-1"?><m>é</m>'
        assert h.XmlRpc(srv.url("/rpc"), xml) == "réponse"
        assert srv.last.method == "POST" and srv.last.headers["Content-Type"] == "text/xml"
        assert srv.last.body == xml.encode("latin-1")
        assert h.XmlRpcPut(srv.url("/rpc"), "<m>é</m>") == "réponse"
        assert srv.last.method == "PUT" and srv.last.body == "<m>é</m>".encode()
        # A status of 400 or more fails; the error body stays readable.
        assert h.PutBinary(srv.url("/bad"), memoryview(b"x"), "text/plain", 0, 0) == ""
        assert not h.LastMethodSuccess and h.LastStatus == 404
        assert h.LastResponseBody == "nothing here"
        assert "responseStatus" in h.LastErrorText
        assert srv.connections == 1  # one kept connection for all of them


def test_expect_100_continue_without_interim_answer_and_with_417():
    data = b"y" * 200000
    with BodyPeer(echo_info, expect="never") as srv:
        h = http()
        h.SetRequestHeader("Expect", "100-continue")
        assert h.PostBinary(srv.url("/"), memoryview(data), "application/octet-stream", 0, 0) == \
            "got 200000 bytes é"
        assert srv.last.body == data
        assert "No 100-continue response within one second" in h.LastErrorText
    with BodyPeer(echo_info, expect="send") as srv:
        h = http()
        h.SetRequestHeader("Expect", "100-continue")
        assert h.PostBinary(srv.url("/"), memoryview(data), "application/octet-stream", 0, 0) == \
            "got 200000 bytes é"
        assert srv.last.body == data and "within one second" not in h.LastErrorText
    with BodyPeer(echo_info, expect="417") as srv:
        h = http()
        h.SetRequestHeader("Expect", "100-continue")
        assert h.PostBinary(srv.url("/"), memoryview(data), "application/octet-stream", 0, 0) == ""
        assert h.LastStatus == 417 and srv.last.body is None and len(srv.requests) == 1


def test_early_refusal_while_the_body_is_sent_is_the_response():
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    port = lsock.getsockname()[1]

    def serve():
        c, _ = lsock.accept()
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += c.recv(4096)
        c.sendall(b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo big!")
        c.shutdown(socket.SHUT_WR)
        # Drain what the client still sends (a lingering close), so that the
        # answer is not lost to a reset.
        c.settimeout(5)
        try:
            while c.recv(1 << 20):
                pass
        except OSError:
            pass
        c.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    h = http()
    out = h.PostBinary("http://127.0.0.1:%d/" % port, memoryview(b"z" * (32 << 20)), "application/octet-stream", 0, 0)
    t.join(5)
    lsock.close()
    assert out == "" and h.LastStatus == 413 and h.LastResponseBody == "too big!"


@pytest.mark.parametrize("name, value", [
    ("X-Test", "a\r\nX-Evil: 1"),
    ("X-Test", "a\nX-Evil: 1"),
    ("X-Test\r\nX-Evil", "1"),
    ("X-Evil: 1\r\nX-Test", "a"),
])
def test_line_breaks_in_standing_headers_never_reach_the_server(name, value):
    with BodyPeer(echo_info) as srv:
        h = http()
        h.SetRequestHeader(name, value)
        assert "refused" in h.LastErrorText
        h.UserAgent = "ua\r\nX-Evil: 2"
        h.PostBinary(srv.url("/"), memoryview(b"x"), "text/plain", 0, 0)
        h.QuickGetStr(srv.url("/"))
        for r in srv.requests:
            assert "X-Evil" not in r.raw_header and r.headers["X-Evil"] is None
        assert not h.QuickGetStr(srv.url("/a\r\nX-Evil: 3"))
        assert len(srv.requests) == 2


def test_a_written_post_is_not_sent_again_after_a_lost_connection():
    def route(req):
        if req.method == "POST":
            return b"", True  # read in full, then closed without an answer
        return response(200, "ok")

    with HttpPeer(route) as srv:
        h = http()
        assert h.QuickGetStr(srv.url("/warm")) == "ok"
        assert h.PostBinary(srv.url("/once"), memoryview(b"payload"), "text/plain", 0, 0) == ""
        assert not h.LastMethodSuccess
        assert [r.method for r in srv.requests] == ["GET", "POST"]


def test_resume_download_bd_completes_then_sends_no_range_and_a_200_replaces():
    data = os.urandom(5000)

    def route(req):
        rng = req.header("Range")
        if req.target == "/ranged" and rng:
            start = int(rng.split("=")[1].rstrip("-"))
            return response(206, data[start:], [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))],
                            reason="Partial Content")
        return response(200, data)

    with HttpPeer(route) as srv:
        h = http()
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(data[:1000]))
        assert h.ResumeDownloadBd(srv.url("/ranged"), bd) and h.LastStatus == 206
        assert bytes(bd.GetBinary()) == data and srv.requests[-1].header("Range") == "bytes=1000-"
        h.QuickGetStr(srv.url("/next"))
        assert srv.requests[-1].header("Range") is None
        bd.Clear()
        bd.AppendBinary(memoryview(b"stale bytes"))
        assert h.ResumeDownloadBd(srv.url("/norange"), bd) and h.LastStatus == 200
        assert bytes(bd.GetBinary()) == data


def test_stream_response_body_path_takes_the_body_of_a_post(tmp_path):
    body = os.urandom(300000)
    with BodyPeer(lambda r: (200, [("Content-Type", "application/octet-stream")], body)) as srv:
        h = http()
        out = tmp_path / "resp.bin"
        h.StreamResponseBodyPath = str(out)
        resp = h.PBinary("POST", srv.url("/"), memoryview(b"q"), "text/plain", False, False)
        assert resp.StatusCode == 200 and resp.Body == b"" and out.read_bytes() == body
        h.StreamResponseBodyPath = str(tmp_path / "no-such-dir" / "f")
        resp = h.PBinary("POST", srv.url("/"), memoryview(b"q"), "text/plain", False, False)
        assert resp.Body == b"" and "Failed to open the local file for writing." in h.LastErrorText


@pytest.mark.parametrize("status, verb, keeps_body", [
    (307, "POST", True), (308, "POST", True), (303, "GET", False), (302, "GET", False)])
def test_redirects_keep_or_drop_the_body(status, verb, keeps_body):
    def reply(r):
        if r.path == "/from":
            return status, [("Location", "/to")], ""
        return 200, [("Content-Type", "text/plain")], "at " + r.method

    with BodyPeer(reply) as srv:
        h = http()
        out = h.PostBinary(srv.url("/from"), memoryview(b"payload"), "application/x-test", 1, 0)
        assert out == "at " + verb and h.WasRedirected
        last = srv.last
        assert last.method == verb
        if keeps_body:
            assert last.body == b"payload" and last.headers["Content-Type"] == "application/x-test"
        else:
            assert last.body == b"" and last.headers["Content-Type"] is None
            assert last.headers["Content-MD5"] is None and last.headers["Content-Length"] is None


def test_password_from_a_secure_string_answers_basic_auth():
    def route(req):
        if req.header("Authorization") is None:
            return response(401, "", [("WWW-Authenticate", 'Basic realm="r"')])
        return response(200, req.header("Authorization"))

    with HttpPeer(route) as srv:
        for method in ("SetPassword", "SetSecurePassword"):
            h = http()
            h.Login = "alice"
            s = varnok2.SecureString()
            assert s.Append("s3cret pw")
            assert getattr(h, method)(s), h.LastErrorText
            assert h.QuickGetStr(srv.url("/")) == "Basic " + base64.b64encode(b"alice:s3cret pw").decode()
