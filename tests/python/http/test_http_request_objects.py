"""HttpRequest and HttpResponse against Python handlers: multipart bodies
parsed with email, url-encoded ones with parse_qsl, GenerateRequestText
equal to what arrives, PText/PBinary/PFile with Content-MD5 and gzip,
PostJson through json, and the response members beside http.client and
http.cookies reading the same bytes."""
import base64
import email.parser
import email.policy
import gzip
import hashlib
import http.client as http_client
import http.cookies as http_cookies
import io
import json
import os
import socket
import sys
import urllib.parse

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


def echo(r):
    return 200, [("Content-Type", "application/json")], json.dumps({"n": len(r.body)})


def parse_multipart(r):
    raw = b"Content-Type: " + r.headers["Content-Type"].encode() + b"\r\n\r\n" + r.body
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
    assert msg.is_multipart()
    return [(p.get_param("name", header="content-disposition"), p.get_filename(),
             p.get_content_type() if p["Content-Type"] else None, p.get_payload(decode=True))
            for p in msg.iter_parts()]


def test_multipart_upload_parsed_by_email_and_request_text_is_what_arrives(tmp_path):
    f = tmp_path / "photo.png"
    f.write_bytes(bytes(range(256)) * 40)
    req = varnok2.HttpRequest()
    req.UseUpload()
    req.Path = "/upload?x=1"
    req.Charset = "utf-8"
    req.AddHeader("X-Trace", "abc")
    req.AddParam("title", "café & more")
    assert req.AddFileForUpload("file", str(f))
    assert req.AddStringForUpload("notes", "notes.txt", "line 1\r\nline 2é", "utf-8")
    assert req.AddBytesForUpload("blob", "b.bin", memoryview(b"\x00\x01\xff"))
    assert req.NumParams == 4
    with BodyPeer(echo) as srv:
        h = http()
        resp = h.SynchronousRequest("127.0.0.1", srv.port, False, req)
        assert resp is not None and resp.StatusCode == 200, h.LastErrorText
        r = srv.last
        assert r.method == "POST" and r.path == "/upload?x=1"
        parts = parse_multipart(r)
        assert parts == [
            ("title", None, None, "café & more".encode()),
            ("file", "photo.png", "image/png", f.read_bytes()),
            ("notes", "notes.txt", "text/plain", "line 1\r\nline 2é".encode()),
            ("blob", "b.bin", "application/octet-stream", b"\x00\x01\xff"),
        ]
        assert json.loads(resp.BodyStr) == {"n": len(r.body)}
        # The text form is the request as sent (the Host line aside; the
        # boundary is fixed so that both agree; NUL bytes read as spaces).
        f.write_text("plain file text\n")
        req.RemoveAllParams()
        req.AddParam("title", "café & more")
        req.AddFileForUpload("file", str(f))
        req.AddBytesForUpload("blob", "b.bin", memoryview(b"ab\x00cd"))
        req.Boundary = "------------010203040506070809101112"
        text = req.GenerateRequestText()
        resp = h.SynchronousRequest("127.0.0.1", srv.port, False, req)
        sent_head, sent_body = srv.last.raw_header, srv.last.body
        lines = text.split("\r\n")
        assert lines[0] == "POST /upload?x=1 HTTP/1.1" and lines[1] == "Host: domain"
        got = sent_head.split("\r\n")
        assert got[0] == lines[0] and got[1] == "Host: 127.0.0.1:%d" % srv.port
        head_end = text.index("\r\n\r\n") + 4
        assert text[:head_end].split("\r\n")[2:] == sent_head.split("\r\n")[2:]
        body_text = text[head_end:]
        assert body_text.encode("utf-8") == sent_body.replace(b"\x00", b" ")
        assert "Content-Type: multipart/form-data; boundary=------------010203040506070809101112" in text


