"""Downloads an RSS 2.0 feed and an Atom feed from a local site written with Python's
http.server and reads their titles, links and dates; feedparser reads the same feeds as the
check.

    venv/bin/python examples/feed_read.py
"""
import calendar
import email.utils
import http.server
import os
import sys
import threading
import urllib.request

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import feedparser  # type: ignore[import]  # noqa: E402  (python3-feedparser)
import varnok2  # noqa: E402

RSS = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel>
  <title>Café news</title><link>http://example.org/</link><description>Daily</description>
  <item><title>Opening hours</title><link>http://example.org/hours</link>
    <pubDate>Tue, 02 Jul 2024 08:30:00 +0200</pubDate></item>
  <item><title>New menu &amp; prices</title><link>http://example.org/menu</link>
    <pubDate>Wed, 03 Jul 2024 17:05:00 GMT</pubDate></item>
</channel></rss>
"""
ATOM = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Release notes</title><id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>
  <updated>2024-07-04T10:00:00Z</updated><link rel="alternate" href="http://example.org/notes"/>
  <entry><title>Version 2.1</title><id>urn:example:2.1</id>
    <link rel="alternate" href="http://example.org/notes/2.1"/>
    <updated>2024-07-04T10:00:00Z</updated><author><name>Jürgen</name></author></entry>
</feed>
"""


class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:
        body, kind = ((RSS, "application/rss+xml") if self.path == "/news.rss"
                      else (ATOM, "application/atom+xml"))
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args: object) -> None:
        pass


def main() -> None:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        rss = varnok2.Rss()
        assert rss.DownloadRss(base + "/news.rss"), rss.LastErrorText
        with urllib.request.urlopen(base + "/news.rss", timeout=5) as r:
            expected = feedparser.parse(r.read())
        channel = rss.GetChannel(0)
        assert channel is not None, rss.LastErrorText
        assert channel.GetString("title") == expected.feed.title
        assert channel.NumItems == len(expected.entries)
        for i, entry in enumerate(expected.entries):
            item = channel.GetItem(i)
            assert item is not None
            assert (item.GetString("title"), item.GetString("link")) == (entry.title, entry.link)
            when = email.utils.parsedate_to_datetime(item.GetDateStr("pubDate")).timestamp()
            assert when == calendar.timegm(entry.published_parsed), (when, entry.published)

        atom = varnok2.Atom()
        assert atom.DownloadAtom(base + "/notes.atom"), atom.LastErrorText
        with urllib.request.urlopen(base + "/notes.atom", timeout=5) as r:
            notes = feedparser.parse(r.read())
        assert atom.GetElement("title", 0) == notes.feed.title
        assert atom.NumEntries == len(notes.entries) == 1
        entry = atom.GetEntry(0)
        assert entry is not None
        assert entry.GetElement("title", 0) == notes.entries[0].title
        assert entry.GetLinkHref("alternate") == notes.entries[0].link
        assert entry.GetPersonInfo("author", 0, "name") == notes.entries[0].author
        print(f"RSS {channel.GetString('title')!r}: {channel.NumItems} items; Atom"
              f" {atom.GetElement('title', 0)!r}: {entry.GetElement('title', 0)!r} by"
              f" {entry.GetPersonInfo('author', 0, 'name')}; feedparser read the same")
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
