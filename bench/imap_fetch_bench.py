#!/usr/bin/env python3
"""IMAP fetches: Imap beside Python's imaplib (and email's parsers), alternating in one run,
both against the same Dovecot of the tests (tests/interop/imap_peers.py) on loopback:
FetchHeaders of 1,000 messages beside one UID FETCH of the same items plus BytesHeaderParser per
header; FetchBundle (PeekMode on) of 100 messages of 1 MB beside UID FETCH BODY.PEEK[] plus
email.message_from_bytes (compat32); FetchSingleBd x100 beside imaplib's bytes;
FetchBundleAsMime of 1,000 messages of 10 KB and of 100 messages of 1 MB (MIME text) beside one
imaplib UID FETCH of the set (BODY.PEEK[]) with each message decoded to text.

Run:  /usr/bin/python3 bench/imap_fetch_bench.py [build-dir] [--quick]
"""
import email
import email.parser
import email.policy
import imaplib
import os
import re
import shutil
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "interop"))
import imap_peers  # noqa: E402
import tls_certs  # noqa: E402

HEADERS = 200 if benchlib.QUICK else 1000
BIG = 20 if benchlib.QUICK else 100
MEDIUM = 200 if benchlib.QUICK else 1000
ROUNDS = 3
ITEMS = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])"


def deliver(dv, box, msgs):
    """Messages written into the maildir directly; Dovecot indexes them at SELECT."""
    m = imaplib.IMAP4("127.0.0.1", dv.port)
    m.login(imap_peers.USER2, imap_peers.PASSWORD2)
    m.create(box)
    m.logout()
    new = os.path.join(dv.dir, "mail", imap_peers.USER2, box, "new")
    os.makedirs(new, exist_ok=True)
    for k, raw in enumerate(msgs):
        path = os.path.join(new, "1700000000.M%dP2.bench" % k)
        with open(path, "wb") as f:
            f.write(raw)
        os.chown(path, dv.uid, dv.gid)


def small(k):
    return ("From: u%d@example.test\r\nTo: b@example.test\r\nSubject: item %05d\r\n"
            "Message-ID: <m%d@bench>\r\nDate: Mon, %d Jan 2024 10:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody %d\r\n"
            % (k % 97, k, k, 1 + k % 28, k)).encode()


def big(k):
    line = b"x" * 76 + b"\r\n"
    body = line * (1024 * 1024 // len(line))
    return (b"From: a@example.test\r\nSubject: big %d\r\nMessage-ID: <b%d@bench>\r\n"
            b"Content-Type: text/plain\r\n\r\n" % (k, k)) + body


def medium(k):
    line = b"y" * 76 + b"\r\n"
    return (b"From: a@example.test\r\nSubject: medium %d\r\nMessage-ID: <c%d@bench>\r\n"
            b"Content-Type: text/plain\r\n\r\n" % (k, k)) + line * (10 * 1024 // len(line))


def rows():
    if not imap_peers.available():
        raise RuntimeError("dovecot-imapd is not installed")
    d = tempfile.mkdtemp()
    certs = tls_certs.make_cert_set(d)
    dv = imap_peers.Dovecot(certs)
    try:
        deliver(dv, "Heads", [small(k) for k in range(HEADERS)])
        deliver(dv, "Big", [big(k) for k in range(BIG)])
        deliver(dv, "Medium", [medium(k) for k in range(MEDIUM)])
        yield from _rows(dv)
    finally:
        dv.stop()
        shutil.rmtree(d, ignore_errors=True)


def _rows(dv):
    imap = varnok2.Imap()
    imap.Port = dv.port
    imap.ReadTimeout = 60
    assert imap.Connect("127.0.0.1") and imap.Login(imap_peers.USER2, imap_peers.PASSWORD2)
    m = imaplib.IMAP4("127.0.0.1", dv.port)
    m.login(imap_peers.USER2, imap_peers.PASSWORD2)

    assert imap.SelectMailbox("Heads")
    m.select("Heads")
    heads = imap.GetAllUids()
    parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)

    def ours_headers():
        b = imap.FetchHeaders(heads)
        assert b.MessageCount == HEADERS
        for i in range(b.MessageCount):
            b.GetEmail(i).Subject

    def theirs_headers():
        typ, data = m.uid("FETCH", "1:*", ITEMS)
        n = 0
        for d in data:
            if isinstance(d, tuple):
                parser.parsebytes(d[1])["Subject"]
                n += 1
        assert n == HEADERS

    yield (("FetchHeaders of %d messages vs imaplib UID FETCH + BytesHeaderParser" % HEADERS,
            HEADERS) + benchlib.pairs(ours_headers, theirs_headers, ROUNDS))

    assert imap.SelectMailbox("Big")
    m.select("Big")
    imap.PeekMode = True
    bigs = imap.GetAllUids()
    uids = [bigs.GetId(i) for i in range(bigs.Count)]

    def ours_bundle():
        b = imap.FetchBundle(bigs)
        assert b.MessageCount == BIG
        for i in range(b.MessageCount):
            b.GetEmail(i).Subject

    def theirs_bundle():
        for u in uids:
            typ, data = m.uid("FETCH", str(u), "(BODY.PEEK[])")
            email.message_from_bytes(data[0][1])["Subject"]

    yield (("FetchBundle (PeekMode) of %d messages of 1 MB vs imaplib + message_from_bytes" % BIG,
            BIG * 1024 * 1024) + benchlib.pairs(ours_bundle, theirs_bundle, ROUNDS))

    bd = varnok2.BinData()

    def ours_bytes():
        for u in uids:
            assert imap.FetchSingleBd(u, True, bd)

    def theirs_bytes():
        for u in uids:
            typ, data = m.uid("FETCH", str(u), "(BODY.PEEK[])")
            assert len(data[0][1]) > 1000000

    yield (("FetchSingleBd x%d of 1 MB vs imaplib's bytes" % BIG, BIG * 1024 * 1024)
           + benchlib.pairs(ours_bytes, theirs_bytes, ROUNDS))

    def as_mime(box, count, size):
        assert imap.SelectMailbox(box)
        m.select(box)
        ms = imap.GetAllUids()

        def ours():
            arr = imap.FetchBundleAsMime(ms)
            assert arr.Count == count
            for i in range(arr.Count):
                arr.GetString(i)

        def theirs():
            typ, data = m.uid("FETCH", "1:*", "(BODY.PEEK[])")
            texts = [d[1].decode("utf-8") for d in data if isinstance(d, tuple)]
            assert len(texts) == count

        return benchlib.pairs(ours, theirs, ROUNDS)

    yield (("FetchBundleAsMime of %d messages of 10 KB vs one imaplib UID FETCH, as text"
            % MEDIUM, MEDIUM * 10 * 1024) + as_mime("Medium", MEDIUM, 10 * 1024))
    yield (("FetchBundleAsMime of %d messages of 1 MB vs one imaplib UID FETCH, as text" % BIG,
            BIG * 1024 * 1024) + as_mime("Big", BIG, 1024 * 1024))
    m.logout()
    imap.Disconnect()


if __name__ == "__main__":
    benchlib.main("imap_fetch", rows)
