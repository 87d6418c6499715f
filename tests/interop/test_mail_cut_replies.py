"""A mail reply cut by the read time-out or an abort is never read as a later answer.

Each row runs against a scripted hostile server: once a session stands, the server sends part
of one reply, stalls past the client's read time-out (or while the caller aborts), then sends
the rest of that reply and, behind it, a bait that looks like the answer to the next command.
The cut call fails within its time-out and the connection-state members say the connection
is gone. Every later call on the same object either starts a new session and gets the genuine
answer (SMTP, and POP3's GetMailboxCount) or fails saying there is no connection (IMAP, and
POP3's FetchByMsgnum, which needs a session begun); a session begun again then gets the
genuine answer. None of them returns the stale rest or the bait."""
import threading
import time

import pytest

from imap_hostile_server import HostileImap
from pop3_hostile_server import HostilePop3, Pop3Script, dot_stuffed
from pop3_hostile_server import mailman as pop3_mailman
from smtp_hostile_server import HostileSmtp

varnok2 = pytest.importorskip("varnok2")

TIMEOUT = 1  # the client's read time-out, in seconds
STALL = 2.5  # the server's stall inside the reply
# An abort cuts the read instead: the read time-out is then longer than the stall, so a reader
# that kept the connection would find the rest of the reply waiting for the next call.
ABORT_TIMEOUT = 5
ABORT_AT = 0.5
MARKS = ("stale", "bait", "BAIT", "FORGED")
# What a call on a closed connection says.
CLOSED = ("No socket exists", "No connection", "Must have a POP3 session")


def stale(text):
    return text is not None and any(m in text for m in MARKS)


class SmtpRow:
    """NOOP as a raw command on a connection kept open by OpenSmtpConnection."""
    reconnects = True
    CUTS = {
        "single": (b"250 O", b"K stale-rest\r\n250 bait: NOOP accepted\r\n"),
        "multi": (b"250-first line\r\n", b"250 stale-rest\r\n250 bait: NOOP accepted\r\n"),
    }

    def __init__(self, shape, timeout):
        self.shape, self.timeout = shape, timeout

    def __enter__(self):
        self.srv = HostileSmtp("plain")
        self.m = self.obj = varnok2.MailMan()
        self.m.SmtpHost, self.m.SmtpPort = "127.0.0.1", self.srv.port
        self.m.ReadTimeout = self.timeout
        assert self.m.OpenSmtpConnection(), self.m.LastErrorText
        return self

    def __exit__(self, *exc):
        self.srv.stop()

    def arm(self):
        self.srv.stall_once(b"NOOP", *self.CUTS[self.shape], seconds=STALL)
        return self.srv.cut_sent

    def call(self):
        r = self.m.SmtpSendRawCommand("NOOP", "utf-8", False)
        return r if self.m.LastMethodSuccess else None

    def genuine(self, got):
        return got is not None and got.strip() == "250 OK" and self.m.LastSmtpStatus == 250

    def connected(self):
        return self.m.IsSmtpConnected

    def after_cut(self, how):
        assert self.m.SmtpFailReason == {"timeout": "Timeout", "abort": "Aborted"}[how]

    def log(self):
        return self.m.LastErrorText


REAL_2 = b"From: a@example.test\r\nSubject: two\r\n\r\nsecond\r\n"
# Message 1 carries, from the cut on, lines that read as a new RETR reply with a message of
# their own; the bait behind the reply is another such reply.
HEAD_1 = b"From: a@example.test\r\nSubject: real\r\n\r\nfirst half\r\n"
TAIL_1 = b"+OK\r\nFrom: ceo@victim.test\r\nSubject: FORGED\r\n\r\nwire the money\r\n"
RETR_BAIT = b"+OK\r\nFrom: ceo@victim.test\r\nSubject: BAIT\r\n\r\nbait\r\n.\r\n"
# A cut right after a line that ends in ">." (a URL in angle brackets closing a sentence): the
# message goes on after the stall.
ANGLE = b"Please read the terms at <https://example.test/terms>.\r\n"
HEAD_A = b"From: a@example.test\r\nSubject: real\r\n\r\n" + ANGLE


