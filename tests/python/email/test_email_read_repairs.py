"""Repairs made when an e-mail is read from MIME, checked through this type and
through Python's email reading what the type writes back."""
import base64
import email
from email import policy

import pytest
import varnok2

PDF = b"%PDF-1.4 tiny\n" + bytes(range(256))


def load(text):
    e = varnok2.Email()
    assert e.SetFromMimeText(text), e.LastErrorText
    return e


@pytest.mark.parametrize("disposition,rebuilt", [("attachment", True), ("Attachment", False)])
def test_message_that_is_only_an_attachment(disposition, rebuilt):
    text = ("Subject: pdf\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
            "Content-Disposition: %s; filename=\"r.pdf\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n"
            % (disposition, base64.b64encode(PDF).decode()))
    e = load(text)
    m = email.message_from_string(e.GetMime(), policy=policy.default)
    if rebuilt:
        assert m.get_content_type() == "multipart/mixed"
        first, second = m.iter_parts()
        assert first.get_content_type() == "text/plain" and first.get_content() == ""
        assert second.get_filename() == "r.pdf" and second["Content-Transfer-Encoding"] == "base64"
        assert e.NumAttachments == 1 and bytes(e.GetAttachmentData(0)) == PDF
        assert m["Subject"] == "pdf"
    else:
        assert m.get_content_type() == "application/pdf"


def mixed(*parts):
    out = ["Subject: m\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"]
    for headers, body in parts:
        out.append("--B\r\n%s\r\n\r\n%s\r\n" % (headers, body))
    out.append("--B--\r\n")
    return "".join(out)


def test_loose_text_and_html_become_alternatives():
    plain = ("Content-Type: text/plain", "plain")
    html = ("Content-Type: text/html", "<b>html</b>")
    att = ("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           "filename=\"a.bin\"", "xyz")
    e = load(mixed(plain, html, att))
    m = email.message_from_string(e.GetMime(), policy=policy.default)
    assert [p.get_content_type() for p in m.iter_parts()] == ["multipart/alternative",
                                                              "application/octet-stream"]
    assert e.NumAlternatives == 2 and e.GetPlainTextBody() == "plain"
    only = load(mixed(plain, html))
    assert email.message_from_string(only.GetMime()).get_content_type() == "multipart/alternative"
    assert only.NumAlternatives == 2 and only.GetHtmlBody() == "<b>html</b>"


def test_repeated_recipient_fields_are_joined():
    e = load("To: a@x.test\r\nTo: B <b@x.test>\r\nCc: c@x.test\r\nCc: d@x.test\r\n"
             "Subject: s\r\n\r\nbody\r\n")
    assert e.NumTo == 2 and e.GetToAddr(1) == "b@x.test" and e.NumCC == 2
    assert e.GetMime().count("\r\nTo:") + e.GetMime().startswith("To:") == 1


def test_utf16_text_body_and_pdf_labelled_as_html():
    body = "\ufeffHällo".encode("utf-16-le")
    for charset, shown in ((b"; charset=utf-16", "Hällo"), (b"; charset=UTF-16", "Hällo"),
                           # The BOM counts only under UTF-16 (RFC 2781): else it is text.
                           (b"", None), (b"; charset=utf-8", None)):
        e = varnok2.Email()
        raw = (b"Subject: u\r\nContent-Type: text/plain" + charset + b"\r\n"
               b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.b64encode(body) + b"\r\n")
        assert e.SetFromMimeBytes(memoryview(raw))
        if shown:
            assert e.GetPlainTextBody() == shown
        else:
            assert "Hällo" not in e.GetPlainTextBody()
            assert ("charset=utf-16" in e.GetMime()) is False
    pdf = load(mixed(("Content-Type: text/plain", "see"),
                     ("Content-Type: text/html\r\nContent-Disposition: attachment; "
                      "filename=\"x.pdf\"", "%PDF-1.4")))
    assert pdf.GetAttachmentContentType(0) == "application/pdf"
