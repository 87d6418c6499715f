"""The HTTP engine under Http (and Rest's reader) against scripted peers:
AllowGzip on every request, 101 never reused, the Content-Length rules of
RFC 9112 6.3 (http.client as the reference for what is read), gzip, x-gzip
and deflate bodies decoded as they arrive (zlib decides what decodes), the
decoded-size limit against a compression bomb, and hosts that are no DNS
name refused before any lookup."""
import gzip
import http.client
import os
import subprocess
import sys
import textwrap
import time
import zlib

import pytest
import varnok2

from bodypeer import BodyPeer
from httppeer import HttpPeer, response

TEXT = b"".join(b"line %d of the coded body\n" % i for i in range(400))


def codings():
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    raw_body = raw.compress(TEXT) + raw.flush()
    gz = gzip.compress(TEXT)
    corrupt = bytearray(gz)
    corrupt[30] ^= 0x5A
    return [
        ("zlib", "deflate", zlib.compress(TEXT)),
        ("raw-deflate", "deflate", raw_body),
        ("gzip", "gzip", gz),
        ("x-gzip", "x-gzip", gz),
        ("gzip-truncated", "gzip", gz[:-9]),
        ("gzip-corrupt", "gzip", bytes(corrupt)),
        ("zlib-corrupt", "deflate", zlib.compress(TEXT)[:-4] + b"\0\0\0\0"),
    ]


def zlib_says(coding, body):
    """What zlib makes of the body: the bytes, or None when it does not decode."""
    wbits = {"gzip": 31, "x-gzip": 31}.get(coding)
    tries = [wbits] if wbits else [15, -15]
    for w in tries:
        try:
            d = zlib.decompressobj(w)
            out = d.decompress(body)
            if d.eof:
                return out
        except zlib.error:
            pass
    return None


def chunked(body, size=100):
    out = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
                   for i in range(0, len(body), size))
    return out + b"0\r\n\r\n"


def coded_response(coding, body, framing):
    head = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: %s\r\n" % coding.encode()
    if framing == "length":
        return head + b"Content-Length: %d\r\n\r\n" % len(body) + body
    return head + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(body)


# ---------------------------------------------------------------- AllowGzip

@pytest.mark.parametrize("setting, seen", [(True, "gzip"), (False, ""), ("br", "br")])
@pytest.mark.parametrize("call", ["QuickGetStr", "PostJson", "Download"])
def test_allow_gzip_reaches_every_request(tmp_path, call, setting, seen):
    with BodyPeer() as srv:
        h = varnok2.Http()
        if setting == "br":
            h.SetRequestHeader("Accept-Encoding", "br")
        else:
            h.AllowGzip = setting
        if call == "QuickGetStr":
            assert h.QuickGetStr(srv.url("/q")) == "ok"
        elif call == "PostJson":
            assert h.PostJson(srv.url("/j"), '{"a":1}').BodyStr == "ok"
        else:
            assert h.Download(srv.url("/d"), str(tmp_path / "d.bin"))
        assert srv.last.headers.get_all("Accept-Encoding") == [seen]


def test_a_synchronous_request_sends_only_what_it_holds():
    with BodyPeer() as srv:
        h = varnok2.Http()
        req = varnok2.HttpRequest()
        req.HttpVerb = "GET"
        req.Path = "/s"
        resp = h.SynchronousRequest("127.0.0.1", srv.port, False, req)
        assert resp.StatusCode == 200
        assert srv.last.headers.get("Accept-Encoding") is None


# ---------------------------------------------------------------- 101

def test_a_101_comes_back_and_its_connection_is_never_reused():
    def route(req):
        if req.target == "/up":
            return b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n"
        return response(200, "plain again")

    with HttpPeer(route) as srv:
        h = varnok2.Http()
        resp = h.QuickGetObj(srv.url("/up"))
        assert resp is not None and resp.StatusCode == 101
        assert h.QuickGetStr(srv.url("/after")) == "plain again"
        assert srv.connections == 2


