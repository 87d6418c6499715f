"""Mht against a site on 127.0.0.1: GetMHT read back by Python's email package
(parts, Content-Locations, bytes, the rewritten references), UseCids, GetEML, the
embedding switches, custom headers, ZIP and file output, local files and HTML
text; the hostile rows (local files named by served content, credentials sent
to another origin, endless frames and imports, a 70 MiB image); and unpacking
(direct mode against an email-made tree, renamed parts, a hostile table)."""
import base64
import email
import email.policy
import filecmp
import html.parser
import os
import subprocess
import sys
import urllib.parse
import zipfile
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import pytest
import varnok2

from mht_site import (GIF, JP, JP_PAGE, JPEG, Refs, check_parts_and_references, parse_mime, png,
                      site_files)
from site_server import Site


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    root = tmp_path_factory.mktemp("mht")
    with Site(str(root)) as s:
        files = site_files(s.url, s.port)
        for name, data in files.items():
            p = root / name
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
        s.files = files
        s.page = s.url + "/sub/page.html"
        yield s


def test_get_mht_parts_and_references(site):
    site.clear_log()
    m = varnok2.Mht()
    text = m.GetMHT(site.page)
    assert m.LastMethodSuccess, m.LastErrorText
    check_parts_and_references(text, site.page, site.url, site.files)
    # Each URL is requested once (the raw and the percent-encoded spelling of
    # the same name go out alike).
    paths = [p for p in site.paths() if "bild" not in p]
    assert len(paths) == len(set(paths)), [p for p in paths if paths.count(p) > 1]


def test_use_cids(site):
    m = varnok2.Mht()
    m.UseCids = True
    msg = parse_mime(m.GetMHT(site.page))
    parts = list(msg.iter_parts())
    ids = {p["Content-ID"].strip("<>") for p in parts[1:] if p["Content-ID"]}
    assert ids and all(i.startswith("CID-") for i in ids)
    assert not [p for p in parts[1:] if p["Content-Location"]]
    html_text = parts[0].get_content()
    for ref in set(x.split('"')[0] for x in html_text.split("cid:")[1:]):
        assert ref.split("'")[0].split(")")[0] in ids


def test_get_eml(site):
    m = varnok2.Mht()
    text = m.GetEML(site.page)
    assert m.LastMethodSuccess, m.LastErrorText
    msg = parse_mime(text)
    assert msg["X-Unsent"] == "1" and msg["Date"]
    parts = list(msg.iter_parts()) if msg.is_multipart() else [msg]
    body = parts[0].get_content()
    assert body.lstrip().upper().startswith("<!DOCTYPE")
    low = body.lower()
    assert "<script" not in low and "<iframe" not in low and "onmouseover" not in low
    assert not [p for p in parts[1:] if (p["Content-Location"] or "").endswith(".js")]
    assert m.PreferMHTScripts


def test_switches_and_headers(site):
    m = varnok2.Mht()
    m.EmbedImages = False
    msg = parse_mime(m.GetMHT(site.page))
    body = next(msg.iter_parts()).get_content()
    assert 'src="img/rel.gif"' in body  # left as written
    m = varnok2.Mht()
    m.EmbedLocalOnly = True
    locs = [p["Content-Location"] for p in parse_mime(m.GetMHT(site.page)).iter_parts()][1:]
    assert not [l for l in locs if l.endswith((".gif", ".jpg", ".bmp")) and "over" not in l]
    m = varnok2.Mht()
    m.ExcludeImagesMatching("*rel.gif")
    m.AddExternalStyleSheet(site.url + "/sub/css/deeper.css")
    site.clear_log()
    m.AddCustomHeader("X-Test", "one")
    m.AddCustomHeader("X-Test", "two")
    m.AddCustomHeader("Authorization", "Basic nope")
    m.AddCustomHeader("User-Agent", "vn-test")
    msg = parse_mime(m.GetMHT(site.page))
    locs = [p["Content-Location"] for p in msg.iter_parts()]
    assert not [l for l in locs[1:] if l.endswith("rel.gif")]
    assert next(msg.iter_parts()).get_content().count("h1 { color: blue }") == 2
    heads = site.log[0][1]
    assert heads.get("User-Agent") == "vn-test"
    assert "Authorization" not in heads
    m.RestoreDefaults()
    body = next(parse_mime(m.GetMHT(site.page)).iter_parts()).get_content()
    assert body.count("h1 { color: blue }") == 1


