"""Url against urllib.parse.urlsplit, and the Http settings' stored forms."""
from urllib.parse import urlsplit

import pytest
import varnok2

URLS = [
    "http://a.test#@b.test/",
    "http://u:p@a.test:8080/p/q?x=1&y=2#frag",
    "https://WWW.Example.COM/Path/A?Q=1#F",
    "http://a.test?x=1",
    "http://a.test/p?q#f?g",
    "http://[::1]:8443/ipv6",
    "http://user@a.test/only-user",
    "http://a.test/x@y/z",
    "http://a@b@c.test/",
    "wss://a.test/socket",
    "http://a.test:81",
    "http://a.test/path;params?q",
    "http://a.test/#",
    "https://a.test/?#",
]


@pytest.mark.parametrize("url", URLS)
def test_parse_url_agrees_with_urlsplit(url):
    s = urlsplit(url)
    u = varnok2.Url()
    assert u.ParseUrl(url), u.LastErrorText
    assert u.Host == s.hostname
    assert u.Port == (s.port or (443 if s.scheme in ("https", "wss") else 80))
    assert u.Path == (s.path or "/")
    assert u.Query == s.query
    assert u.Frag == s.fragment
    assert u.Login == (s.username or "")
    assert u.Password == (s.password or "")
    assert u.Ssl == (s.scheme in ("https", "wss"))
    assert u.PathWithQueryParams == (s.path or "/") + ("?" + s.query if s.query else "")


def test_url_host_types_and_bad_urls():
    u = varnok2.Url()
    for url, kind in [("http://[::1]/", "ipv6"), ("http://10.0.0.1/", "ipv4"), ("http://a.test/", "dns")]:
        assert u.ParseUrl(url) and u.HostType == kind
    for bad in ["", "http://", "http://a.test:99999/", "http://a.test:x/"]:
        assert not u.ParseUrl(bad)
    assert u.ParseUrl("http://a.test/a b") and u.Path == "/a%20b"


def test_defaults():
    h = varnok2.Http()
    expected = {
        "Accept": "*/*", "AcceptCharset": "", "AllowGzip": True, "AutoAddHostHeader": True,
        "BasicAuth": False, "ConnectTimeout": 30, "CookieDir": "", "DefaultFreshPeriod": 10080,
        "FetchFromCache": False, "FollowRedirects": True, "FreshnessAlgorithm": 1,
        "KeepResponseBody": False, "LMFactor": 25, "MaxConnections": 10, "MaxFreshPeriod": 525600,
        "MaxResponseSize": 0, "MaxUrlLen": 2000, "MinFreshPeriod": 30, "ProxyPort": 80,
        "ReadTimeout": 60, "RedirectVerb": "GET", "SaveCookies": True, "SendCookies": True,
        "SocksPort": 1080, "SocksVersion": 0, "SoRcvBuf": 4194304, "SoSndBuf": 262144,
        "UpdateCache": False, "WasRedirected": False, "LastStatus": 0, "NumCacheRoots": 0,
        "RequireSslCertVerify": True, "UserAgent": "",
    }
    for name, value in expected.items():
        assert getattr(h, name) == value, name


def test_standing_headers_and_stored_forms():
    h = varnok2.Http()
    assert h.GetRequestHeader("accept") == "*/*" and h.HasRequestHeader("ACCEPT")
    h.Referer = "http://r.test/"
    assert h.HasRequestHeader("Referer")
    h.Referer = ""
    assert not h.HasRequestHeader("Referer")
    h.SetRequestHeader("Host", "h.test")
    assert not h.AutoAddHostHeader
    h.SetRequestHeader("X-A", "1")
    h.AcceptLanguage = "de"
    h.ClearHeaders()
    assert h.AutoAddHostHeader and not h.HasRequestHeader("Host") and not h.HasRequestHeader("X-A")
    assert h.Accept == "*/*" and h.AcceptLanguage == "de"
    h.NtlmAuth = True
    h.BasicAuth = False
    assert h.NtlmAuth
    h.BasicAuth = True
    assert h.BasicAuth and not h.NtlmAuth
    h.RequiredContentType = " text/html; charset=utf-8"
    assert h.RequiredContentType == "text/html"
    h.MaxFreshPeriod = 0
    h.MinFreshPeriod = -5
    assert h.MaxFreshPeriod == 1 and h.MinFreshPeriod == 1
    other = varnok2.Http()
    for value, stored in [(0, 65535), (299, 300), (3000001, 3000000), (4096, 4096)]:
        h.SendBufferSize = value
        assert h.SendBufferSize == stored and other.SendBufferSize == stored
    h.CookieDir = "/tmp/küche"
    assert h.CookieDir == "/tmp/küche"


def test_url_helpers():
    h = varnok2.Http()
    assert h.GetDomain("https://Sub.Example.com:8443/x") == "sub.example.com"
    assert h.GetUrlPath("http://a.test/p/q?x") == "/p/q"
    assert h.UrlEncode("a b&c/é") == "a%20b%26c%2F%C3%A9"
    assert h.UrlDecode("a%20b+c%C3%A9") == "a b cé"
    assert h.ExtractMetaRefreshUrl(
        '<html><meta http-equiv="refresh" content="5; url=http://n.test/x"></html>') == "http://n.test/x"
    assert h.GenTimeStamp().endswith("GMT") or h.GenTimeStamp().endswith("+0000")
    assert h.SetUrlVar("id", "a b")
    assert h.RenderGet("http://a.test/item/{$id}").startswith("GET /item/a%20b HTTP/1.1\r\nHost: a.test\r\n")
    h.Login = "DOM\\user"
    h.RenderGet("http://a.test/")
    log = h.LastErrorText
    assert "Warning: Your Login seems to contain a domain part." in log
    assert 'Set http.LoginDomain = "DOM"' in log and 'Set http.Login = "user"' in log
