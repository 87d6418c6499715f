"""Part trees as XML and back."""
import email
import email.policy

import pytest

import varnok2
from test_mime_interop import BUILDERS, leaf_content, load, wire
from test_mime_type import nested


def test_xml_round_trip_keeps_the_tree_headers_and_bodies():
    for build in BUILDERS:
        mine = load(wire(build()))
        again = varnok2.Mime()
        assert again.LoadXml(mine.GetXml()), again.LastErrorText
        a = email.message_from_bytes(bytes(mine.GetMimeBytes()), policy=email.policy.default)
        b = email.message_from_bytes(bytes(again.GetMimeBytes()), policy=email.policy.default)
        assert [p.get_content_type() for p in a.walk()] == [p.get_content_type() for p in b.walk()]
        for x, y in zip(a.walk(), b.walk()):
            assert not y.defects
            assert x.get_filename() == y.get_filename()
            if not x.is_multipart():
                assert leaf_content(x) == leaf_content(y)
        assert str(a["Subject"]) == str(b["Subject"])


def test_header_elements_carry_addresses_and_parameters():
    m = varnok2.Mime()
    m.SetHeaderField("From", "Ann Person <ann@example.com>")
    m.SetHeaderField("Cc", "undisclosed")
    m.SetHeaderField("To", 'b@example.com, "C, D" <c@example.com>')
    m.SetHeaderField("Content-Type", 'text/plain; charset=utf-8; name="a b.txt"')
    xml = varnok2.Xml()
    assert xml.LoadXml(m.GetXml())
    assert xml.GetChildContent("header|from|address|addr") == "ann@example.com"
    assert xml.GetChildContent("header|from|address|name") == "Ann Person"
    assert xml.GetChildContent("header|cc|address|addr") == "undisclosed"
    assert xml.GetChildContent("header|to|address[1]|name") == "C, D"
    assert xml.GetChildContent("header|content-type") == "text/plain"
    again = varnok2.Mime()
    assert again.LoadXml(m.GetXml())
    assert again.GetHeaderField("To") == '<b@example.com>,\t"C, D" <c@example.com>'
    assert again.Name == "a b.txt"


def test_binary_bodies_with_nul_bytes_come_back_unchanged():
    m = varnok2.Mime()
    m.SetBodyFromBinary(memoryview(b"\x00abc\x00"))
    m.Encoding = ""
    again = varnok2.Mime()
    assert again.LoadXml(m.GetXml())
    assert bytes(again.GetBodyBinary()) == b"\x00abc\x00"


def test_load_xml_without_a_mime_message_fails_and_keeps_the_part():
    m = varnok2.Mime()
    m.SetBodyFromPlainText("keep")
    assert not m.LoadXml("<root><other/></root>")
    assert "Failed to create MIME from XML" in m.LastErrorText
    assert bytes(m.GetBodyBinary()) == b"keep"


def test_save_xml_and_load_xml_file(tmp_path):
    m = load(wire(BUILDERS[0]()))
    path = str(tmp_path / "m.xml")
    assert m.SaveXml(path)
    again = varnok2.Mime()
    assert again.LoadXmlFile(path)
    assert again.NumParts == m.NumParts


def test_deeply_nested_trees_go_to_xml_and_back():
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(nested(5000)))
    again = varnok2.Mime()
    assert again.LoadXml(m.GetXml())
    assert bytes(again.GetMimeBytes()).count(b"deepest") == 1



@pytest.mark.parametrize("body, expected", [
    # SEQUENCE { INTEGER 5, OID 1.2.840.113549, UTF8String "hi" }
    (bytes.fromhex("300f020105060" "62a864886f70d0c026869"),
     "<sequence><int>05</int><oid>1.2.840.113549</oid><utf8>hi</utf8></sequence>"),
    (b"not asn.1", ""),
])
def test_asn_body_to_xml(body, expected):
    m = varnok2.Mime()
    m.SetBodyFromBinary(memoryview(body))
    assert m.AsnBodyToXml() == expected
    assert m.LastMethodSuccess is bool(expected)
    if not expected:
        assert "Make sure body is actually ASN.1 data." in m.LastErrorText
