"""Single-file web archives of an e-mail and the images of data URLs moved
into related items."""
import base64
import email
import email.policy
import os
import re
import tempfile

import pytest
import varnok2

mv = memoryview
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(64))
URL = "data:image/png;base64," + base64.b64encode(PNG).decode()


def read(path):
    with open(path, "rb") as f:
        m = email.message_from_bytes(f.read(), policy=email.policy.default)
    assert not m.defects
    return m


def test_create_temp_mht_of_a_plain_text_email():
    e = varnok2.Email()
    e.Subject = "mht"
    e.SetTextBody("line one\nline <two> & three", "text/plain")
    path = e.CreateTempMht("")
    assert path and e.LastMethodSuccess, e.LastErrorText
    try:
        assert os.path.dirname(path) == tempfile.gettempdir().rstrip("/")
        assert re.fullmatch(r"tmpMht_[A-Z0-9]{4}\.mht", os.path.basename(path))
        m = read(path)
        html = m.get_body(("html",))
        assert html is not None and html.get_content_type() == "text/html"
        text = html.get_content()
        assert "<pre>line one\r\nline &lt;two&gt; &amp; three</pre>" in text.replace("\r\r", "\r")
        assert 'charset="utf-8"' in text.lower() or "charset=utf-8" in text.lower()
        # The e-mail itself is unchanged.
        assert e.HasPlainTextBody() and not e.HasHtmlBody()
        second = e.CreateTempMht("")
        assert second != path
        os.unlink(second)
    finally:
        os.unlink(path)


def test_create_mht_at_a_path_keeps_shown_images(tmp_path):
    e = varnok2.Email()
    e.SetHtmlBody('<html><body><img src="cid:@"></body></html>')
    cid = e.AddRelatedData("p.png", mv(PNG))
    e.SetHtmlBody('<html><body><img src="cid:%s"></body></html>' % cid)
    e.AddDataAttachment("not-shown.pdf", mv(b"%PDF"))
    target = tmp_path / "out.mht"
    target.write_bytes(b"old")
    assert e.CreateTempMht(str(target)) == str(target)
    m = read(target)
    assert [p.get_content() for p in m.walk() if p.get_content_type() == "image/png"] == [PNG]
    # An attachment the HTML does not show is left out of the archive.
    assert all(p.get_filename() != "not-shown.pdf" for p in m.walk())
    assert e.NumAttachments == 1


def html_email(body):
    e = varnok2.Email()
    e.SetHtmlBody("<html><body>%s</body></html>" % body)
    return e


def test_convert_inline_images():
    e = html_email('<img src="%s"><p>x</p><img src="%s">' % (URL, URL))
    assert e.ConvertInlineImages(), e.LastErrorText
    assert "numImagesMoved: 1" in e.LastErrorText and e.NumRelatedItems == 1
    html = e.GetHtmlBody()
    cid = e.GetRelatedContentID(0)
    assert html.count('src="cid:%s"' % cid) == 2 and "data:image" not in html
    assert bytes(e.GetRelatedData(0)) == PNG
    assert re.fullmatch(r"image_[0-9A-F]{12}\.png", e.GetRelatedFilename(0))
    m = email.message_from_bytes(bytes(e.GetMimeBinary()), policy=email.policy.default)
    assert [p.get_content() for p in m.walk() if p["Content-ID"] == "<%s>" % cid] == [PNG]


def test_a_url_that_prefixes_another_leaves_it_intact():
    longer = URL + "AAAA"
    e = html_email('<img src="%s"><img src="%s">' % (URL, longer))
    assert e.ConvertInlineImages(), e.LastErrorText
    assert e.NumRelatedItems == 2
    html = e.GetHtmlBody()
    assert "data:image" not in html and html.count("cid:") == 2
    assert {bytes(e.GetRelatedData(i)) for i in range(2)} == {PNG, PNG + b"\x00\x00\x00"}


@pytest.mark.parametrize("media", ["image/png\r\nBcc: x", "image/../../x", "image/",
                                   "image/p ng"])
def test_hostile_media_types_are_refused(media):
    body = '<img src="data:%s;base64,%s">' % (media, base64.b64encode(PNG).decode())
    e = html_email(body)
    before = e.GetHtmlBody()
    assert not e.ConvertInlineImages()
    assert "Invalid image content-type" in e.LastErrorText
    assert e.NumRelatedItems == 0 and e.GetHtmlBody() == before


@pytest.mark.parametrize("body,message", [
    ('<img src="data:image/png">', "Did not find semicolon terminating the image content-type"),
    ('<img src="data:image/png;base64">', "Did not find comma terminating the image encoding name"),
    ('<img src="data:image/png;base64,AAAA', "Did not find end quote terminating the image data"),
    ('<img src="data:image/%s;base64,AA">' % ("x" * 60), "Invalid image content-type (too large)"),
])
def test_malformed_data_urls(body, message):
    e = varnok2.Email()
    e.SetHtmlBody(body)
    assert not e.ConvertInlineImages() and message in e.LastErrorText


def test_no_html_body():
    e = varnok2.Email()
    e.SetTextBody("plain", "text/plain")
    assert not e.ConvertInlineImages() and "No HTML body found." in e.LastErrorText
