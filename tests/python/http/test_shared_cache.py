"""A cache root is a shared cache: three objects on one root (user A and
user B with Basic, and one with no login) against a server that answers
each user with his own page and a request without credentials with 401.
The expected answers follow RFC 9111: a response to a request with
credentials serves another request only when it says public, s-maxage or
must-revalidate (and then as it says), private and no-store are never kept,
and Vary is honoured."""
import base64
import hashlib

import pytest
import varnok2

from httppeer import HttpPeer, response


def account_route(extra):
    def route(req):
        auth = req.header("Authorization") or ""
        if not auth.startswith("Basic "):
            return response(401, "login first", [("WWW-Authenticate", 'Basic realm="r"')])
        user = base64.b64decode(auth[6:]).decode().split(":")[0]
        etag = '"%s"' % user
        if req.header("If-None-Match") == etag:
            return response(304, "", [("ETag", etag)], reason="Not Modified", length=False)
        return response(200, "account of " + user, [("ETag", etag)] + extra)
    return route


def client(root, user=None):
    h = varnok2.Http()
    h.ReadTimeout = 5
    h.AddCacheRoot(root)
    h.UpdateCache = h.FetchFromCache = True
    if user:
        h.BasicAuth = True
        h.Login, h.Password = user, "pw-" + user
    return h


MAX_AGE = ("Cache-Control", "max-age=600")
ROWS = [
    # (response fields, B's page, the anonymous object's status, requests the server saw)
    ([MAX_AGE], "account of bob", 401, 4),
    ([("Cache-Control", "private, max-age=600")], "account of bob", 401, 4),
    ([MAX_AGE, ("Vary", "Authorization")], "account of bob", 401, 4),
    ([MAX_AGE, ("Set-Cookie", "sid=alice")], "account of bob", 401, 4),
    ([("Cache-Control", "no-store, max-age=600")], "account of bob", 401, 4),
    # Shared by the server's word: served from the cache while fresh.
    ([("Cache-Control", "public, max-age=600")], "account of alice", 200, 1),
    ([("Cache-Control", "s-maxage=600")], "account of alice", 200, 1),
    # Shared, but revalidated: each request asks the server with its own credentials.
    ([("Cache-Control", "max-age=600, must-revalidate")], "account of bob", 401, 4),
]


@pytest.mark.parametrize("extra, b_page, anon_status, requests", ROWS)
def test_authorized_page_on_a_shared_root(tmp_path, extra, b_page, anon_status, requests):
    root = str(tmp_path)
    with HttpPeer(account_route(extra)) as srv:
        url = srv.url("/account/7")
        a, b, anon = client(root, "alice"), client(root, "bob"), client(root)
        assert a.QuickGetStr(url) == "account of alice", a.LastErrorText
        assert b.QuickGetStr(url) == b_page, b.LastErrorText
        text = anon.QuickGetStr(url)
        assert anon.LastStatus == anon_status
        assert ("account of" in text) == (anon_status == 200)
        assert a.QuickGetStr(url) == "account of alice", a.LastErrorText
        assert len(srv.requests) == requests


def test_vary_serves_only_the_same_request_fields(tmp_path):
    def route(req):
        lang = req.header("Accept-Language") or "none"
        return response(200, "page in " + lang, [("Cache-Control", "max-age=600"),
                                                 ("Vary", "Accept-Language")])
    root = str(tmp_path)
    with HttpPeer(route) as srv:
        url = srv.url("/news")
        steps = [("en", "page in en", 1), ("de", "page in de", 2), ("de", "page in de", 2),
                 ("", "page in none", 3)]
        for lang, page, seen in steps:
            h = client(root)
            if lang:
                h.AcceptLanguage = lang
            assert h.QuickGetStr(url) == page, h.LastErrorText
            assert len(srv.requests) == seen


@pytest.mark.parametrize("fields, kept", [
    ([MAX_AGE], True),
    ([("Cache-Control", "private, max-age=600")], False),
    ([("Cache-Control", 'private="Set-Cookie", max-age=600')], False),
    ([MAX_AGE, ("Vary", "*")], False),
])
def test_what_a_request_without_credentials_leaves_in_the_root(tmp_path, fields, kept):
    with HttpPeer(lambda req: response(200, "page", fields)) as srv:
        for _ in range(2):
            h = client(str(tmp_path))
            assert h.QuickGetStr(srv.url("/p")) == "page", h.LastErrorText
        assert len(srv.requests) == (1 if kept else 2)


