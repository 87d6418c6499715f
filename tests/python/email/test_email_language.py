"""The language guess and global keys, the EDIFACT body, the distribution-list
field and the file utilities of Email."""
import base64
import email
import email.policy
import hashlib
import os
import re
import time

import pytest
import varnok2

mv = memoryview


def mail(charset, subject="", body="", html=None):
    e = varnok2.Email()
    if body:
        e.SetTextBody(body, "text/plain")
    if html is not None:
        e.SetHtmlBody(html)
    e.Subject = subject
    e.Charset = charset
    return e


CYR, GREEK, HANGUL, KANA = "\u0431", "\u03b1", "\uac00", "\u3042"
CENTRAL, VIET = "\u0151", "\u1ea1"

LANGUAGE_CASES = [
    # (charset, subject, plain body, html body, expected)
    ("ISO_8859-1", CYR * 10, CYR * 10, None, "latin1"),
    ("windows-1250", "plain words", "more plain words", None, "latin1"),
    ("windows-1250", "plain", "a " + CENTRAL, None, "central"),
    ("iso-8859-9", "", "x", None, "turkish"),
    ("windows-1257", "", "x", None, "baltic"),
    ("koi8-r", "Re " + CYR, "text", None, "russian"),
    ("koi8-r", "Re", CYR * 3 + "\u00e9" * 5, None, "russian"),
    ("utf-8", CYR * 3 + GREEK * 20, "", None, "greek"),
    ("utf-8", CYR * 5 + GREEK * 5, "", None, "russian"),
    ("utf-8", CYR * 27 + GREEK * 30, "", None, "russian"),
    ("utf-8", "ascii subject", HANGUL * 300 + KANA * 20, None, "korean"),
    ("utf-8", VIET * 2 + CENTRAL * 5, "", None, "vietnamese"),
    ("utf-8", "x", "\u0915\u0916", None, "devanagari"),
    ("utf-8", "\u0b95", "\u0915" * 50, None, "tamil"),
    ("utf-8", "x", "", "<p title='\u0431\u0431\u0431'>\u05d0</p>", "hebrew"),
    ("utf-8", "x", "", "<p>ascii only</p>", "latin1"),
    ("big5", "x", "\u4e2d", None, "chinese"),
    ("shift_jis", "x", KANA, None, "japanese"),
]


@pytest.mark.parametrize("charset,subject,body,html,expected", LANGUAGE_CASES)
def test_language(charset, subject, body, html, expected):
    e = mail(charset, subject, body, html)
    assert e.Language == expected


def test_cyrillic_body_decides_by_the_family_or_the_body_vote():
    # Twice the Cyrillic count above the Latin-1 count decides at the charset
    # family (rule 7); otherwise the body vote still finds it (rule 31).
    for cyr, point in ((3, "returnPoint: 7"), (2, "returnPoint: 31")):
        e = mail("koi8-r", "Re", CYR * cyr + "\u00e9" * 5)
        assert e.Language == "russian" and point in e.LastErrorText