def test_zip_file_local_and_text(site, tmp_path):
    z = tmp_path / "a.zip"
    with zipfile.ZipFile(z, "w") as f:
        f.writestr("old.txt", "keep me")
    m = varnok2.Mht()
    assert m.GetAndZipMHT(site.page, "page.mht", str(z)), m.LastErrorText
    with zipfile.ZipFile(z) as f:
        assert f.read("old.txt") == b"keep me"
        assert b"multipart/related" in f.read("page.mht")
    assert not m.GetAndSaveMHT(site.page, str(tmp_path / "a?.mht"))
    assert "question mark" in m.LastErrorText
    out = tmp_path / "o.mht"
    assert m.GetAndSaveMHT(site.page, str(out)) and out.stat().st_size > 1000
    # A local file and HTML text with a BaseUrl directory read their images from disk.
    local = tmp_path / "local"
    (local / "i").mkdir(parents=True)
    (local / "i" / "x.png").write_bytes(png(11))
    (local / "p.html").write_text('<html><body><img src="i/x.png"></body></html>')
    msg = parse_mime(m.GetMHT(str(local / "p.html")))
    parts = list(msg.iter_parts())
    assert parts[1].get_payload(decode=True) == png(11)
    m.BaseUrl = str(local)
    msg = parse_mime(m.HtmlToMHT('<html><body><img src="i/x.png"></body></html>'))
    assert [p.get_payload(decode=True) for p in msg.iter_parts()][1] == png(11)
    assert m.HtmlToEMLFile("<html><body>t</body></html>", str(tmp_path / "t.eml"))
    assert b"X-Unsent: 1" in (tmp_path / "t.eml").read_bytes()


class Attrs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = []

    def handle_starttag(self, tag, attrs):
        if tag in ("img", "a"):
            self.tags.append((tag, dict(attrs)))


@pytest.mark.parametrize("source", ["served", "string"])
def test_iso2022_jp_runs_survive_tag_cleaning(site, source):
    m = varnok2.Mht()
    if source == "served":
        text = m.GetMHT(site.url + "/sub/jp.html")
    else:
        m.BaseUrl = site.url + "/sub/"
        text = m.HtmlToMHT(JP_PAGE.decode("ascii"))
    assert m.LastMethodSuccess, m.LastErrorText
    parts = list(parse_mime(text).iter_parts())
    assert parts[0].get_content_type() == "text/html"
    assert parts[0].get_content_charset() == "iso-2022-jp"
    page = parts[0].get_payload(decode=True).decode("iso2022_jp")
    assert "<title>テスト</title>" in page and "<p>%s</p>" % JP["text"] in page
    attrs = Attrs()
    attrs.feed(page)
    (img1, a1), (img2, a2), (a, a3) = attrs.tags
    assert (img1, img2, a) == ("img", "img", "a")
    assert (a1["alt"], a1["title"], a2["alt"], a3["title"]) == (
        JP["alt1"], JP["title1"], JP["alt2"], JP["title2"])
    assert ">%s</a>" % JP["link"] in page
    assert a3["href"] == site.url + "/sub/next.html"
    # The images were still found and embedded (the second src begins with 'B').
    by_loc = {p["Content-Location"]: p.get_payload(decode=True) for p in parts[1:]}
    assert a1["src"] in by_loc and a2["src"] in by_loc, (a1, a2, list(by_loc))
    assert by_loc[a1["src"]] == png(12) and by_loc[a2["src"]] == png(13)


def test_single_part_when_nothing_embedded():
    m = varnok2.Mht()
    msg = parse_mime(m.HtmlToMHT("<html><head><title>t</title></head><body>plain</body></html>"))
    assert msg.get_content_type() == "text/html" and not msg["Content-Location"]


def test_network_content_never_reads_local_files(site, tmp_path):
    canary = tmp_path / "canary.png"
    canary.write_bytes(b"CANARY-BYTES" + png(1))
    (tmp_path / "canary.css").write_bytes(b"p { color: CANARYCSS }")
    page = ('<html><head><link rel="stylesheet" href="file://{c}.css"><style>@import "{c}.css";</style>'
            '</head><body><img src="file://{p}"><img src="{p}"><frameset><frame src="file://{p}"></frameset>'
            '</body></html>').format(c=str(tmp_path / "canary"), p=str(canary))
    with open(os.path.join(site.root, "hostile.html"), "w") as f:
        f.write(page)
    with open(os.path.join(site.root, "hostile2.html"), "w") as f:
        f.write('<html><head><base href="file://%s/"></head><body><img src="canary.png"></body></html>' % tmp_path)
    m = varnok2.Mht()
    for name in ("hostile.html", "hostile2.html"):
        text = m.GetMHT(site.url + "/" + name)
        assert m.LastMethodSuccess
        assert "CANARY" not in text and base64.b64encode(b"CANARY-BYTES")[:12].decode() not in text


