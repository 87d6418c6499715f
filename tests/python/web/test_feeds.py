"""Atom and Rss against feedparser: the two examples of RFC 4287 section 1.1, a
generated Atom feed, the sample feed published with RSS 2.0, RSS 0.91 with its DOCTYPE
and RSS 1.0; feeds written through every editing member and read back by
feedparser under a zone of +05:30; downloads from a local site (404, a body that
names a file, a body past 64 MiB, entity attacks)."""
import calendar
import os
import pathlib
import subprocess
import sys
import time

import feedparser
import pytest
import varnok2

from site_server import Site

HERE = os.path.dirname(os.path.abspath(__file__))

RFC4287_MIN = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Example Feed</title>
  <link href="http://example.org/"/>
  <updated>2003-12-13T18:30:02Z</updated>
  <author>
    <name>John Doe</name>
  </author>
  <id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>
  <entry>
    <title>Atom-Powered Robots Run Amok</title>
    <link href="http://example.org/2003/12/13/atom03"/>
    <id>urn:uuid:1225c695-cfb8-4ebb-aaaa-80da344efa6a</id>
    <updated>2003-12-13T18:30:02Z</updated>
    <summary>Some text.</summary>
  </entry>
</feed>"""

RFC4287_FULL = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title type="text">dive into mark</title>
  <subtitle type="html">
    A &lt;em&gt;lot&lt;/em&gt; of effort
    went into making this effortless
  </subtitle>
  <updated>2005-07-31T12:29:29Z</updated>
  <id>tag:example.org,2003:3</id>
  <link rel="alternate" type="text/html"
   hreflang="en" href="http://example.org/"/>
  <link rel="self" type="application/atom+xml"
   href="http://example.org/feed.atom"/>
  <rights>Copyright (c) 2003, Mark Pilgrim</rights>
  <generator uri="http://www.example.com/" version="1.0">
    Example Toolkit
  </generator>
  <entry>
    <title>Atom draft-07 snapshot</title>
    <link rel="alternate" type="text/html"
     href="http://example.org/2005/04/02/atom"/>
    <link rel="enclosure" type="audio/mpeg" length="1337"
     href="http://example.org/audio/ph34r_my_podcast.mp3"/>
    <id>tag:example.org,2003:3.2397</id>
    <updated>2005-07-31T12:29:29Z</updated>
    <published>2003-12-13T08:29:29-04:00</published>
    <author>
      <name>Mark Pilgrim</name>
      <uri>http://example.org/</uri>
      <email>f8dy@example.com</email>
    </author>
    <contributor>
      <name>Sam Ruby</name>
    </contributor>
    <contributor>
      <name>Joe Gregorio</name>
    </contributor>
    <content type="xhtml" xml:lang="en"
     xml:base="http://diveintomark.org/">
      <div xmlns="http://www.w3.org/1999/xhtml">
        <p><i>[Update: The Atom draft is finished.]</i></p>
      </div>
    </content>
  </entry>
</feed>"""

RSS2_SAMPLE = """<?xml version="1.0"?>
<rss version="2.0">
   <channel>
      <title>Liftoff News</title>
      <link>http://liftoff.msfc.nasa.gov/</link>
      <description>Liftoff to Space Exploration.</description>
      <language>en-us</language>
      <pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate>
      <lastBuildDate>Tue, 10 Jun 2003 09:41:01 GMT</lastBuildDate>
      <docs>http://blogs.law.harvard.edu/tech/rss</docs>
      <generator>Weblog Editor 2.0</generator>
      <managingEditor>editor@example.com</managingEditor>
      <webMaster>webmaster@example.com</webMaster>
      <item>
         <title>Star City</title>
         <link>http://liftoff.msfc.nasa.gov/news/2003/news-starcity.asp</link>
         <description>How do Americans get ready to work with Russians aboard the International Space Station? They take a crash course in culture, language and protocol at Russia's &lt;a href="http://howe.iki.rssi.ru/GCTC/gctc_e.htm"&gt;Star City&lt;/a&gt;.</description>
         <pubDate>Tue, 03 Jun 2003 09:39:21 GMT</pubDate>
         <guid>http://liftoff.msfc.nasa.gov/2003/06/03.html#item573</guid>
      </item>
      <item>
         <description>Sky watchers in Europe, Asia, and parts of Alaska and Canada will experience a &lt;a href="http://science.nasa.gov/headlines/y2003/30may_solareclipse.htm"&gt;partial eclipse of the Sun&lt;/a&gt; on Saturday, May 31st.</description>
         <pubDate>Fri, 30 May 2003 11:06:42 GMT</pubDate>
         <guid>http://liftoff.msfc.nasa.gov/2003/05/30.html#item572</guid>
      </item>
      <item>
         <title>The Astronauts' Toy</title>
         <link>http://liftoff.msfc.nasa.gov/news/2003/news-VASIMR.asp</link>
         <description>Before man travels to Mars, NASA hopes to design new engines.</description>
         <pubDate>Tue, 27 May 2003 08:37:32 +0300</pubDate>
         <guid>http://liftoff.msfc.nasa.gov/2003/05/27.html#item571</guid>
         <enclosure url="http://example.com/a.mp3" length="12216320" type="audio/mpeg"/>
         <category domain="http://example.com/cats">Engines</category>
      </item>
   </channel>
</rss>"""

