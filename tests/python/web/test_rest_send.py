"""Rest's request heads and bodies: in DebugMode byte for byte (nothing is
sent), and on the wire to a recording peer, each body checked by Python's own
decoders (gzip, zlib, base64, quopri, urllib.parse, the email parser for
multipart), with a Content-Length or chunked, from memory or a Stream."""
import base64
import email
import email.policy
import gzip
import quopri
import re
import threading
import urllib.parse
import zlib

import pytest
import varnok2

from rawpeer import RawPeer


def debug_rest():
    r = varnok2.Rest()
    r.DebugMode = True
    return r


def captured(r):
    bd = varnok2.BinData()
    assert r.GetLastDebugRequest(bd)
    return bytes(bd.GetBinary())


# ---------------------------------------------------------------- DebugMode heads

@pytest.mark.parametrize("verb, path, params, ctype, expected", [
    ("GET", "/a", [], None, b"GET /a HTTP/1.1\r\nHost: rest-debug.invalid\r\n\r\n"),
    ("post", "/a", [], None,
     b"POST /a HTTP/1.1\r\nHost: rest-debug.invalid\r\nContent-Length: 0\r\n\r\n"),
    ("GET", "/a", [("a", "1"), ("b", "x y/~")], None,
     b"GET /a?a=1&b=x%20y%2F~ HTTP/1.1\r\nHost: rest-debug.invalid\r\n\r\n"),
    ("GET", "/a?x=1", [("a", "1")], None, b"GET /a?x=1&a=1 HTTP/1.1\r\nHost: rest-debug.invalid\r\n\r\n"),
    ("GET", "/a?", [("a", "1"), ("e", "")], None,
     b"GET /a?a=1&e= HTTP/1.1\r\nHost: rest-debug.invalid\r\n\r\n"),
    ("GET", "/a", [("a", "1")], "application/x-www-form-urlencoded",
     b"GET /a HTTP/1.1\r\nHost: rest-debug.invalid\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"),
])
def test_heads_without_body(verb, path, params, ctype, expected):
    r = debug_rest()
    for n, v in params:
        r.AddQueryParam(n, v)
    if ctype:
        r.AddHeader("Content-Type", ctype)
    assert r.FullRequestNoBody(verb, path) == "" and r.LastMethodSuccess
    assert r.ResponseStatusCode == 201 and r.ResponseStatusText == "OK" and r.ResponseHeader == ""
    assert captured(r) == expected


def test_header_order_and_the_first_fields():
    r = debug_rest()
    for name, value in [("X-Late", "1"), ("DNT", "1"), ("Accept", "*/*"), ("User-Agent", "ua"),
                        ("Content-Disposition", ""), ("Connection", "keep-alive"),
                        ("Accept-Language", "de")]:
        r.AddHeader(name, value)
    r.AddHeader("x-ms-date", "NOW")
    assert r.FullRequestNoBody("GET", "/o") == ""
    head = captured(r).decode()
    names = [ln.split(":")[0] for ln in head.split("\r\n")[1:] if ln]
    assert names == ["User-Agent", "Accept", "Accept-Language", "Connection", "DNT", "Host",
                     "X-Late", "x-ms-date"]
    date = re.search(r"x-ms-date: (.*)\r\n", head).group(1)
    assert re.fullmatch(r"\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT", date)
    assert r.LastRequestStartLine == "GET /o HTTP/1.1\r\n"
    assert r.LastRequestHeader.startswith("User-Agent: ua\r\n")


def test_form_bodies_and_the_mws_encoding():
    r = debug_rest()
    assert not r.AddQueryParam("", "skipped")
    r.AddQueryParam("a", "1")
    r.AddQueryParam("b", "x y")
    r.AddQueryParam("c", "50%+&")
    assert r.FullRequestFormUrlEncoded("POST", "/f") == ""
    body = captured(r).split(b"\r\n\r\n", 1)[1]
    assert body == b"a=1&b=x+y&c=50%25%2B%26"
    assert urllib.parse.parse_qsl(body.decode()) == [("a", "1"), ("b", "x y"), ("c", "50%+&")]
    r.Host = "mws.amazonservices.com"
    assert r.FullRequestFormUrlEncoded("POST", "/f") == ""
    assert captured(r).split(b"\r\n\r\n", 1)[1] == b"a=1&b=x%20y&c=50%25%2B%26"