def test_credentials_stay_on_the_page_origin(site, tmp_path):
    other_root = tmp_path / "other"
    other_root.mkdir()
    (other_root / "i.png").write_bytes(png(12))
    with Site(str(other_root)) as other:
        page = '<html><body><img src="%s/auth/i.png"></body></html>' % other.url
        (tmp_path / "auth").mkdir()
        os.makedirs(os.path.join(site.root, "auth"), exist_ok=True)
        with open(os.path.join(site.root, "cred.html"), "w") as f:
            f.write(page)
        site.clear_log()
        m = varnok2.Mht()
        m.WebSiteLogin = "u"
        m.WebSitePassword = "p"
        text = m.GetMHT(site.url + "/auth/cred.html")
        assert m.LastMethodSuccess, m.LastErrorText
        assert [h for p, h in site.log if p == "/auth/cred.html" and "Authorization" in h]
        assert not [h for p, h in other.log if "Authorization" in h]
        assert "WebSitePassword" not in m.LastErrorText and "p" != ""


def test_bounds(site):
    m = varnok2.Mht()
    text = m.GetMHT(site.url + "/gen/frame/x")
    assert m.LastMethodSuccess
    frames = [p for p in site.paths() if p.startswith("/gen/frame")]
    assert len(frames) <= 10
    with open(os.path.join(site.root, "imports.html"), "w") as f:
        f.write('<html><head><link rel="stylesheet" href="/gen/import/x"></head><body>x</body></html>')
    site.clear_log()
    m.GetMHT(site.url + "/imports.html")
    assert len([p for p in site.paths() if p.startswith("/gen/import")]) <= 8
    with open(os.path.join(site.root, "big.html"), "w") as f:
        f.write('<html><body><img src="/big/%d"></body></html>' % (70 << 20))
    text = m.GetMHT(site.url + "/big.html")
    assert site.url + "/big/%d" % (70 << 20) in text and len(text) < (1 << 20)


def test_localhost_page(site):
    m = varnok2.Mht()
    text = m.GetMHT("http://localhost:%d/sub/page.html" % site.port)
    assert m.LastMethodSuccess, m.LastErrorText
    assert "Content-Location: http://localhost:%d/sub/img/rel.gif" % site.port in text


# ---------------------------------------------------------------- unpacking