RSS091 = """<?xml version="1.0" encoding="ISO-8859-1"?>
<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN"
            "http://my.netscape.com/publish/formats/rss-0.91.dtd">
<rss version="0.91">
  <channel>
    <title>WriteTheWeb</title>
    <link>http://writetheweb.com</link>
    <description>News for web users that write back</description>
    <language>en-us</language>
    <item>
      <title>Giving the world a pluggable Gnutella</title>
      <link>http://writetheweb.com/read.php?item=24</link>
      <description>WorldOS is a framework on which to build programs.</description>
    </item>
    <item>
      <title>Syndication discussions hot up</title>
      <link>http://writetheweb.com/read.php?item=23</link>
      <description>After a period of dormancy, the Syndication mailing list.</description>
    </item>
  </channel>
</rss>"""

RSS10 = """<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
  xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"
  xmlns:content="http://purl.org/rss/1.0/modules/content/">
  <channel rdf:about="http://www.xml.com/xml/news.rss">
    <title>XML.com</title>
    <link>http://xml.com/pub</link>
    <description>XML.com features a rich mix of information.</description>
    <items><rdf:Seq><rdf:li resource="http://xml.com/pub/2000/08/09/xslt/xslt.html" />
      <rdf:li resource="http://xml.com/pub/2000/08/09/rdfdb/index.html" /></rdf:Seq></items>
  </channel>
  <item rdf:about="http://xml.com/pub/2000/08/09/xslt/xslt.html">
    <title>Processing Inclusions with XSLT</title>
    <link>http://xml.com/pub/2000/08/09/xslt/xslt.html</link>
    <dc:date>2000-08-09T10:00:00+02:00</dc:date>
    <content:encoded>&lt;p&gt;Processing document inclusions&lt;/p&gt;</content:encoded>
  </item>
  <item rdf:about="http://xml.com/pub/2000/08/09/rdfdb/index.html">
    <title>Putting RDF to Work</title>
    <link>http://xml.com/pub/2000/08/09/rdfdb/index.html</link>
    <dc:date>2000-08-09T12:30:00Z</dc:date>
  </item>
</rdf:RDF>"""


def utc(struct):
    return calendar.timegm(struct)


def rfc822_instant(text):
    import email.utils
    return int(email.utils.parsedate_to_datetime(text).timestamp())


def iso_instant(text):
    import datetime
    return int(datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp())


def atom_of(xml):
    a = varnok2.Atom()
    assert a.LoadXml(xml), a.LastErrorText
    return a