def test_language_is_linear():
    def timed(n):
        e = mail("utf-8", "subject", ("word " + CYR + " ") * (n // 8))
        best = 1e9
        for _ in range(3):
            t = time.perf_counter()
            assert e.Language == "russian"
            best = min(best, time.perf_counter() - t)
        return best
    small, large = timed(1 << 20), timed(10 << 20)
    assert large < 12 * small + 0.05, (small, large)


def raw_message(to="Bob <bob@y.test>, carol@y.test", extra="X-Other: 1\r\n"):
    return ("Message-ID: <id|1@x.test>\r\nSubject:  Hello\tthere  \r\nFrom: Ann <Ann@X.test>\r\n"
            "Date: Mon, 3 Jun 2024 10:00:00 +0000\r\nTo: %s\r\nCc: Dave <dave@y.test>\r\n%s"
            "Content-Type: text/plain\r\n\r\nbody\r\n" % (to, extra))


def digest(data, encoding, fold):
    d = hashlib.md5(data).digest()
    if fold:
        d = bytes(a ^ b for a, b in zip(d[:8], d[8:]))
    return d.hex().upper() if encoding == "hex" else base64.b64encode(d).decode()


@pytest.mark.parametrize("encoding,fold", [("hex", False), ("hex", True), ("base64", False)])
def test_global_keys_equal_md5_of_the_fields(encoding, fold):
    e = varnok2.Email()
    assert e.SetFromMimeText(raw_message())
    # Values as the header holds them (trimmed), "|" removed.
    data = ("<id1@x.test>" + "Hello\tthere" + "Ann <Ann@X.test>" + "Mon, 3 Jun 2024 10:00:00 +0000"
            + "Bob <bob@y.test>, carol@y.test").encode()
    assert e.ComputeGlobalKey(encoding, fold) == digest(data, encoding, fold)
    data2 = ("<id|1@x.test>\r\nHello there\r\nann@x.test\r\nMon, 3 Jun 2024 10:00:00 +0000\r\n"
             "bob@y.test,carol@y.test,dave@y.test").encode()
    assert e.ComputeGlobalKey2(encoding, fold) == digest(data2, encoding, fold)
    # Other header fields, and the order and case of recipients, change neither key.
    other = varnok2.Email()
    assert other.SetFromMimeText(raw_message("CAROL@y.test, Bob <bob@y.test>", "X-Other: 2\r\n"))
    assert other.ComputeGlobalKey2(encoding, fold) == e.ComputeGlobalKey2(encoding, fold)
    copy = varnok2.Email()
    assert copy.SetFromMimeText(raw_message(extra="Received: from a\r\n"))
    assert copy.ComputeGlobalKey(encoding, fold) == e.ComputeGlobalKey(encoding, fold)
    assert len(e.ComputeGlobalKey("hex", False)) == 32 and len(e.ComputeGlobalKey("hex", True)) == 16


def test_edifact_body():
    e = varnok2.Email()
    e.SetTextBody("x", "text/plain")
    e.AddDataAttachment("a.bin", mv(b"12"))
    message = "UNA:+.? 'UNB+UNOC:3+S\u00e9nder+R'"
    e.SetEdifactBody(message, 'inv"oice\r\nBcc: x', "a.edi\r\nX-Injected: 1", "iso-8859-1")
    assert e.NumAttachments == 0
    m = email.message_from_bytes(bytes(e.GetMimeBinary()), policy=email.policy.default)
    assert not m.is_multipart() and m.get_content_type() == "application/edifact"
    assert m["Content-Transfer-Encoding"] == "base64"
    assert m.get_payload(decode=True) == message.encode("iso-8859-1")
    # Both names go through the parameter writer: kept whole, no field added.
    assert m.get_param("name") == 'inv"oice\r\nBcc: x'
    assert m.get_filename() == "a.edi\r\nX-Injected: 1"
    assert m["Bcc"] is None and m["X-Injected"] is None
    assert m.get_content_disposition() == "attachment"
    assert varnok2.Email().SetEdifactBody("m", "n", "f", "utf-8") is None


def test_file_dist_list_survives_mime_and_xml():
    e = varnok2.Email()
    e.FileDistList = "  /lists/customers.txt  "
    assert e.FileDistList == "/lists/customers.txt"
    assert "VNX-FileDistList: /lists/customers.txt" in e.GetMime()
    again = varnok2.Email()
    assert again.SetFromMimeText(e.GetMime()) and again.FileDistList == "/lists/customers.txt"
    xml = varnok2.Email()
    assert xml.LoadXmlString(e.GetXml()) and xml.FileDistList == "/lists/customers.txt"
    e.FileDistList = "line\r\nBcc: x"
    assert e.GetHeaderField("Bcc") == ""
    e.FileDistList = ""
    assert "VNX-FileDistList" not in e.GetMime() and e.FileDistList == ""


def test_generate_filename_and_file_content(tmp_path):
    e = varnok2.Email()
    e.EmailDateStr = "Mon, 03 Jun 2024 10:11:12 +0000"
    a, b = e.GenerateFilename(), e.GenerateFilename()
    form = re.compile(r"^e_\d{8}_\d{6}_[0-9a-f]{6}[0-9a-f]{3}[0-9A-F]{8}\.eml$")
    assert form.match(a) and form.match(b) and a != b
    assert a.startswith("e_20240603_")
    f = tmp_path / "data.bin"
    f.write_bytes(bytes(range(256)))
    assert bytes(e.GetFileContent(str(f))) == bytes(range(256))
    assert bytes(e.GetFileContent(str(tmp_path / "missing"))) == b"" and not e.LastMethodSuccess
