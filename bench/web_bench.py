"""The web archive builder and the feed readers, beside what a Python user would
write instead, alternating in one run:

1. GetMHT of a page with 200 images, style sheets and scripts served by nginx on
   loopback with the archive tests' site configuration (tests/interop/web_site.py:
   each file with its own type, nothing compressed), beside a builder of
   html.parser, one keep-alive http.client connection and email.mime's
   multipart/related written with as_bytes.
2. A 10 MB RSS feed and a 10 MB Atom feed: loaded, then the title, link, guid (id)
   and date of every item read by GetItem/GetEntry, beside feedparser.parse.

    /usr/bin/python3 bench/web_bench.py [build-dir] [--quick]
"""
import email.policy
import html.parser
import http.client
import os
import shutil
import sys
import tempfile
import urllib.parse
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import encoders

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "net"))
from tls_certs import make_cert_set  # noqa: E402
from web_site import WebSite  # noqa: E402

PAIRS = 3 if benchlib.QUICK else 7


class _Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs = []

    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if v and k in ("src", "background"):
                self.refs.append(v)


def python_mht(url):
    """What a Python user writes: fetch the page and each file it names over one
    keep-alive connection, and write a multipart/related document."""
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port)
    conn.request("GET", u.path)
    page = conn.getresponse().read()
    text = page.decode("utf-8")
    p = _Refs()
    p.feed(text)
    msg = MIMEMultipart("related")
    seen = {}
    for ref in p.refs:
        full = urllib.parse.urljoin(url, ref)
        if full in seen:
            continue
        conn.request("GET", urllib.parse.urlsplit(full).path)
        r = conn.getresponse()
        data = r.read()
        seen[full] = (r.getheader("Content-Type", "application/octet-stream"), data)
        text = text.replace('"%s"' % ref, '"%s"' % full)
    h = MIMEText(text, "html", "utf-8")
    h["Content-Location"] = url
    msg.attach(h)
    for full, (ctype, data) in seen.items():
        main, _, sub = ctype.partition("/")
        part = MIMEBase(main, sub or "octet-stream")
        part.set_payload(data)
        encoders.encode_base64(part)
        part["Content-Location"] = full
        msg.attach(part)
    conn.close()
    return msg.as_bytes(policy=email.policy.SMTP)


def rss_feed(n):
    items = "".join(
        "<item><title>Item %d &amp; more</title><link>http://example.com/i/%d</link>"
        "<guid>urn:item:%d</guid><pubDate>Tue, 10 Jun 2003 04:%02d:00 GMT</pubDate>"
        "<description>%s</description></item>\n" % (i, i, i, i % 60, "lorem ipsum " * 20)
        for i in range(n))
    return ('<?xml version="1.0"?><rss version="2.0"><channel><title>Big</title>'
            "<link>http://example.com/</link><description>d</description>%s</channel></rss>" % items)


def atom_feed(n):
    entries = "".join(
        '<entry><title>Entry %d</title><link href="http://example.com/e/%d"/><id>urn:e:%d</id>'
        "<updated>2003-12-13T18:%02d:02Z</updated><summary>%s</summary></entry>\n"
        % (i, i, i, i % 60, "lorem ipsum " * 20) for i in range(n))
    return ('<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom">'
            "<title>Big</title><id>urn:f</id><updated>2003-12-13T18:30:02Z</updated>%s</feed>" % entries)


def until_size(make, size):
    n = 1000
    text = make(n)
    n = int(n * size / len(text)) + 1
    return make(n), n


def rows():
    import feedparser
    work = tempfile.mkdtemp(prefix="varnok-web-bench-")
    try:
        os.makedirs(os.path.join(work, "certs"))
        site = WebSite(make_cert_set(os.path.join(work, "certs")))
        try:
            www = os.path.join(site.dir, "www", "bench")
            os.makedirs(os.path.join(www, "img"))
            body = []
            for i in range(200):
                kind = i % 4
                name = "r%d.%s" % (i, ("png", "gif", "js", "css")[kind])
                data = os.urandom(2000 + 37 * i)
                if kind == 0:
                    data = b"\x89PNG\r\n\x1a\n" + data
                    body.append('<img src="img/%s">' % name)
                elif kind == 1:
                    data = b"GIF89a" + data
                    body.append('<img src="img/%s">' % name)
                elif kind == 2:
                    data = b"var x%d = %d;\n" % (i, i) * 100
                    body.append('<script src="img/%s"></script>' % name)
                else:
                    data = b".c%d { color: red }\n" % i * 100
                    body.append('<img src="img/%s">' % name)
                with open(os.path.join(www, "img", name), "wb") as f:
                    f.write(data)
            with open(os.path.join(www, "page.html"), "wb") as f:
                f.write(("<html><head><title>bench</title></head><body>%s</body></html>"
                         % "\n".join(body)).encode())
            url = site.url + "/bench/page.html"
            m = varnok2.Mht()
            assert m.GetMHT(url) and m.LastMethodSuccess, m.LastErrorText
            o, a = benchlib.pairs(lambda: m.GetMHT(url), lambda: python_mht(url), PAIRS)
            yield "GetMHT of a 200-resource page vs html.parser+http.client+email.mime", "200 files", o, a
        finally:
            site.stop()
        for kind, make in (("RSS", rss_feed), ("Atom", atom_feed)):
            text, n = until_size(make, 10 << 20)

            def ours_rss():
                r = varnok2.Rss()
                r.LoadRssString(text)
                ch = r.GetChannel(0)
                out = []
                for i in range(ch.NumItems):
                    it = ch.GetItem(i)
                    out.append((it.GetString("title"), it.GetString("link"), it.GetString("guid"),
                                it.GetDateStr("pubDate")))
                assert len(out) == n

            def ours_atom():
                a = varnok2.Atom()
                a.LoadXml(text)
                out = []
                for i in range(a.NumEntries):
                    e = a.GetEntry(i)
                    out.append((e.GetElement("title", 0), e.GetElementAttr("link", 0, "href"),
                                e.GetElement("id", 0), e.GetElementDateStr("updated", 0)))
                assert len(out) == n

            def anchor():
                fp = feedparser.parse(text, sanitize_html=False)
                out = [(e.title, e.link, e.id, e.get("published_parsed") or e.get("updated_parsed"))
                       for e in fp.entries]
                assert len(out) == n

            o, a = benchlib.pairs(ours_rss if kind == "RSS" else ours_atom, anchor, 3)
            yield "%s feed: load, title/link/guid/date of %d items vs feedparser.parse" % (kind, n), len(text), o, a
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("web", rows)
