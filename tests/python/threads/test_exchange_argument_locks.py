"""A method that talks to a peer over an argument (an e-mail, a bundle, a message set, a list)
never holds the argument while it waits for the peer: a thread that reads the argument meanwhile
gets its answer at once, and the call still gives its result back into the argument (the
Message-ID a send generated, the flags a STORE set, the ids a fetch filled) as it does alone.
Each row runs against a loopback peer that stalls its reply to the call for STALL_S seconds."""
import os
import re
import sys
import threading
import time

import pytest

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
for _d in (os.path.join(HERE, "..", "..", "interop"), os.path.join(HERE, "..", "net")):
    if _d not in sys.path:
        sys.path.append(_d)

from imap_hostile_server import HostileImap, Mailbox  # noqa: E402
from peers import Peer  # noqa: E402
from pop3_hostile_server import HostilePop3, Pop3Script, mailman, uidl_list  # noqa: E402

# The peer's stall. A read of the argument that waited for the call waits about this long; a
# busy machine makes a read slower than usual, never half this slow.
STALL_S = 3.0
# How long a call may take in all: the stall and a generous margin for a loaded machine.
CALL_S = STALL_S + 20

MESSAGE = (b"From: a@example.test\r\nTo: b@example.test\r\nSubject: one\r\n"
           b"Message-ID: <one@example.test>\r\n\r\nbody\r\n")
ATTACHMENT = b"hello"


def _stalled_then(srv):
    """Waits STALL_S when the test armed the server (once), after telling the test the call
    has reached the peer."""
    if srv.results.pop("armed", False):
        srv.results["arrived"].set()
        time.sleep(STALL_S)


def _arming(srv):
    """(arm, arrived): arm() makes the server's next reply to the call stall and set arrived."""
    arrived = threading.Event()

    def arm():
        srv.results["arrived"] = arrived
        srv.results["armed"] = True
    return arm, arrived


class _ScriptedPeer:
    """A Peer running self._session for each connection; `results` as HostileImap has."""

    def __init__(self):
        self.results = {}
        self.peer = Peer(self._session)
        self.port = self.peer.port

    def stop(self):
        self.peer.stop()


def _lines_until(f, end):
    """The lines read from `f` up to and with the one that makes them end with `end`; None when
    the client hangs up first."""
    data = b""
    while not data.endswith(end):
        line = f.readline()
        if not line:
            return None
        data += line
    return data


def _running(cls):
    p = cls()
    try:
        yield p
    finally:
        p.stop()


def _imap_server():
    mailbox = Mailbox([(7, MESSAGE)])

    def script(c, srv):
        c.send("* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] ready\r\n")
        while True:
            tag, rest = c.command(timeout=CALL_S)
            words = rest.split(b" ")
            word = words[0].upper()
            if word == b"UID":
                word = b"UID " + words[1].upper()
            if word not in (b"LOGIN", b"SELECT", b"EXAMINE", b"CAPABILITY", b"LOGOUT"):
                _stalled_then(srv)
            srv.results.setdefault("commands", []).append(rest)
            if word == b"LOGIN":
                c.send(tag + " OK logged in\r\n")
            elif word in (b"SELECT", b"EXAMINE"):
                mailbox.select(c, tag, rest)
            elif word in (b"UID FETCH", b"FETCH") and b"BODY[2]" in rest:
                c.send(b"* 1 FETCH (UID 7 BODY[2] {8}\r\naGVsbG8=)\r\n" + tag.encode() +
                       b" OK done\r\n")
            elif word in (b"UID FETCH", b"FETCH") and rest.upper().endswith(b"(FLAGS)"):
                c.send(b"* 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged))\r\n" + tag.encode() +
                       b" OK done\r\n")
            elif word in (b"UID FETCH", b"FETCH"):
                mailbox.fetch(c, tag, rest)
            elif word in (b"UID STORE", b"STORE"):
                c.send(b"* 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged))\r\n" + tag.encode() +
                       b" OK stored\r\n")
            elif word == b"APPEND":
                n = int(re.search(rb"\{(\d+)\+?\}$", rest).group(1))
                if not rest.endswith(b"+}"):
                    c.send("+ go ahead\r\n")
                srv.results["appended"] = c.read_n(n)
                c.line()
                c.send(tag + " OK [APPENDUID 5 9] appended\r\n")
            elif word == b"LOGOUT":
                c.send("* BYE bye\r\n" + tag + " OK\r\n")
                return
            else:
                c.send(tag + " OK done\r\n")
    return HostileImap(script)


