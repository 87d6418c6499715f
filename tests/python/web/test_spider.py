"""Spider against a generated site on 127.0.0.1: 2,000 seeded pages of 3 to 15
links each (relative, "../", absolute, fragments, queries, skipped extensions,
mailto:, javascript:, 404s, a 301 and links to localhost as outbound) with a
robots.txt. CrawlNext to the end gives the spidered, failed and outbound lists of
a breadth-first crawl of the files written with html.parser and the same filter
chain; one robots.txt request and no disallowed path reach the server. Then a
small site for the settings and the gzip bomb."""
import html.parser
import os
import posixpath
import random
import urllib.parse

import pytest
import varnok2

from site_server import Site

N = 2000
ROBOTS = "User-agent: *\nDisallow: /private/\nDisallow: /Old\n\nUser-agent: other\nDisallow: /\n"
SKIP_EXT = (".zip", ".exe", ".jpg", ".gif", ".jar", ".msi", ".doc", ".pdf", ".cab", ".psd", ".eps")


def page_path(i):
    return "/d%d/p%d.html" % (i % 10, i)


def make_links(rng, i, port):
    links = []
    for _ in range(rng.randint(3, 15)):
        j = rng.randrange(N)
        kind = rng.randrange(14)
        if kind == 0:
            links.append("p%d.html" % j)  # relative: exists only when j lives in the same dir
        elif kind == 1:
            links.append("../d%d/p%d.html" % (j % 10, j))
        elif kind == 2:
            links.append("http://127.0.0.1:%d%s" % (port, page_path(j)))
        elif kind == 3:
            links.append("%s#frag%d" % (page_path(j), j))
        elif kind == 4:
            links.append("%s?q=%d" % (page_path(j), j % 3))
        elif kind == 5:
            links.append(rng.choice(["/files/a.pdf", "/files/b.zip", "x.JPG"]))
        elif kind == 6:
            links.append(rng.choice(["mailto:a@example.com", "javascript:void(0)"]))
        elif kind == 7:
            links.append("/missing%d.html" % (j % 50))
        elif kind == 8:
            links.append("/moved%s" % page_path(j % 20))
        elif kind == 9:
            links.append("http://localhost:%d/out%d.html" % (port, j % 30))
        elif kind == 10:
            links.append(rng.choice(["/private/p.html", "/Old/p.html", "/oldies/p.html"]))
        elif kind == 11:
            links.append("#top")
        else:
            links.append(page_path(j))
    return links


class Anchors(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            d = dict(attrs)
            if d.get("href") is not None:
                self.hrefs.append(d["href"])


def twin(u):
    if u.startswith("https://"):
        return "http://" + u[8:]
    return u.replace("http://", "https://", 1)


def normalize(u):
    p = urllib.parse.urlsplit(u)
    host = p.hostname or ""
    port = p.port
    out = "%s://%s" % ("https" if u.lower().startswith("https:") else "http", host)
    if port and port != (443 if out.startswith("https") else 80):
        out += ":%d" % port
    path = p.path or "/"
    # Dot segments go as the crawler's own rule does (never above the host).
    segs = []
    for s in path.split("/")[1:]:
        if s == "..":
            if segs:
                segs.pop()
        elif s != ".":
            segs.append(s)
    out += "/" + "/".join(segs)
    if p.query:
        out += "?" + p.query
    return out


def oracle(root, start, domain):
    """A breadth-first crawl of the files: what the Part's filter chain keeps."""
    visited = {start}
    queue, spidered, failed, outbound = [start], [], [], []
    disallow = ["/private/", "/old"]
    while queue:
        u = queue.pop(0)
        path = urllib.parse.urlsplit(u).path
        if path.startswith("/moved/"):
            path = path[len("/moved"):]
        f = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(f):
            failed.append(u)
            continue
        spidered.append(u)
        a = Anchors()
        a.feed(open(f, encoding="utf-8").read())
        seen, links = set(), []
        for h in a.hrefs:
            h = h.strip().replace("\\", "/")
            if not h or h.startswith("#") or "ftp:" in h.lower():
                continue
            h = h.split("#")[0].strip()
            if not h or h in seen or twin(h) in seen:
                continue
            seen.add(h)
            links.append(h)
        for h in links:
            low = h.lower()
            if low.startswith(("mailto:", "ftp:", "javascript")):
                continue
            if any(low.find(e) >= 0 and low[low.find(e):] == e for e in SKIP_EXT):
                continue
            full = h if low.startswith(("http:", "https:")) else urllib.parse.urljoin(u.split("?")[0], h)
            full = normalize(full.split("#")[0])
            if full in visited or twin(full) in visited:
                continue
            visited.add(full)
            if domain not in full.lower() or domain not in full.lower().split("/", 3)[2]:
                outbound.append(full)
                continue
            p = urllib.parse.urlsplit(full).path.lower()
            if any(p.startswith(d) for d in disallow):
                continue
            queue.append(full)
    return spidered, failed, outbound


@pytest.fixture(scope="module")
def big_site(tmp_path_factory):
    root = tmp_path_factory.mktemp("spider")
    with Site(str(root)) as s:
        rng = random.Random(60)
        for i in range(N):
            d = root / ("d%d" % (i % 10))
            d.mkdir(exist_ok=True)
            body = "".join('<a href="%s">l</a> ' % l for l in make_links(rng, i, s.port))
            (d / ("p%d.html" % i)).write_text("<html><head><title>P%d</title></head><body>%s</body></html>" % (i, body))
        (root / "robots.txt").write_text(ROBOTS)
        (root / "index.html").write_text('<a href="/d0/p0.html">start</a> <a href="/d1/p1.html">s</a>')
        yield s


def test_crawl_equals_breadth_first_oracle(big_site):
    s = big_site
    sp = varnok2.Spider()
    sp.Initialize(s.url + "/index.html")
    assert sp.Domain == "127.0.0.1"
    n = 0
    while sp.CrawlNext():
        n += 1
        assert n < 10 * N
    assert "No unspidered URLs remaining." in sp.LastErrorText
    got_sp = [sp.GetSpideredUrl(i) for i in range(sp.NumSpidered)]
    got_failed = [sp.GetFailedUrl(i) for i in range(sp.NumFailed)]
    got_out = [sp.GetOutboundLink(i) for i in range(sp.NumOutboundLinks)]
    want_sp, want_failed, want_out = oracle(s.root, s.url + "/index.html", "127.0.0.1")
    assert got_sp == want_sp
    assert got_failed == want_failed
    assert got_out == want_out
    paths = s.paths()
    assert paths.count("/robots.txt") == 1
    assert not [p for p in paths if p.lower().startswith(("/private/", "/old"))]
    assert sp.GetSpideredUrl(len(got_sp)) == "" and not sp.LastMethodSuccess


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
    assert "https://127.0.0.1/z.html" in un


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
