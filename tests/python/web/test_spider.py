"""Spider on a small site of Python's http.server on 127.0.0.1 (tests/python/web/site_server.py),
for what the nginx crawl (tests/interop/test_spider_nginx.py) does not play: the page
properties, the link switches, the pattern lists, WindDownCount, Skip/Recrawl/AddUnspidered,
a gzip bomb refused, robots.txt read from the start URL's port, the agent on every
request, and a crawl that no link or redirect takes to another port, scheme or host."""
import os
import urllib.parse

import pytest
import varnok2

from site_server import Site


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    root = tmp_path_factory.mktemp("small")
    (root / "a.html").write_text(
        '<html><head><title> Small A </title><meta name="Description" content=" desc ">'
        '<meta name="keywords" content="k1,k2"></head><body>'
        '<a href="b.html?x=1#f">b</a> <a href="c.html">c</a> <a href="https://127.0.0.1/z.html">tls</a>'
        '<a href="B.PDF">pdf</a> <a href="dir.pdf/real.html">real</a>'
        '<a href="d.html">d</a> <a href="e.html">e</a></body></html>')
    for n in "bcde":
        (root / (n + ".html")).write_text('<a href="%s2.html">next</a>' % n)
    (root / "dir.pdf").mkdir()
    (root / "dir.pdf" / "real.html").write_text("real")
    with Site(str(root)) as s:
        yield s


def crawl_all(sp, limit=100):
    while sp.CrawlNext() and limit:
        limit -= 1
    return [sp.GetSpideredUrl(i) for i in range(sp.NumSpidered)]


def test_page_properties_and_lists(small):
    sp = varnok2.Spider()
    sp.Initialize(small.url + "/a.html")
    assert sp.NumUnspidered == 1 and sp.GetUnspideredUrl(0) == small.url + "/a.html"
    assert sp.CrawlNext()
    assert sp.LastHtmlTitle == "Small A"
    assert sp.LastHtmlDescription == "desc" and sp.LastHtmlKeywords == "k1,k2"
    assert sp.LastUrl == small.url + "/a.html"
    un = [sp.GetUnspideredUrl(i) for i in range(sp.NumUnspidered)]
    # The directory named like a skipped extension is kept; the .PDF link is not.
    assert small.url + "/dir.pdf/real.html" in un
    assert not [u for u in un if u.lower().endswith(".pdf")]
    assert small.url + "/b.html?x=1" in un
    # Another scheme and port of the start host leads out of the crawl.
    assert "https://127.0.0.1/z.html" not in un
    assert "https://127.0.0.1/z.html" in [sp.GetOutboundLink(i) for i in range(sp.NumOutboundLinks)]


@pytest.mark.parametrize("setting, check", [
    ("ChopAtQuery", lambda un, base: base + "/b.html" in un and not [u for u in un if "?" in u]),
    ("AvoidHttps", lambda un, base: not [u for u in un if u.startswith("https:")]),
])
def test_link_switches(small, setting, check):
    sp = varnok2.Spider()
    setattr(sp, setting, True)
    sp.Initialize(small.url + "/a.html")
    assert sp.CrawlNext()
    un = [sp.GetUnspideredUrl(i) for i in range(sp.NumUnspidered)]
    assert check(un, small.url)


def test_patterns_winddown_skip_recrawl(small):
    sp = varnok2.Spider()
    sp.AddAvoidPattern("*c.html*")
    sp.AddMustMatchPattern("http://127.0.0.1*")
    sp.WindDownCount = 1
    sp.Initialize(small.url + "/a.html")
    assert sp.NumAvoidPatterns == 1 and sp.GetAvoidPattern(0) == "*c.html*"
    assert sp.CrawlNext()
    un = [sp.GetUnspideredUrl(i) for i in range(sp.NumUnspidered)]
    assert not [u for u in un if "c.html" in u]
    assert not [u for u in un if u.startswith("https:")]  # must-match drops them
    before = sp.NumUnspidered
    assert sp.CrawlNext()  # the second page adds nothing (WindDownCount 1)
    assert sp.NumUnspidered == before - 1
    sp.SkipUnspidered(0)
    sp.SkipUnspidered(999)
    assert sp.NumUnspidered == before - 2
    last = sp.LastUrl
    assert sp.RecrawlLast()
    assert sp.GetSpideredUrl(sp.NumSpidered - 1) == last
    fresh = varnok2.Spider()
    assert not fresh.RecrawlLast() and "No URL to re-crawl" in fresh.LastErrorText
    sp.AddUnspidered(small.url + "/./e.html")
    assert sp.GetUnspideredUrl(sp.NumUnspidered - 1) == small.url + "/e.html"
    sp.AddUnspidered("http://elsewhere.example/x.html")
    assert "Failed." in sp.LastErrorText


