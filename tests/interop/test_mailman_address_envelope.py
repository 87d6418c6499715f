"""The SMTP envelope of MailMan.SendEmail names the mailboxes Python's email reads in the
header: messages whose From, To, Cc and Bcc hold address lists generated over RFC 5322's
grammar (tests/python/address_grammar.py), and the mends' forms (a blank or a fold after a
local part's dot, quoted local parts, groups, routes, two mailboxes without a comma), are
sent to aiosmtpd; MAIL FROM is the first mailbox policy.default reads in From and the RCPT TO
commands are those of To, Cc and Bcc in turn (aiosmtpd reads each command's address as the
canonical addr_spec policy.default gives)."""
import pytest
import varnok2
from address_grammar import python_reads, rows
from smtp_peers import Recorder, Server

SEED, COUNT = 1161, 40

FIELDS = ("From", "To", "Cc", "Bcc")

HAND = [
    ("evil. ceo@example.test", "evil.\r\n ceo@example.test", '"evil.ceo"@example.test',
     'evil."ceo"@example.test'),
    ('"evil ceo"@example.test', "Team: a@example.test, Ann <b@example.test>;",
     "undisclosed-recipients:;, c@example.test", "<@r1.test,@r2.test:d@example.test>"),
    ("a@example.test b@example.test", "Joe <e@example.test> f@example.test",
     "user@(c)example.test", "g@example.test;h@example.test"),
]


def readable(value):
    try:
        return python_reads(value)
    except (AttributeError, IndexError):  # policy.default fails on some group names
        return None


def generated():
    lists = [v for v, _, _ in rows(SEED, COUNT * 4)]
    out = []
    for i in range(0, len(lists), 4):
        quad = tuple(lists[i:i + 4])
        if all(readable(v) is not None for v in quad) and readable(quad[0]):
            out.append(quad)
    return out


@pytest.fixture(scope="module")
def server():
    srv = Server(Recorder())
    yield srv
    srv.stop()


def send(server, values):
    head = "".join("%s: %s\r\n" % (f, v) for f, v in zip(FIELDS, values))
    raw = (head + "Subject: s\r\n\r\nbody\r\n").encode()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "127.0.0.1", server.port
    m.StartTLSifPossible = False
    before = len(server.envelopes)
    assert m.SendEmail(e), m.LastErrorText[-2000:]
    assert len(server.envelopes) == before + 1
    env = server.envelopes[-1]
    return env.mail_from, env.rcpt_tos


def want(values):
    sender = python_reads(values[0])[0][1]
    return sender, [a for v in values[1:] for _, a in python_reads(v)]


@pytest.mark.parametrize("values", HAND, ids=["local parts", "groups and routes", "no commas"])
def test_the_envelope_of_the_mends_forms(server, values):
    assert send(server, values) == want(values)


def test_the_envelope_of_generated_lists(server):
    failed = []
    for values in generated():
        got = send(server, values)
        if got != want(values):
            failed.append((values, got, want(values)))
    assert not failed, failed[:3]
