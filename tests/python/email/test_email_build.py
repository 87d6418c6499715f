"""Email built here and read by Python's email package (policy default), and
messages built by Python's email package read here."""
import email
import email.utils
import os
from email import policy
from email.header import decode_header, make_header
from email.message import EmailMessage

import pytest
import varnok2

BIN = bytes(range(256)) * 4


def build_full(tmp_path):
    e = varnok2.Email()
    e.Subject = "Grüße"
    e.From = '"Smith, John" <j@x.test>'
    assert e.AddTo("Jörg Ü", "jo@x.test")
    assert e.AddCC("Ann", "ann@x.test")
    assert e.AddBcc("Hidden", "hid@x.test")
    e.SetHtmlBody("<p>Grüße</p>")
    assert e.AddPlainTextAlternativeBody("Grüße, plain")
    assert e.AddStringAttachment2("a.txt", "abc", "no-bom-utf-8")
    assert e.AddDataAttachment("b.bin", memoryview(BIN))
    path = tmp_path / "c.dat"
    path.write_bytes(b"\x00\r\n.\x01" * 300)
    assert e.AddFileAttachment2(str(path), "application/octet-stream")
    return e


def test_built_message_reads_in_python_email(tmp_path):
    e = build_full(tmp_path)
    raw = bytes(e.GetMimeBinary())
    assert raw.count(b"\n") == raw.count(b"\r\n")
    m = email.message_from_bytes(raw, policy=policy.default)
    assert m["Subject"] == "Grüße"
    assert [(a.display_name, a.addr_spec) for a in m["From"].addresses] == [("Smith, John", "j@x.test")]
    assert [(a.display_name, a.addr_spec) for a in m["To"].addresses] == [("Jörg Ü", "jo@x.test")]
    assert m["Cc"].addresses[0].addr_spec == "ann@x.test"
    assert m["Bcc"] is None and b"hid@x.test" not in raw
    assert m.get_content_type() == "multipart/mixed"
    alt, *atts = m.iter_parts()
    assert alt.get_content_type() == "multipart/alternative"
    assert [p.get_content_type() for p in alt.iter_parts()] == ["text/plain", "text/html"]
    assert m.get_body(("plain",)).get_content() == "Grüße, plain"
    assert m.get_body(("html",)).get_content() == "<p>Grüße</p>"
    got = [(p.get_filename(), p.get_payload(decode=True)) for p in m.iter_attachments()]
    assert got == [("a.txt", b"abc"), ("b.bin", BIN), ("c.dat", b"\x00\r\n.\x01" * 300)]
    for part in m.walk():
        assert not part.defects, (part.get_content_type(), part.defects)
    assert e.NumAttachments == 3 and e.NumAlternatives == 2 and e.NumBcc == 1


def test_new_email_default_header():
    text = varnok2.Email().GetMime()
    names = [ln.split(":")[0] for ln in text.split("\r\n\r\n")[0].split("\r\n")]
    assert names == ["MIME-Version", "Date", "Message-ID", "Content-Type",
                     "Content-Transfer-Encoding", "X-Priority"]
    mid = email.message_from_string(text)["Message-ID"]
    left, host = mid[1:-1].split("@")
    assert len(left) == 40 and all(c in "0123456789ABCDEF" for c in left) and host.isalnum()


def python_built():
    m = EmailMessage()
    m["Subject"] = "Héllo wörld"
    m["From"] = email.utils.formataddr(("Zoë Q", "z@x.test"))
    m["To"] = "Åsa <a@x.test>, \"Doe, J\" <d@x.test>, plain@x.test"
    m.set_content("plain ünïcode body\n", cte="8bit")
    m.add_alternative("<p>html €</p>\n", subtype="html", cte="quoted-printable")
    m.add_attachment(BIN, maintype="application", subtype="octet-stream", filename="bin.dat")
    m.add_attachment("texte accentué\n", filename="résumé données.txt", cte="quoted-printable")
    return m


def check_loaded(e, m):
    # Expected values are what Python's own reader finds in the same bytes.
    assert e.GetPlainTextBody() == m.get_body(("plain",)).get_content()
    assert e.GetHtmlBody() == m.get_body(("html",)).get_content()
    assert "ünïcode" in e.GetPlainTextBody()
    assert e.NumAlternatives == 2
    atts = list(m.iter_attachments())
    assert e.NumAttachments == len(atts)
    for i, a in enumerate(atts):
        assert e.GetAttachmentFilename(i) == a.get_filename()
        assert bytes(e.GetAttachmentData(i)) == a.get_payload(decode=True)
    addrs = email.utils.getaddresses([m["To"]])
    assert e.NumTo == len(addrs)
    assert [(e.GetToName(i), e.GetToAddr(i)) for i in range(e.NumTo)] == addrs
    assert e.Subject == "Héllo wörld"
    assert e.FromName == "Zoë Q" and e.FromAddress == "z@x.test"


