"""Cookies judged beside Python's http.cookiejar, and the disk cache."""
import email.message
import hashlib
import http.cookiejar
import os
import struct
import subprocess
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


# ---- the honest side of a call that holds its cookie folder and cache roots from its start:
# two calls over two domains and a redirect between them save every jar and entry, a later
# call reads them back, and an existing jar keeps its cookies and its mode.

def test_cookies_and_cache_entries_of_a_redirected_call_are_saved_and_read_back(tmp_path):
    cookies, cache = tmp_path / "cookies", tmp_path / "cache"
    cookies.mkdir()

    def route(req):
        if req.target == "http://www.a.test/start":
            return response(302, "", [("Location", "http://www.b.test/land"),
                                      ("Set-Cookie", "a1=1; Domain=a.test; Path=/")])
        if req.target == "http://www.b.test/land":
            return response(200, "landed", [("Set-Cookie", "b1=2; Path=/"),
                                            ("Set-Cookie", "b2=3; Path=/"),
                                            ("Cache-Control", "max-age=600")])
        if req.target == "http://a.test/seed":
            return response(200, "seed", [("Set-Cookie", "old=9; Domain=a.test; Path=/")])
        return response(200, "plain " + req.target, [("Set-Cookie", "a2=4; Domain=a.test; Path=/"),
                                                     ("Cache-Control", "max-age=600")])

    with HttpPeer(route) as proxy:
        def http():
            h = varnok2.Http()
            h.ProxyDomain, h.ProxyPort = "127.0.0.1", proxy.port
            h.CookieDir = str(cookies)
            h.AddCacheRoot(str(cache / "new" / "root"))  # made at the first save
            h.NumCacheLevels = 1
            h.UpdateCache = h.FetchFromCache = True
            return h

        # A jar that stands before the calls keeps its cookies, and its owner's mode.
        seed = http()
        seed.FetchFromCache = seed.UpdateCache = False
        seed.QuickGetStr("http://a.test/seed")
        assert os.listdir(cookies) == ["a_test.xml"], seed.LastErrorText
        (cookies / "a_test.xml").chmod(0o640)
        h = http()
        assert h.QuickGetStr("http://www.a.test/start") == "landed", h.LastErrorText
        assert h.QuickGetStr("http://a.test/other") == "plain http://a.test/other", \
            h.LastErrorText
        assert sorted(os.listdir(cookies)) == ["a_test.xml", "b_test.xml"]
        assert oct((cookies / "a_test.xml").stat().st_mode & 0o777) == oct(0o640)
        before = len(proxy.requests)
        again = http()
        assert again.QuickGetStr("http://www.b.test/land") == "landed"
        assert "Served from the cache." in again.LastErrorText
        assert again.QuickGetStr("http://a.test/other") == "plain http://a.test/other"
        assert len(proxy.requests) == before
        again.FetchFromCache = False
        again.QuickGetStr("http://www.a.test/more")
        again.QuickGetStr("http://www.b.test/more")
        sent = [r.header("Cookie") or "" for r in proxy.requests[before:]]
        assert sorted(sent[0].split("; ")) == ["a1=1", "a2=4", "old=9"]
        assert sorted(sent[1].split("; ")) == ["b1=2", "b2=3"]
        # A redirect's host's jar that stands, its owner's, is read and keeps its mode.
        (cookies / "b_test.xml").chmod(0o640)
        before = len(proxy.requests)
        redirected = http()
        redirected.FetchFromCache = False
        assert redirected.QuickGetStr("http://www.a.test/start") == "landed"
        landed = proxy.requests[before + 1]
        assert landed.target == "http://www.b.test/land"
        assert sorted((landed.header("Cookie") or "").split("; ")) == ["b1=2", "b2=3"]
        assert oct((cookies / "b_test.xml").stat().st_mode & 0o777) == oct(0o640)
    root = str(cache / "new" / "root")
    for url in ("http://www.b.test/land", "http://a.test/other"):
        assert os.path.isfile(entry_path(root, url, 1)), url
    # the redirect itself is not cached
    assert not os.path.exists(entry_path(root, "http://www.a.test/start", 1))


# ---- a 304 updates a stored entry's expiry, or drops an entry its new directives no longer
# let the cache keep: either is done to the entry the call found when it began, in the folder
# held since then. What is put at the entry's name or the root's during the exchange (a link
# to a copy of the entry elsewhere, another folder holding such a copy) is never written or
# removed through.

def swap_entry_for_link(root, entry, copy):
    os.symlink(copy, entry + ".new")
    os.rename(entry + ".new", entry)


def swap_root_for_link(root, entry, copy):
    os.rename(root, root + ".moved")
    os.symlink(os.path.dirname(copy), root)


