"""Comments in address fields: a parenthesised comment (nested, with backslash escapes,
outside quoted strings; an unclosed one runs to the end of the field) is never an address
and never text of a display name, so every reader of the library finds the addresses
Python's email finds (policy.default's .addresses, and email.utils.getaddresses where it
reads the field at all). A closed comment right after a bare address is that address's
name, as getaddresses reads it. Each form is read through every site that lists
addresses: Email's From and recipient lists, the From and AddMultipleTo setters, the XML
of Email, Mime and EmailBundle, and the sender and recipients MailMan queues; and a signed
From holding such a comment shows the address Python reads."""
import email
import email.utils
import shutil
import xml.etree.ElementTree as ET
from email import policy
from email.header import decode_header, make_header

import pytest
import varnok2

# (field text, where the display names come from: "default" is policy.default's reading,
# "getaddresses" that of email.utils.getaddresses, which names a bare address by the
# comment after it)
FORMS = {
    "comment holding an address before the angle address": ("x (c <evil@e.test>) <a@b.test>",
                                                            "default"),
    "comment after a bare address names it": ("a@b.test (Joe)", "getaddresses"),
    "comment before a bare address": ("(c) a@b.test", "default"),
    "parentheses inside a quoted name": ('"q (not a comment)" <a@b.test>', "default"),
    "nested comment holding an address": ("((x) <e@v.test>) a@b.test", "default"),
    "escaped parenthesis inside a comment": (r"(a \) <e@v.test>) a@b.test", "default"),
    "unclosed comment runs to the end": ("a@b.test (open <e@v.test>", "default"),
    "comment holding a quote and a comma": ('a@b.test ("q," <e@v.test>), c@d.test',
                                            "getaddresses"),
    "list item that is only a comment": ("(x <evil@e.test>), a@b.test", "default"),
    "field that is only a comment": ("(only a comment)", "default"),
    "names from comments in a list": ("a@b.test (Joe), c@d.test (Ann)", "getaddresses"),
    "two comments after a bare address": ("a@b.test (Joe) (Smith)", "getaddresses"),
    "nested comment after a bare address": ("a@b.test (x (y))", "getaddresses"),
    "comment right after the address": ("a@b.test(Joe)", "getaddresses"),
    "comment folded over two lines": ("a@b.test (Joe\r\n Smith)", "getaddresses"),
    "comment between name words": ("Joe (c) Smith <a@b.test>", "default"),
    "comment between name words without blanks": ("Joe(c)Smith <a@b.test>", "default"),
    "comment after an angle address": ("<a@b.test> (Joe)", "default"),
    "comment inside the angle brackets after the address": ("Joe <a@b.test (x)>", "default"),
    "comment holding an address right after the <": ("Joe <(c <e@v.test>) a@b.test>",
                                                     "default"),
    "comment right after the < and before the address": ("<(x)a@b.test>", "default"),
    "comment after a blank after the <": ("Joe < (c) a@b.test>", "default"),
    "comment holding an address right after the angle address": (
        "Joe <a@b.test(c <e@v.test>)>", "default"),
    "comment right after the angle address": ("Joe <a@b.test(c)>", "default"),
    "unclosed comment right after the angle address": ("<a@b.test(c <e@v.test>>", "default"),
    "comment with an address inside the angle address": ("<a(c <e@v.test>)@b.test>",
                                                         "default"),
    "comments before and after an angle address in a list": (
        "x (c <e@v.test>) <(d) a@b.test (f)>, g@h.test", "default"),
    "escaped quote inside a comment": (r'(a \" <e@v.test>) a@b.test', "default"),
    "quote inside a comment": ('(" <e@v.test> ") a@b.test', "default"),
    "8-bit byte inside a comment": ("(\xe9 <e@v.test>) a@b.test", "default"),
    "line break inside a comment holding an address": ("Joe (c\r\n <e@v.test>) <a@b.test>",
                                                       "default"),
    "commas inside comments in a list": ("(a, b) a@b.test, (c,d) c@d.test", "default"),
    "parenthesis in a quoted name": ('"Joe (Work)" <a@b.test>', "default"),
    "comment after a name": ("Joe (Work) <a@b.test>", "default"),
    "comment before the @": ("a(c)@b.test", "default"),
    "comment after the @": ("a@(c)b.test", "default"),
    "comment after a quoted name and address": ('"a(b" <x@y.test> (c <e@v.test>)', "default"),
    "comment after an encoded name": ("=?utf-8?Q?J=C3=B6rg?= (c) <a@b.test>", "default"),
    "group": ("g: a@b.test, c@d.test;", "default"),
    "parenthesis inside the angle address": ("<a(c)@b.test>", "default"),
    # Honest forms read as before.
    "name and angle address": ("Joe <a@b.test>", "default"),
    "quoted name with a comma": ('"Joe, X" <a@b.test>', "default"),
    "bare address": ("a@b.test", "default"),
    "two mailboxes": ("Ann Person <ann@b.test>, bob@d.test", "default"),
}