def test_other_interim_answers_are_skipped():
    def route(req):
        return (b"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
                response(200, "final"))

    with HttpPeer(route) as srv:
        h = varnok2.Http()
        assert h.QuickGetStr(srv.url("/")) == "final" and h.LastStatus == 200


# ---------------------------------------------------------------- Content-Length

def raw_length_response(fields, body=b"hello world"):
    return b"HTTP/1.1 200 OK\r\n" + fields + b"\r\n" + body


@pytest.mark.parametrize("fields", [
    b"Content-Length: 5\r\nContent-Length: 6\r\n",
    b"Content-Length: 5, 6\r\n",
    b"Content-Length: +5\r\n",
    b"Content-Length: 5 5\r\n",
    b"Content-Length: \r\n",
], ids=["5+6", "5,6", "+5", "5 5", "empty"])
def test_contradictory_or_malformed_lengths_fail_and_close(fields):
    with HttpPeer(lambda req: raw_length_response(fields)) as srv:
        h = varnok2.Http()
        assert not h.QuickGetStr(srv.url("/a")) and not h.LastMethodSuccess
        assert "Invalid Content-Length" in h.LastErrorText
        h.QuickGetStr(srv.url("/b"))
        assert srv.connections == 2  # the first connection was not kept


@pytest.mark.parametrize("fields", [
    b"Content-Length: 5, 5\r\n",
    b"Content-Length: 5\r\nContent-Length: 5\r\n",
], ids=["5,5", "5+5"])
def test_equal_lengths_count_once_as_http_client_reads_them(fields):
    # The peer sends five bytes and closes, so http.client (which reads a
    # length it cannot parse to the end) and the engine see the same body.
    with HttpPeer(lambda req: (raw_length_response(fields, b"hello"), True)) as srv:
        c = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=5)
        c.request("GET", "/ref")
        expected = c.getresponse().read()
        c.close()
        h = varnok2.Http()
        assert h.QuickGetStr(srv.url("/a")) == expected.decode() == "hello"


