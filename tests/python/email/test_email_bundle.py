"""EmailBundle: e-mails built by Python's email, the bundle XML read back by
xml.etree, sorting checked against sorted() on the same keys (byte order;
email.utils.parsedate_to_datetime for dates), removal by X-UIDL and
Message-ID, and the sizes that must stay fast."""
import base64
import email.utils
import os
import time
import xml.etree.ElementTree as ET
from email.message import EmailMessage

import pytest
import varnok2

# Under the sanitizers every call is several times slower.
SLOW = 8 if "asan" in os.environ.get("LD_PRELOAD", "") else 1


def message(subject, frm="Ann <ann@example.com>", to="Bob <bob@example.net>",
            date="Mon, 01 Jan 2024 10:00:00 +0000", uidl=None, msgid=None, body=None):
    m = EmailMessage()
    m["From"] = frm
    m["To"] = to
    m["Subject"] = subject
    m["Date"] = date
    if msgid:
        m["Message-ID"] = msgid
    if uidl:
        m["X-UIDL"] = uidl
    m.set_content(body or "body of %s\n" % subject)
    return m.as_string()


def em(*a, **k):
    e = varnok2.Email()
    assert e.SetFromMimeText(message(*a, **k))
    return e


def bundle_of(specs):
    b = varnok2.EmailBundle()
    for s in specs:
        assert b.AddEmail(em(**s))
    return b


def subjects(b):
    return [b.GetEmail(i).Subject for i in range(b.MessageCount)]


def test_add_get_xml_and_load_back(tmp_path):
    b = varnok2.EmailBundle()
    for s in ["one", "two", "three"]:
        e = em(s)
        e.AddBcc("Hidden Person", "hidden@example.org")
        assert b.AddEmail(e)
        e.Subject = "changed after adding"
    assert b.MessageCount == 3
    assert subjects(b) == ["one", "two", "three"]
    assert b.GetEmail(0).NumBcc == 1 and b.GetEmail(0).GetBccAddr(0) == "hidden@example.org"
    xml = b.GetXml()
    root = ET.fromstring(xml)
    assert root.tag == "email_bundle"
    msgs = root.findall("mime_message")
    assert [m.find("header/subject").text for m in msgs] == ["three", "two", "one"]
    b2 = varnok2.EmailBundle()
    assert b2.LoadXmlString(xml)
    assert subjects(b2) == ["three", "two", "one"]
    assert b2.GetEmail(0).GetBccAddr(0) == "hidden@example.org"
    assert b2.LoadXmlString(xml) and b2.MessageCount == 6
    path = tmp_path / "bundle.xml"
    assert b.SaveXml(str(path))
    data = path.read_bytes()
    assert data.startswith(b'<?xml version="1.0" encoding="utf-8" ?>\n<email_bundle>')
    assert ET.fromstring(data).tag == "email_bundle"
    assert not [p for p in os.listdir(tmp_path) if p != "bundle.xml"]   # no partial file left
    b3 = varnok2.EmailBundle()
    assert b3.LoadXml(str(path)) and subjects(b3) == ["three", "two", "one"]
    assert not b3.LoadXml(str(tmp_path / "missing.xml"))
    assert not b.SaveXml(str(tmp_path / "no-such-dir" / "x.xml"))
    assert "Failed to write XML file" in b.LastErrorText


def test_changes_through_get_email_are_seen():
    b = bundle_of([{"subject": "orig"}])
    b.GetEmail(0).Subject = "through the bundle"
    assert "through the bundle" in b.GetXml()


def test_nested_mime_message_elements_are_found():
    one = varnok2.Email()
    assert one.SetFromMimeText(message("nested"))
    inner = one.GetXml()
    inner = inner[inner.index("<mime_message"):]
    doc = "<outer><a><b>" + inner + "</b></a></outer>"
    b = varnok2.EmailBundle()
    assert b.LoadXmlString(doc) and subjects(b) == ["nested"]
    assert b.LoadXmlString("<email_bundle></email_bundle>") and b.MessageCount == 1


def test_find_by_header_is_exact():
    b = bundle_of([{"subject": "Hello"}, {"subject": "hello"}])
    assert b.FindByHeader("Subject", "hello").Subject == "hello"
    assert b.FindByHeader("Subject", "HELLO") is None
    assert not b.LastMethodSuccess
    assert b.FindByHeader("X-Missing", "") is not None