def test_url_encoded_bodies_read_by_parse_qsl():
    pairs = [("a", "x y"), ("b", "1&2=3"), ("c", "é/?+"), ("a", "second"), ("empty", "")]
    with BodyPeer(echo) as srv:
        h = http()
        req = varnok2.HttpRequest()
        req.Charset = "utf-8"
        for k, v in pairs:
            req.AddParam(k, v)
        resp = h.PostUrlEncoded(srv.url("/form?q=1"), req)
        assert resp is not None and resp.StatusCode == 200, h.LastErrorText
        r = srv.last
        assert r.headers["Content-Type"] == "application/x-www-form-urlencoded"
        assert int(r.headers["Content-Length"]) == len(r.body)
        # The URL's query parameters join the request's, after them.
        got = urllib.parse.parse_qsl(r.body.decode("ascii"), keep_blank_values=True)
        assert got == pairs + [("q", "1")]
        assert req.GetUrlEncodedParams() == r.body.decode()
        # A GET carries the parameters after "?" (after "&" when the path has a query).
        g = varnok2.HttpRequest()
        g.Charset = "utf-8"
        g.Path = "/s?z=0"
        g.AddParam("k", "v w")
        h.SynchronousRequest("127.0.0.1", srv.port, False, g)
        assert srv.last.method == "GET" and srv.last.path == "/s?z=0&k=v%20w"
        assert srv.last.headers["Content-Length"] is None and srv.last.headers["Content-Type"] is None


@pytest.mark.parametrize("md5, gz", [(False, False), (True, False), (False, True), (True, True)])
def test_ptext_pbinary_pfile_with_md5_and_gzip(tmp_path, md5, gz):
    text = "Grüße " * 500
    path = tmp_path / "up.bin"
    path.write_bytes(os.urandom(70000))
    with BodyPeer(echo) as srv:
        h = http()
        for kind in ("text", "bytes", "file"):
            if kind == "text":
                resp = h.PText("PUT", srv.url("/t"), text, "iso-8859-1", "text/plain", md5, gz)
                want = text.encode("latin-1")
            elif kind == "bytes":
                want = bytes(range(256)) * 100
                resp = h.PBinary("POST", srv.url("/b"), memoryview(want), "application/octet-stream", md5, gz)
            else:
                resp = h.PFile("POST", srv.url("/f"), str(path), "application/octet-stream", md5, gz)
                want = path.read_bytes()
            assert resp is not None and resp.StatusCode == 200, (kind, h.LastErrorText)
            r = srv.last
            if md5:
                assert r.headers["Content-MD5"] == base64.b64encode(hashlib.md5(r.body).digest()).decode()
            body = gzip.decompress(r.body) if gz else r.body
            assert (r.headers["Content-Encoding"] == "gzip") == gz
            assert body == want, kind


def test_post_json_round_trips_and_error_status_still_returns_the_response():
    doc = {"name": "Zoë", "list": [1, 2.5, None, True], "quote": 'say "hi"'}

    def reply(r):
        if r.path == "/fail":
            return 500, [("Content-Type", "text/plain")], "boom"
        return 200, [("Content-Type", "application/json; charset=utf-8")], r.body

    with BodyPeer(reply) as srv:
        h = http()
        resp = h.PostJson(srv.url("/j"), json.dumps(doc))
        assert json.loads(resp.BodyStr) == doc and h.LastMethodSuccess
        r = srv.last
        assert r.headers["Content-Type"] == "application/json"
        assert r.headers["Content-Encoding"] == "identity" and r.headers["Accept"] == "*/*"
        h.RemoveRequestHeader("Accept")
        h.RemoveRequestHeader("Content-Encoding")
        o = varnok2.JsonObject()
        assert o.Load(json.dumps(doc))
        resp = h.PostJson3(srv.url("/j"), "application/json", o)
        assert json.loads(resp.BodyStr) == doc
        assert srv.last.headers["Accept"] == "application/json"
        assert srv.last.headers["Content-Encoding"] is None
        resp = h.PText("POST", srv.url("/fail"), "x", "utf-8", "text/plain", False, False)
        assert resp is not None and resp.StatusCode == 500 and resp.BodyStr == "boom"
        assert "Failed." in h.LastErrorText
        resp = h.PostXml(srv.url("/x"), "<a>é</a>", "utf-16")
        assert srv.last.headers["Content-Type"] == "application/xml"
        assert srv.last.body.decode("utf-16") == "<a>é</a>"