@pytest.mark.parametrize("xml", [RFC4287_MIN, RFC4287_FULL], ids=["minimal", "extensive"])
def test_rfc4287_examples_against_feedparser(xml):
    fp = feedparser.parse(xml, sanitize_html=False)
    assert fp.bozo == 0
    a = atom_of(xml)
    assert a.NumEntries == len(fp.entries)
    assert a.GetElement("title", 0) == fp.feed.title
    assert iso_instant(a.GetElement("updated", 0)) == utc(fp.feed.updated_parsed)
    for i, e in enumerate(fp.entries):
        entry = a.GetEntry(i)
        assert entry is not None
        assert entry.GetElement("title", 0) == e.title
        assert entry.GetElement("id", 0) == e.id
        links = [entry.GetElementAttr("link", k, "href") for k in range(entry.GetElementCount("link"))]
        assert links == [l.href for l in e.links]
        assert iso_instant(entry.GetElement("updated", 0)) == utc(e.updated_parsed)
        if "published_parsed" in e:
            # An offset of -04:00: the same instant in UTC.
            dt = entry.GetElementDt("published", 0)
            assert dt.GetAsUnixTime(False) == utc(e.published_parsed)
        if "author_detail" in e and entry.HasElement("author"):
            assert entry.GetPersonInfo("author", 0, "name") == e.author_detail.name
            if "email" in e.author_detail:
                assert entry.GetPersonInfo("author", 0, "email") == e.author_detail.email
        if entry.HasElement("contributor"):
            names = [entry.GetPersonInfo("contributor", k, "name")
                     for k in range(entry.GetElementCount("contributor"))]
            assert names == [c.name for c in e.contributors]
    if a.HasElement("link"):
        rels = {a.GetElementAttr("link", k, "rel") or "alternate": a.GetElementAttr("link", k, "href")
                for k in range(a.GetElementCount("link"))}
        assert rels["alternate"] == fp.feed.link
        assert a.GetLinkHref("self") == rels.get("self", a.GetLinkHref("self"))


@pytest.mark.parametrize("links", [
    '<link rel="self" href="http://e.test/feed"/><link href="http://e.test/"/>',
    '<link href="http://e.test/first"/><link rel="alternate" href="http://e.test/second"/>',
    '<link rel="alternate" href="http://e.test/a"/><link href="http://e.test/b"/>',
], ids=["no-rel-after-self", "no-rel-first", "rel-first"])
def test_a_link_without_rel_is_the_alternate_one(links):
    # RFC 4287 4.2.7.2: an absent rel means "alternate", as feedparser reports the rel of
    # each link; GetLinkHref gives the first link of the rel asked for.
    xml = '<feed xmlns="http://www.w3.org/2005/Atom"><title>t</title>%s</feed>' % links
    fp = feedparser.parse(xml)
    first = {}
    for link in fp.feed.links:
        first.setdefault(link.rel, link.href)
    a = atom_of(xml)
    assert a.GetLinkHref("alternate") == first["alternate"] and a.LastMethodSuccess
    assert a.GetLinkHref("self") == first.get("self", "")
    assert a.GetLinkHref("enclosure") == "" and not a.LastMethodSuccess


XHTML = '<div xmlns="http://www.w3.org/1999/xhtml">%s</div>'


@pytest.mark.parametrize("kind, xml, getter, oracle", [
    # Text and CDATA pieces of one element stay whole and in order.
    ("rss", "<title>before <![CDATA[in]]> after</title>", "title", lambda e: e.title),
    ("rss", "<title><![CDATA[R&D]]> &amp; <![CDATA[QA]]></title>", "title", lambda e: e.title),
    ("rss", "<description>Intro <![CDATA[<p>cd <b>x</b></p>]]> end</description>",
     "description", lambda e: e.description),
    # Markup inside a description comes in document order.
    ("rss", "<description>Hello <b>x</b> &amp; y <i>z</i>!</description>", "description",
     lambda e: e.description),
    ("atom", '<content type="xhtml">' + XHTML % "Hello <b>x</b> &amp; y" + "</content>",
     "content", lambda e: XHTML % e.content[0].value),
    ("atom", '<content type="xhtml">' + XHTML % "<p>a <em>b</em> c</p> tail <br/>" + "</content>",
     "content", lambda e: XHTML % e.content[0].value.replace("<br />", "<br/>")),
    ("atom", '<summary type="html">Intro <![CDATA[<p>cd</p>]]> tail</summary>', "summary",
     lambda e: e.summary),
    ("atom", '<title type="html">T &lt;u&gt;u&lt;/u&gt; <![CDATA[<i>i</i>]]> t</title>', "title",
     lambda e: e.title),
], ids=["rss-title-cdata", "rss-title-two-cdata", "rss-description-cdata",
        "rss-description-markup", "atom-xhtml", "atom-xhtml-nested", "atom-html-cdata",
        "atom-title-html-cdata"])