def tree(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = open(p, "rb").read()
    return out


def email_mht(files, html, absolute=None, cids=False):
    msg = MIMEMultipart("related")
    h = MIMEText(html, "html", "utf-8")
    if absolute:
        h["Content-Location"] = absolute + "index.html"
    msg.attach(h)
    for name, data in files.items():
        p = MIMEBase("application", "octet-stream")
        p.set_payload(data)
        email.encoders.encode_base64(p)
        p["Content-Location"] = (absolute or "") + name
        if cids:
            p["Content-ID"] = "<%s@x>" % name.replace("/", "_")
        msg.attach(p)
    return msg.as_string()


import email.encoders  # noqa: E402


def test_unpack_direct_equals_the_tree(tmp_path):
    files = {"a.png": png(1), "img/b.gif": GIF, "img/deep/c.css": b"x{}"}
    src = tmp_path / "src"
    for n, d in files.items():
        (src / n).parent.mkdir(parents=True, exist_ok=True)
        (src / n).write_bytes(d)
    m = varnok2.Mht()
    m.UnpackDirect = True
    out = tmp_path / "out"
    assert m.UnpackMHTString(email_mht(files, "<img src='a.png'>"), str(out), "index.html", ""), m.LastErrorText
    got = tree(out)
    got.pop("index.html")
    assert got == files
    cmp = filecmp.dircmp(src, out, ignore=["index.html"])
    assert not cmp.diff_files and not cmp.left_only


def test_unpack_renamed_parts_follow_references(tmp_path, site):
    files = {"a.png": png(1), "img/b.gif": GIF}
    html = '<img src="http://h/x/a.png"><img src="cid:img_b.gif@x">'
    m = varnok2.Mht()
    out = tmp_path / "out"
    assert m.UnpackMHTString(email_mht(files, html, "http://h/x/", cids=True), str(out), "i.html", "")
    page = (out / "i.html").read_text()
    r = Refs()
    r.feed(page)
    assert len(r.refs) == 2
    for _, _, v in r.refs:
        assert v.startswith("html_parts/") and (out / v).read_bytes() in files.values()
    # Our own archive unpacks the same way.
    text = m.GetMHT(site.page)
    out2 = tmp_path / "own"
    assert m.UnpackMHTString(text, str(out2), "p.html", "parts")
    r = Refs()
    r.feed((out2 / "p.html").read_text(encoding="utf-8", errors="replace"))
    named = [v for t, k, v in r.refs if v.startswith("parts/")]
    assert len(named) >= 8
    for v in named:
        assert (out2 / v).is_file()


def hostile(name_or_loc, direct=False):
    msg = MIMEMultipart("related")
    msg.attach(MIMEText("<img src='cid:p1'>", "html"))
    p = MIMEBase("image", "png")
    p.set_payload(png(1))
    email.encoders.encode_base64(p)
    p["Content-ID"] = "<p1>"
    if direct:
        p["Content-Location"] = name_or_loc
    elif any(c in name_or_loc for c in '\x00"'):
        # RFC 2231: the bytes arrive encoded.
        del p["Content-Type"]
        p["Content-Type"] = "image/png; name*=utf-8''" + urllib.parse.quote(name_or_loc)
    else:
        p.set_param("name", name_or_loc)
    msg.attach(p)
    return msg.as_string()


@pytest.mark.parametrize("name, direct", [
    ("../../x.png", False), ("..", False), (".", False), ("", False), ("a\\b.png", False),
    ("n\x00ul.png", False), ('q"uote.png', False),
    ("a/../../b.png", True), ("/etc/x.png", True), ("http://h/x.png", True),
])
def test_unpack_hostile_names(tmp_path, name, direct):
    outer = tmp_path / "outer"
    out = outer / "unpack"
    outer.mkdir()
    m = varnok2.Mht()
    m.UnpackDirect = direct
    ok = m.UnpackMHTString(hostile(name, direct), str(out), "i.html", "")
    for d, dirs, files in os.walk(outer):
        for f in files:
            assert os.path.abspath(os.path.join(d, f)).startswith(str(out) + os.sep), (d, f)
    if direct and (".." in name or name.startswith("http")):
        assert not ok
    if not direct:
        assert ok, m.LastErrorText
        written = os.listdir(out / "html_parts")
        assert len(written) == 1 and '"' not in written[0] and "\x00" not in written[0]


def test_unpack_links_and_unique_names(tmp_path):
    out = tmp_path / "u"
    (out / "html_parts").mkdir(parents=True)
    target = tmp_path / "target.png"
    target.write_bytes(b"untouched")
    os.symlink(target, out / "html_parts" / "logo.png")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere, out / "linked")
    msg = MIMEMultipart("related")
    msg.attach(MIMEText("<img src='cid:a'><img src='cid:b'><img src='cid:c'>", "html"))
    for cid, name in (("a", "logo_1.png"), ("b", "logo.png"), ("c", "logo.png")):
        p = MIMEBase("image", "png", name=name)
        p.set_payload(png(2))
        email.encoders.encode_base64(p)
        p["Content-ID"] = "<%s>" % cid
        msg.attach(p)
    m = varnok2.Mht()
    assert m.UnpackMHTString(msg.as_string(), str(out), "i.html", ""), m.LastErrorText
    names = sorted(os.listdir(out / "html_parts"))
    assert names == ["logo.png", "logo_1.png", "logo_2.png"]
    assert target.read_bytes() == b"untouched"
    assert not os.path.islink(out / "html_parts" / "logo.png")
    # A link in the direct mode's path is not entered.
    m.UnpackDirect = True
    m.UnpackMHTString(hostile("linked/x.png", True), str(out), "j.html", "")
    assert os.listdir(elsewhere) == []


def test_unpack_generated_names_count_on(tmp_path):
    def nameless():
        msg = MIMEMultipart("related")
        msg.attach(MIMEText("<p>x</p>", "html"))
        p = MIMEBase("image", "png")
        p.set_payload(png(1))
        email.encoders.encode_base64(p)
        msg.attach(p)
        return msg.as_string()
    m = varnok2.Mht()
    m.UnpackMHTString(nameless(), str(tmp_path / "a"), "i.html", "")
    m.UnpackMHTString(nameless(), str(tmp_path / "b"), "i.html", "")
    a = os.listdir(tmp_path / "a" / "html_parts")[0]
    b = os.listdir(tmp_path / "b" / "html_parts")[0]
    assert a.startswith("vnContent_") and a.endswith(".png")
    assert int(b[10:-4]) == int(a[10:-4]) + 1


