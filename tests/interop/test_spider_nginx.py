"""Spider against a generated site served by nginx on a free high port: 2,000 seeded pages
of 3 to 15 links each (relative, "../", absolute, fragments, queries, skipped extensions,
mailto:, javascript:, 404s as missing files, a 301 by `rewrite` and links to localhost as
outbound) with a robots.txt. CrawlNext to the end gives the spidered, failed and outbound
lists of a breadth-first crawl of the files with html.parser and the same filter chain;
nginx's log holds one robots.txt GET and no disallowed path."""
import html.parser
import os
import random
import shutil
import urllib.parse

import pytest

from web_site import NginxSite

varnok2 = pytest.importorskip("varnok2")
pytestmark = pytest.mark.skipif(not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")),
                                reason="needs nginx")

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


def site_files(url, port):
    rng = random.Random(60)
    files = {"robots.txt": ROBOTS.encode(),
             "index.html": b'<a href="/d0/p0.html">start</a> <a href="/d1/p1.html">s</a>'}
    for i in range(N):
        body = "".join('<a href="%s">l</a> ' % l for l in make_links(rng, i, port))
        files[page_path(i).lstrip("/")] = (
            "<html><head><title>P%d</title></head><body>%s</body></html>" % (i, body)).encode()
    return files


@pytest.fixture(scope="module")
def big_site():
    with NginxSite(site_files) as s:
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
    want_sp, want_failed, want_out = oracle(os.path.join(s.dir, "www"), s.url + "/index.html",
                                            "127.0.0.1")
    assert got_sp == want_sp
    assert got_failed == want_failed
    assert got_out == want_out
    log = s.log()
    assert [r for r in log if r[1] == "/robots.txt"] == [("GET", "/robots.txt")]
    assert not [u for _, u in log if u.lower().startswith(("/private/", "/old"))]
    assert sp.GetSpideredUrl(len(got_sp)) == "" and not sp.LastMethodSuccess
