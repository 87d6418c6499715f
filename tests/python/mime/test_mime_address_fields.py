"""Address header fields written by Mime: only display names become encoded
words, addresses stay bare, quoted names keep their escapes. Read back through
Python's email package (policy default) as the independent reader."""
import email
from email import policy

import pytest
import varnok2

CASES = [
    ("From", "Jörg <j@example.com>", [("Jörg", "j@example.com")]),
    ("To", '"Smith, John" <js@x.test>, Åsa Berg <a@x.test>',
     [("Smith, John", "js@x.test"), ("Åsa Berg", "a@x.test")]),
    ("Cc", "Zoë <z@x.test>, plain@x.test", [("Zoë", "z@x.test"), ("", "plain@x.test")]),
    ("Bcc", "日本 語 <jp@x.test>", [("日本 語", "jp@x.test")]),
    ("Reply-To", "Jörg Müller <jm@x.test>", [("Jörg Müller", "jm@x.test")]),
    ("Sender", "Ærø <s@x.test>", [("Ærø", "s@x.test")]),
    ("Reply-To", '"a\\"b\\\\c" <r@x.test>', [('a"b\\c', "r@x.test")]),
]


@pytest.mark.parametrize("field,value,expected", CASES)
def test_address_fields_encode_only_display_names(field, value, expected):
    m = varnok2.Mime()
    m.SetHeaderField(field, value)
    m.SetBody("body")
    text = m.GetMime()
    line = [ln for ln in text.split("\r\n") if ln.startswith(field + ":")][0]
    for _, addr in expected:
        assert "<" + addr + ">" in line or addr in line, line
        assert "?=" not in line.split(addr)[0][-2:]
    msg = email.message_from_string(text, policy=policy.default)
    header = msg[field]
    assert [(a.display_name, a.addr_spec) for a in header.addresses] == expected
    assert not header.defects and not msg.defects


def test_header_field_reads_back_decoded():
    m = varnok2.Mime()
    m.SetHeaderField("From", "Jörg <j@example.com>")
    again = varnok2.Mime()
    assert again.LoadMime(m.GetMime())
    assert again.GetHeaderField("From") == "Jörg <j@example.com>"