@pytest.mark.parametrize("swap, directives, copy_name", [
    (swap_entry_for_link, "max-age=600", "copy"),
    (swap_root_for_link, "no-store", None),
])
def test_a_revalidated_entry_changes_only_where_the_call_found_it(swap, directives, copy_name,
                                                                   tmp_path):
    root, other = str(tmp_path / "cache"), tmp_path / "other"
    os.mkdir(root)
    other.mkdir()
    asked = []

    def route(req):
        asked.append(req.target)
        if len(asked) == 1:
            return response(200, "stored body", [("ETag", '"v1"'), ("Cache-Control", "no-cache")])
        # someone else's copy of the entry, which the link or the other folder reaches
        copy.write_bytes(stored)
        swap(root, entry, str(copy))
        return response(304, "", [("ETag", '"v1"'), ("Cache-Control", directives)],
                        reason="Not Modified", length=False)

    with HttpPeer(route) as srv:
        url = srv.url("/r")
        entry = entry_path(root, url, 0)
        copy = other / (copy_name or os.path.basename(entry))
        h = varnok2.Http()
        h.AddCacheRoot(root)
        h.UpdateCache = h.FetchFromCache = True
        assert h.QuickGetStr(url) == "stored body"
        stored = open(entry, "rb").read()
        h.QuickGetStr(url)
        assert asked == ["/r", "/r"]
    assert copy.read_bytes() == stored
    if swap is swap_root_for_link:
        # the entry the call found is served, and goes from the folder it held (now moved)
        assert h.LastStatus == 200
        assert os.listdir(root + ".moved") == []


# ---- Mht fetches a page (or reads a local one, or takes HTML text) and then its parts, each a
# request of its own: the parts it caches go into the cache root as it stood when the call began,
# even when the root is swapped for a link to another folder at the call's first request.

@pytest.mark.parametrize("page", ["fetched", "a local file", "HTML text"])
def test_the_parts_of_a_page_are_cached_in_the_root_held_from_the_calls_start(page, tmp_path):
    root, other = str(tmp_path / "cache"), tmp_path / "other"
    os.mkdir(root)
    other.mkdir()
    gif = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00" \
          b"\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
    html = '<html><body><img src="%s/a.gif"><img src="%s/b.gif"></body></html>'

    def route(req):
        if not os.path.islink(root):
            os.rename(root, root + ".moved")
            os.symlink(str(other), root)
        if req.target == "/p.html":
            return response(200, html % ("", ""), [("Content-Type", "text/html")])
        return response(200, gif, [("Content-Type", "image/gif"), ("Cache-Control", "max-age=600")])

    with HttpPeer(route) as srv:
        m = varnok2.Mht()
        m.AddCacheRoot(root)
        m.UpdateCache = True
        here = srv.url("")
        if page == "fetched":
            assert m.GetMHT(srv.url("/p.html")), m.LastErrorText
        elif page == "a local file":
            local = tmp_path / "p.html"
            local.write_text(html % (here, here))
            assert m.GetMHT(str(local)), m.LastErrorText
        else:
            m.BaseUrl = here + "/"
            assert m.HtmlToMHT(html % ("", "")), m.LastErrorText
        parts = sorted(os.path.basename(entry_path(root, srv.url(p), 0)) for p in ("/a.gif", "/b.gif"))
    assert os.listdir(other) == []
    assert sorted(os.listdir(root + ".moved")) == parts


# ---- a FIFO at a jar's or a cache entry's name is never read, and its write waits no longer
# than the call's ReadTimeout: the call returns its body (the stall guarded against is a read
# that waits for good, or the 30 s a wait without a time-out of its own takes).

FIFO_CHILD = r"""
import os, sys, time
sys.path.insert(0, sys.argv[1])
import varnok2
from httppeer import HttpPeer, response
where, folder = sys.argv[2], sys.argv[3]
with HttpPeer(lambda r: response(200, "ok", [("Set-Cookie", "a=1"),
                                             ("Cache-Control", "max-age=600")])) as srv:
    url = srv.url("/f")
    h = varnok2.Http()
    h.ReadTimeout = 2
    if where == "jar":
        h.CookieDir = folder
        os.mkfifo(os.path.join(folder, "127_0_0_1.xml"))
    else:
        h.AddCacheRoot(folder)
        h.UpdateCache = h.FetchFromCache = True
        c = varnok2.Cache()
        c.AddRoot(folder)
        os.mkfifo(c.GetFilename(url))
    t = time.monotonic()
    body = h.QuickGetStr(url)
    print(body, time.monotonic() - t)
"""


@pytest.mark.parametrize("where", ["jar", "cache entry"])
def test_a_fifo_at_a_jar_or_entry_name_holds_the_call_no_longer_than_its_time_out(where,
                                                                                   tmp_path):
    r = subprocess.run([sys.executable, "-c", FIFO_CHILD, os.path.dirname(__file__), where,
                        str(tmp_path)], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert r.returncode == 0, r.stderr[-2000:]
    body, took = r.stdout.split()
    assert body == "ok" and float(took) < 25, r.stdout


# ---- a cache root is shared by the processes pointed at it: an entry another user saved there
# before the call began is what the call finds, and is read (Cache's own calls look at the
# entry as they begin).

@pytest.mark.skipif(os.geteuid() != 0, reason="another user's entry needs root")
def test_an_entry_another_user_saved_in_a_shared_root_is_read(tmp_path):
    root = str(tmp_path / "shared")
    mine = varnok2.Cache()
    mine.AddRoot(root)
    assert mine.SaveTextNoExpire("http://x.test/a", '"e"', "his body"), mine.LastErrorText
    os.chown(mine.GetFilename("http://x.test/a"), 1234, 1234)
    other = varnok2.Cache()
    other.AddRoot(root)
    assert other.FetchText("http://x.test/a") == "his body", other.LastErrorText