RAW = (b"HTTP/1.1 201 Created Here\r\n"
       b"Content-Type: text/html; charset=ISO-8859-1\r\n"
       b"Set-Cookie: sid=abc123; Path=/app; HttpOnly\r\n"
       b"Set-Cookie: theme=dark; Domain=example.test; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
       b"X-Multi: one\r\n"
       b"X-Multi: two\r\n"
       b"Date: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
       b"Content-Length: 5\r\n\r\ncaf\xe9!")


def test_response_members_agree_with_http_client_and_simple_cookie():
    with HttpPeer(lambda req: RAW) as srv:
        h = http()
        resp = h.QuickGetObj(srv.url("/p"))
        assert resp is not None, h.LastErrorText
        ref = http_client.HTTPResponse(_FakeSock(RAW))
        ref.begin()
        assert resp.StatusCode == ref.status and resp.StatusText == ref.reason
        assert resp.StatusLine == "HTTP/1.1 201 Created Here"
        names = [k for k, _ in ref.getheaders()]
        assert resp.NumHeaderFields == len(names)
        for i, (k, v) in enumerate(ref.getheaders()):
            assert resp.GetHeaderName(i) == k and resp.GetHeaderValue(i) == v
        assert resp.GetHeaderField("x-multi") == "one"
        assert resp.GetHeaderFieldAttr("Content-Type", "charset") == "ISO-8859-1"
        assert resp.Charset == "ISO-8859-1" and resp.BodyStr == "café!"
        assert resp.Body == b"caf\xe9!" and resp.ContentLength == 5
        assert resp.Header == "".join("%s: %s\r\n" % kv for kv in ref.getheaders())
        assert resp.DateStr == "Tue, 15 Nov 1994 08:12:31 GMT"
        jar = http_cookies.SimpleCookie()
        for v in ref.msg.get_all("Set-Cookie"):
            jar.load(v)
        assert resp.NumCookies == len(jar) == 2
        for i, name in enumerate(["sid", "theme"]):
            assert resp.GetCookieName(i) == name and resp.GetCookieValue(i) == jar[name].value
        assert resp.GetCookiePath(0) == jar["sid"]["path"]
        assert resp.GetCookieDomain(1) == "." + jar["theme"]["domain"]
        assert resp.GetCookieDomain(0) == ".127.0.0.1"  # no Domain: the host the request went to
        assert resp.GetCookieExpiresStr(1) == jar["theme"]["expires"]
        assert resp.GetCookieName(2) == "" and not resp.LastMethodSuccess
        assert resp.Domain == "127.0.0.1"


class _FakeSock:
    def __init__(self, data):
        self.data = data

    def makefile(self, mode):
        return io.BytesIO(self.data)


