"""Address lists generated over RFC 5322's whole grammar (address_grammar.py: dot-atoms,
quoted local parts, CFWS around a local part's dots, obs-domain, domain literals, routes,
groups, empty elements) are read by every site of the library as Python's email reads them
(policy.default's addr_spec and display_name): Email's From, To, Cc and Bcc, the XML of Email
and Mime, an attached message, AddMultipleTo and the From setter (the SMTP envelope is in
tests/interop/test_mailman_address_envelope.py). Hand-written rows hold the forms of the
mends and the chosen differences, each with its reason."""
import email
import email.errors
import json
import os
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET
from email import policy
from email.header import decode_header, make_header

import pytest
import varnok2
from address_grammar import canonical, expected, matches, python_reads, rows

SEED, COUNT = 116, 600


def readable(generated):
    """The rows policy.default reads without raising (it fails on some group names)."""
    out = []
    for value, flags, boxes in generated:
        try:
            out.append((value, expected(value, flags), boxes, flags))
        except (AttributeError, IndexError):
            continue
    return out


ROWS = readable(rows(SEED, COUNT))


def message(value):
    return ("From: %s\r\nTo: %s\r\nCc: %s\r\nBcc: %s\r\nSubject: s\r\n\r\nbody\r\n" %
            (value, value, value, value)).encode()


def xml_mailboxes(xml, tag):
    """The mailboxes of an XML header element; its names keep their encoded words."""
    node = ET.fromstring(xml).find(".//header/" + tag)
    if node is None:
        return []
    return [(str(make_header(decode_header(a.findtext("name") or ""))), a.findtext("addr") or "")
            for a in node.findall("address")]


def email_sites(prefix, e):
    return {
        prefix + " To": [(e.GetToName(i), e.GetToAddr(i)) for i in range(e.NumTo)],
        prefix + " Cc": [(e.GetCcName(i), e.GetCcAddr(i)) for i in range(e.NumCC)],
        prefix + " Bcc": [(e.GetBccName(i), e.GetBccAddr(i)) for i in range(e.NumBcc)],
        prefix + " From": [(e.FromName, e.FromAddress)] if e.FromAddress else [],
    }


def readings(value):
    """What each site shows for the field (in From, To, Cc and Bcc), lists of (name, addr)."""
    raw = message(value)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    got = email_sites("Email", e)
    xml = e.GetXml()
    got["Email XML To"] = xml_mailboxes(xml, "to")
    got["Email XML From"] = xml_mailboxes(xml, "from")
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(raw))
    xml = m.GetXml()
    for tag in ("to", "cc", "bcc"):
        got["Mime XML " + tag] = xml_mailboxes(xml, tag)
    got["Mime XML From"] = xml_mailboxes(xml, "from")
    outer = varnok2.Email()
    outer.Subject = "outer"
    assert outer.AttachMessage(memoryview(raw))
    carrier = varnok2.Email()
    assert carrier.SetFromMimeBytes(outer.GetMimeBinary())
    inner = carrier.GetAttachedMessage(0)
    assert inner is not None
    got.update(email_sites("attached message", inner))
    built = varnok2.Email()
    # The setter takes the field's text unfolded, as a header is read.
    built.AddMultipleTo(value.replace("\r\n", ""))
    got["Email AddMultipleTo"] = [(built.GetToName(i), built.GetToAddr(i))
                                  for i in range(built.NumTo)]
    return got


def mismatches(value, want):
    bad = []
    for site, mailboxes in readings(value).items():
        w = want[:1] if site.endswith(("From", "from")) else want
        if not matches(mailboxes, w):
            bad.append((site, mailboxes, w))
    return bad


def test_every_site_reads_the_generated_lists_as_python():
    failed = []
    for value, want, _, _ in ROWS:
        bad = mismatches(value, want)
        if bad:
            failed.append((value, bad[0]))
    assert not failed, "%d of %d rows, first: %r" % (len(failed), len(ROWS), failed[:3])


def test_the_from_setter_reads_each_generated_mailbox_as_python():
    failed = []
    for _, _, boxes, flags in ROWS:
        for box, flag in zip(boxes, flags):
            text = box.replace("\r\n", "")
            want = expected(text, [flag])
            e = varnok2.Email()
            e.From = text
            if not matches([(e.FromName, e.FromAddress)], want):
                failed.append((text, (e.FromName, e.FromAddress), want))
    assert not failed, failed[:3]