def test_mixed_content_against_feedparser(kind, xml, getter, oracle):
    # (An entity inside escaped HTML is decoded once more by these getters, as they do for
    # every field: the rows keep to markup that this does not touch.)
    if kind == "rss":
        doc = "<rss version=\"2.0\"><channel><title>c</title><item>%s</item></channel></rss>" % xml
        r = varnok2.Rss()
        assert r.LoadRssString(doc), r.LastErrorText
        got = r.GetChannel(0).GetItem(0).GetString(getter)
    else:
        doc = ('<feed xmlns="http://www.w3.org/2005/Atom"><title>f</title>'
               "<entry><id>i</id>%s</entry></feed>" % xml)
        got = atom_of(doc).GetEntry(0).GetElement(getter, 0)
    fp = feedparser.parse(doc, sanitize_html=False)
    assert fp.bozo == 0, fp.bozo_exception
    assert got == oracle(fp.entries[0])


def test_an_edited_element_is_written_as_the_tree_holds_it():
    xml = ('<feed xmlns="http://www.w3.org/2005/Atom"><entry><content type="xhtml">' +
           XHTML % "Hello <b>x</b> &amp; y" + "</content></entry></feed>")
    a = atom_of(xml)
    e = a.GetEntry(0)
    assert "Hello <b>x</b> &amp; y" in e.GetElement("content", 0)
    e.UpdateElementXHtml("content", 0, XHTML % "New <b>text</b> here")
    assert "New <b>text</b> here" in e.GetElement("content", 0)
    e.UpdateElement("content", 0, "plain")
    assert e.GetElement("content", 0) == "plain"


def test_xhtml_content_and_html_subtitle():
    a = atom_of(RFC4287_FULL)
    # type="html": entities decoded once more; type="xhtml": the XML of the first child.
    assert "<em>lot</em>" in a.GetElement("subtitle", 0)
    content = a.GetEntry(0).GetElement("content", 0)
    assert content.lstrip().startswith("<div") and "<i>[Update:" in content


def build_atom():
    a = varnok2.Atom()
    a.NewFeed()
    a.SetTopAttr("xmlns", "http://www.w3.org/2005/Atom")
    assert a.AddElement("title", "Gen & <Feed>") == 0
    assert a.AddElement("id", "urn:x:1") == 0
    a.AddLink("alternate", "http://example.com/", "Home", "text/html")
    a.AddLink("self", "http://example.com/feed", "", "")
    a.AddPerson("author", "Ann Author", "http://ann.example/", "ann@example.com")
    assert a.AddElementDateStr("updated", "Tue, 10 Jun 2003 09:41:01 +0200") == 0
    for i in range(3):
        e = varnok2.Atom()
        e.NewEntry()
        e.AddElement("title", "entry %d" % i)
        e.AddElement("id", "urn:x:e%d" % i)
        dt = varnok2.VnDateTime()
        dt.SetFromUnixTime(False, 1700000000 + i * 3600)
        e.AddElementDt("updated", dt)
        e.AddElementHtml("summary", "<b>bold %d</b> &amp; more" % i)
        e.AddElementXHtml("content", '<div xmlns="http://www.w3.org/1999/xhtml"><p>x%d</p></div>' % i)
        e.AddLink("alternate", "http://example.com/%d" % i, "", "")
        a.AddEntry(e.ToXmlString())
    return a


def test_generated_atom_read_by_feedparser():
    a = build_atom()
    fp = feedparser.parse(a.ToXmlString(), sanitize_html=False)
    assert fp.bozo == 0, fp.bozo_exception
    assert fp.feed.title == "Gen & <Feed>"
    assert fp.feed.author_detail.name == "Ann Author"
    assert fp.feed.author_detail.email == "ann@example.com"
    assert utc(fp.feed.updated_parsed) == rfc822_instant("Tue, 10 Jun 2003 09:41:01 +0200")
    assert [l.href for l in fp.feed.links] == ["http://example.com/", "http://example.com/feed"]
    assert len(fp.entries) == a.NumEntries == 3
    for i, e in enumerate(fp.entries):
        assert e.title == "entry %d" % i
        assert utc(e.updated_parsed) == 1700000000 + i * 3600
        assert "<b>bold %d</b>" % i in e.summary
        assert "<p>x%d</p>" % i in e.content[0].value


