"""MailMan's file loaders against Python's email and mailbox: EML files (UTF-16LE and UTF-8
byte-order marks, NUL bytes in the header), MIME text, the XML forms round-tripped through
Email.GetXml, ResetDateOnLoad, and the mbox split of LoadMbx over LF and CRLF files."""
import email
import email.policy
import email.utils
import mailbox
import time

import pytest
import varnok2

MIME = ("From: a@example.test\r\nTo: b@example.test\r\nSubject: Grüße\r\n"
        "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "Hällo body\r\n")


def reference(data):
    return email.message_from_bytes(data, policy=email.policy.default)


@pytest.mark.parametrize("encode", [
    lambda t: t.encode("utf-8"),
    lambda t: b"\xef\xbb\xbf" + t.encode("utf-8"),
    lambda t: b"\xff\xfe" + t.encode("utf-16-le"),
], ids=["utf8", "utf8-bom", "utf16le-bom"])
def test_load_eml(tmp_path, encode):
    p = tmp_path / "m.eml"
    p.write_bytes(encode(MIME))
    m = varnok2.MailMan()
    e = m.LoadEml(str(p))
    assert e is not None, m.LastErrorText
    ref = reference(MIME.encode("utf-8"))
    assert e.Subject == ref["Subject"]
    assert e.Body.replace("\r\n", "\n") == ref.get_content().replace("\r\n", "\n")


def test_load_eml_header_nuls(tmp_path):
    p = tmp_path / "nul.eml"
    p.write_bytes(b"From: a@example.test\r\nSubject: nul\x00here\r\n\r\nbody\x00kept\r\n")
    m = varnok2.MailMan()
    m.UncommonOptions = "RemoveHdrNulls"
    e = m.LoadEml(str(p))
    assert e is not None, m.LastErrorText
    assert e.Subject == "nul here"


def test_load_eml_missing_file(tmp_path):
    m = varnok2.MailMan()
    assert m.LoadEml(str(tmp_path / "none.eml")) is None
    assert "Failed to load EML file to create email object." in m.LastErrorText


def test_load_mime_and_reset_date():
    m = varnok2.MailMan()
    e = m.LoadMime(MIME)
    assert e.Subject == "Grüße"
    assert "2024" in e.GetHeaderField("Date")
    m.ResetDateOnLoad = True
    e = m.LoadMime(MIME)
    when = email.utils.parsedate_to_datetime(e.GetHeaderField("Date")).timestamp()
    assert abs(when - time.time()) < 120


def test_xml_round_trips(tmp_path):
    m = varnok2.MailMan()
    e = m.LoadMime(MIME)
    xml = e.GetXml()
    back = m.LoadXmlEmailString(xml)
    assert back is not None and back.Subject == e.Subject and back.Body == e.Body
    p = tmp_path / "e.xml"
    p.write_text(xml, encoding="utf-8")
    assert m.LoadXmlEmail(str(p)).Subject == e.Subject
    assert m.LoadXmlEmailString("<not email") is None
    assert "Failed to load XML email" in m.LastErrorText
    b = varnok2.EmailBundle()
    b.AddEmail(e)
    b.AddEmail(m.LoadMime(MIME.replace("Grüße", "second")))
    bxml = b.GetXml()
    got = m.LoadXmlString(bxml)
    assert got.MessageCount == 2
    m.Filter = 'subject contains "second"'
    assert m.LoadXmlString(bxml).MessageCount == 1


def write_mbox(path, subjects, crlf):
    box = mailbox.mbox(str(path))
    for s in subjects:
        msg = email.message.EmailMessage()
        msg["From"] = "a@example.test"
        msg["Subject"] = s
        msg.set_content("body of %s\n" % s)
        box.add(msg)
    box.close()
    if crlf:
        data = path.read_bytes().replace(b"\n", b"\r\n")
        path.write_bytes(data)


@pytest.mark.parametrize("crlf", [False, True], ids=["lf", "crlf"])
def test_mbox_split(tmp_path, crlf):
    p = tmp_path / "box.mbx"
    write_mbox(p, ["one", "two", "three"], crlf)
    m = varnok2.MailMan()
    b = m.LoadMbx(str(p))
    assert b is not None and b.MessageCount == 3, m.LastErrorText
    assert [b.GetEmail(i).Subject for i in range(3)] == ["one", "two", "three"]
    assert all("From " not in b.GetEmail(i).GetHeaderField("Subject") for i in range(3))
    m.Filter = 'subject contains "two"'
    b = m.LoadMbx(str(p))
    assert b.MessageCount == 1 and "filter" in m.LastErrorText


@pytest.mark.parametrize("data,subjects", [
    # An unquoted "From " body line starts a message of its own.
    (b"From x\nSubject: a\n\nline\nFrom here on\nSubject: b\n\nbody\n", ["a", "b"]),
    # A first line that is not a "From " line is dropped.
    (b"Subject: lost\nSubject: kept\n\nbody\n", ["kept"]),
    # NUL becomes a line end before the split.
    (b"From x\nSubject: a\n\nbody\x00From y\nSubject: b\n\nbody\n", ["a", "b"]),
    (b"", []),
])
def test_mbox_edge_cases(tmp_path, data, subjects):
    p = tmp_path / "edge.mbx"
    p.write_bytes(data)
    m = varnok2.MailMan()
    b = m.LoadMbx(str(p))
    assert b is not None, m.LastErrorText
    assert [b.GetEmail(i).Subject for i in range(b.MessageCount)] == subjects


def test_mbox_missing_file_is_an_empty_bundle(tmp_path):
    m = varnok2.MailMan()
    b = m.LoadMbx(str(tmp_path / "none.mbx"))
    assert b is not None and b.MessageCount == 0
    assert m.LastMethodSuccess


def _is_now(e):
    when = email.utils.parsedate_to_datetime(e.GetHeaderField("Date")).timestamp()
    return abs(when - time.time()) < 120


def test_reset_date_on_load_table(tmp_path):
    m = varnok2.MailMan()
    m.ResetDateOnLoad = True
    eml = tmp_path / "d.eml"
    eml.write_bytes(MIME.encode("utf-8"))
    box = tmp_path / "d.mbx"
    box.write_bytes(b"From x\r\n" + MIME.encode("utf-8"))
    xml_email = m.LoadMime(MIME).GetXml()
    (tmp_path / "d.xml").write_text(xml_email, encoding="utf-8")
    b = varnok2.EmailBundle()
    b.AddEmail(varnok2.MailMan().LoadMime(MIME))
    got = {
        "LoadMime": _is_now(m.LoadMime(MIME)),
        "LoadMbx": _is_now(m.LoadMbx(str(box)).GetEmail(0)),
        "LoadXmlString": _is_now(m.LoadXmlString(b.GetXml()).GetEmail(0)),
        "LoadEml": _is_now(m.LoadEml(str(eml))),
    }
    assert got == {"LoadMime": True, "LoadMbx": True, "LoadXmlString": True, "LoadEml": False}