def test_old_records_are_fetched_again(tmp_path):
    """A record written before the request facts were kept says nothing of
    whose request it answered: it is fetched again and replaced."""
    with HttpPeer(lambda req: response(200, "new", [MAX_AGE])) as srv:
        url = srv.url("/old")
        cache = varnok2.Cache()
        cache.AddRoot(str(tmp_path))
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nCache-Control: max-age=600"
        record = len(head).to_bytes(4, "little") + head + b"old"
        assert cache.SaveToCacheNoExpire(url, "", memoryview(record))
        h = client(str(tmp_path))
        assert h.QuickGetStr(url) == "new" and len(srv.requests) == 1
        assert h.QuickGetStr(url) == "new" and len(srv.requests) == 1


@pytest.mark.parametrize("not_modified, anon_status, requests", [
    # The 304 to bob no longer lets a shared cache keep alice's page: the
    # anonymous object asks the server (and gets its 401), as it would had
    # the server answered so at first.
    ([("Cache-Control", "max-age=600")], 401, 3),
    ([("Cache-Control", "private, max-age=600")], 401, 3),
    ([("Cache-Control", "no-store")], 401, 3),
    # Still shared under revalidation: asked again, with no credentials.
    ([("Cache-Control", "max-age=600, must-revalidate")], 401, 3),
    ([], 401, 3),
    # Now shared while fresh, by the server's word.
    ([("Cache-Control", "public, max-age=600")], 200, 2),
])
def test_what_a_304_says_of_an_authorized_page(tmp_path, not_modified, anon_status, requests):
    def route(req):
        if not (req.header("Authorization") or "").startswith("Basic "):
            return response(401, "login first", [("WWW-Authenticate", 'Basic realm="r"')])
        if req.header("If-None-Match") == '"v1"':
            return response(304, "", [("ETag", '"v1"')] + not_modified, reason="Not Modified",
                            length=False)
        return response(200, "shared report", [("ETag", '"v1"'),
                                               ("Cache-Control", "max-age=600, must-revalidate")])
    root = str(tmp_path)
    with HttpPeer(route) as srv:
        url = srv.url("/report")
        a, b, anon = client(root, "alice"), client(root, "bob"), client(root)
        assert a.QuickGetStr(url) == "shared report", a.LastErrorText
        assert b.QuickGetStr(url) == "shared report", b.LastErrorText
        assert b.LastStatus == 200 and len(srv.requests) == 2
        text = anon.QuickGetStr(url)
        assert anon.LastStatus == anon_status
        assert (text == "shared report") == (anon_status == 200)
        assert len(srv.requests) == requests


def test_no_digest_of_a_password_reaches_the_root(tmp_path):
    """A response that varies on Authorization would be keyed by it: a
    digest of the Basic credentials on a shared disk lets anyone who can
    read the root test guesses at the password offline."""
    fields = [("Cache-Control", "public, max-age=600"), ("Vary", "Authorization")]
    with HttpPeer(account_route(fields)) as srv:
        url = srv.url("/account/7")
        a = client(str(tmp_path), "alice")
        assert a.QuickGetStr(url) == "account of alice", a.LastErrorText
        b = client(str(tmp_path), "bob")
        assert b.QuickGetStr(url) == "account of bob", b.LastErrorText
    sent = [v for r in srv.requests for v in [r.header("Authorization")] if v]
    assert len(sent) == 2
    digests = [hashlib.sha256(v.encode()).hexdigest().encode() for v in sent]
    for path in tmp_path.rglob("*"):
        if path.is_file():
            data = path.read_bytes()
            assert not [d for d in digests if d in data], path


@pytest.mark.parametrize("cache_control, second_sid", [
    # The fields no-cache names are never served to another request unasked.
    ('max-age=600, no-cache="Set-Cookie"', "sid=2"),
    ('max-age=600, no-cache="Set-Cookie, Set-Cookie2"', "sid=2"),
    ("max-age=600", "sid=1"),
])
def test_fields_a_qualified_no_cache_names(tmp_path, cache_control, second_sid):
    def route(req):
        return response(200, "page", [("Cache-Control", cache_control),
                                      ("Set-Cookie", "sid=%d" % (len(srv.requests)))])
    with HttpPeer(route) as srv:
        for _ in range(2):
            h = client(str(tmp_path))
            assert h.QuickGetStr(srv.url("/p")) == "page", h.LastErrorText
        assert second_sid in h.LastResponseHeader
        assert len(srv.requests) == (2 if second_sid == "sid=2" else 1)
