#!/usr/bin/env python3
"""Reading mail by POP3: MailMan beside Python's poplib, alternating in one run, both against a
dovecot-pop3d of the benchmark's own on loopback (the tests' peer): 1,000 messages of 10 KB by
FetchMultipleMime (a poplib retr loop), the UIDL listing of 10,000 messages by GetUidls
(poplib uidl), and CopyMail of the 1,000 messages (poplib retr with email parsing each).

Run:  /usr/bin/python3 bench/pop3_bench.py [build-dir] [--quick]   (as root, for dovecot)
"""
import email
import email.policy
import os
import poplib
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "net"))
import pop3_peer  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402

N = 200 if benchlib.QUICK else 1000
NU = 2000 if benchlib.QUICK else 10000
ROUNDS = 3


def message(i, size):
    head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: m %d\r\n\r\n" % i
    line = "line %d of a message for the POP3 benchmark, with some text\r\n" % i
    body = (line * (size // len(line) + 1))[:size - len(head) - 2] + "\r\n"
    return (head + body).encode()


def rows():
    if not pop3_peer.available():
        raise RuntimeError("dovecot-pop3d as root is needed")
    certdir = tempfile.mkdtemp(prefix="pop3bench-")
    d = pop3_peer.Dovecot(make_cert_set(certdir))
    try:
        d.fill("bench", [message(i, 10240) for i in range(N)])
        d.fill("erin", [message(i, 200) for i in range(NU)])
        yield from _rows(d)
    finally:
        d.stop()
        import shutil
        shutil.rmtree(certdir, ignore_errors=True)


def session(d, user):
    mm = varnok2.MailMan()
    mm.MailHost, mm.MailPort = "127.0.0.1", d.port
    mm.PopUsername, mm.PopPassword = user + "@example.test", pop3_peer.PASSWORD
    assert mm.Pop3BeginSession(), mm.LastErrorText
    p = poplib.POP3("127.0.0.1", d.port)
    p.user(user + "@example.test")
    p.pass_(pop3_peer.PASSWORD)
    return mm, p


def _rows(d):
    mm, p = session(d, "bench")
    uidls = mm.GetUidls()
    assert uidls.Count == N
    # Both sides read the same bytes.
    first = varnok2.StringArray()
    first.Append(uidls.GetString(0))
    assert mm.FetchMultipleMime(first).GetString(0).encode() == b"\r\n".join(p.retr(1)[1]) + b"\r\n"

    def ours_mime():
        got = mm.FetchMultipleMime(uidls)
        assert got.Count == N

    def theirs_mime():
        for i in range(1, N + 1):
            p.retr(i)

    yield (("%d messages of 10 KB: FetchMultipleMime vs a poplib retr loop" % N, 10240 * N)
           + benchlib.pairs(ours_mime, theirs_mime, ROUNDS))

    def ours_copy():
        b = mm.CopyMail()
        assert b.MessageCount == N

    def theirs_copy():
        for i in range(1, N + 1):
            email.message_from_bytes(b"\r\n".join(p.retr(i)[1]), policy=email.policy.compat32)

    yield (("%d messages of 10 KB: CopyMail vs poplib retr with email parsing" % N, 10240 * N)
           + benchlib.pairs(ours_copy, theirs_copy, ROUNDS))
    mm.Pop3EndSessionNoQuit()
    p.quit()

    mm, p = session(d, "erin")
    ours = mm.GetUidls()
    assert [l.split()[1].decode() for l in p.uidl()[1]] == [ours.GetString(i) for i in range(NU)]

    def ours_uidl():
        # GetUidls sends UIDL each time.
        assert mm.GetUidls().Count == NU

    def theirs_uidl():
        assert len(p.uidl()[1]) == NU

    yield (("UIDL listing of %d messages: GetUidls vs poplib uidl" % NU, 0)
           + benchlib.pairs(ours_uidl, theirs_uidl, ROUNDS))
    mm.Pop3EndSessionNoQuit()
    p.quit()


if __name__ == "__main__":
    benchlib.main("pop3", rows)
