"""Cookies judged beside Python's http.cookiejar, and the disk cache."""
import email.message
import hashlib
import http.cookiejar
import os
import struct
import sys
import urllib.request

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import varnok2  # noqa: E402
from httppeer import HttpPeer, response  # noqa: E402

# (URL the cookies come from, Set-Cookie values)
SETS = [
    ("http://www.a.test/dir/page", ["a=1", "b=2; Domain=a.test", "c=3; Path=/",
                                    "d=4; Domain=other.test", "e=5; Max-Age=0",
                                    "f=6; Domain=.www.a.test; Path=/dir/sub",
                                    "l=12; Domain=wa.test", "m=13; Path=/dirx"]),
    ("http://a.test/", ["g=7; Domain=a.test", "b=22; Domain=A.TEST; Path=/"]),
    ("http://www.a.test/", ["h=8; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                            "i=9; Max-Age=3600; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                            "c=33; Path=/", "n=14; Expires=Fri, 01 Jan 2100 00:00:00 GMT"]),
    ("http://www.a.test/dir/x", ["a=0; Max-Age=0"]),
]
ASKS = ["http://www.a.test/dir/sub/x", "http://a.test/", "http://b.a.test/dir/",
        "http://www.a.test/", "http://x.www.a.test/dir/sub/", "http://www.a.test/dirx/y",
        "http://other.test/", "http://wa.test/"]


def jar_cookie_headers():
    jar = http.cookiejar.CookieJar()
    for url, values in SETS:
        msg = email.message.Message()
        for v in values:
            msg["Set-Cookie"] = v

        class Resp:
            def info(self):
                return msg
        jar.extract_cookies(Resp(), urllib.request.Request(url))
    out = []
    for url in ASKS:
        req = urllib.request.Request(url)
        jar.add_cookie_header(req)
        out.append(req.get_header("Cookie") or "")
    return out


def ours_cookie_headers(cookie_dir):
    sets = dict((u, v) for u, v in SETS)
    seen = []

    def route(req):
        # The peer stands as an HTTP proxy, so that every host name reaches it.
        seen.append(req.header("Cookie") or "")
        return response(200, "ok", [("Set-Cookie", v) for v in sets.get(req.target, [])])

    with HttpPeer(route) as proxy:
        h = varnok2.Http()
        h.ProxyDomain = "127.0.0.1"
        h.ProxyPort = proxy.port
        h.CookieDir = cookie_dir
        for url, _ in SETS:
            assert h.QuickGetStr(url) == "ok", h.LastErrorText
        del seen[:]
        for url in ASKS:
            h.QuickGetStr(url)
        assert all(r.target.startswith("http://") for r in proxy.requests)
        return seen, h


@pytest.mark.parametrize("where", ["memory", "dir"])
def test_cookie_headers_agree_with_cookiejar(where, tmp_path):
    ours, h = ours_cookie_headers("memory" if where == "memory" else str(tmp_path))
    # The same cookies go to each URL; among cookies of equal path length the
    # jar's order differs (ours is by creation time, as RFC 6265 asks).
    # Host-only cookies (no Domain) go to their host alone: the jar also sends
    # them to its subdomains (index 4), so that row is judged on its own.
    jar = jar_cookie_headers()
    assert [sorted(v.split("; ")) for i, v in enumerate(ours) if i != 4] == \
        [sorted(v.split("; ")) for i, v in enumerate(jar) if i != 4]
    assert ours[4] == "f=6; b=2; g=7; b=22"
    assert sorted(jar[4].split("; ")) == sorted((ours[4] + "; c=33; i=9; n=14").split("; "))
    # The expected values, written out, so the table is read by a person too.
    assert ours[0] == "f=6; b=2; c=33; g=7; b=22; i=9; n=14"
    assert ours[6] == "" and ours[7] == ""
    if where == "dir":
        assert sorted(os.listdir(tmp_path)) == ["a_test.xml"]
    xml = h.GetCookieXml("www.a.test")
    assert "<cookies>" in xml and 'name="g"' in xml
    assert h.SetCookieXml("a.test", xml)