@pytest.fixture
def imap_peer():
    srv = _imap_server()
    imap = varnok2.Imap()
    imap.Port = srv.port
    imap.ReadTimeout = int(CALL_S)
    assert imap.Connect("127.0.0.1") and imap.Login("u", "p"), imap.LastErrorText
    assert imap.SelectMailbox("INBOX"), imap.LastErrorText
    yield imap, srv
    imap.Disconnect()
    srv.close()


def _uid_set():
    s = varnok2.MessageSet()
    s.HasUids = True
    s.InsertId(7)
    return s


def _imap_email():
    """An e-mail as a header fetch leaves it: its UID, its flags and its attachment's part."""
    e = varnok2.Email()
    e.Subject = "one"
    e.From = "a@example.test"
    assert e.AddTo("b", "b@example.test")
    e.Body = "body"
    for name, value in [("vnx-imap-uid", "7"), ("vnx-imap-isUid", "YES"),
                        ("vnx-imap-flags", "\\Seen"), ("vnx-imap-seen", "YES"),
                        ("vnx-imap-attach-pt-1", "2"), ("vnx-imap-attach-nm-1", "a.txt"),
                        ("vnx-imap-attach-enc-1", "base64"), ("vnx-imap-attach-sz-1", "5")]:
        e.AddHeaderField(name, value)
    return e


def _subject(e):
    return e.Subject


def _count(s):
    return s.Count


def _one_message(bundle):
    return bundle is not None and bundle.MessageCount == 1 and bundle.GetEmail(0).Subject == "one"


def _flagged(imap, e):
    return imap.GetMailFlag(e, "Flagged") == 1 and imap.GetMailFlag(e, "Seen") == 1


class _Bd:
    """A BinData for the rows that fill one beside the e-mail."""
    bd = None