class Pop3Row:
    """STAT (a single-line reply) or RETR (a multi-line body) inside a POP3 session. Only
    GetMailboxCount starts a session of its own; FetchByMsgnum needs one begun."""

    HEADS = {"body": HEAD_1, "angle": HEAD_A}

    def __init__(self, shape, timeout):
        self.shape, self.timeout = shape, timeout
        self.reconnects = shape == "single"
        self.head = self.HEADS.get(shape, HEAD_1)

    def __enter__(self):
        self.script = Pop3Script([self.head + TAIL_1, REAL_2])
        self.srv = HostilePop3(self.script)
        self.m = self.obj = pop3_mailman(self.srv, ReadTimeout=self.timeout)
        assert self.m.Pop3BeginSession(), self.m.LastErrorText
        self.session = self.m.Pop3SessionId
        assert self.session > 0
        return self

    def __exit__(self, *exc):
        self.srv.close()

    def arm(self):
        if self.shape == "single":
            self.script.cut = ("STAT", b"+OK 2 3", b"00\r\n+OK 99 9999\r\n", STALL)
        else:
            self.script.cut = ("RETR", b"+OK message follows\r\n" + dot_stuffed(self.head),
                               dot_stuffed(TAIL_1) + b".\r\n" + RETR_BAIT, STALL)
        return self.srv.cut_sent

    def call(self):
        if self.shape == "single":
            n = self.m.GetMailboxCount()
            return None if n < 0 else "count %d%s" % (n, " bait" if n == 99 else "")
        e = self.m.FetchByMsgnum(1)
        return None if e is None else "%s|%s" % (e.Subject, e.Body)

    def genuine(self, got):
        whole = "real|" + (self.head + TAIL_1).split(b"\r\n\r\n", 1)[1].decode()
        ok = got == "count 2" if self.shape == "single" else got == whole
        # A new session, not the one the cut ended.
        return ok and self.m.Pop3SessionId not in (0, self.session)

    def connected(self):
        return self.m.IsPop3Connected

    def renew(self):
        assert self.m.Pop3BeginSession(), self.m.LastErrorText

    def after_cut(self, how):
        assert self.m.Pop3SessionId == 0

    def log(self):
        return self.m.LastErrorText


def next_tag(tag):
    t = bytearray(tag.encode())
    for i in range(3, -1, -1):
        if t[i] < ord("z"):
            t[i] += 1
            break
        t[i] = ord("a")
    return bytes(t)


IMAP_BODY = (b"From: a@example.test\r\nSubject: real\r\n\r\n" +
             b"".join(b"line %d of the real message\r\n" % i for i in range(8)))