def test_secure_and_ip_cookies():
    def route(req):
        return response(200, "ok", [("Set-Cookie", "s=1; Secure"), ("Set-Cookie", "p=2"),
                                    ("Set-Cookie", "q=3; Domain=0.0.1"),
                                    ("Set-Cookie", "r=4; Domain=127.0.0.1")])

    with HttpPeer(route) as srv:
        h = varnok2.Http()
        h.CookieDir = "memory"
        h.QuickGetStr(srv.url("/"))
        h.QuickGetStr(srv.url("/"))
        # A Secure cookie is not set over http; an IP host matches exactly.
        assert srv.requests[1].header("Cookie") == "p=2; r=4"
        h.SendCookies = False
        h.QuickGetStr(srv.url("/"))
        assert srv.requests[2].header("Cookie") is None


def entry_path(root, key, level):
    d = hashlib.md5(key.encode()).digest()
    parts = [str(d[1]), str(d[2])][:level]
    return os.path.join(root, *parts, d.hex().upper() + ".dat")


def test_cache_type_files():
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        c = varnok2.Cache()
        assert not c.SaveTextNoExpire("k", "e", "t")
        assert "No cache roots" in c.LastErrorText
        c.AddRoot(root)
        c.Level = 2
        assert c.SaveTextStr("key one", "Tue, 15 Nov 2094 08:12:31 GMT", '"tag"', "body text")
        path = entry_path(root, "key one", 2)
        assert c.GetFilename("key one") == path.replace(os.sep, "/")
        raw = open(path, "rb").read()
        hlen, fmt = struct.unpack_from("<IH", raw)
        assert hlen == 21 + 5 and fmt == 1 and raw[6:8] == b"\x9a\xfe"
        assert struct.unpack_from("<H", raw, 18)[0] == 5 and raw[20:25] == b'"tag"' and raw[25] == 0
        assert raw[hlen:] == b"body text"
        assert c.FetchText("key one") == "body text" and c.LastEtagFetched == '"tag"'
        assert not c.LastHitExpired and c.IsCached("key one")
        assert c.GetEtag("key one") == '"tag"'
        assert c.SaveToCacheStr("old", "Mon, 01 Jan 2001 00:00:00 GMT", "", memoryview(b"\x00\x01"))
        assert bytes(c.FetchFromCache("old")) == b"\x00\x01" and c.LastHitExpired
        assert c.DeleteAllExpired() == 1 and not c.IsCached("old")
        assert c.DeleteAll() == 1


def test_http_disk_cache_serves_revalidates_and_skips_no_store(tmp_path):
    def route(req):
        etag = '"v1"'
        if req.target == "/etag":
            if req.header("If-None-Match") == etag:
                return response(304, "", [("ETag", etag)], reason="Not Modified", length=False)
            return response(200, "tagged", [("ETag", etag), ("Cache-Control", "no-cache")])
        if req.target.startswith("/mr"):
            if req.header("If-None-Match") == etag:
                return response(304, "", [("ETag", etag)], reason="Not Modified", length=False)
            return response(200, "mr", [("ETag", etag), ("Cache-Control", "max-age=600, must-revalidate")])
        if req.target == "/nostore":
            return response(200, "secret", [("Cache-Control", "max-age=600, no-store")])
        return response(200, "fresh " + str(len(srv.requests)), [("Cache-Control", "max-age=600")])

    with HttpPeer(route) as srv:
        h = varnok2.Http()
        h.AddCacheRoot(str(tmp_path))
        h.NumCacheLevels = 2
        h.UpdateCache = True
        h.FetchFromCache = True
        assert h.NumCacheRoots == 1
        assert h.QuickGetStr(srv.url("/fresh")) == "fresh 1"
        assert h.QuickGetStr(srv.url("/fresh")) == "fresh 1"
        assert "Served from the cache." in h.LastErrorText and len(srv.requests) == 1
        assert os.path.exists(entry_path(str(tmp_path), srv.url("/fresh"), 2))
        assert h.QuickGetStr(srv.url("/nostore")) == "secret"
        assert not os.path.exists(entry_path(str(tmp_path), srv.url("/nostore"), 2))
        assert h.QuickGetStr(srv.url("/etag")) == "tagged"
        assert h.QuickGetStr(srv.url("/etag")) == "tagged"
        assert srv.requests[-1].header("If-None-Match") == '"v1"'
        assert h.LastStatus == 200 and h.LastMethodSuccess
        # must-revalidate is honoured unless IgnoreMustRevalidate says otherwise.
        for ignore, url, sent in [(False, "/mr1", 2), (True, "/mr2", 1)]:
            h.IgnoreMustRevalidate = ignore
            before = len(srv.requests)
            assert h.QuickGetStr(srv.url(url)) == "mr" and h.QuickGetStr(srv.url(url)) == "mr"
            assert len(srv.requests) - before == sent