@pytest.mark.parametrize("how", ["bytes", "text", "file"])
def test_reads_python_built_message(tmp_path, how):
    m = python_built()
    raw = m.as_bytes(policy=policy.SMTP)
    e = varnok2.Email()
    if how == "bytes":
        assert e.SetFromMimeBytes(memoryview(raw))
    elif how == "text":
        assert e.SetFromMimeText(raw.decode("utf-8"))
    else:
        p = tmp_path / "m.eml"
        p.write_bytes(raw)
        assert e.LoadEml(str(p))
    check_loaded(e, email.message_from_bytes(raw, policy=policy.default))


def test_round_trips(tmp_path):
    e = build_full(tmp_path)
    first = e.GetMime()
    again = varnok2.Email()
    assert again.SetFromMimeText(first)
    assert again.GetMime() == first
    eml = tmp_path / "x.eml"
    assert e.SaveEml(str(eml))
    loaded = varnok2.Email()
    assert loaded.LoadEml(str(eml))
    assert loaded.GetMime() == first
    assert loaded.NumBcc == 0  # the Bcc list is never written into MIME


def test_xml_round_trip_keeps_bcc_and_bodies(tmp_path):
    e = build_full(tmp_path)
    e.ClearTo()
    assert e.AddTo("Jorg U", "jo@x.test")
    e.SetHtmlBody("<p>a ]]> b</p>")
    xml = e.GetXml()
    x = varnok2.Email()
    assert x.LoadXmlString(xml), x.LastErrorText
    assert x.Subject == e.Subject and x.GetHtmlBody() == "<p>a ]]> b</p>"
    assert x.NumBcc == 1 and x.GetBccAddr(0) == "hid@x.test"
    assert same_message(x.GetMime(), e.GetMime())
    p = tmp_path / "m.xml"
    assert e.SaveXml(str(p))
    y = varnok2.Email()
    assert y.LoadXml(str(p))
    assert y.GetMime() == x.GetMime()


def same_message(a, b):
    """Same fields (the XML form keeps field names in lower case), the same
    structure and the same decoded payloads, as Python's reader sees them."""
    def flat(text):
        m = email.message_from_string(text, policy=policy.default)
        return [([(k.lower(), str(v)) for k, v in part.items() if k.lower() != "content-type"],
                 part.get_content_type(), part.get_filename(), part.get_payload(decode=True))
                for part in m.walk()]
    return flat(a) == flat(b)


ADDRESS_LISTS = [
    'Ann <a@x.test>, "Doe, John" <d@x.test>',
    "plain@x.test, other@x.test",
    '=?utf-8?q?J=C3=B6rg?= <j@x.test>, "Q \\"quoted\\"" <q@x.test>',
]


# Words after a mailbox up to the next comma name none (as policy.default reads them): the
# mailboxes before them are added and the call reports the rest, never a silent success.
# A trailing ";" holds no word: the call succeeds.
SKIPPED_TEXT = [("a@x.test; b@x.test", ["a@x.test"], False),
                ("Ann <a@x.test> Bob <b@x.test>, c@x.test", ["a@x.test", "c@x.test"], False),
                ("a@x.test;", ["a@x.test"], True)]


@pytest.mark.parametrize("method, count, addr", [("AddMultipleTo", "NumTo", "GetToAddr"),
                                                 ("AddMultipleCC", "NumCC", "GetCcAddr"),
                                                 ("AddMultipleBcc", "NumBcc", "GetBccAddr")])
@pytest.mark.parametrize("text, added, ok", SKIPPED_TEXT)
def test_add_multiple_reports_text_that_names_no_mailbox(method, count, addr, text, added, ok):
    e = varnok2.Email()
    assert getattr(e, method)(text) == ok
    assert ("names no mailbox" in e.LastErrorText) != ok
    assert [getattr(e, addr)(i) for i in range(getattr(e, count))] == added
    want = email.message_from_string("To: %s\r\n\r\n" % text, policy=policy.default)
    assert [a.addr_spec for a in want["To"].addresses] == added


@pytest.mark.parametrize("text", ADDRESS_LISTS)
def test_add_multiple_to_matches_getaddresses(text):
    e = varnok2.Email()
    assert e.AddMultipleTo(text)
    expect = [(str(make_header(decode_header(n))) if "=?" in n else n, a)
              for n, a in email.utils.getaddresses([text])]
    assert [(e.GetToName(i), e.GetToAddr(i)) for i in range(e.NumTo)] == expect
    m = email.message_from_string(e.GetMime(), policy=policy.default)
    assert [(a.display_name, a.addr_spec) for a in m["To"].addresses] == expect


@pytest.mark.parametrize("name", ['Say "hi"', "back\\slash", 'both "\\"', "Smith, John"])
def test_quoted_display_names_match_formataddr(name):
    e = varnok2.Email()
    assert e.AddTo(name, "n@x.test")
    assert e.GetTo(0) == email.utils.formataddr((name, "n@x.test"))
    m = email.message_from_string(e.GetMime(), policy=policy.default)
    assert m["To"].addresses[0].display_name == name