# (label, the argument, the call (imap, argument, tmp_path), what a reader reads of the argument
# and must get, the check of the call's result (result, imap, argument, server, tmp_path)).
IMAP_ROWS = [
    ("FetchHeaders", _uid_set, lambda o, a, p: o.FetchHeaders(a), _count, 1,
     lambda r, o, a, srv, p: _one_message(r)),
    ("FetchBundle", _uid_set, lambda o, a, p: o.FetchBundle(a), _count, 1,
     lambda r, o, a, srv, p: _one_message(r)),
    ("FetchBundleAsMime", _uid_set, lambda o, a, p: o.FetchBundleAsMime(a), _count, 1,
     lambda r, o, a, srv, p: r is not None and r.Count == 1 and "Subject: one" in r.GetString(0)),
    ("FetchChunk", varnok2.MessageSet,
     lambda o, a, p: o.FetchChunk(1, 1, varnok2.MessageSet(), a), _count, 0,
     lambda r, o, a, srv, p: _one_message(r) and a.Count == 1 and a.GetId(0) == 1),
    ("SetFlags", _uid_set, lambda o, a, p: o.SetFlags(a, "Flagged", 1), _count, 1,
     lambda r, o, a, srv, p: r and b"UID STORE 7 +FLAGS.SILENT (\\Flagged)" in srv.results["commands"]),
    ("CopyMultiple", _uid_set, lambda o, a, p: o.CopyMultiple(a, "Archive"), _count, 1,
     lambda r, o, a, srv, p: r and b'UID COPY 7 "Archive"' in srv.results["commands"]),
    ("MoveMessages", _uid_set, lambda o, a, p: o.MoveMessages(a, "Archive"), _count, 1,
     lambda r, o, a, srv, p: r and b'UID MOVE 7 "Archive"' in srv.results["commands"]),
    ("RefetchMailFlags", _imap_email, lambda o, a, p: o.RefetchMailFlags(a), _subject, "one",
     lambda r, o, a, srv, p: r and _flagged(o, a)),
    ("SetMailFlag", _imap_email, lambda o, a, p: o.SetMailFlag(a, "Flagged", 1), _subject, "one",
     lambda r, o, a, srv, p: r and _flagged(o, a)),
    ("FetchAttachmentBytes", _imap_email, lambda o, a, p: o.FetchAttachmentBytes(a, 0), _subject,
     "one", lambda r, o, a, srv, p: bytes(r) == ATTACHMENT),
    ("FetchAttachmentBd", _imap_email,
     lambda o, a, p: (setattr(_Bd, "bd", varnok2.BinData()), o.FetchAttachmentBd(a, 0, _Bd.bd))[1],
     _subject, "one", lambda r, o, a, srv, p: r and bytes(_Bd.bd.GetBinary()) == ATTACHMENT),
    ("FetchAttachmentString", _imap_email,
     lambda o, a, p: o.FetchAttachmentString(a, 0, "utf-8"), _subject, "one",
     lambda r, o, a, srv, p: r == ATTACHMENT.decode()),
    ("FetchAttachmentSb", _imap_email,
     lambda o, a, p: (setattr(_Bd, "bd", varnok2.StringBuilder()),
                      o.FetchAttachmentSb(a, 0, "utf-8", _Bd.bd))[1],
     _subject, "one", lambda r, o, a, srv, p: r and _Bd.bd.GetAsString() == ATTACHMENT.decode()),
    ("FetchAttachment", _imap_email, lambda o, a, p: o.FetchAttachment(a, 0, str(p / "a.bin")),
     _subject, "one", lambda r, o, a, srv, p: r and (p / "a.bin").read_bytes() == ATTACHMENT),
    ("AppendMail", _imap_email, lambda o, a, p: o.AppendMail("INBOX", a), _subject, "one",
     lambda r, o, a, srv, p: r and b"Subject: one" in srv.results["appended"]
     and b"vnx-imap" not in srv.results["appended"]),
]


def _read_beside(call, arm, arrived, arg, read):
    """Runs `call` on a thread; once the peer holds it (`arrived`), reads the argument and times
    the read: (the read's value, its seconds, the call's result)."""
    out = {}

    def run():
        out["result"] = call()

    arm()
    t = threading.Thread(target=run, daemon=True)
    t.start()
    assert arrived.wait(CALL_S), "the call never reached the peer"
    start = time.monotonic()
    value = read(arg)
    took = time.monotonic() - start
    t.join(CALL_S)
    assert not t.is_alive(), "the call did not end"
    return value, took, out.get("result")


@pytest.mark.parametrize("label,make,call,read,expected,check", IMAP_ROWS,
                         ids=[r[0] for r in IMAP_ROWS])
def test_imap_reader_of_the_argument_never_waits_for_the_server(imap_peer, tmp_path, label, make,
                                                                 call, read, expected, check):
    imap, srv = imap_peer
    arg = make()
    arm, arrived = _arming(srv)

    value, took, result = _read_beside(lambda: call(imap, arg, tmp_path), arm, arrived, arg, read)
    assert value == expected
    assert took < STALL_S / 2, "%s: the argument's reader waited %.1f s for the server" % (label,
                                                                                         took)
    assert check(result, imap, arg, srv, tmp_path), (label, imap.LastErrorText, srv.errors)