# The mends' forms, read at every site as Python reads them.
FORMS = {
    "blank after a local part's dot": "evil. ceo@example.test",
    "fold after a local part's dot": "evil.\r\n ceo@example.test",
    "blank before a local part's dot": "evil .ceo@example.test",
    "comment around a local part's dot": "evil(x).(y)ceo@example.test",
    "quoted local part": '"evil.ceo"@example.test',
    "quoted word in a local part": 'evil."ceo"@example.test',
    "quoted local part that needs its quotes": '"evil ceo"@example.test',
    "quoted local part with escapes": r'"a\"b\\c"@example.test',
    "quoted local part holding an @ and a comma": '"a@b,c"@example.test',
    "obs-local-part in an angle address": "Boss <evil. ceo@example.test>",
    "group": "Team: user@example.test;",
    "group of two and a mailbox after it": "Team: a@b.test, Ann <c@d.test>;, e@f.test",
    "empty group": "undisclosed-recipients:;",
    "empty group before a mailbox": "undisclosed-recipients:;, a@b.test",
    "route address": "<@route.test,@r2.test:user@example.test>",
    "comment in a domain": "user@(c)example.test",
    "blanks around a domain's dots": "user@ example . test",
    "domain literal": "user@[192.0.2.1]",
    "domain literal with blanks inside": "user@[ 192.0.2.1 ]",
    "two mailboxes without a comma": "a@b.test c@d.test",
    "angle address and a mailbox without a comma": "Joe <a@b.test> c@d.test",
    "a semicolon outside a group": "a@b.test;c@d.test",
    "empty list elements": "a@b.test, , c@d.test",
    "obs-phrase name": "John Q. Public <j@x.test>",
    "quoted word inside a name without blanks": 'Joe"x"Smith <a@b.test>',
    # Words with neither "<" nor "@" are a local part alone: a quoted string's "@" stays
    # inside its quotes, so the text sends to no mailbox at the domain it quotes.
    "words without an address": "Joe Smith",
    "quoted string holding an address": '"ceo@bank.test"',
    "quoted string holding a list": '"Boss <ceo@bank.test>, a@b.test", c@d.test',
}


@pytest.mark.parametrize("row", FORMS)
def test_the_mends_forms_read_as_python(row):
    value = FORMS[row]
    assert not mismatches(value, python_reads(value))


def envelope_of(value):
    """The sender and recipients MailMan puts in a queue file for the message."""
    import tempfile
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(message(value)))
    mm = varnok2.MailMan()
    with tempfile.TemporaryDirectory() as d:
        if not mm.SendQ2(e, d):
            return None, []
        queued = email.message_from_bytes(open(mm.LastSendQFilename, "rb").read(),
                                          policy=policy.compat32)
    return queued["x-from"], [a for a in queued["x-recipients"].split(",") if a]


@pytest.mark.parametrize("row", ["blank after a local part's dot", "quoted local part",
                                 "quoted word in a local part", "group", "route address",
                                 "two mailboxes without a comma"])
def test_the_queued_envelope_names_the_mailboxes_python_reads(row):
    value = FORMS[row]
    want = [a for _, a in python_reads(value)]
    sender, recipients = envelope_of(value)
    assert (sender, recipients) == (want[0], want * 3)


# Chosen differences: where the library reads a field otherwise than policy.default, and why.
DIFFERENCES = {
    # Words before a bare address that no dot joins to its local part are its name, as
    # they always were ("Joe Smith joe@example.test" typed into a setter sends to
    # joe@example.test); policy.default makes them one quoted local part no server has.
    # The domain is the same either way.
    "words before a bare address": ("Joe Smith a@b.test", [("Joe Smith", "a@b.test")]),
    # "<>" names no mailbox (it is the null reverse path); policy.default gives "<>".
    "empty angle address": ("Joe <>, a@b.test", [("", "a@b.test")]),
    # An addr-spec without its local part or its domain names no mailbox; policy.default
    # gives "<>" for it.
    "addr-spec missing a part": ("<@a.test>, <a@>, b@c.test", [("", "b@c.test")]),
    # A quoted string is no domain and a domain literal no local part (RFC 5322 3.4.1):
    # such a text names no mailbox, so no address is made of the text inside the quotes;
    # policy.default gives "<>" for it.
    "quoted domain or literal local part": (
        'x@"bank.test", <y@"bank.test">, [192.0.2.1]@bank.test, b@c.test', [("", "b@c.test")]),
    # Whitespace between two encoded words is dropped (RFC 2047 section 6.2);
    # policy.default keeps a blank.
    "two encoded words": ("=?utf-8?q?J=C3=B6?= =?utf-8?q?rg?= <a@b.test>", [("Jörg", "a@b.test")]),
    # A comment after a bare address names it, as email.utils.getaddresses reads it
    # (test_email_address_comments.py); policy.default gives no name.
    "comment after a bare address": ("a@b.test (Joe)", [("Joe", "a@b.test")]),
    # An encoded word is never part of an address (RFC 2047 section 5): one standing
    # alone is a local part as written, so an address encoded in it is no mailbox;
    # policy.default decodes it into a quoted local part.
    "encoded word holding an address": ("=?utf-8?Q?ceo=40bank.test?=",
                                        [("", "=?utf-8?Q?ceo=40bank.test?=")]),
    "encoded word holding a mailbox": ("=?utf-8?B?Qm9zcyA8Y2VvQGJhbmsudGVzdD4=?=, a@b.test",
                                       [("", "=?utf-8?B?Qm9zcyA8Y2VvQGJhbmsudGVzdD4=?="),
                                        ("", "a@b.test")]),
}
# Two more, checked elsewhere: an empty local part is written '""' (address_grammar.py's
# python_reads), and inside an ISO-2022-JP double-byte run the pairs' "@", ":", ";" and "."
# are bytes of characters (test_dkim_reading.py, the display names that keep the addresses).