def test_a_chunked_stream_body_frames_each_read():
    r = debug_rest()
    r.StreamNonChunked = False
    s = varnok2.Stream()
    assert s.SetSourceBytes(memoryview(b"p" * 300))
    assert r.FullRequestStream("PUT", "/s", s) == ""
    assert captured(r) == (b"PUT /s HTTP/1.1\r\nHost: rest-debug.invalid\r\nTransfer-Encoding: chunked\r\n\r\n"
                           b"12c\r\n" + b"p" * 300 + b"\r\n0\r\n\r\n")


def test_a_base64_transfer_encoding_counts_the_encoded_length():
    r = debug_rest()
    r.AddHeader("Content-Transfer-Encoding", "base64")
    data = bytes(range(200))
    assert r.FullRequestBinary("POST", "/b", memoryview(data)) == ""
    head, body = captured(r).split(b"\r\n\r\n", 1)
    assert base64.b64decode(body) == data
    assert b"Content-Length: %d\r\n" % len(body) in head + b"\r\n"


def test_multipart_in_memory_byte_for_byte():
    r = debug_rest()
    r.AddHeader("Content-Type", "multipart/form-data")
    r.PartSelector = "1"
    r.AddHeader("Content-Disposition", 'form-data; name="a"')
    r.SetMultipartBodyString("first")
    r.PartSelector = "2"
    r.AddHeader("Content-Disposition", 'form-data; name="b"; filename="b.bin"')
    r.AddHeader("Content-Type", "application/octet-stream")
    r.SetMultipartBodyBinary(memoryview(b"\x00\x01second"))
    r.PartSelector = ""
    assert r.FullRequestMultipart("POST", "/m") == ""
    wire = captured(r)
    head, body = wire.split(b"\r\n\r\n", 1)
    boundary = re.search(rb"boundary=(-{12}(?:0\d){12})", head).group(1)
    # Part headers are MIME: a parameter that is a token loses its quotes.
    expected = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=a\r\n\r\nfirst\r\n"
                b"--" + boundary + b"\r\nContent-Disposition: form-data; name=b; filename=\"b.bin\"\r\n"
                b"Content-Type: application/octet-stream\r\n\r\n\x00\x01second\r\n--" + boundary + b"--\r\n")
    assert body == expected
    assert b"Content-Length: %d\r\n" % len(expected) in head + b"\r\n"


def test_multipart_setters_without_a_selector_log_and_succeed():
    r = debug_rest()
    assert r.SetMultipartBodyString("x") and r.LastMethodSuccess
    assert 'Must first set the PartSelector property to a value such as "1", "1.2", etc.' in r.LastErrorText
    assert r.SetMultipartBodyBinary(memoryview(b"x"))


@pytest.mark.parametrize("selector, created", [("2", 2), ("0", 0), ("1002", 0), ("x", 0)])
def test_part_selectors(selector, created):
    r = debug_rest()
    r.PartSelector = selector
    r.AddHeader("X-Where", "here")
    r.PartSelector = ""
    assert r.PartSelector == ""
    assert r.FullRequestNoBody("GET", "/p") == ""
    in_head = b"X-Where: here" in captured(r)
    assert in_head == (created == 0)


def test_injection_is_refused_before_anything_goes_out():
    r = debug_rest()
    for name, value in [("X-A", "ok\r\nX-Evil: 1"), ("X-A", "ok\nX-Evil: 1"), ("X-A\r\nX-Evil", "1"),
                        ("X: Y", "1")]:
        assert not r.AddHeader(name, value) and "refused" in r.LastErrorText
    r.Host = "h.test\r\nX-Evil: 1"
    assert r.FullRequestNoBody("GET", "/a") == "" and b"Evil" not in captured(r)
    for verb, path in [("G ET", "/a"), ("GET", "/a b"), ("GET", "/a\tb"), ("GET", "/a\nb")]:
        assert not r.FullRequestNoBody(verb, path)
        assert captured(r) == b""
    # A query name is percent-encoded like its value: a space in it is no injection.
    r.AddQueryParam("na me", "v")
    assert r.FullRequestNoBody("GET", "/a") == ""
    assert captured(r).startswith(b"GET /a?na%20me=v HTTP/1.1\r\n")


def test_path_params_are_substituted():
    r = debug_rest()
    r.AddPathParam("{id}", "42")
    r.AddPathParam("{name}", "bob")
    assert r.FullRequestNoBody("GET", "/users/{id}/{name}/{id}") == ""
    assert captured(r).startswith(b"GET /users/42/bob/42 HTTP/1.1\r\n")