def test_set_mail_flag_keeps_a_flag_set_meanwhile(imap_peer):
    # The give-back changes the one flag on what the e-mail holds then: a flag field another
    # thread wrote during the STORE stays. An e-mail that names another message by then keeps
    # its fields.
    imap, srv = imap_peer
    for uid_after, flags_after in (("7", "\\Seen \\Answered \\Flagged"), ("8", "\\Seen \\Answered")):
        e = _imap_email()
        arm, arrived = _arming(srv)

        def change(arg, uid=uid_after):
            arg.AddHeaderField("vnx-imap-flags", "\\Seen \\Answered")
            arg.AddHeaderField("vnx-imap-uid", uid)
            return True

        _, _, ok = _read_beside(lambda: imap.SetMailFlag(e, "Flagged", 1), arm, arrived, e, change)
        assert ok, imap.LastErrorText
        assert e.GetHeaderField("vnx-imap-flags") == flags_after


# ---------------------------------------------------------------- MailMan over SMTP

class _SmtpPeer(_ScriptedPeer):
    """A plain SMTP server whose greeting waits STALL_S once armed; it refuses RCPT for
    addresses at bad.example.test and keeps each message it was given (with its RCPTs)."""

    def __init__(self):
        self.messages = []
        super().__init__()

    def _session(self, sock):
        sock.settimeout(CALL_S)
        _stalled_then(self)
        sock.sendall(b"220 stalling ESMTP\r\n")
        f = sock.makefile("rb")
        rcpts = []
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.upper()
            if cmd.startswith(b"EHLO"):
                sock.sendall(b"250-stalling\r\n250 8BITMIME\r\n")
            elif cmd.startswith(b"RCPT"):
                if b"@BAD.EXAMPLE.TEST" in cmd:
                    sock.sendall(b"550 no such user\r\n")
                else:
                    rcpts.append(line.strip())
                    sock.sendall(b"250 OK\r\n")
            elif cmd.startswith(b"DATA"):
                sock.sendall(b"354 go ahead\r\n")
                data = _lines_until(f, b"\r\n.\r\n")
                if data is None:
                    return
                self.messages.append((data, rcpts))
                rcpts = []
                sock.sendall(b"250 queued\r\n")
            elif cmd.startswith(b"QUIT"):
                sock.sendall(b"221 bye\r\n")
                return
            else:
                if cmd.startswith(b"RSET") or cmd.startswith(b"MAIL"):
                    rcpts = []
                sock.sendall(b"250 OK\r\n")


@pytest.fixture
def smtp_peer():
    yield from _running(_SmtpPeer)


def _mailman(peer):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "127.0.0.1", peer.port
    m.ConnectTimeout = int(CALL_S)
    m.ReadTimeout = int(CALL_S)
    return m


def _mail(subject, to="b@example.test"):
    e = varnok2.Email()
    e.Subject = subject
    e.From = "a@example.test"
    assert e.AddTo("b", to)
    e.Body = "body"
    return e


def _sent_id(data):
    m = re.search(rb"(?im)^Message-ID:\s*(\S+)", data)
    return m.group(1).decode() if m else None


def _bundle():
    b = varnok2.EmailBundle()
    for s in ("one", "two"):
        assert b.AddEmail(_mail(s))
    return b


def _ids_of_bundle(b):
    return sorted(b.GetEmail(i).GetHeaderField("Message-ID") for i in range(b.MessageCount))


class _List:
    """The string array the distribution-list and verify rows pass beside the e-mail."""
    arr = None


def _with_array(fn):
    def call(m, e):
        _List.arr = varnok2.StringArray()
        return fn(m, e, _List.arr)
    return call


def _dist_list(m, e, arr):
    for a in ("c@example.test", "d@example.test"):
        arr.Append(a)
    return m.SendToDistributionList(e, arr)


