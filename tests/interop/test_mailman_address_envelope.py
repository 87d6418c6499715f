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


def loaded(values):
    """An Email whose From, To, Cc and Bcc hold the values, in turn."""
    head = "".join("%s: %s\r\n" % (f, v) for f, v in zip(FIELDS, values))
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview((head + "Subject: s\r\n\r\nbody\r\n").encode()))
    return e


def mailman(server):
    """A MailMan for the server, its record of MAIL and RCPT arguments emptied."""
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "127.0.0.1", server.port
    m.StartTLSifPossible = False
    del server.recorder.wire[:]
    return m


def send(server, values):
    m = mailman(server)
    before = len(server.recorder.envelopes)
    assert m.SendEmail(loaded(values)), m.LastErrorText[-2000:]
    assert len(server.recorder.envelopes) == before + 1
    wire = server.recorder.wire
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
    # (Two mailboxes without a comma refuse the list: the test below.)
    recipients = ('evil. ceo@example.test, Team: "a,b"@example.test, Ann <c@example.test>;, '
                  "undisclosed-recipients:;, <@r.test:d@example.test>")
    m = mailman(server)
    wire = server.recorder.wire
    assert m.SendMime("s@example.test", recipients, "Subject: s\r\n\r\nbody\r\n"), \
        m.LastErrorText[-2000:]
    assert [path_of(a) for a in wire[1:]] == [a for _, a in python_reads(recipients)]


def test_no_address_is_read_out_of_a_quoted_string_or_an_encoded_word(server):
    # Text with neither "<" nor "@" outside quotes names no mailbox at the domain it
    # holds: each RCPT TO is what the library shows (To, then Cc), and none is the
    # address inside the quotes or the encoded word.
    values = ('"ceo@bank.test"', '"Boss <ceo@bank.test>", a@example.test',
              "=?utf-8?Q?ceo=40bank.test?=, b@example.test",
              "=?utf-8?B?Qm9zcyA8Y2VvQGJhbmsudGVzdD4=?=")
    e = loaded(values)
    shown = ([e.FromAddress] + [e.GetToAddr(i) for i in range(e.NumTo)] +
             [e.GetCcAddr(i) for i in range(e.NumCC)] +
             [e.GetBccAddr(i) for i in range(e.NumBcc)])
    assert "ceo@bank.test" not in shown
    sender, recipients = send(server, values)
    assert [sender] + recipients == shown


NUL_ROWS = {
    # (From, To, the paths of MAIL and RCPT sent; None: nothing is sent)
    "in the sender": ('"ceo\x00x"@example.test', "ok@example.test", None),
    "in a recipient": ("s@example.test", 'ok@example.test, "a\x00b"@example.test',
                       ["s@example.test", "ok@example.test"]),
}


@pytest.mark.parametrize("row", NUL_ROWS)
def test_a_nul_in_an_envelope_address_is_never_sent(server, row):
    # A NUL inside a quoted local part is a byte of the address Python reads; no SMTP
    # command carries it (nor ends at it, sending a shorter path): a sender with one
    # sends nothing, a recipient with one is refused and the others get the mail.
    sender, to, paths = NUL_ROWS[row]
    m = mailman(server)
    sent = m.SendEmail(loaded((sender, to)))
    wire = server.recorder.wire
    if paths is None:
        assert not sent and wire == []
        assert "may not contain CR, LF or NUL" in m.LastErrorText
    else:
        assert sent, m.LastErrorText[-2000:]
        assert [path_of(a) for a in wire] == paths


def test_send_mime_sends_nothing_when_its_list_names_no_mailbox_somewhere(server):
    # Text after a mailbox up to the next comma names none: the list is refused whole, so
    # no part of it is mailed while an address the caller meant is dropped unseen.
    m = mailman(server)
    for recipients in ("a@example.test; b@example.test",
                       "<@r.test:d@example.test> e@example.test, f@example.test"):
        assert not m.SendMime("s@example.test", recipients, "Subject: s\r\n\r\nbody\r\n")
        assert server.recorder.wire == []
        assert "names no mailbox" in m.LastErrorText