@pytest.mark.parametrize("params", [
    [("ä-key", "v")],
    [("名前", "値"), ("plain", "1")],
    [("a b", "c d"), ("x&y=z", "1/2"), ("filter[name]", "~ok.")],
    [("😀", ""), ("-._~", "-._~")],
], ids=["latin", "cjk", "reserved", "emoji-unreserved"])
def test_query_names_are_encoded_like_values(params):
    # urllib.parse.urlencode with quote() keeps only the unreserved characters, as the
    # values are written.
    r = debug_rest()
    for n, v in params:
        r.AddQueryParam(n, v)
    assert r.FullRequestNoBody("GET", "/q") == ""
    want = "/q?" + urllib.parse.urlencode(params, quote_via=urllib.parse.quote, safe="")
    assert captured(r).startswith(("GET %s HTTP/1.1\r\n" % want).encode())


def test_add_query_params_splits_and_decodes():
    r = debug_rest()
    assert r.AddQueryParams("a=1&b=x%20y&c")
    assert r.AddQueryParam("a", "3")
    assert r.FullRequestNoBody("GET", "/q") == ""
    assert captured(r).startswith(b"GET /q?b=x%20y&c=&a=3 HTTP/1.1\r\n")


def test_an_aws_authorization_signs_the_head():
    r = debug_rest()
    a = varnok2.AuthAws()
    a.AccessKey, a.SecretKey = "AK", "SK"
    assert r.SetAuthAws(a)
    r.FullRequestNoBody("GET", "/x")
    assert r.LastMethodSuccess, r.LastErrorText
    assert b"\r\nAuthorization: AWS4-HMAC-SHA256 Credential=AK/" in captured(r)


# ---------------------------------------------------------------- bodies on the wire

def rest_to(peer):
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", peer.port, False, True), r.LastErrorText
    return r


TEXT = "Ünïcode body line\n" * 200


@pytest.mark.parametrize("headers, decode", [
    ([("Content-Encoding", "gzip")], gzip.decompress),
    ([("Content-Encoding", "deflate")], zlib.decompress),
    ([("Content-Transfer-Encoding", "base64")], base64.b64decode),
    ([("Content-Transfer-Encoding", "quoted-printable")], quopri.decodestring),
    ([("Content-Encoding", "gzip"), ("Content-Transfer-Encoding", "base64")],
     lambda b: gzip.decompress(base64.b64decode(b))),
], ids=["gzip", "deflate", "base64", "qp", "gzip+base64"])
def test_coded_text_bodies(headers, decode):
    with RawPeer() as peer:
        r = rest_to(peer)
        r.AddHeader("Content-Type", "text/plain; charset=utf-8")
        for n, v in headers:
            r.AddHeader(n, v)
        assert r.FullRequestString("POST", "/t", TEXT) == "ok", r.LastErrorText
        rec = peer.last
        assert decode(rec.body).decode() == TEXT
        assert int(rec.header("Content-Length")) == len(rec.body)