# (label, the argument, the call (mailman, argument), what a reader reads and must get, the
# check (result, argument, peer)).
SMTP_ROWS = [
    ("SendEmail", lambda: _mail("one"), lambda m, e: m.SendEmail(e), _subject, "one",
     lambda r, e, p: r and len(p.messages) == 1
     and e.GetHeaderField("Message-ID") == _sent_id(p.messages[0][0])),
    ("SendBundle", _bundle, lambda m, b: m.SendBundle(b), lambda b: b.MessageCount, 2,
     lambda r, b, p: r and len(p.messages) == 2
     and _ids_of_bundle(b) == sorted(_sent_id(d) for d, _ in p.messages)),
    ("SendToDistributionList", lambda: _mail("one"), _with_array(_dist_list), _subject, "one",
     # One message to each entry (SendIndividual); the e-mail records the last one's
     # Message-ID and keeps its own recipients.
     lambda r, e, p: r and [rc for _, rc in p.messages] == [[b"RCPT TO:<c@example.test>"],
                                                            [b"RCPT TO:<d@example.test>"]]
     and e.GetHeaderField("Message-ID") == _sent_id(p.messages[-1][0])
     and e.GetToAddr(0) == "b@example.test"),
    ("VerifyRecipients", lambda: _mail("one", "x@bad.example.test"),
     _with_array(lambda m, e, arr: (arr.Append("old"), m.VerifyRecips(e, arr))[1]),
     _subject, "one",
     lambda r, e, p: _List.arr.Count == 1 and _List.arr.GetString(0) == "x@bad.example.test"),
]


@pytest.mark.parametrize("label,make,call,read,expected,check", SMTP_ROWS,
                         ids=[r[0] for r in SMTP_ROWS])
def test_mailman_reader_of_the_argument_never_waits_for_the_server(smtp_peer, label, make, call,
                                                                   read, expected, check):
    m = _mailman(smtp_peer)
    arg = make()
    arm, arrived = _arming(smtp_peer)

    value, took, result = _read_beside(lambda: call(m, arg), arm, arrived, arg, read)
    m.CloseSmtpConnection()
    assert value == expected
    assert took < STALL_S / 2, "%s: the argument's reader waited %.1f s for the server" % (label,
                                                                                         took)
    assert check(result, arg, smtp_peer), (label, m.LastErrorText)


def test_send_email_writes_its_message_id_over_one_set_meanwhile(smtp_peer):
    # The message went out under the send's Message-ID: the e-mail records that one even when
    # another thread set a Message-ID during the send; the other thread's other edits stay.
    m = _mailman(smtp_peer)
    e = _mail("one")
    arm, arrived = _arming(smtp_peer)

    def change(arg):
        arg.AddHeaderField("Message-ID", "<meanwhile@example.test>")
        arg.Subject = "changed"
        return True

    _, _, ok = _read_beside(lambda: m.SendEmail(e), arm, arrived, e, change)
    m.CloseSmtpConnection()
    assert ok, m.LastErrorText
    assert e.GetHeaderField("Message-ID") == _sent_id(smtp_peer.messages[0][0])
    assert e.Subject == "changed"
    # What went out is the e-mail as it was when the send began.
    assert re.search(rb"(?m)^Subject: one\r$", smtp_peer.messages[0][0])


def test_distribution_list_sends_one_message_to_every_entry_beside_a_change(smtp_peer):
    # A change made while the first message waits for the server reaches none of the messages:
    # every entry gets the same message, the one the call began with; the e-mail keeps the
    # change and its own recipients.
    m = _mailman(smtp_peer)
    e = _mail("one")
    arr = varnok2.StringArray()
    for a in ("c@example.test", "d@example.test", "f@example.test"):
        arr.Append(a)
    arm, arrived = _arming(smtp_peer)

    def change(arg):
        arg.Subject = "changed"
        arg.AddTo("x", "x@example.test")
        return True

    _, _, ok = _read_beside(lambda: m.SendToDistributionList(e, arr), arm, arrived, e, change)
    m.CloseSmtpConnection()
    assert ok, m.LastErrorText
    assert [rc for _, rc in smtp_peer.messages] == [[b"RCPT TO:<%s>" % a.encode()] for a in
                                                     ("c@example.test", "d@example.test",
                                                      "f@example.test")]
    for data, _ in smtp_peer.messages:
        assert re.search(rb"(?m)^Subject: one\r$", data) and b"x@example.test" not in data
    assert e.Subject == "changed"
    assert [e.GetToAddr(i) for i in range(e.NumTo)] == ["b@example.test", "x@example.test"]