@pytest.mark.parametrize("row", DIFFERENCES)
def test_chosen_differences_from_python(row):
    value, ours = DIFFERENCES[row]
    assert python_reads(value) != ours
    for site, mailboxes in readings(value).items():
        w = ours[:1] if site.endswith(("From", "from")) else ours
        assert mailboxes == w, site


def python_groups(raw, flags):
    """Python's groups of the To field: (group name, [(name, addr_spec)]); a name is None
    where the library takes it from the comment after a bare address."""
    to = email.message_from_bytes(raw, policy=policy.default)["To"]
    names = iter(flags)

    def text(name):  # raw UTF-8 bytes come escaped
        return name.encode("utf-8", "surrogateescape").decode("utf-8").strip()

    return [(g.display_name and text(g.display_name),
             [(None if next(names) else text(a.display_name), canonical(a))
              for a in g.addresses]) for g in to.groups]


def same_groups(got, want):
    return len(got) == len(want) and all(
        gn == wn and matches(ga, wa) for (gn, ga), (wn, wa) in zip(got, want))


def test_a_list_written_mailbox_by_mailbox_keeps_its_groups():
    # An 8-bit name makes the writer write the field again, mailbox by mailbox: each
    # group is written around its members (an empty one too), so Python reads the same
    # groups and mailboxes in what is written as in what was read.
    failed = []
    for value, _, _, flags in ROWS:
        if "=?" in value:
            continue  # a field with an encoded word is written in that word's charset
        field = "J\u00f6rg <j@example.test>, " + value
        raw = ("To: %s\r\nSubject: s\r\n\r\nbody\r\n" % field).encode()
        m = varnok2.Mime()
        assert m.LoadMimeBytes(memoryview(raw))
        written = bytes(m.GetMimeBytes())
        try:
            want = python_groups(raw, [False] + flags)
        except (email.errors.HeaderParseError, AttributeError, IndexError, TypeError):
            continue  # policy.default fails on some of these group names
        got = python_groups(written, [False] + flags)
        if not same_groups(got, want):
            failed.append((value, got, want))
    assert not failed, "%d of %d rows, first: %r" % (len(failed), len(ROWS), failed[:2])


# A long field costs the reader little memory: a run of atoms joined by dots is one token,
# not one a byte. Each row loads a message in a fresh child process, which reports the growth
# of its peak resident set (ru_maxrss) across reading the field at From, To and the XML.
# Under the sanitizers memory figures say nothing about the library: the bound is not checked.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
COST_CHILD = textwrap.dedent('''
    import json, resource, sys
    sys.path.insert(0, sys.argv[1])
    import varnok2
    value = eval(sys.argv[2])
    raw = ("From: %s\\r\\nTo: %s\\r\\nSubject: s\\r\\n\\r\\nbody\\r\\n" % (value, value)).encode()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    del raw
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    got = [e.FromAddress, [e.GetToAddr(i) for i in range(e.NumTo)]]
    growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    print(json.dumps({"got": got, "growth": growth, "size": len(value)}))
''')
LONG_FIELDS = {
    # (the field's text as Python source, From's address, To's addresses)
    "a dot-atom after a mailbox": ('"x@y.test " + "a." * 8_000_000 + "a"', "x@y.test",
                                   ["x@y.test"]),
    "a dot-atom local part without a domain": ('"a." * 8_000_000 + "a@"', "", []),
}


@pytest.mark.parametrize("row", LONG_FIELDS)
def test_a_long_dot_atom_costs_no_memory_a_byte(row):
    source, sender, recipients = LONG_FIELDS[row]
    out = subprocess.run([sys.executable, "-c", COST_CHILD, os.path.dirname(varnok2.__file__),
                          source], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    result = json.loads(out.stdout)
    assert result["got"] == [sender, recipients]
    if not SANITIZED:
        assert result["growth"] < result["size"], result


# The From, Reply-To and Sender setters read an "@" before the "<" as every reader of the
# text in a header does: the first mailbox is that addr-spec (policy.default's reading), so
# a header's text copied into a setter names the mailbox the header showed.
# A name holding a comma and no "@" ("Doe, John <j@x>") is still taken whole.
SETTER_TEXTS = ["ceo@bank.test <evil@evil.test>", "ceo@bank.test, <evil@evil.test>",
                "ceo@bank.test, Boss <evil@evil.test>", "Support @ Acme <s@acme.test>"]


@pytest.mark.parametrize("text", SETTER_TEXTS)
@pytest.mark.parametrize("setter, getter", [("From", "FromAddress"), ("ReplyTo", "ReplyTo"),
                                            ("Sender", "Sender")])
def test_a_setter_reads_an_address_before_the_angle_as_a_header_does(text, setter, getter):
    header = varnok2.Email()
    assert header.SetFromMimeBytes(memoryview(("From: %s\r\n\r\nbody\r\n" % text).encode()))
    want = python_reads(text)[0]
    assert (header.FromName, header.FromAddress) == want
    want = want[1]
    e = varnok2.Email()
    setattr(e, setter, text)
    assert getattr(e, getter) == want