def test_empty_response_and_url_enc_param_value(tmp_path):
    r = varnok2.HttpResponse()
    assert (r.StatusCode, r.StatusText, r.Header, r.Body, r.NumCookies, r.Charset, r.Domain) == \
        (0, "", "", b"", 0, "us-ascii", "")
    assert r.UrlEncParamValue("a=1&b=x%20y&flag", "b") == "x y"
    assert r.UrlEncParamValue("a=1&b=x%20y&flag", "flag") == "" and r.LastMethodSuccess
    assert r.UrlEncParamValue("a=1&b=x%20y&flag", "B") == "" and not r.LastMethodSuccess
    with HttpPeer(lambda req: response(200, "l1\nl2\r\nl3\n")) as srv:
        resp = http().QuickGetObj(srv.url("/"))
        p = tmp_path / "t.txt"
        assert resp.SaveBodyText(True, str(p)) and p.read_bytes() == b"l1\r\nl2\r\nl3\r\n"
        assert resp.SaveBodyText(False, str(p)) and p.read_bytes() == b"l1\nl2\nl3\n"
        assert resp.SaveBodyBinary(str(p)) and p.read_bytes() == b"l1\nl2\r\nl3\n"
        sb = varnok2.StringBuilder()
        assert resp.GetBodySb(sb) and resp.GetBodySb(sb) and sb.GetAsString() == "l1\nl2\r\nl3\n" * 2


def test_get_head_and_quick_request_and_line_breaks_in_add_header():
    with BodyPeer(echo) as srv:
        h = http()
        h.UserAgent = "ua-x"
        h.Referer = "http://ref/"
        resp = h.GetHead(srv.url("/h"))
        assert resp.StatusCode == 200 and srv.last.method == "HEAD"
        assert srv.last.headers["User-Agent"] is None and srv.last.headers["Accept"] is None
        assert srv.last.headers["Referer"] == "http://ref/"
        resp = h.QuickRequest("DELETE", srv.url("/d"))
        assert resp.StatusCode == 200 and srv.last.method == "DELETE"
        req = varnok2.HttpRequest()
        req.AddHeader("X-A", "1\r\nX-Evil: 1")
        assert "refused" in req.LastErrorText
        req.AddHeader("Authorization", "Bearer SECRETTOKEN")
        assert "SECRETTOKEN" not in req.LastErrorText and "Authorization" in req.LastErrorText
        h.SynchronousRequest("127.0.0.1", srv.port, False, req)
        assert "X-Evil" not in srv.last.raw_header
        assert srv.last.headers["Authorization"] == "Bearer SECRETTOKEN"
        assert h.SynchronousRequest("https://127.0.0.1", srv.port, False, req) is None
        assert "just the domain" in h.LastErrorText


def test_request_defaults_and_header_rules():
    req = varnok2.HttpRequest()
    expected = {"HttpVerb": "GET", "Path": "/", "HttpVersion": "1.1", "ContentType": "",
                "Boundary": "", "SendCharset": False, "NumParams": 0, "NumHeaderFields": 0,
                "EntireHeader": ""}
    for name, value in expected.items():
        assert getattr(req, name) == value, name
    assert req.Charset  # the process ANSI charset
    assert req.GenerateRequestText() == "GET / HTTP/1.1\r\nHost: domain\r\n\r\n"
    # A field given twice keeps one with the last value; Content-Length and
    # Host never come from the field list; ContentType reads without params.
    req.AddHeader("X-One", "a")
    req.AddHeader("x-one", "b")
    req.AddHeader("Content-Length", "99")
    req.ContentType = "text/plain; charset=x"
    assert req.ContentType == "text/plain" and req.GetHeaderField("Content-Type") == "text/plain; charset=x"
    assert req.NumHeaderFields == 1 and req.GetHeaderValue(0) == "b"
    text = req.GenerateRequestText()
    assert "Content-Length" not in text and "Content-Type: text/plain; charset=x\r\n" in text
    req.UsePost()
    req.AddParam("a b", "1")
    req.AddParam("c", "x y")
    text = req.GenerateRequestText()
    assert text.endswith("\r\n\r\nab=1&c=x%20y")
    assert "Content-Length: %d\r\n" % len("ab=1&c=x%20y") in text
    req.UseGet()
    assert req.ContentType == "application/x-www-form-urlencoded"
    assert req.GenerateRequestText().startswith("GET /?ab=1&c=x%20y HTTP/1.1\r\n")
    req.SetFromUrl("http://h.test/p/q?x=1&flag")
    assert req.Path == "/p/q" and req.NumParams == 2 and req.GetParamName(1) == "flag"
    assert req.GetUrlEncodedParams() == "x=1&flag"
    assert not req.StreamChunkFromFile("/nonexistent", "0", "4294967296")
    assert "Max number of bytes is 4GB." in req.LastErrorText