# ---------------------------------------------------------------- MailMan over POP3

def _uidl_email():
    e = _mail("one")
    e.AddHeaderField("X-UIDL", "u1")
    return e


def _uidl_bundle():
    b = varnok2.EmailBundle()
    assert b.AddEmail(_uidl_email())
    return b


def _deleted(srv):
    return "DELE 1" in srv.commands


# (label, the argument, the call, what a reader reads and must get, the check (result, server)).
POP3_ROWS = [
    ("DeleteEmail", _uidl_email, lambda m, a: m.DeleteEmail(a), _subject, "one",
     lambda r, srv: r and _deleted(srv)),
    ("DeleteBundle", _uidl_bundle, lambda m, a: m.DeleteBundle(a), lambda b: b.MessageCount, 1,
     lambda r, srv: r and _deleted(srv)),
    ("DeleteMultiple", lambda: uidl_list("u1"), lambda m, a: m.DeleteMultiple(a), _count, 1,
     lambda r, srv: r and _deleted(srv)),
    ("GetFullEmail", _uidl_email, lambda m, a: m.GetFullEmail(a), _subject, "one",
     lambda r, srv: r is not None and r.Subject == "one" and r.Body.strip() == "body"),
    ("FetchMultiple", lambda: uidl_list("u1"), lambda m, a: m.FetchMultiple(a), _count, 1,
     lambda r, srv: _one_message(r)),
    ("FetchMultipleHeaders", lambda: uidl_list("u1"), lambda m, a: m.FetchMultipleHeaders(a, 0),
     _count, 1, lambda r, srv: _one_message(r)),
    ("FetchMultipleMime", lambda: uidl_list("u1"), lambda m, a: m.FetchMultipleMime(a), _count, 1,
     lambda r, srv: r is not None and r.Count == 1 and "Subject: one" in r.GetString(0)),
    ("TransferMultipleMime", lambda: uidl_list("u1"), lambda m, a: m.TransferMultipleMime(a),
     _count, 1, lambda r, srv: r is not None and r.Count == 1 and _deleted(srv)),
]


@pytest.mark.parametrize("label,make,call,read,expected,check", POP3_ROWS,
                         ids=[r[0] for r in POP3_ROWS])
def test_pop3_reader_of_the_argument_never_waits_for_the_server(label, make, call, read,
                                                                expected, check):
    script = Pop3Script([MESSAGE])
    # The reply to USER (the call's login) comes STALL_S late.
    script.cut = ("USER", b"", b"+OK\r\n", STALL_S)
    with HostilePop3(script) as srv:
        m = mailman(srv, ReadTimeout=int(CALL_S))
        arg = make()
        arrived = threading.Event()

        def watch():
            deadline = time.monotonic() + CALL_S
            while not any(c.startswith("USER") for c in srv.commands):
                if time.monotonic() > deadline:
                    return
                time.sleep(0.01)
            arrived.set()

        value, took, result = _read_beside(lambda: call(m, arg), lambda: threading.Thread(
            target=watch, daemon=True).start(), arrived, arg, read)
        assert value == expected
        assert took < STALL_S / 2, "%s: the argument's reader waited %.1f s" % (label, took)
        assert check(result, srv), (label, m.LastErrorText)


# ---------------------------------------------------------------- Http

WHOLE = b"abcdefgh"