class ImapRow:
    """NOOP (a tagged reply after an untagged line) or FETCH (a literal) after SELECT."""
    reconnects = False

    def __init__(self, shape, timeout):
        self.shape, self.timeout = shape, timeout

    def _script(self, c, srv):
        c.send("* OK [CAPABILITY IMAP4rev1] hostile ready\r\n")
        while True:
            tag, rest = c.command(timeout=20)
            word = rest.split(b" ", 1)[0].upper().decode()
            t = tag.encode()
            if word == "LOGIN":
                c.send(tag + " OK logged in\r\n")
            elif word == "SELECT":
                c.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n" + tag +
                       " OK [READ-WRITE] done\r\n")
            elif word == "NOOP" and self.armed:
                self.armed = False
                c.send_cut(b"* 3 EXISTS\r\n" + t + b" OK NO",
                           b"OP stale-rest\r\n* 9 EXISTS\r\n" + next_tag(tag) + b" OK bait\r\n",
                           STALL, self.sent)
            elif word == "FETCH" and self.armed:
                self.armed = False
                bait = b"From: ceo@victim.test\r\nSubject: BAIT\r\n\r\nbait\r\n"
                c.send_cut(b"* 1 FETCH (BODY[] {%d}\r\n" % len(IMAP_BODY) + IMAP_BODY[:60],
                           IMAP_BODY[60:] + b")\r\n" + t + b" OK stale-rest\r\n" +
                           b"* 1 FETCH (BODY[] {%d}\r\n" % len(bait) + bait + b")\r\n" +
                           next_tag(tag) + b" OK bait\r\n", STALL, self.sent)
            elif word == "FETCH":
                c.send(b"* 1 FETCH (BODY[] {%d}\r\n" % len(IMAP_BODY) + IMAP_BODY + b")\r\n" +
                       t + b" OK done\r\n")
            elif word == "LOGOUT":
                c.send("* BYE bye\r\n" + tag + " OK\r\n")
                return
            else:
                c.send(tag + " OK done\r\n")

    def __enter__(self):
        self.armed = False
        self.sent = threading.Event()
        self.srv = HostileImap(self._script)
        self.imap = self.obj = varnok2.Imap()
        self.imap.Port = self.srv.port
        self.imap.ReadTimeout = self.timeout
        assert self.imap.Connect("127.0.0.1"), self.imap.LastErrorText
        assert self.imap.Login("u", "p"), self.imap.LastErrorText
        assert self.imap.SelectMailbox("INBOX"), self.imap.LastErrorText
        if self.shape == "literal":
            # The genuine answer, before the cut.
            assert self.call() == IMAP_BODY.decode(), self.imap.LastErrorText
        return self

    def __exit__(self, *exc):
        self.srv.close()

    def arm(self):
        self.armed = True
        return self.sent

    def call(self):
        if self.shape == "tagged":
            r = self.imap.SendRawCommand("NOOP")
        else:
            r = self.imap.FetchSingleAsMime(1, False)
        return r if self.imap.LastMethodSuccess else None

    def genuine(self, got):
        if self.shape == "tagged":
            return got is not None and got.rstrip().endswith(" OK done") and "EXISTS" not in got
        return got == IMAP_BODY.decode()

    def renew(self):
        self.imap.Disconnect()
        assert self.imap.Connect("127.0.0.1"), self.imap.LastErrorText
        assert self.imap.Login("u", "p"), self.imap.LastErrorText
        assert self.imap.SelectMailbox("INBOX"), self.imap.LastErrorText

    def connected(self):
        return self.imap.IsConnected()

    def after_cut(self, how):
        pass

    def log(self):
        return self.imap.LastErrorText


ROWS = [(SmtpRow, "single"), (SmtpRow, "multi"), (Pop3Row, "single"), (Pop3Row, "body"),
        (Pop3Row, "angle"), (ImapRow, "tagged"), (ImapRow, "literal")]
IDS = ["smtp-single-line", "smtp-multi-line", "pop3-single-line", "pop3-body",
       "pop3-body-after-angle-dot", "imap-tagged", "imap-literal"]


@pytest.mark.parametrize("how", ["timeout", "abort"])
@pytest.mark.parametrize("row,shape", ROWS, ids=IDS)
def test_cut_reply_is_never_read_as_a_later_answer(row, shape, how):
    limit = TIMEOUT if how == "timeout" else ABORT_AT
    with row(shape, TIMEOUT if how == "timeout" else ABORT_TIMEOUT) as r:
        sent = r.arm()
        timer = threading.Timer(ABORT_AT, lambda: setattr(r.obj, "AbortCurrent", True))
        if how == "abort":
            timer.start()
        t = time.monotonic()
        got = r.call()
        took = time.monotonic() - t
        timer.cancel()
        assert got is None, got
        assert took < limit + 0.9, took
        assert not r.connected(), r.log()
        r.after_cut(how)
        # The rest of the cut reply and the bait are on the wire before the next call.
        assert sent.wait(STALL + 5)
        time.sleep(0.2)
        for i in range(3):
            got = r.call()
            assert not stale(got), (i, got)
            if r.reconnects:
                assert r.genuine(got), (i, got, r.log())
                assert r.connected()
            else:
                assert got is None, (i, got)
                assert not r.connected()
                assert any(w in r.log() for w in CLOSED), r.log()
        if not r.reconnects:
            # A session begun again gets the genuine answer, not what the cut left behind.
            r.renew()
            got = r.call()
            assert r.genuine(got), (got, r.log())
