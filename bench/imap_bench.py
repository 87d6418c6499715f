#!/usr/bin/env python3
"""IMAP sessions: Imap beside Python's imaplib, alternating in one run, both against the same
Dovecot of the tests (tests/interop/imap_peers.py) on loopback: Connect+STARTTLS+Login+
SelectMailbox+Logout x100; Search("ALL") and Sort of 20,000 messages to a MessageSet beside
imaplib and an int list; ListMailboxes of 2,000 non-ASCII mailboxes beside imaplib's LIST and a
modified UTF-7 decoder in Python.

Run:  /usr/bin/python3 bench/imap_bench.py [build-dir] [--quick]
"""
import base64
import imaplib
import os
import re
import shutil
import ssl
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "interop"))
import imap_peers  # noqa: E402
import tls_certs  # noqa: E402

SESSIONS = 20 if benchlib.QUICK else 100
MESSAGES = 2000 if benchlib.QUICK else 20000
BOXES = 200 if benchlib.QUICK else 2000
ROUNDS = 3


def decode_utf7(s):
    """Modified UTF-7 to text (RFC 3501 5.1.3)."""
    out, i = [], 0
    while i < len(s):
        c = s[i]
        if c != "&":
            out.append(c)
            i += 1
            continue
        j = s.index("-", i)
        run = s[i + 1:j]
        if not run:
            out.append("&")
        else:
            b = run.replace(",", "/")
            out.append(base64.b64decode(b + "=" * (-len(b) % 4)).decode("utf-16-be"))
        i = j + 1
    return "".join(out)


def fill(dv):
    """Messages and mailboxes written into the maildir directly (Dovecot indexes them on first
    use), which is far quicker than appending 20,000 messages one by one."""
    m = imaplib.IMAP4("127.0.0.1", dv.port)
    m.login(imap_peers.USER2, imap_peers.PASSWORD2)
    m.create("Big")
    m.logout()
    root = os.path.join(dv.dir, "mail", imap_peers.USER2)
    new = os.path.join(root, "Big", "new")
    os.makedirs(new, exist_ok=True)
    for k in range(MESSAGES):
        msg = ("From: u%d@example.test\r\nSubject: item %05d\r\nDate: Mon, %d Jan 2024 10:00:00"
               " +0000\r\n\r\nbody %d\r\n" % (k % 97, (k * 7919) % MESSAGES, 1 + k % 28, k))
        path = os.path.join(new, "1700000000.M%dP1.bench" % k)
        with open(path, "w") as f:
            f.write(msg)
        os.chown(path, dv.uid, dv.gid)
    for k in range(BOXES):
        box = os.path.join(root, imap_quote("Ordner-ä-%04d" % k))
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(box, sub), exist_ok=True)
    for dirpath, dirs, files in os.walk(root):
        os.chown(dirpath, dv.uid, dv.gid)


def imap_quote(name):
    import test_imap_dovecot  # noqa: F401  (the RFC encoder of the tests)
    return test_imap_dovecot.encode_utf7(name)


def rows():
    if not imap_peers.available():
        raise RuntimeError("dovecot-imapd is not installed")
    d = tempfile.mkdtemp()
    certs = tls_certs.make_cert_set(d)
    dv = imap_peers.Dovecot(certs)
    roots = varnok2.TrustedRoots()
    ca = varnok2.Cert()
    assert ca.LoadFromFile(certs.path("ca.pem")) and roots.AddCert(ca) and roots.Activate()
    try:
        fill(dv)
        yield from _rows(dv, certs)
    finally:
        roots.Deactivate()
        dv.stop()
        shutil.rmtree(d, ignore_errors=True)


def _rows(dv, certs):
    ctx = ssl.create_default_context(cafile=certs.path("ca.pem"))

    def ours_session():
        for _ in range(SESSIONS):
            imap = varnok2.Imap()
            imap.Port, imap.StartTls = dv.port, True
            assert imap.Connect("127.0.0.1"), imap.LastErrorText
            assert imap.Login(imap_peers.USER2, imap_peers.PASSWORD2)
            assert imap.SelectMailbox("INBOX")
            imap.Logout()
            imap.Disconnect()

    def theirs_session():
        for _ in range(SESSIONS):
            m = imaplib.IMAP4("127.0.0.1", dv.port)
            m.starttls(ctx)
            m.login(imap_peers.USER2, imap_peers.PASSWORD2)
            m.select("INBOX")
            m.logout()

    yield (("Connect+STARTTLS+Login+SelectMailbox+Logout x%d vs imaplib" % SESSIONS, SESSIONS)
           + benchlib.pairs(ours_session, theirs_session, ROUNDS))

    imap = varnok2.Imap()
    imap.Port = dv.port
    assert imap.Connect("127.0.0.1") and imap.Login(imap_peers.USER2, imap_peers.PASSWORD2)
    assert imap.SelectMailbox("Big")
    m = imaplib.IMAP4("127.0.0.1", dv.port)
    m.login(imap_peers.USER2, imap_peers.PASSWORD2)
    m.select("Big")

    def ours_search():
        ms = imap.Search("ALL", True)
        assert ms.Count == MESSAGES

    def theirs_search():
        typ, data = m.uid("SEARCH", "ALL")
        assert len([int(x) for x in data[0].split()]) == MESSAGES

    yield (("Search ALL of %d messages to a MessageSet vs imaplib + int list" % MESSAGES,
            MESSAGES) + benchlib.pairs(ours_search, theirs_search, ROUNDS))

    def ours_sort():
        ms = imap.Sort("SUBJECT", "UTF-8", "ALL", True)
        assert ms.Count == MESSAGES

    def theirs_sort():
        typ, data = m.uid("SORT", "(SUBJECT)", "UTF-8", "ALL")
        assert len([int(x) for x in data[0].split()]) == MESSAGES

    yield (("Sort SUBJECT of %d messages vs imaplib + int list" % MESSAGES, MESSAGES)
           + benchlib.pairs(ours_sort, theirs_sort, ROUNDS))

    line = re.compile(rb'\((.*?)\) "(.)" (.*)')

    def ours_list():
        boxes = imap.ListMailboxes("", "Ordner*")
        assert boxes.Count == BOXES
        [boxes.GetName(i) for i in range(boxes.Count)]

    def theirs_list():
        typ, data = m.list('""', "Ordner*")
        names = []
        for raw in data:
            name = line.match(raw).group(3).strip(b'"').decode()
            names.append(decode_utf7(name))
        assert len(names) == BOXES

    yield (("ListMailboxes of %d non-ASCII mailboxes vs imaplib + Python UTF-7 decoder" % BOXES,
            BOXES) + benchlib.pairs(ours_list, theirs_list, ROUNDS))
    m.logout()
    imap.Disconnect()


if __name__ == "__main__":
    benchlib.main("imap", rows)
