"""The test web site of the archive builder: a UTF-8 page naming gif, jpeg, png and bmp
images every way a page can (relative, "/x", "../", absolute, "//", a query, a 404, a 301, a
non-ASCII name raw and percent-encoded), backgrounds, a rollover, an input image, a script,
screen and print sheets with url() and nested and cyclic @import, an iframe; and an
ISO-2022-JP page. Served by Python's http.server (tests/python/web) and nginx (tests/interop)."""
import email
import email.policy
import html.parser
import struct
import urllib.parse
import zlib


def png(w=1):
    raw = b"\x00" + b"\xff\x00\x00" * w
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"
BMP = b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) + b"\x28" + b"\x00" * 39 + b"\x00\x00\xff\x00"

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Seite</title>
<link rel="stylesheet" href="css/screen.css" media="screen">
<link rel="stylesheet" href="css/print.css" media="print">
<style>body {{ background-image: url(img/bg.gif) }} @import "css/a.css";</style>
<script src="js/app.js"></script>
</head>
<body background="img/body.png">
<p>Grüße</p>
<img src="img/rel.gif"> <img src="/img/root.jpg"> <img src="../up.png">
<img src="{base}/img/abs.bmp"> <img src="//127.0.0.1:{port}/img/sr.png">
<img src="img/q.png?v=2"> <img src="img/missing.png"> <img src="/moved/img/target.png">
<img src="img/bild-ä.png"> <img src="img/bild-%C3%A4.png">
<a href="next.html" onmouseover="swap('img/over.gif')">next</a>
<input type="image" src="img/button.png">
<iframe src="frame.html"></iframe>
</body></html>
"""

FRAME = '<html><body><img src="img/inframe.gif"></body></html>'

# Japanese text whose ISO-2022-JP double-byte runs hold '"', "'", '<', '>',
# '=' and '\\' (ア is 25 22, ゾ 25 3E, ー 21 3C, ェ 25 27, ボ 25 5C, そ 24 3D):
# read as markup by the tag cleaner, they would cut or requote the values.
JP = {"alt1": "アゾー", "title1": "ェボそ", "alt2": "ぞあ", "title2": "ゼア",
      "link": "ボタン", "text": "日本語のテキスト「あア」"}
JP_PAGE = ("""<html><head><meta http-equiv="Content-Type" content="text/html; charset=iso-2022-jp">
<title>テスト</title></head><body><p>{text}</p>
<img alt="{alt1}" src="img/jp1.png" title='{title1}'>
<img src="Bild.png" alt="{alt2}">
<a href="next.html" title={title2}>{link}</a>
</body></html>
""".format(**JP)).encode("iso2022_jp")


def site_files(url, port):
    """Path below the site's root -> bytes, for a site whose origin is url (on port)."""
    return {
        "sub/page.html": PAGE.format(base=url + "/sub", port=port).encode("utf-8"),
        "sub/frame.html": FRAME.encode(),
        "sub/img/rel.gif": GIF, "img/root.jpg": JPEG, "up.png": png(2),
        "sub/img/abs.bmp": BMP, "img/sr.png": png(3), "sub/img/q.png": png(4),
        "img/target.png": png(5), "sub/img/bild-ä.png": png(6), "sub/img/body.png": png(7),
        "sub/img/over.gif": GIF + b"o", "sub/img/button.png": png(8), "sub/img/bg.gif": GIF + b"b",
        "sub/img/inframe.gif": GIF + b"f", "sub/img/sheet.png": png(9),
        "sub/css/screen.css": b"p { background: url(../img/sheet.png) } @import url(deeper.css);",
        "sub/css/deeper.css": b"h1 { color: blue }",
        "sub/css/print.css": b"p { color: black }",
        "sub/css/a.css": b'@import "b.css"; .a { color: red }',
        "sub/css/b.css": b'@import "a.css"; .b { color: green }',
        "sub/js/app.js": b"var x = 1;\r\nfunction f() { return x; }\r\n",
        "sub/jp.html": JP_PAGE, "sub/img/jp1.png": png(12), "sub/Bild.png": png(13),
    }


class Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs = []

    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if v and (k in ("src", "background") or (tag == "link" and k == "href")):
                self.refs.append((tag, k, v))


def parse_mime(text):
    return email.message_from_bytes(text.encode("utf-8"), policy=email.policy.default)


def served(files, url):
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path).lstrip("/")
    if path.startswith("moved/"):
        path = path[6:]
    return files.get(path)


def check_parts_and_references(text, page, url, files):
    """An archive of the page read back by Python's email: HTML first with the page's
    Content-Location, every other part a file the page names (urljoin) with the served
    bytes, the rewritten references those parts (or the 404), sheets inlined, the print
    sheet gone."""
    msg = parse_mime(text)
    assert msg.get_content_type() == "multipart/related"
    parts = list(msg.iter_parts())
    assert parts[0].get_content_type() == "text/html"
    assert parts[0]["Content-Location"] == page
    html_text = parts[0].get_content()
    assert "Grüße" in html_text
    locations = {}
    for p in parts[1:]:
        loc = p["Content-Location"]
        assert loc, p
        locations[loc] = p.get_payload(decode=True)
    # Every part is a file the page names, with the bytes the server sent.
    for loc, data in locations.items():
        want = served(files, loc)
        if want is None:
            continue  # the frame document, converted
        if loc.endswith(".js"):
            assert data.replace(b"\r\n", b"\n") == want.replace(b"\r\n", b"\n")
        elif loc.endswith(".html"):
            pass
        else:
            assert data == want, loc
    for ref in ["img/rel.gif", "/img/root.jpg", "../up.png", "img/q.png?v=2", "img/body.png",
                "img/over.gif", "img/button.png", "frame.html", "img/inframe.gif"]:
        assert urllib.parse.urljoin(page, ref) in locations, ref
    assert url + "/img/sr.png" in locations
    assert url + "/sub/img/abs.bmp" in locations
    assert urllib.parse.urljoin(page, "img/missing.png") not in locations
    # The rewritten HTML names the parts (or the 404's absolute URL).
    r = Refs()
    r.feed(html_text)
    for tag, attr, value in r.refs:
        if tag in ("img", "iframe", "body", "input"):
            assert value in locations or value.endswith("missing.png"), (tag, value)
    # Style sheets inlined with their url() images; the print sheet is gone.
    assert "print.css" not in html_text and "color: black" not in html_text
    assert "h1 { color: blue }" in html_text and ".a { color: red }" in html_text
    assert urllib.parse.urljoin(page, "img/sheet.png") in locations
    assert urllib.parse.urljoin(page, "img/bg.gif") in locations
    return locations