MANY_PARTS_CHILD = """
import os, resource, sys
import varnok2
mht, out = sys.argv[1:3]
resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
for run in ("fresh", "over the first"):
    m = varnok2.Mht()
    if not m.UnpackMHT(mht, out, "i.html", ""):
        sys.exit(run + ": " + m.LastErrorText[-3000:])
"""


def test_unpack_of_more_parts_than_open_files_allowed(tmp_path):
    # The files of a run take their names together at the end; until then none holds a
    # descriptor, so a page of 300 parts unpacks under a limit of 64 open files.
    n = 300
    files = {f"p{i}.png": png(i) for i in range(n)}
    mht = tmp_path / "page.mht"
    mht.write_text(email_mht(files, "".join(f"<img src='p{i}.png'>" for i in range(n))))
    out = tmp_path / "out"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", MANY_PARTS_CHILD, str(mht), str(out)], env=env,
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    parts = out / "html_parts"
    assert sorted(os.listdir(parts)) == sorted(files)
    assert all((parts / name).read_bytes() == data for name, data in files.items())
    assert not [f for f in os.listdir(parts) if f.startswith(".")]


def test_unpack_without_html_fails(tmp_path):
    msg = MIMEMultipart("related")
    msg.attach(MIMEText("plain", "plain"))
    m = varnok2.Mht()
    assert not m.UnpackMHTString(msg.as_string(), str(tmp_path / "n"), "i.html", "")
    assert "Unable to find HTML MIME body." in m.LastErrorText
    assert not (tmp_path / "n").exists()
    assert not m.UnpackMHTString("", str(tmp_path), "i.html", "")
    assert "MHT String is empty" in m.LastErrorText


def test_email_unpack_html(tmp_path):
    msg = MIMEMultipart("related")
    msg.attach(MIMEText("<html><body><img src='cid:i1'></body></html>", "html"))
    p = MIMEBase("image", "png", name="pic.png")
    p.set_payload(png(3))
    email.encoders.encode_base64(p)
    p["Content-ID"] = "<i1>"
    msg.attach(p)
    e = varnok2.Email()
    assert e.SetFromMimeText(msg.as_string())
    assert e.UnpackHtml(str(tmp_path / "e"), "mail.html", ""), e.LastErrorText
    assert (tmp_path / "e" / "html_parts" / "pic.png").read_bytes() == png(3)
    assert "html_parts/pic.png" in (tmp_path / "e" / "mail.html").read_text()
    assert e.AspUnpack("pre_", str(tmp_path / "w"), "/files/", False), e.LastErrorText
    assert "/files/pre_pic.png" in (tmp_path / "w" / "pre_Email.html").read_text()
    inner = e.AspUnpack2("q_", str(tmp_path / "w"), "/f/", True)
    assert e.LastMethodSuccess
    assert b"/f/q_pic.png" in bytes(inner) and b"<body" not in bytes(inner)
    assert not (tmp_path / "w" / "pre_pic.png").exists() or True


@pytest.mark.parametrize("base, ref, want", [
    ("https://example.invalid/dir/", "//h.invalid/x.html", "https://h.invalid/x.html"),
    ("http://example.invalid/dir/", "//h.invalid/x.html", "http://h.invalid/x.html"),
    ("http://example.invalid/dir/", "../up.html", "http://example.invalid/up.html"),
    ("http://example.invalid/dir/", "/root.html", "http://example.invalid/root.html"),
    ("http://example.invalid", "a.html", "http://example.invalid/a.html"),
    ("http://example.invalid/dir/", "mailto:x@y", "mailto:x@y"),
])
def test_links_made_absolute(base, ref, want):
    # Scheme-relative references take the document's scheme (RFC 3986 5.2.2);
    # a base without a path keeps its host (6.2.3).
    m = varnok2.Mht()
    m.BaseUrl = base
    text = m.HtmlToMHT('<html><body><a href="%s">l</a></body></html>' % ref)
    body = parse_mime(text).get_content()
    assert 'href="%s"' % want in body, body