def test_atom_edits_through_entries_share_the_feed():
    a = build_atom()
    e = a.GetEntry(1)
    e.UpdateElement("title", 0, "changed")
    e.UpdateElementXml("content", 0, "<x>1</x>")
    e.UpdatePerson("author", 0, "n", "u", "m")  # no author in the entry: nothing
    assert "changed" in a.ToXmlString()
    del a
    assert e.GetElement("title", 0) == "changed"
    assert e.GetElementAttr("content", 0, "type") == "text/xml"
    e.UpdateElement("content", 0, "plain")
    assert e.GetElementAttr("content", 0, "type") == "" and e.GetElement("content", 0) == "plain"


@pytest.mark.parametrize("call, expect", [
    (lambda a: a.AddElement("t", "1") == 0 and a.AddElement("t", "2") == 1, True),
    (lambda a: (a.AddElementXml("bad", ""), a.HasElement("bad")), (-1, True)),
    (lambda a: (a.UpdateElement("miss", 1, "v"), a.HasElement("miss"))[1], False),
    (lambda a: (a.UpdateElement("miss", 0, "v"), a.GetElement("miss", 0))[1], "v"),
    (lambda a: (a.AddEntry(""), a.NumEntries)[1], 0),
    (lambda a: (a.AddElement("d", "2020-01-02"), a.GetElementDateStr("d", 0), a.LastMethodSuccess)[1:], ("", False)),
])
def test_atom_edge_cases(call, expect):
    a = varnok2.Atom()
    a.NewFeed()
    assert call(a) == expect


def test_atom_dt_moves_to_gmt():
    a = varnok2.Atom()
    a.NewFeed()
    dt = varnok2.VnDateTime()
    dt.SetFromRfc822("Tue, 10 Jun 2003 09:41:01 +0200")
    a.AddElementDt("updated", dt)
    assert a.GetElement("updated", 0) == "2003-06-10T07:41:01Z"


@pytest.mark.parametrize("xml", [RSS2_SAMPLE, RSS091], ids=["rss2", "rss091"])
def test_rss2_and_091_against_feedparser(xml):
    fp = feedparser.parse(xml, sanitize_html=False)
    r = varnok2.Rss()
    assert r.LoadRssString(xml), r.LastErrorText
    ch = r.GetChannel(0)
    assert ch.GetString("title") == fp.feed.title
    assert ch.GetString("link") == fp.feed.link
    assert ch.NumItems == len(fp.entries)
    for i, e in enumerate(fp.entries):
        item = ch.GetItem(i)
        assert item.GetString("title") == e.get("title", "")
        # feedparser takes a permalink guid as the link of an item without one: the
        # document has no link there.
        if item.GetCount("link"):
            assert item.GetString("link") == e.link
        assert item.GetString("guid") == e.get("id", "")
        if "published_parsed" in e:
            assert rfc822_instant(item.GetDateStr("pubDate")) == utc(e.published_parsed)
        if "enclosures" in e and e.enclosures:
            assert item.GetAttr("enclosure", "url") == e.enclosures[0].href
            assert item.GetAttr("enclosure", "length") == e.enclosures[0].length
        if "tags" in e:
            assert item.GetString("category") == e.tags[0].term
            assert item.GetAttr("category", "domain") == e.tags[0].scheme


def test_rss10_items_beside_the_channel():
    fp = feedparser.parse(RSS10, sanitize_html=False)
    r = varnok2.Rss()
    assert r.LoadRssString(RSS10)
    # RSS 1.0 keeps its items beside the channel: they are read from the root.
    assert r.GetChannel(0).GetString("title") == fp.feed.title
    assert r.NumItems == len(fp.entries) == 2
    for i, e in enumerate(fp.entries):
        item = r.GetItem(i)
        assert item.GetString("title") == e.title
        assert item.GetString("link") == e.link
        assert rfc822_instant(item.GetDateStr("dc:date")) == utc(e.updated_parsed)
    assert r.GetItem(0).GetString("content:encoded") == fp.entries[0].content[0].value