def test_helpers():
    sp = varnok2.Spider()
    assert sp.GetUrlDomain("https://WWW.Example.COM:8443/a?b") == "www.example.com"
    assert sp.GetBaseDomain("a.b.example.co.uk") == "example.co.uk"
    assert sp.GetBaseDomain("www.example.com") == "example.com"
    assert sp.GetBaseDomain("localhost") == "localhost"
    assert sp.CanonicalizeUrl("http://localhost:80/index.html?q=1#f") == "http://localhost/?q=1"
    assert sp.CanonicalizeUrl("https://localhost:8443/a/../b.html") == "https://localhost:8443/a/../b.html"


def test_gzip_bomb_and_404(small, tmp_path):
    (tmp_path / "x").mkdir()
    sp = varnok2.Spider()
    sp.Initialize(small.url + "/bomb.gz")
    sp.AddUnspidered(small.url + "/missing.html")
    assert not sp.CrawlNext()
    assert sp.NumFailed == 2 and sp.NumSpidered == 0
    assert sp.LastHtml == ""


def test_robots_from_the_start_urls_port(small):
    (open(os.path.join(small.root, "robots.txt"), "w")).write("User-agent: *\nDisallow: /D.HTML\n")
    sp = varnok2.Spider()
    sp.Initialize(small.url + "/a.html")
    assert "Disallow" in sp.FetchRobotsText()
    assert sp.CrawlNext()
    un = [sp.GetUnspideredUrl(i) for i in range(sp.NumUnspidered)]
    assert small.url + "/d.html" not in un and small.url + "/e.html" in un
    os.remove(os.path.join(small.root, "robots.txt"))


@pytest.mark.parametrize("agent", [None, "vn-agent/1.0"])
def test_user_agent_on_every_request(small, agent):
    # A new Spider imitates a browser; an agent of the caller's own replaces it on the
    # robots.txt request and on every page.
    sp = varnok2.Spider()
    if agent:
        sp.UserAgent = agent
    assert (sp.UserAgent == agent) if agent else ("Firefox/" in sp.UserAgent)
    small.clear_log()
    sp.Initialize(small.url + "/a.html")
    assert sp.CrawlNext() and sp.CrawlNext()
    sent = [(p, h.get("User-Agent")) for p, h in small.log]
    assert [p for p, _ in sent][:1] == ["/robots.txt"] and len(sent) >= 3
    assert {ua for _, ua in sent} == {sp.UserAgent}


@pytest.fixture(scope="module")
def other_service(tmp_path_factory):
    """A second local service on another port of 127.0.0.1 that the crawl must never reach."""
    root = tmp_path_factory.mktemp("other")
    (root / "secret.html").write_text("<a href='deeper.html'>x</a>")
    with Site(str(root)) as s:
        yield s


def test_the_crawl_stays_on_the_start_urls_scheme_host_and_port(small, other_service):
    port = int(small.url.rsplit(":", 1)[1])
    away = [other_service.url + "/secret.html",                 # another port
            "https://127.0.0.1:%d/a.html" % port,               # another scheme
            "http://localhost:%d/a.html" % port,                # another host name
            "http://127.0.0.10:%d/a.html" % port,               # a host that contains the domain
            "http://user@127.0.0.1:%d@evil.test:%d/x.html" % (port, port)]
    redirected = other_service.url + "/secret.html?via=redirect"
    links = away + ["/redirect?to=" + urllib.parse.quote(redirected, safe=""), "c.html"]
    (open(os.path.join(small.root, "steer.html"), "w")).write(
        "".join('<a href="%s">l</a>' % u for u in links))
    other_service.clear_log()
    sp = varnok2.Spider()
    sp.Initialize(small.url + "/steer.html")
    n = 0
    while sp.CrawlNext() and n < 20:
        n += 1
    spidered = [sp.GetSpideredUrl(i) for i in range(sp.NumSpidered)]
    outbound = [sp.GetOutboundLink(i) for i in range(sp.NumOutboundLinks)]
    assert small.url + "/c.html" in spidered
    assert all(u.startswith(small.url + "/") for u in spidered), spidered
    assert other_service.log == []
    for u in away[:4]:
        assert u in outbound, (u, outbound)
    # The redirect to the other service is not followed: its target is an outbound link.
    assert redirected in outbound
    # A caller that adds a URL of another port widens the crawl to it.
    sp.AddUnspidered(other_service.url + "/secret.html")
    assert sp.CrawlNext() and other_service.log