@pytest.mark.parametrize("text,charset", [("Grüße €", "utf-8"), ("café", "iso-8859-1"),
                                          ("plain words", "us-ascii")])
def test_encoded_words_decode_in_python(text, charset):
    e = varnok2.Email()
    for enc in (e.QEncodeString, e.BEncodeString):
        word = enc(text, charset)
        assert word.startswith("=?")
        assert str(make_header(decode_header(word))) == text


@pytest.mark.parametrize("body,charset", [("plain", "us-ascii"), ("café", "iso-8859-1"),
                                          ("€ sign", "utf-8")])
def test_body_charset_choice(body, charset):
    e = varnok2.Email()
    e.SetTextBody(body, "text/plain")
    m = email.message_from_string(e.GetMime(), policy=policy.default)
    assert m.get_content_charset() == charset
    assert m.get_content() == body


def test_line_breaks_never_start_header_lines():
    e = varnok2.Email()
    assert not e.AddTo("Evil\r\nBcc: x@evil.test", "a@x.test")
    assert not e.AddTo("Ann", "a@x.test\nBcc: x@evil.test")
    assert not e.AddMultipleTo("a@x.test\r\nX-Evil: 1")
    e.AddHeaderField("X-Note", "one\r\nX-Evil: 1")
    e.Subject = "s\r\nX-Evil2: 1"
    text = e.GetMime()
    assert "\r\nX-Evil" not in text and "\r\nBcc" not in text
    assert e.NumTo == 0


def test_xml_round_trip_non_ascii_and_quoted_display_names(tmp_path):
    # The full message has a Latin-1 encoded Subject beside UTF-8 display names.
    e = build_full(tmp_path)
    assert e.AddCC('Say "hi" \\ back', "q@x.test")
    x = varnok2.Email()
    assert x.LoadXmlString(e.GetXml())
    assert x.GetToName(0) == "Jörg Ü" and x.GetCcName(1) == 'Say "hi" \\ back'
    assert x.Subject == "Grüße"


def test_dates_receipts_patterns_and_parts():
    e = varnok2.Email()
    e.EmailDateStr = "Tue, 01 Jan 2019 10:00:00 +0000"
    dt = e.GetDt()
    assert dt is not None and dt.GetAsUnixTime(False) == 1546336800
    assert e.NumDaysOld > 365
    assert e.SetDt(dt) and e.GetDt().GetAsUnixTime(False) == 1546336800
    e.From = "Ann <a@x.test>"
    e.ReturnReceipt = True
    assert e.ReturnReceipt and e.GetHeaderField("Disposition-Notification-To") == "Ann <a@x.test>"
    assert e.SetReplacePattern("{name}", "Bob") and e.SetReplacePattern("{name}", "Carl")
    assert e.NumReplacePatterns == 1 and e.GetReplaceString2("{name}") == "Carl"
    e.SetTextBody("café", "text/plain")
    e.AddHtmlAlternativeBody("<p>café</p>")
    assert bytes(e.GetMbPlainTextBody("iso-8859-1")) == "café".encode("latin-1")
    assert e.GetNumPartsOfType("text/*", False, True) == 2
    assert e.GetNthTextPartOfType(1, "text/*", False, True) == "<p>café</p>"
    word = e.QEncodeBytes(memoryview("Grüße".encode("utf-8")), "utf-8")
    assert str(make_header(decode_header(word))) == "Grüße"
    assert e.GetImapUid() == -1


UNPACK_REFUSALS = [
    ("UnpackHtml", ("d", "i.html", "p"), "This email does not have an HTML body!"),
    ("AspUnpack", ("p_", "", "/x/", False), "No save directory"),
    ("AspUnpack2", ("p_", " ", "/x/", False), "No save directory"),
]


@pytest.mark.parametrize("member,args,reason", UNPACK_REFUSALS, ids=[w[0] for w in UNPACK_REFUSALS])
def test_unpack_members_refuse_with_their_reason(member, args, reason):
    # The unpacking itself is tested in tests/python/web/test_mht.py.
    e = varnok2.Email()
    result = getattr(e, member)(*args)
    assert result in (None, False, "", b"") or not result
    assert not e.LastMethodSuccess
    assert reason in e.LastErrorText


def test_security_settings_are_kept():
    e = varnok2.Email()
    e.SendSigned = True
    e.Pkcs7KeyLength = 256
    e.SigningAlg = "RSASSA-PSS"
    assert e.SendSigned and e.Pkcs7KeyLength == 256 and e.SigningAlg == "RSASSA-PSS"
    assert not e.ReceivedSigned and not e.SignaturesValid


def test_no_format_flowed_switch_is_process_wide():
    a, b = varnok2.Email(), varnok2.Email()
    try:
        a.UncommonOptions = "NO_FORMAT_FLOWED"
        assert "format" not in a.GetHeaderField("Content-Type")
        assert "format" not in varnok2.Email().GetHeaderField("Content-Type")
    finally:
        b.UncommonOptions = ""
    assert "format=flowed" in varnok2.Email().GetHeaderField("Content-Type")