def test_verbose_logs_hold_no_credential_cookie_or_token():
    def reply(r):
        return 200, [("Content-Type", "application/json"), ("Set-Cookie", "sid=COOKIESECRET")], \
            '{"access_token":"TOKENSECRET"}'

    with BodyPeer(reply) as srv:
        h = http()
        h.VerboseLogging = True
        h.CookieDir = "memory"
        h.SetRequestHeader("Authorization", "Bearer BEARERSECRET")
        logs = []
        h.PostJson(srv.url("/a"), "{}")
        logs += [h.LastErrorText, h.LastHeader]
        h.PText("PUT", srv.url("/b"), "x", "utf-8", "text/plain", True, True)
        logs += [h.LastErrorText, h.LastHeader]
        req = varnok2.HttpRequest()
        req.VerboseLogging = True
        req.AddHeader("Proxy-Authorization", "Basic PROXYSECRET")
        logs.append(req.LastErrorText)
        h.SynchronousRequest("127.0.0.1", srv.port, False, req)
        logs += [h.LastErrorText, h.LastHeader]
        assert srv.last.headers["Cookie"] == "sid=COOKIESECRET"
        assert srv.requests[0].headers["Authorization"] == "Bearer BEARERSECRET"
        for text in logs:
            for secret in ("BEARERSECRET", "COOKIESECRET", "PROXYSECRET", "TOKENSECRET"):
                assert secret not in text, secret


def test_bodies_from_strings_files_and_chunks_and_the_mws_signature(tmp_path):
    import hmac
    f = tmp_path / "src.bin"
    data = os.urandom(10000)
    f.write_bytes(data)
    with BodyPeer(echo) as srv:
        h = http()
        cases = []
        r1 = varnok2.HttpRequest()
        r1.UsePut()
        r1.Path = "/s"
        assert r1.LoadBodyFromString("Grüß", "iso-8859-1")
        cases.append((r1, "Grüß".encode("latin-1")))
        r2 = varnok2.HttpRequest()
        r2.UsePut()
        assert r2.StreamBodyFromFile(str(f))
        cases.append((r2, data))
        r3 = varnok2.HttpRequest()
        r3.UsePut()
        assert r3.StreamChunkFromFile(str(f), "  1000", "2500")
        cases.append((r3, data[1000:3500]))
        r4 = varnok2.HttpRequest()
        r4.UseXmlHttp("<x>é</x>")
        cases.append((r4, "<x>é</x>".encode()))
        for req, want in cases:
            resp = h.SynchronousRequest("127.0.0.1", srv.port, False, req)
            assert resp.StatusCode == 200 and srv.last.body == want
        assert srv.last.headers["Content-Type"] == "text/xml"
    req = varnok2.HttpRequest()
    req.UsePost()
    req.Path = "/Orders/2013-09-01"
    req.AddParam("Action", "ListOrders")
    req.AddParam("SellerId", "A B~c")
    assert req.AddMwsSignature("mws.example.test", "sekret")
    params = [(req.GetParamName(i), req.GetParamValue(i)) for i in range(req.NumParams)]
    sig = dict(params).pop("Signature")
    rest = sorted((k, v) for k, v in params if k != "Signature")
    q = "&".join("%s=%s" % (urllib.parse.quote(k, safe="-._~"), urllib.parse.quote(v, safe="-._~"))
                 for k, v in rest)
    sts = "POST\nmws.example.test\n/Orders/2013-09-01\n" + q
    assert sig == base64.b64encode(hmac.new(b"sekret", sts.encode(), hashlib.sha256).digest()).decode()