@pytest.mark.parametrize("size, reads", [(300, 1), (200_000, 4)])
def test_stream_bodies_chunked_decode_at_the_receiver(size, reads):
    data = bytes(range(256)) * (size // 256 + 1)
    data = data[:size]
    with RawPeer() as peer:
        r = rest_to(peer)
        r.StreamNonChunked = False
        r.AddHeader("Content-Encoding", "gzip")
        s = varnok2.Stream()
        assert s.SetSourceBytes(memoryview(data))
        assert r.FullRequestStream("PUT", "/s", s) == "ok", r.LastErrorText
        rec = peer.last
        assert rec.header("Transfer-Encoding") == "chunked" and rec.header("Content-Length") is None
        assert gzip.decompress(rec.body) == data


def test_stream_bodies_of_known_and_unknown_length(tmp_path):
    data = b"file bytes " * 9000
    f = tmp_path / "src.bin"
    f.write_bytes(data)
    with RawPeer() as peer:
        r = rest_to(peer)
        s = varnok2.Stream()
        s.SourceFile = str(f)
        assert r.FullRequestStream("PUT", "/known", s) == "ok", r.LastErrorText
        assert peer.last.header("Content-Length") == str(len(data)) and peer.last.body == data
        # A stream the application writes has no length: it is read into memory first.
        fed = varnok2.Stream()
        writer = feed(fed, data)
        assert r.FullRequestStream("PUT", "/unknown", fed) == "ok", r.LastErrorText
        writer.join(5)
        assert peer.last.body == data and peer.last.header("Content-Length") == str(len(data))


def feed(stream, data):
    """Writes the data into the stream from a thread of its own, then closes it."""
    def run():
        for i in range(0, len(data), 10000):
            stream.WriteBytes(memoryview(data[i:i + 10000]))
        stream.WriteClose()

    t = threading.Thread(target=run)
    t.start()
    return t


def parts_of(rec):
    msg = email.message_from_bytes(b"Content-Type: " + rec.header("Content-Type").encode() + b"\r\n\r\n" + rec.body,
                                   policy=email.policy.HTTP)
    return [(p.get_param("name", header="content-disposition"), p.get_payload(decode=True)) for p in msg.iter_parts()]


@pytest.mark.parametrize("stream_part, length_known", [(False, True), (True, True), (True, False)],
                         ids=["in-memory", "stream-with-length", "stream-chunked"])
def test_multipart_bodies(tmp_path, stream_part, length_known):
    f = tmp_path / "part.bin"
    payload = bytes(range(256)) * 300
    f.write_bytes(payload)
    with RawPeer() as peer:
        r = rest_to(peer)
        r.AddHeader("Content-Type", "multipart/form-data")
        r.PartSelector = "1"
        r.AddHeader("Content-Disposition", 'form-data; name="text"')
        r.AddHeader("Content-Type", "text/plain")
        r.SetMultipartBodyString("hello parts")
        r.PartSelector = "2"
        r.AddHeader("Content-Disposition", 'form-data; name="file"; filename="part.bin"')
        r.AddHeader("Content-Type", "application/octet-stream")
        if stream_part:
            s = varnok2.Stream()
            if length_known:
                s.SourceFile = str(f)
            else:
                inner = varnok2.Stream()
                s.SetSourceStream(inner)
                writer = feed(inner, payload)
            r.SetMultipartBodyStream(s)
        else:
            r.SetMultipartBodyBinary(memoryview(payload))
        r.PartSelector = ""
        assert r.FullRequestMultipart("POST", "/m") == "ok", r.LastErrorText
        rec = peer.last
        chunked = rec.header("Transfer-Encoding") == "chunked"
        assert chunked == (stream_part and not length_known)
        if not chunked:
            assert int(rec.header("Content-Length")) == len(rec.body)
        assert parts_of(rec) == [("text", b"hello parts"), ("file", payload)]
        # The request's own Transfer-Encoding is as it was before.
        assert r.FullRequestNoBody("GET", "/after") == "ok"
        assert peer.last.header("Transfer-Encoding") is None


def test_100_continue_then_the_body():
    with RawPeer(expect="100") as peer:
        r = rest_to(peer)
        r.AddHeader("Expect", " 100-CONTINUE ")
        assert r.FullRequestString("POST", "/c", "after the interim answer") == "ok", r.LastErrorText
        assert peer.last.body == b"after the interim answer"


def test_a_417_in_place_of_100_is_read_and_kept():
    with RawPeer(expect="417") as peer:
        r = rest_to(peer)
        r.AddHeader("Expect", "100-continue")
        assert r.FullRequestString("POST", "/c", "never sent") == ""
        assert not r.LastMethodSuccess and r.ResponseStatusCode == 417
        assert "expect100responseBody" in r.LastErrorText and peer.last.body == b""


def test_an_unusual_expect_goes_on_without_waiting():
    with RawPeer(expect="never") as peer:
        r = rest_to(peer)
        r.AddHeader("Expect", "something-else")
        assert r.FullRequestString("POST", "/c", "body") == "ok"
        assert "Unusual Expect header." in r.LastErrorText


def test_a_stream_shorter_than_its_length_fails_and_drops_the_connection(tmp_path):
    f = tmp_path / "grows.bin"
    f.write_bytes(b"z" * 1000)
    with RawPeer() as peer:
        r = rest_to(peer)
        s = varnok2.Stream()
        s.SourceFile = str(f)
        # The length was taken, then the file shrank.
        assert s.Length == 1000
        f.write_bytes(b"z" * 10)
        assert not r.SendReqStreamBody("PUT", "/short", s)
        assert "declared length" in r.LastErrorText


def test_send_only_then_read_and_out_of_step_heads():
    with RawPeer() as peer:
        r = rest_to(peer)
        assert r.SendReqStringBody("POST", "/one", "1")
        # The response of /one is not read: the next head drops the connection first.
        assert r.SendReqNoBody("GET", "/two")
        assert r.ReadResponseHeader() == 200 and r.ReadRespBodyString() == "ok"
        assert peer.connections == 2