def message(value):
    return ("From: %s\r\nTo: %s\r\nCc: %s\r\nSubject: s\r\n\r\nbody\r\n" %
            (value, value, value)).encode()


def expected(value, names):
    """The mailboxes Python reads: addresses of policy.default, names of the named reader."""
    msg = email.message_from_bytes(message(value), policy=policy.default)
    got = [(a.display_name, a.addr_spec) for a in msg["To"].addresses]
    unfolded = value.replace("\r\n", "")
    read = email.utils.getaddresses([unfolded])
    if ("", "") not in read:
        assert [a for _, a in read] == [a for _, a in got], read
    if names == "getaddresses":
        assert len(read) == len(got), read
        got = [(n.strip(), a) for (n, _), (_, a) in zip(read, got)]
    return got


def xml_mailboxes(xml, tag):
    """The mailboxes of an XML header element; its names keep their encoded words."""
    root = ET.fromstring(xml)
    node = root.find(".//header/" + tag)
    if node is None:
        return []
    return [(str(make_header(decode_header(a.findtext("name") or ""))), a.findtext("addr") or "")
            for a in node.findall("address")]


def readings(value, tmp_path):
    """What each site of the library shows for the field, each a list of (name, address)."""
    raw = message(value)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    got = {
        "Email To": [(e.GetToName(i), e.GetToAddr(i)) for i in range(e.NumTo)],
        "Email Cc": [(e.GetCcName(i), e.GetCcAddr(i)) for i in range(e.NumCC)],
        "Email From": [(e.FromName, e.FromAddress)] if e.FromAddress else [],
        "Email XML To": xml_mailboxes(e.GetXml(), "to"),
        "Email XML From": xml_mailboxes(e.GetXml(), "from"),
    }
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(raw))
    got["Mime XML Cc"] = xml_mailboxes(m.GetXml(), "cc")
    b = varnok2.EmailBundle()
    assert b.AddEmail(e)
    got["EmailBundle XML To"] = xml_mailboxes(b.GetXml().replace("<email_bundle>", "")
                                              .replace("</email_bundle>", ""), "to")
    if "\n" not in value:  # the setters refuse a line break
        built = varnok2.Email()
        built.Subject = "s"
        built.From = value
        got["Email From setter"] = [(built.FromName, built.FromAddress)] if built.FromAddress else []
        built.AddMultipleTo(value)
        got["Email AddMultipleTo"] = [(built.GetToName(i), built.GetToAddr(i))
                                      for i in range(built.NumTo)]
    mm = varnok2.MailMan()
    if e.FromAddress and mm.SendQ2(e, str(tmp_path)):
        queued = email.message_from_bytes(open(mm.LastSendQFilename, "rb").read(),
                                          policy=policy.compat32)
        got["MailMan queue from"] = [("", queued["x-from"])]
        got["MailMan queue recipients"] = [("", a) for a in queued["x-recipients"].split(",")
                                           if a]
    return got


