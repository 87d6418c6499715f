"""Mime parameters as Python's email package (policy default) reads them back: quoted values
that cannot break out of their parameter, RFC 2231 values with a language tag, and a boundary
that cannot add header lines."""
import email
import email.policy

import pytest

import varnok2


def parsed(m):
    return email.message_from_string(m.GetMime(), policy=email.policy.default)


HOSTILE = [
    'a.txt"; name="evil.exe',
    "a.txt\r\nX-Injected: yes",
    "back\\slash.txt",
    'quote"only.txt',
    "tab\there.txt",
    "Grüße \"x\".pdf",
    "plain name.txt",
]


@pytest.mark.parametrize("value", HOSTILE)
def test_filename_and_name_stay_one_parameter(value):
    m = varnok2.Mime()
    m.SetBodyFromPlainText("hi")
    m.Filename = value
    m.Name = value
    msg = parsed(m)
    assert "X-Injected" not in msg
    assert msg.get_filename() == value
    assert msg.get_param("name") == value
    assert [k for k, _ in msg.get_params(header="content-disposition")] == ["attachment", "filename"]
    assert [k for k, _ in msg.get_params()].count("name") == 1
    assert (m.Filename, m.Name) == (value, value)


@pytest.mark.parametrize("boundary", ["ab\r\nX-Injected: yes", "ab\ncd", "ab\rcd", 'a"b', "a\\b",
                                      "a\x1bb"])
def test_boundary_with_line_breaks_or_quotes_is_refused(boundary):
    m = varnok2.Mime()
    m.NewMultipartMixed()
    before = m.Boundary
    m.Boundary = boundary
    assert m.Boundary == before
    assert "A boundary cannot hold" in m.LastErrorText
    part = varnok2.Mime()
    part.SetBodyFromPlainText("x")
    m.AppendPart(part)
    msg = parsed(m)
    assert "X-Injected" not in msg
    assert msg.get_boundary() == before and len(list(msg.iter_parts())) == 1


def test_a_good_boundary_is_taken():
    m = varnok2.Mime()
    m.NewMultipartMixed()
    m.Boundary = "----=_Part 1'(x)+,-./:=?"
    part = varnok2.Mime()
    part.SetBodyFromPlainText("x")
    m.AppendPart(part)
    assert parsed(m).get_boundary() == "----=_Part 1'(x)+,-./:=?"


# Header text, the Name and Filename the reader gives, and Python's reading as the oracle.
RFC2231 = [
    "Content-Type: text/plain; name*=iso-8859-1'de'K%F6ln.txt\r\n"
    "Content-Disposition: attachment; filename*=utf-8'de'K%C3%B6ln.txt\r\n",
    "Content-Type: text/plain; name*=utf-8''K%C3%B6ln.txt\r\n"
    "Content-Disposition: attachment; filename*=iso-8859-1'en-us'K%F6ln.txt\r\n",
    "Content-Type: text/plain; name*=windows-1251'ru'%CF%F0%E8.txt\r\n"
    "Content-Disposition: attachment; filename*=windows-1251'ru'%CF%F0%E8.txt\r\n",
    "Content-Type: text/plain; name*0*=utf-8'de'K%C3%B6;\r\n name*1*=ln.txt\r\n"
    "Content-Disposition: attachment; filename*0*=utf-8'de'K%C3%B6; filename*1*=ln.txt\r\n",
]


@pytest.mark.parametrize("head", RFC2231)
def test_rfc2231_values_decode_in_their_charset_with_or_without_language(head):
    text = head + "\r\nbody\r\n"
    msg = email.message_from_string(text, policy=email.policy.default)
    m = varnok2.Mime()
    assert m.LoadMime(text)
    assert m.Name == msg.get_param("name")
    assert m.Filename == msg.get_filename()


# A multipart whose boundary is given only in RFC 2231 forms; Python's email as the oracle.
STAR_BOUNDARIES = [
    "boundary*=\"ansi-x3.4-1968''EeQfGwPcQSOJBaQU\"",
    "boundary*=us-ascii'en'EeQf%47wPcQSOJBaQU",
    "boundary*0=EeQfGwP; boundary*1=cQSOJBaQU",
    "boundary*0*=utf-8''EeQf%47wP; boundary*1=cQSOJBaQU",
    "boundary*1*=cQSOJBaQU; boundary*0*=''EeQfGwP",
]


@pytest.mark.parametrize("param", STAR_BOUNDARIES)
def test_a_boundary_given_only_in_rfc2231_form_splits_the_parts(param):
    text = ("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; " + param + "\r\n\r\n"
            "--EeQfGwPcQSOJBaQU\r\nContent-Type: text/plain\r\n\r\none\r\n"
            "--EeQfGwPcQSOJBaQU\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
            "--EeQfGwPcQSOJBaQU--\r\n")
    msg = email.message_from_string(text, policy=email.policy.default)
    assert msg.get_boundary() == "EeQfGwPcQSOJBaQU" and len(list(msg.iter_parts())) == 2
    m = varnok2.Mime()
    assert m.LoadMime(text)
    assert m.Boundary == "EeQfGwPcQSOJBaQU"
    assert m.NumParts == 2 and m.GetPart(1).GetBodyDecoded().strip() == "two"
    # Consumed: written back, the header holds one plain boundary.
    out = m.GetMime()
    head = out.split("\r\n\r\n", 1)[0]
    assert "boundary*" not in head and head.count("boundary=") == 1
    assert len(list(parsed(m).iter_parts())) == 2


def test_rfc2231_protocol_and_micalg_are_read_when_no_plain_one_is_given():
    text = ("Content-Type: multipart/signed; protocol*=''application%2Fpkcs7-signature; "
            "micalg*0=sha-; micalg*1=256; boundary=b1\r\n\r\n--b1\r\n\r\nx\r\n--b1--\r\n")
    m = varnok2.Mime()
    assert m.LoadMime(text)
    assert (m.Protocol, m.Micalg) == ("application/pkcs7-signature", "sha-256")