def test_find_by_header_matches_the_value_as_read():
    # An encoded word is found by its decoded value, a plain token by itself, in a bundle
    # held as MIME text and in one read back from its XML.
    b = varnok2.EmailBundle()
    for subject in ["=?utf-8?b?%s?=" % base64.b64encode(b"Quarterly-42").decode(),
                    "plain-token", "=?iso-8859-1?q?caf=E9?=", "two words"]:
        e = varnok2.Email()
        assert e.SetFromMimeText("Subject: %s\r\nFrom: a@example.com\r\n\r\nbody\r\n" % subject)
        assert b.AddEmail(e)
    again = varnok2.EmailBundle()
    assert again.LoadXmlString(b.GetXml())
    for bundle in (b, again):
        for value in ("Quarterly-42", "plain-token", "caf\u00e9", "two words"):
            found = bundle.FindByHeader("Subject", value)
            assert found is not None and found.Subject == value, value
        assert bundle.FindByHeader("Subject", "Quarterly") is None
        assert bundle.FindByHeader("Subject", "absent-token") is None


def test_uidls_and_removal():
    b = bundle_of([{"subject": "a", "uidl": "U1", "msgid": "<a@x>"},
                   {"subject": "b", "msgid": "<b@x>"},
                   {"subject": "c", "uidl": "U3"}])
    u = b.GetUidls()
    assert [u.GetString(i) for i in range(u.Count)] == ["U1", "U3"]
    assert b.RemoveEmail(em("other", uidl="U3"))
    assert subjects(b) == ["a", "b"]
    assert b.RemoveEmail(em("x", msgid="<b@x>"))
    assert subjects(b) == ["a"]
    assert not b.RemoveEmail(em("no ids"))
    assert not b.RemoveEmailByIndex(1)
    assert "Email bundle index out of range." in b.LastErrorText
    assert not b.RemoveEmailByIndex(-1)
    assert b.RemoveEmailByIndex(0) and b.MessageCount == 0
    assert b.GetEmail(0) is None


SPECS = [
    {"subject": "beta", "frm": "Zed <z@example.com>", "to": "Amy <amy@x.org>",
     "date": "Tue, 02 Jan 2024 09:00:00 +0100"},
    {"subject": "Alpha", "frm": "ann@example.com", "to": "carl@x.org",
     "date": "Mon, 01 Jan 2024 23:30:00 -0500"},
    {"subject": "gamma", "frm": "Bea <bea@example.com>", "to": "Dan <dan@x.org>",
     "date": "Sun, 31 Dec 2023 12:00:00 +0000"},
    {"subject": "Zulu", "frm": "\"Al B\" <al@example.com>", "to": "bob@x.org",
     "date": "Wed, 03 Jan 2024 00:00:01 +0000"},
]


@pytest.mark.parametrize("method,key", [
    ("SortBySubject", lambda s: s["subject"].encode()),
    ("SortBySender", lambda s: s["frm"].encode()),
    ("SortByRecipient", lambda s: s["to"].encode()),
    ("SortByDate", lambda s: email.utils.parsedate_to_datetime(s["date"])),
])
@pytest.mark.parametrize("ascending", [1, 0, 7])
def test_sorting_matches_sorted(method, key, ascending):
    b = bundle_of(SPECS)
    b.SortBySubject  # the sort methods return None and write no log
    assert getattr(b, method)(ascending) is None
    want = [s["subject"] for s in sorted(SPECS, key=key, reverse=not ascending)]
    assert subjects(b) == want


def test_header_only_entries_for_lf_messages():
    b = varnok2.EmailBundle()
    for s in ("b", "a"):
        e = varnok2.Email()
        assert e.SetFromMimeText("Subject: %s\nFrom: x@y\n\nbody\r\n\r\nmore\n" % s)
        assert b.AddEmail(e)
    b.SortBySubject(1)
    assert subjects(b) == ["a", "b"]


def test_crafted_order_sorts_quickly():
    # Keys that push a quicksort without a depth bound to quadratic work.
    n = 40001
    half = n // 2
    # Left half descending below the middle key, right half descending above.
    keys = list(range(half, 0, -1)) + [half + 1] + list(range(n, half + 1, -1))
    xml = ["<email_bundle>"]
    for k in reversed(keys):
        xml.append("<mime_message><header><subject>%08d</subject><from>a@x</from></header>"
                   "<body><![CDATA[x]]></body></mime_message>" % k)
    xml.append("</email_bundle>")
    b = varnok2.EmailBundle()
    assert b.LoadXmlString("".join(xml))
    assert b.MessageCount == n
    t0 = time.perf_counter()
    b.SortBySubject(1)
    assert time.perf_counter() - t0 < 2 * SLOW
    got = [b.GetEmail(i).Subject for i in (0, 1, n - 1)]
    assert got == ["%08d" % v for v in (1, 2, n)]


def test_deep_and_wide_xml_loads():
    deep = "<a>" * 100000 + "</a>" * 100000
    b = varnok2.EmailBundle()
    b.LoadXmlString(deep)
    assert b.MessageCount == 0
    wide = "<email_bundle>" + "<mime_message/>" * 1000000 + "</email_bundle>"
    t0 = time.perf_counter()
    b.LoadXmlString(wide)
    assert time.perf_counter() - t0 < 30 * SLOW