def check(value, names, tmp_path):
    want = expected(value, names)
    first = want[:1]
    for site, mailboxes in readings(value, tmp_path).items():
        if site.startswith("MailMan queue from"):
            assert mailboxes == [("", a) for _, a in first], site
        elif site.startswith("MailMan queue recipients"):
            # To, Cc and the blind copies in turn: the field is in To and in Cc.
            assert mailboxes == [("", a) for _, a in want] * 2, site
        elif "From" in site:
            assert mailboxes == first, site
        else:
            assert mailboxes == want, site


@pytest.mark.parametrize("row", FORMS)
def test_every_site_finds_the_addresses_python_finds(row, tmp_path):
    check(*FORMS[row], tmp_path)


def test_a_rendered_list_drops_the_comments():
    # A list written again (an 8-bit name makes the writer render it mailbox by mailbox)
    # keeps the mailboxes Python reads in the original and loses only the comments.
    value = "Jörg (c <evil@e.test>) <a@b.test>, c@d.test (Ann), (x <e@v.test>) f@g.test"
    m = varnok2.Mime()
    m.SetHeaderField("To", value)
    m.SetBody("body")
    text = m.GetMime()
    line = [ln for ln in text.split("\r\n") if ln.startswith("To:")][0]
    assert "evil" not in line and "e@v.test" not in line, line
    got = email.message_from_string(text, policy=policy.default)["To"].addresses
    assert [a.addr_spec for a in got] == ["a@b.test", "c@d.test", "f@g.test"]
    assert [a.display_name for a in got] == ["Jörg", "Ann", ""]


# A signed From that holds a comment shows, through Email, the address every other reader
# (and so DMARC) takes from it; the signature still verifies.
SIGNED_FROMS = [
    ("x (c <ceo@evil.test>) <alice@example.com>", "default"),
    ("(ceo@evil.test) alice@example.com", "default"),
    ("alice@example.com (ceo@evil.test)", "getaddresses"),
    ("((ceo@evil.test) <ceo@evil.test>) alice@example.com", "default"),
    ("Alice <(c <ceo@evil.test>) alice@example.com>", "default"),
    ("Alice <alice@example.com(c <ceo@evil.test>)>", "default"),
]


@pytest.fixture(scope="module")
def key():
    if not shutil.which("openssl"):
        pytest.skip("openssl is needed to make keys")
    from dkim_keys import rsa_key
    return rsa_key(2048, "dkim-comments-")


def lib_sign(key, msg, canon):
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector, d.DkimCanon = "example.com", "sel", canon
    d.DkimHeaders = "from:to:subject"
    assert d.LoadDkimPk(key["priv"].decode(), "")
    out = bytes(d.AddDkimSignature(memoryview(msg)))
    assert d.LastMethodSuccess, d.LastErrorText
    return out


def dkimpy_sign(key, msg, canon):
    dkim = pytest.importorskip("dkim")
    c = canon.encode()
    return dkim.sign(msg, b"sel", b"example.com", key["priv"], canonicalize=(c, c),
                     include_headers=[b"from", b"to", b"subject"]) + msg


@pytest.mark.parametrize("signer", [(lib_sign, "relaxed"), (dkimpy_sign, "relaxed"),
                                    (dkimpy_sign, "simple")],
                         ids=["lib relaxed", "dkimpy relaxed", "dkimpy simple"])
@pytest.mark.parametrize("value, names", SIGNED_FROMS)
def test_a_signed_from_shows_the_address_python_reads(key, signer, value, names):
    sign, canon = signer
    msg = ("From: %s\r\nTo: bob@example.net\r\nSubject: hello\r\n\r\nPay 10 to Bob.\r\n" %
           value).encode()
    signed = sign(key, msg, canon)
    v = varnok2.Dkim()
    assert v.LoadPublicKey("sel", "example.com", key["pub"])
    assert v.VerifyDkimSignature(0, memoryview(signed)), v.LastErrorText
    want = email.message_from_bytes(signed, policy=policy.default)["From"].addresses
    assert [a.addr_spec for a in want] == ["alice@example.com"]
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(signed))
    assert [(e.FromName, e.FromAddress)] == expected(value, names)
    assert xml_mailboxes(e.GetXml(), "from") == expected(value, names)
