"""Multipart delimiters among lines that look like them: boundaries that begin with or hold
dashes, lines of dashes, boundaries that extend one another. The parts and bodies must be
those Python's email module finds."""
import email

import pytest

import varnok2

CASES = {
    "boundary-led-by-dashes": (
        b'Content-Type: multipart/mixed; boundary="----=_Part_1"\r\n\r\n'
        b"------=_Part_1\r\nContent-Type: text/plain\r\n\r\nx\r\n--------------------\r\n"
        b"------=_Part_10\r\n------=_Part_1\r\nContent-Type: text/plain\r\n\r\ny\r\n"
        b"------=_Part_1--\r\n"),
    "boundary-holding-dashes": (
        b'Content-Type: multipart/mixed; boundary="a--b"\r\n\r\n'
        b"--a--b\r\nContent-Type: text/plain\r\n\r\n--a--\r\n--a--b-x\r\n"
        b"--a--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--a--b--\r\nepilogue\r\n"),
    "inner-boundary-extends-outer": (
        b'Content-Type: multipart/mixed; boundary="=_o"\r\n\r\n'
        b'--=_o\r\nContent-Type: multipart/alternative; boundary="=_o_in"\r\n\r\n'
        b"--=_o_in\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        b"--=_o_in\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--=_o_in--\r\n"
        b"--=_o\r\nContent-Type: text/plain\r\n\r\nlast\r\n--=_o--\r\n"),
}


def python_tree(msg):
    if msg.is_multipart():
        return [python_tree(p) for p in msg.get_payload()]
    return msg.get_payload(decode=True)


def mime_tree(m, lf):
    if m.NumParts:
        return [mime_tree(m.GetPart(i), lf) for i in range(m.NumParts)]
    body = m.GetBodyBinary().tobytes()
    # Text read with bare LF line ends is stored with CRLF.
    return body.replace(b"\r\n", b"\n") if lf else body


@pytest.mark.parametrize("lf", [False, True], ids=["crlf", "lf"])
@pytest.mark.parametrize("name", sorted(CASES))
def test_parts_are_those_python_email_finds(name, lf):
    data = CASES[name].replace(b"\r\n", b"\n") if lf else CASES[name]
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    expected = python_tree(email.message_from_bytes(data))
    assert mime_tree(m, lf) == expected
