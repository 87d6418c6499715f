"""The SMTP envelope of MailMan.SendEmail names the mailboxes Python's email reads in the
header: messages whose From, To, Cc and Bcc hold address lists generated over RFC 5322's
grammar (tests/python/address_grammar.py), and the mends' forms (a blank or a fold after a
local part's dot, quoted local parts, groups, routes, two mailboxes without a comma), are
sent to aiosmtpd; the path of MAIL FROM, as it came over the wire, is the first mailbox
policy.default reads in From and those of the RCPT TO commands are the mailboxes of To, Cc
and Bcc in turn (each addr_spec in the canonical form address_grammar.canonical names)."""
import pytest
import varnok2
from address_grammar import python_reads, rows
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP
from peers import free_port
from smtp_peers import Recorder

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


class WireSMTP(SMTP):
    """Keeps the argument of each MAIL and RCPT command as it came over the wire."""

    async def smtp_MAIL(self, arg):
        self.event_handler.wire.append(arg)
        await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        self.event_handler.wire.append(arg)
        await super().smtp_RCPT(arg)


class WireController(Controller):
    def factory(self):
        return WireSMTP(self.handler, **self.SMTP_kwargs)


def path_of(arg):
    """The path of a "FROM:<...>" or "TO:<...>" argument: up to the ">" outside quotes."""
    start = arg.index("<") + 1
    quoted, i = False, start
    while i < len(arg):
        c = arg[i]
        if c == "\\" and quoted:
            i += 1
        elif c == '"':
            quoted = not quoted
        elif c == ">" and not quoted:
            return arg[start:i]
        i += 1
    raise AssertionError(arg)


@pytest.fixture(scope="module")
def server():
    recorder = Recorder()
    recorder.wire = []
    port = free_port()
    controller = WireController(recorder, hostname="127.0.0.1", port=port,
                                auth_require_tls=False)
    controller.start()
    controller.port, controller.recorder = port, recorder
    yield controller
    controller.stop()


def send(server, values):
    head = "".join("%s: %s\r\n" % (f, v) for f, v in zip(FIELDS, values))
    raw = (head + "Subject: s\r\n\r\nbody\r\n").encode()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "127.0.0.1", server.port
    m.StartTLSifPossible = False
    wire = server.recorder.wire
    del wire[:]
    before = len(server.recorder.envelopes)
    assert m.SendEmail(e), m.LastErrorText[-2000:]
    assert len(server.recorder.envelopes) == before + 1
    return path_of(wire[0]), [path_of(a) for a in wire[1:]]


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


def test_send_mime_reads_its_recipient_list_by_the_grammar(server):
    # SendMime's recipients are an address list too: each RCPT TO is a mailbox Python reads.
    recipients = ('evil. ceo@example.test, Team: "a,b"@example.test, Ann <c@example.test>;, '
                  "undisclosed-recipients:;, <@r.test:d@example.test> e@example.test")
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "127.0.0.1", server.port
    m.StartTLSifPossible = False
    wire = server.recorder.wire
    del wire[:]
    assert m.SendMime("s@example.test", recipients, "Subject: s\r\n\r\nbody\r\n"), \
        m.LastErrorText[-2000:]
    assert [path_of(a) for a in wire[1:]] == [a for _, a in python_reads(recipients)]