WRITE_RSS = r"""
import sys, varnok2
r = varnok2.Rss()
r.NewRss()
ch = r.AddNewChannel()
ch.SetString("title", "T & <t>")
ch.SetString("link", "http://example.com/")
ch.SetString("description", "d")
ch.SetDateStr("pubDate", "Tue, 10 Jun 2003 04:00:00 +0200")
ch.SetInt("ttl", 60)
ch.SetDateNow("lastBuildDate")
img = ch.AddNewImage()
img.SetString("url", "http://example.com/i.png")
for i in range(2):
    it = ch.AddNewItem()
    it.SetString("title", "item %d" % i)
    it.MSetString("category", 0, "c0")
    it.MSetString("category", 1, "c1")
    assert not it.MSetString("category", 3, "no")
    it.SetString("enclosure", "")
    it.SetAttr("enclosure", "url", "http://example.com/%d.mp3" % i)
    it.MSetAttr("category", 1, "domain", "dom")
    it.SetDateStr("pubDate", "Fri, 30 May 2003 11:06:42 -0500")
    it.SetString("gone", "x")
    it.Remove("gone")
sys.stdout.write(r.ToXmlString())
sys.stderr.write(ch.GetDateStr("pubDate"))
"""


def test_written_rss_read_by_feedparser_under_ist():
    env = dict(os.environ, TZ="IST-5:30")
    sys_path = [p for p in sys.path if p]
    env["PYTHONPATH"] = os.pathsep.join(sys_path)
    out = subprocess.run([sys.executable, "-c", WRITE_RSS], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    fp = feedparser.parse(out.stdout, sanitize_html=False)
    assert fp.bozo == 0, fp.bozo_exception
    assert fp.feed.title == "T & <t>"
    assert fp.feed.ttl == "60"
    assert utc(fp.feed.published_parsed) == rfc822_instant("Tue, 10 Jun 2003 04:00:00 +0200")
    # GetDateStr round-trips the instant whatever the zone.
    assert rfc822_instant(out.stderr) == rfc822_instant("Tue, 10 Jun 2003 04:00:00 +0200")
    assert fp.feed.image.href == "http://example.com/i.png"
    assert len(fp.entries) == 2
    for i, e in enumerate(fp.entries):
        assert e.title == "item %d" % i
        assert [t.term for t in e.tags] == ["c0", "c1"]
        assert e.enclosures[0].href == "http://example.com/%d.mp3" % i
        assert utc(e.published_parsed) == rfc822_instant("Fri, 30 May 2003 11:06:42 -0500")
        assert "gone" not in e


def test_rss_getters():
    r = varnok2.Rss()
    r.LoadRssString("<rss><channel><n>42abc</n><f a='1'/></channel></rss>")
    ch = r.GetChannel(0)
    assert ch.GetInt("n") == 42 and ch.GetInt("missing") == 0
    assert ch.MGetAttr("f", 0, "zz") == "" and ch.LastMethodSuccess
    assert ch.GetAttr("missing", "a") == "" and ch.LastMethodSuccess
    assert ch.MGetString("missing", 0) == "" and not ch.LastMethodSuccess
    assert ch.GetDateStr("missing") == "" and not ch.LastMethodSuccess
    assert r.GetChannel(1) is None


# Feeds whose only statement of their charset is the XML declaration: the server's
# Content-Type names none (http.server sends text/xml, application/octet-stream, ...).
CHARSET_FEEDS = [
    ("cp1251.xml", "windows-1251",
     '<?xml version="1.0" encoding="windows-1251"?>\n<rss version="2.0"><channel>'
     '<title>Новости дня</title><item><title>Привет, мир</title></item></channel></rss>'),
    ("koi8.rss", "koi8-r",
     "<?xml version='1.0' encoding='KOI8-R'?>\n<rss version=\"2.0\"><channel>"
     "<title>Съешь же ещё этих булок</title><item><title>Ёлка</title></item></channel></rss>"),
    ("sjis.atom", "shift_jis",
     '<?xml version="1.0" encoding="Shift_JIS"?>\n<feed xmlns="http://www.w3.org/2005/Atom">'
     '<title>日本語のフィード</title><entry><title>こんにちは、世界</title></entry></feed>'),
]


@pytest.mark.parametrize("name, codec, body", CHARSET_FEEDS, ids=[c[1] for c in CHARSET_FEEDS])
def test_a_feed_is_decoded_by_its_xml_declaration(site, name, codec, body):
    want = feedparser.parse(body.encode(codec))
    assert want.bozo == 0 and want.feed.title
    url = site.url + "/" + name
    http = varnok2.Http()
    # Python's codec is the oracle of the text; feedparser of the titles.
    assert http.QuickGetStr(url) == body, http.LastErrorText
    if name.endswith(".atom"):
        a = varnok2.Atom()
        assert a.DownloadAtom(url), a.LastErrorText
        assert a.GetElement("title", 0) == want.feed.title
        assert a.GetEntry(0).GetElement("title", 0) == want.entries[0].title
    else:
        r = varnok2.Rss()
        assert r.DownloadRss(url), r.LastErrorText
        ch = r.GetChannel(0)
        assert ch.GetString("title") == want.feed.title
        assert ch.GetItem(0).GetString("title") == want.entries[0].title


def test_a_text_that_is_not_the_utf8_it_declares_is_read_as_before(site):
    # No charset in the header, a UTF-8 declaration and windows-1252 bytes: the bytes are
    # not UTF-8, so they are read as windows-1252, as without a declaration.
    body = '<?xml version="1.0" encoding="utf-8"?><rss><channel><title>Café €</title></channel></rss>'
    (pathlib.Path(site.root) / "lying.xml").write_bytes(body.encode("windows-1252"))
    assert varnok2.Http().QuickGetStr(site.url + "/lying.xml") == body


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    root = tmp_path_factory.mktemp("feeds")
    (root / "feed.atom").write_text(RFC4287_FULL)
    (root / "feed.rss").write_text(RSS2_SAMPLE)
    (root / "name.txt").write_text("x.xml")
    for name, codec, body in CHARSET_FEEDS:
        (root / name).write_bytes(body.encode(codec))
    (root / "laughs.xml").write_text(
        '<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
        '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">'
        '<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">'
        '<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">'
        '<!ENTITY x SYSTEM "file:///etc/passwd">]>'
        '<rss><channel><title>&h;</title><link>&x;</link></channel></rss>')
    with Site(str(root)) as s:
        yield s


def test_downloads(site, tmp_path, monkeypatch):
    a = varnok2.Atom()
    assert a.DownloadAtom(site.url + "/feed.atom"), a.LastErrorText
    assert a.GetElement("title", 0) == "dive into mark"
    assert not a.DownloadAtom(site.url + "/missing.atom")
    assert a.NumEntries == 0  # a failed download clears the document
    r = varnok2.Rss()
    assert r.DownloadRss(site.url + "/feed.rss")
    assert not r.DownloadRss(site.url + "/missing.rss") and not r.LastMethodSuccess
    assert r.GetChannel(0).GetString("title") == "Liftoff News"  # kept after a 404
    # A body "x.xml" is text, never the name of a file.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "x.xml").write_text("<rss><channel><title>local file</title></channel></rss>")
    r2 = varnok2.Rss()
    r2.DownloadRss(site.url + "/name.txt")
    assert "local file" not in r2.ToXmlString()


def test_download_bounds_and_entities(site):
    r = varnok2.Rss()
    assert not r.DownloadRss(site.url + "/big/%d" % (70 << 20))
    assert not r.DownloadRss(site.url + "/bomb.gz")
    t0 = time.time()
    r.DownloadRss(site.url + "/laughs.xml")
    xml = r.ToXmlString()
    assert time.time() - t0 < 20
    assert "root:" not in xml and "aaaaaaaaaaaaaaaaaaaa" not in xml


def test_index_getters_are_linear():
    items = "".join("<item><title>t%d</title><guid>g%d</guid></item>" % (i, i) for i in range(20000))
    r = varnok2.Rss()
    assert r.LoadRssString("<rss><channel>%s</channel></rss>" % items)
    ch = r.GetChannel(0)
    t0 = time.time()
    n = ch.NumItems
    titles = [ch.GetItem(i).GetString("title") for i in range(n)]
    assert titles[-1] == "t19999"
    assert time.time() - t0 < 10