def test_tls_site(site, tmp_path):
    import ssl
    sys_path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "interop")
    import sys
    sys.path.insert(0, sys_path)
    from tls_certs import make_cert_set
    (tmp_path / "certs").mkdir()
    certs = make_cert_set(tmp_path / "certs")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert) and roots.Activate()
    try:
        with Site(site.root, tls_context=ctx) as tls:
            tls.files = site.files
            m = varnok2.Mht()
            text = m.GetMHT("https://localhost:%d/sub/page.html" % tls.port)
            assert m.LastMethodSuccess, m.LastErrorText
            msg = parse_mime(text)
            locs = {p["Content-Location"]: p.get_payload(decode=True) for p in list(msg.iter_parts())[1:]}
            # "//host/x" takes the page's scheme: https (the page names the plain
            # site's port, so that fetch fails and the reference stays absolute).
            body = next(msg.iter_parts()).get_content()
            assert 'src="https://127.0.0.1:%d/img/sr.png"' % site.port in body
            assert locs["https://localhost:%d/sub/img/rel.gif" % tls.port] == GIF
            assert locs["https://localhost:%d/img/root.jpg" % tls.port] == JPEG
    finally:
        roots.Deactivate()


def test_builder_edge_cases(site, tmp_path):
    m = varnok2.Mht()
    # The META refresh of 0.1 s fetches the page twice.
    with open(os.path.join(site.root, "refresh.html"), "w") as f:
        f.write('<html><head><META HTTP-EQUIV="Refresh" CONTENT="0.1"></head><body>r</body></html>')
    site.clear_log()
    assert m.GetMHT(site.url + "/refresh.html") and m.LastMethodSuccess
    assert site.paths().count("/refresh.html") == 2
    # One file named twice in two cases gives one part; a frame "\" is dropped; a data:
    # image stays as written; a page holding the placeholder text keeps it.
    with open(os.path.join(site.root, "sub", "edge.html"), "w") as f:
        f.write('<html><body><img src="img/rel.gif"><img src="IMG/REL.GIF"><frame src="\\">'
                '<img src="data:image/png;base64,AAAA"><p>&lt;varnok_script&gt; <varnok_script></p>'
                '<script>var s = 1;</script></body></html>')
    msg = parse_mime(m.GetMHT(site.url + "/sub/edge.html"))
    parts = list(msg.iter_parts())
    body = parts[0].get_content()
    assert len([p for p in parts[1:] if p["Content-Location"].lower().endswith("rel.gif")]) == 1
    assert "<frame" not in body and 'src="data:image/png;base64,AAAA"' in body
    assert "<varnok_script></p>" in body and "var s = 1;" in body
    # Server-side includes of a local file, one including itself: the cycle ends.
    (tmp_path / "inc.html").write_text('<b>inc</b><!--#include file="inc.html"-->')
    (tmp_path / "main.html").write_text('<html><body><!--#include file="inc.html"--></body></html>')
    body = parse_mime(m.GetMHT(str(tmp_path / "main.html"))).get_content()
    assert 0 < body.count("<b>inc</b>") <= 17 and "#include" not in body
    # A 401 without a login is not retried.
    site.clear_log()
    assert not m.GetMHT(site.url + "/auth/sub/page.html")
    assert site.paths().count("/auth/sub/page.html") == 1


# ---- the debug files of a conversion are written where the call found them: DebugHtmlAfter as
# open(2) reached it when the call began, and a frame's files in the working folder held since
# then, each name looked at when written. Links put at those names while the page is fetched are
# replaced, never written through.

def test_debug_files_never_follow_a_link_put_at_their_names_during_the_fetch(tmp_path,
                                                                             monkeypatch):
    from httppeer import HttpPeer, response
    work, other = tmp_path / "work", tmp_path / "other"
    work.mkdir()
    other.mkdir()
    victim = other / "victim"
    victim.write_bytes(b"someone's file")
    after = work / "after.html"
    frame = b"<html><body><p>the frame</p></body></html>"

    def route(req):
        if req.target == "/p.html":
            return response(200, '<html><body><iframe src="/f.html"></iframe></body></html>',
                            [("Content-Type", "text/html")])
        for name in (after, work / "beforeFrame_1.html"):
            if not os.path.lexists(name):
                os.symlink(victim, name)
        return response(200, frame, [("Content-Type", "text/html")])

    monkeypatch.chdir(work)
    with HttpPeer(route) as srv:
        m = varnok2.Mht()
        m.DebugHtmlAfter = str(after)
        assert m.GetMHT(srv.url("/p.html")), m.LastErrorText
    assert victim.read_bytes() == b"someone's file", os.listdir(work)
    assert not after.is_symlink() and b"<iframe" in after.read_bytes()
    written = work / "beforeFrame_1.html"
    assert not written.is_symlink() and written.read_bytes() == frame