def test_chunked_wins_over_a_length_and_the_connection_is_not_kept():
    def route(req):
        return (b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")

    with HttpPeer(route) as srv:
        h = varnok2.Http()
        assert h.QuickGetStr(srv.url("/a")) == "hello world"
        assert h.QuickGetStr(srv.url("/b")) == "hello world"
        assert srv.connections == 2


# ---------------------------------------------------------------- codings

FACES = ["QuickGetBd", "Download", "HttpResponse", "Rest"]


@pytest.mark.parametrize("framing", ["length", "chunked"])
@pytest.mark.parametrize("name, coding, body", codings(), ids=[c[0] for c in codings()])
@pytest.mark.parametrize("face", FACES)
def test_coded_bodies_decode_as_zlib_decides(tmp_path, face, name, coding, body, framing):
    expected = zlib_says(coding, body)
    with HttpPeer(lambda req: coded_response(coding, body, framing)) as srv:
        if face == "Rest":
            r = varnok2.Rest()
            assert r.Connect("127.0.0.1", srv.port, False, False)
            assert r.SendReqNoBody("GET", "/c")
            assert r.ReadResponseHeader() == 200
            got = bytes(r.ReadRespBodyBinary())
            ok, log = r.LastMethodSuccess, r.LastErrorText
        else:
            h = varnok2.Http()
            if face == "QuickGetBd":
                bd = varnok2.BinData()
                ok = h.QuickGetBd(srv.url("/c"), bd)
                got = bytes(bd.GetBinary())
            elif face == "Download":
                path = tmp_path / "out.bin"
                ok = h.Download(srv.url("/c"), str(path))
                got = path.read_bytes() if path.exists() else None
            else:
                resp = h.QuickGetObj(srv.url("/c"))
                ok = "Failed." not in h.LastErrorText
                got = bytes(resp.Body)
            log = h.LastErrorText
    if expected is not None:
        assert ok, log
        assert got == expected
    else:
        assert not ok
        assert "ungzip" in log or "inflate" in log or "Adler" in log or "CRC" in log or \
            "incomplete" in log or "not gzip" in log
        if face == "Download":
            # A download that does not decode leaves no file.
            assert got is None and os.listdir(tmp_path) == []
        else:
            assert got == body  # the body as it was received


def test_a_resumed_download_refuses_a_coded_range_and_keeps_the_file(tmp_path):
    part = tmp_path / "part.bin"
    part.write_bytes(b"x" * 100)

    def route(req):
        rest = gzip.compress(b"y" * 100)
        return response(206, rest, [("Content-Encoding", "gzip"), ("Content-Range", "bytes 100-199/200")],
                        reason="Partial Content")

    with HttpPeer(route) as srv:
        h = varnok2.Http()
        assert not h.ResumeDownload(srv.url("/f"), str(part))
        assert "cannot be resumed" in h.LastErrorText
        assert srv.requests[0].header("Range") == "bytes=100-"
    assert part.read_bytes() == b"x" * 100


# The child's peak resident size is VmHWM (ru_maxrss would count the forked
# parent's pages from before the exec).
BOMB_CHILD = textwrap.dedent("""
    import os, sys, time
    sys.path.insert(0, sys.argv[3])
    import varnok2
    h = varnok2.Http()
    h.MaxResponseSize = 64 << 20
    t0 = time.monotonic()
    ok = h.Download(sys.argv[1], sys.argv[2])
    elapsed = time.monotonic() - t0
    rss = [l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM")][0]
    print(ok, elapsed, rss, "MaxResponseSize" in h.LastErrorText)
""")


def gzip_bomb(decoded_gib=10):
    """A gzip member of about 10 MiB inflating to `decoded_gib` GiB of zeros."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(1 << 20)
    first = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    block = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    body = first + block * (decoded_gib * 1024 - 2) + c.compress(zeros) + c.flush()
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03"
    return header + body + b"\0" * 8  # the trailer is never reached


# The sanitizer run's child carries ASan's shadow and quarantine, and runs slower: its bounds
# still sit far below the 10 GiB the bomb decodes to.
UNDER_SANITIZER = "asan" in os.environ.get("LD_PRELOAD", "")
BOMB_SECONDS = 10.0 if UNDER_SANITIZER else 2.0
BOMB_RSS_KIB = (1 << 20) if UNDER_SANITIZER else 64 * 1024


def test_a_compression_bomb_stops_at_the_decoded_limit_in_a_small_process(tmp_path):
    bomb = gzip_bomb()
    assert 9 << 20 < len(bomb) < 12 << 20
    head = b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(bomb)
    with HttpPeer(lambda req: (head + bomb, True)) as srv:
        target = tmp_path / "bomb.out"
        build = os.path.join(os.environ.get("VARNOK_BUILD_DIR", "build"), "python")
        r = subprocess.run([sys.executable, "-c", BOMB_CHILD, srv.url("/bomb"), str(target),
                            os.path.abspath(build)], capture_output=True, text=True, timeout=60)
        ok, elapsed, rss, named = r.stdout.split()
    assert ok == "False" and named == "True", r.stdout + r.stderr
    assert float(elapsed) < BOMB_SECONDS
    assert int(rss) < BOMB_RSS_KIB
    assert os.listdir(tmp_path) == []


# ---------------------------------------------------------------- hosts

@pytest.mark.parametrize("url", ["not a url", "http://a b/", "http://ex%61mple.test/", "http://[zz]/"])
def test_a_host_that_is_no_dns_name_fails_before_any_lookup(url):
    h = varnok2.Http()
    t0 = time.monotonic()
    assert h.QuickGetStr(url) == "" and not h.LastMethodSuccess
    assert time.monotonic() - t0 < 1
    log = h.LastErrorText
    assert "Invalid character in URL host." in log or "Invalid IPv6 address in URL." in log
    assert "DNS" not in log and "host address" not in log