class _HttpPeer(_ScriptedPeer):
    """Answers GET with WHOLE, or its tail from the asked offset (206) for a Range request, and
    POST with "ok"; once armed, the answer waits STALL_S. Keeps each request's head and body."""

    def __init__(self):
        self.requests = []
        super().__init__()

    def _session(self, sock):
        sock.settimeout(CALL_S)
        f = sock.makefile("rb")
        head = _lines_until(f, b"\r\n\r\n")
        if head is None:
            return
        n = re.search(rb"(?im)^Content-Length:\s*(\d+)", head)
        body = f.read(int(n.group(1))) if n else b""
        self.requests.append((head, body))
        _stalled_then(self)
        rng = re.search(rb"(?im)^Range:\s*bytes=(\d+)-", head)
        if head.startswith(b"POST"):
            status, extra, payload = b"200 OK", b"", b"ok"
        elif rng and int(rng.group(1)) < len(WHOLE):
            start = int(rng.group(1))
            status, payload = b"206 Partial Content", WHOLE[start:]
            extra = b"Content-Range: bytes %d-%d/%d\r\n" % (start, len(WHOLE) - 1, len(WHOLE))
        else:
            status, extra, payload = b"200 OK", b"", WHOLE
        sock.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: %d\r\n" % len(payload) +
                     extra + b"Connection: close\r\n\r\n" + payload)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


@pytest.fixture
def http_peer():
    yield from _running(_HttpPeer)


def _http_beside(peer, call, arg, read):
    h = varnok2.Http()
    h.ReadTimeout = int(CALL_S)
    arm, arrived = _arming(peer)

    value, took, result = _read_beside(lambda: call(h, arg), arm, arrived, arg, read)
    return h, value, took, result


def _partial():
    bd = varnok2.BinData()
    bd.AppendString("abc", "utf-8")
    return bd


# (what another thread does to the BinData during the download, whether the call succeeds,
# what the BinData holds after it). Unchanged, the part is appended as alone; a BinData that
# changed size meanwhile keeps what it holds and the call fails: the part continues the old
# bytes, not the new ones.
RESUME_CASES = [
    ("unchanged", lambda bd: bd.NumBytes, True, WHOLE),
    ("appended", lambda bd: bd.AppendString("XYZ", "utf-8"), False, b"abcXYZ"),
    ("cleared", lambda bd: bd.Clear(), False, b""),
]


@pytest.mark.parametrize("label,change,ok,after", RESUME_CASES, ids=[c[0] for c in RESUME_CASES])
def test_resume_download_bd_appends_only_what_continues_the_bytes(http_peer, label, change, ok,
                                                                  after):
    bd = _partial()
    h, value, took, result = _http_beside(
        http_peer, lambda o, a: o.ResumeDownloadBd(http_peer.url("/f"), a), bd, change)
    assert took < STALL_S / 2, "the BinData's reader waited %.1f s for the server" % took
    assert re.search(rb"(?im)^Range:\s*bytes=3-", http_peer.requests[0][0])
    assert result is ok, h.LastErrorText
    assert bytes(bd.GetBinary()) == after
    if not ok:
        assert "changed size during the download" in h.LastErrorText


def test_post_url_encoded_sets_its_request_after_the_exchange(http_peer):
    # The POST runs on a copy of the request; the URL, verb and content type it sets reach the
    # request afterwards, and a field another thread set meanwhile stays.
    req = varnok2.HttpRequest()
    req.AddParam("a", "1")

    def change(r):
        r.AddHeader("X-Meanwhile", "yes")
        return r.HttpVerb

    h, value, took, resp = _http_beside(
        http_peer, lambda o, r: o.PostUrlEncoded(http_peer.url("/form"), r), req, change)
    assert took < STALL_S / 2, "the request's reader waited %.1f s for the server" % took
    assert resp is not None and resp.StatusCode == 200, h.LastErrorText
    head, body = http_peer.requests[0]
    assert head.startswith(b"POST /form ") and body == b"a=1"
    assert (req.HttpVerb, req.Path, req.ContentType) == (
        "POST", "/form", "application/x-www-form-urlencoded")
    assert req.GetHeaderField("X-Meanwhile") == "yes"
