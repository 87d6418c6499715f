"""Imap against a Cyrus imapd of the tests' own (imap_peers.Cyrus: the "." hierarchy separator,
an admin for SETQUOTA), with Python's imaplib on the same server as the oracle: logins, the
separator retry, mailboxes, flags and quotas."""
import email.utils
import imaplib
import json
import os
import re

import pytest

import imap_peers

varnok2 = pytest.importorskip("varnok2")

pytestmark = pytest.mark.skipif(bool(imap_peers.cyrus_missing()),
                                reason=imap_peers.cyrus_missing() or "cyrus available")

USER, PASSWORD = imap_peers.CYRUS_USER, imap_peers.CYRUS_PASSWORD
ADMIN, ADMIN_PASSWORD = imap_peers.CYRUS_ADMIN, imap_peers.CYRUS_ADMIN_PASSWORD


@pytest.fixture(scope="module")
def cyrus():
    cy = imap_peers.Cyrus()
    yield cy
    cy.stop()


def oracle(cy, user=USER, password=PASSWORD):
    m = imaplib.IMAP4("127.0.0.1", cy.port, timeout=imap_peers.CYRUS_SESSION_S)
    m.login(user, password)
    return m


def logged_in(cy, user=USER, password=PASSWORD, mech=None):
    imap = varnok2.Imap()
    imap.ReadTimeout = imap_peers.CYRUS_SESSION_S
    imap.Port = cy.port
    imap.SeparatorChar = "."
    if mech:
        imap.AuthMethod = mech
    assert imap.Connect("127.0.0.1"), imap.LastErrorText
    assert imap.Login(user, password), imap.LastErrorText
    return imap


def listed(m):
    typ, lines = m.list()
    assert typ == "OK"
    out = {}
    for raw in lines:
        mm = re.match(rb'\((.*?)\) "\." (.*)', raw)
        out[mm.group(2).strip(b'"').decode()] = set(mm.group(1).decode().split())
    return out


def append(m, mailbox, subject):
    msg = ("From: a@example.test\r\nTo: b@example.test\r\nSubject: %s\r\nDate: %s\r\n"
           "Message-ID: <%s@t>\r\n\r\nhello\r\n"
           % (subject, email.utils.formatdate(), os.urandom(6).hex()))
    typ, data = m.append('"%s"' % mailbox, None, None, msg.encode())
    assert typ == "OK", data


@pytest.mark.parametrize("mech", ["LOGIN", "PLAIN"])
def test_login(cyrus, mech):
    imap = logged_in(cyrus, mech=mech)
    assert imap.IsLoggedIn() and imap.LoggedInUser == USER
    assert imap.SelectMailbox("INBOX"), imap.LastErrorText
    imap.Disconnect()
    bad = varnok2.Imap()
    bad.Port = cyrus.port
    bad.AuthMethod = mech
    assert bad.Connect("127.0.0.1")
    assert not bad.Login(USER, "wrong")
    assert not bad.IsLoggedIn()
    bad.Disconnect()


def test_slash_path_found_with_dot_separator(cyrus):
    imap = logged_in(cyrus)
    # Cyrus refuses "a/b" as a name; CREATE makes one attempt, so it fails.
    assert not imap.CreateMailbox("a/b")
    assert "Invalid mailbox name" in imap.LastResponse
    assert imap.CreateMailbox("a.b"), imap.LastErrorText
    m = oracle(cyrus)
    assert "a.b" in listed(m)
    # Select, rename and delete retry with "." for "/": "a/b" is found as "a.b".
    assert imap.SelectMailbox("a/b"), imap.LastErrorText
    assert "Retry using . instead of / in the mailbox path..." in imap.LastErrorText
    assert imap.SeparatorChar == "."
    append(m, "a.b", "one")
    assert imap.SelectMailbox("a/b") and imap.NumMessages == 1
    assert imap.CloseMailbox("a/b")
    assert imap.RenameMailbox("a/b", "a/c"), imap.LastErrorText
    boxes = listed(m)
    assert "a.c" in boxes and "a.b" not in boxes
    assert imap.DeleteMailbox("a/c"), imap.LastErrorText
    assert "a.c" not in listed(m)
    m.logout()
    imap.Disconnect()


NAMES = ["Sent Items", "R&D", "Entwürfe.Übersicht", "日本語.子"]
# The same names in modified UTF-7 (RFC 3501 5.1.3), each level alone, as Cyrus lists them.
NAMES_WIRE = ["Sent Items", "R&-D", "Entw&APw-rfe.&ANw-bersicht", "&ZeVnLIqe-.&W1A-"]


def test_mailboxes(cyrus):
    imap = logged_in(cyrus)
    for n in NAMES:
        assert imap.CreateMailbox(n), (n, imap.LastErrorText)
    m = oracle(cyrus)
    m._encoding = "utf-8"
    theirs = listed(m)
    boxes = imap.ListMailboxes("", "*")
    assert boxes is not None, imap.LastErrorText
    ours = {boxes.GetName(i): boxes for i in range(boxes.Count)}
    encoded = dict(zip(NAMES, NAMES_WIRE), Entwürfe="Entw&APw-rfe")
    encoded["日本語"] = "&ZeVnLIqe-"
    for n in NAMES:
        assert n in ours, (n, list(ours))
    assert len(ours) == len(theirs)
    for i in range(boxes.Count):
        flags = set(boxes.GetFlags(i).split(",")) - {""}
        assert flags == theirs[encoded.get(boxes.GetName(i), boxes.GetName(i))], boxes.GetName(i)
    assert imap.SeparatorChar == "."
    for n in NAMES:
        assert imap.SelectMailbox(n), (n, imap.LastErrorText)
        assert imap.NumMessages == 0
    append(m, "Sent Items", "one")
    append(m, "Sent Items", "two")
    assert imap.SelectMailbox("Sent Items")
    typ, data = m.select('"Sent Items"', readonly=True)
    assert imap.NumMessages == int(data[0]) == 2
    typ, st = m.status('"Sent Items"', "(UIDNEXT UIDVALIDITY)")
    vals = dict(re.findall(rb"(UIDNEXT|UIDVALIDITY) (\d+)", st[0]))
    assert imap.UidNext == int(vals[b"UIDNEXT"])
    assert imap.UidValidity == int(vals[b"UIDVALIDITY"])
    assert imap.RenameMailbox("R&D", "R&D 2"), imap.LastErrorText
    assert imap.Subscribe("R&D 2"), imap.LastErrorText
    subs = imap.ListSubscribed("", "*")
    assert "R&D 2" in [subs.GetName(i) for i in range(subs.Count)]
    assert "R&-D 2" in listed(m)
    for n in NAMES[::-1]:
        if n == "R&D":
            n = "R&D 2"
        assert imap.DeleteMailbox(n), (n, imap.LastErrorText)
    m.logout()
    imap.Disconnect()


def test_flags_copy_expunge(cyrus):
    m = oracle(cyrus)
    name, dest = "Flags", "Flags.dest"
    m.create(name)
    m.create(dest)
    for i in range(3):
        append(m, name, "msg %d" % i)
    m.select(name)
    imap = logged_in(cyrus)
    assert imap.SelectMailbox(name)
    typ, data = m.uid("SEARCH", "ALL")
    uids = [int(x) for x in data[0].split()]
    assert imap.SetFlag(uids[0], True, "Seen", 1), imap.LastErrorText
    assert imap.StoreFlags(uids[1], True, "\\Flagged $Label1", 1), imap.LastErrorText

    def flags_of(uid):
        typ, data = m.uid("FETCH", str(uid), "(FLAGS)")
        return set(re.search(rb"FLAGS \((.*?)\)", data[0]).group(1).decode().split())
    assert "\\Seen" in flags_of(uids[0])
    assert flags_of(uids[1]) >= {"\\Flagged", "$Label1"}
    assert imap.SetFlag(uids[0], True, "Seen", 0)
    assert "\\Seen" not in flags_of(uids[0])
    assert imap.Copy(uids[2], True, dest), imap.LastErrorText
    typ, st = m.status(dest, "(MESSAGES)")
    assert b"MESSAGES 1" in st[0]
    assert imap.SetFlag(uids[2], True, "Deleted", 1)
    assert imap.Expunge(), imap.LastErrorText
    typ, st = m.status(name, "(MESSAGES)")
    assert b"MESSAGES 2" in st[0]
    m.logout()
    imap.Disconnect()


def test_set_quota_as_admin(cyrus):
    root = "user." + USER
    admin = logged_in(cyrus, ADMIN, ADMIN_PASSWORD)
    assert admin.SetQuota(root, "STORAGE", 5000), admin.LastErrorText
    m = oracle(cyrus, ADMIN, ADMIN_PASSWORD)
    typ, data = m.getquota(root)
    assert typ == "OK"
    used, mx = re.search(rb"STORAGE (\d+) (\d+)", data[0]).groups()
    assert int(mx) == 5000
    q = json.loads(admin.GetQuota(root))
    assert q["QUOTA"] == {"root": root, "resource": "STORAGE", "used": int(used), "max": 5000}
    assert admin.SetQuota(root, "STORAGE", 7000)
    typ, data = m.getquota(root)
    assert re.search(rb"STORAGE \d+ 7000", data[0])
    m.logout()
    admin.Disconnect()
    # The user sees the root through GETQUOTAROOT, as imaplib does, but may not set it.
    user = logged_in(cyrus)
    mu = oracle(cyrus)
    typ, data = mu.getquotaroot("INBOX")
    their_root = data[0][0].split()[-1].decode()
    ours = json.loads(user.GetQuotaRoot("INBOX"))
    assert ours["QUOTAROOT"]["mailbox"] == "INBOX"
    assert ours["QUOTAROOT"]["root"] == their_root
    assert not user.SetQuota(their_root, "STORAGE", 1)
    assert "NO" in user.LastResponse
    mu.logout()
    m = oracle(cyrus, ADMIN, ADMIN_PASSWORD)
    typ, data = m.getquota(root)
    assert re.search(rb"STORAGE \d+ 7000", data[0])
    m.logout()
    user.Disconnect()


def test_append_and_fetch(cyrus):
    from email.message import EmailMessage
    import email.policy
    import hashlib
    msg = EmailMessage()
    msg["From"], msg["Subject"] = "a@example.test", "cyrus fetch"
    msg["Message-ID"] = "<cy%s@t>" % os.urandom(4).hex()
    msg.set_content("body text\n")
    pdf = b"%PDF-1.4\n" + os.urandom(5000)
    msg.add_attachment(pdf, maintype="application", subtype="pdf", filename="r.pdf")
    raw = msg.as_bytes(policy=email.policy.SMTP).rstrip(b"\r\n") + b"\r\n"
    m = oracle(cyrus)
    name = "INBOX.F" + os.urandom(3).hex()
    m.create(name)
    imap = logged_in(cyrus)
    assert imap.AppendMimeWithFlags(name, raw.decode(), False, True, False, False), \
        imap.LastErrorText
    uid = imap.AppendUid
    m.select(name)
    typ, data = m.uid("SEARCH", "HEADER", "Message-ID", msg["Message-ID"])
    assert int(data[0]) == uid
    typ, data = m.uid("FETCH", str(uid), "(BODY.PEEK[])")
    assert hashlib.sha256(data[0][1]).digest() == hashlib.sha256(raw).digest()
    assert imap.SelectMailbox(name)
    bd = varnok2.BinData()
    assert imap.FetchSingleBd(uid, True, bd) and bd.GetBinary() == raw
    imap.AutoDownloadAttachments = False
    e = imap.FetchSingle(uid, True)
    assert e is not None and e.NumAttachments == 0, imap.LastErrorText
    assert e.GetHeaderField("vnx-imap-attach-pt-1") == "2"
    assert imap.GetMailFlag(e, "Flagged") == 1
    assert bytes(imap.FetchAttachmentBytes(e, 0)) == pdf
    imap.Disconnect()
    m.logout()


def test_append_of_lf_text_goes_in_crlf_form(cyrus):
    """Cyrus refuses a message literal with bare newlines (its own verdict on the raw bytes
    below); text given with LF, raw or as a Mime loaded from LF text, goes as its CRLF form
    and is stored as exactly that."""
    mid = "<lf%s@t>" % os.urandom(4).hex()
    lf = ("From: a@example.test\nTo: b@example.test\nSubject: lf append\nMessage-ID: %s\n"
          "Content-Type: text/plain\n\none\ntwo\n\n.dot\n" % mid).encode()
    m = oracle(cyrus)
    name = "INBOX.L" + os.urandom(3).hex()
    m.create(name)
    # imaplib's append would mend the line ends itself; the literal is set raw here.
    m.literal = lf
    typ, _ = m._simple_command("APPEND", name)
    assert typ == "NO"
    mime = varnok2.Mime()
    assert mime.LoadMimeBytes(memoryview(lf)), mime.LastErrorText
    texts = [lf.decode(), mime.GetMime()]
    imap = logged_in(cyrus)
    for text in texts:
        assert "\none\ntwo\n" in text
        assert imap.AppendMime(name, text), imap.LastErrorText
    m.select(name)
    typ, data = m.uid("SEARCH", "HEADER", "Message-ID", mid)
    uids = data[0].split()
    assert len(uids) == 2
    for uid, text in zip(uids, texts):
        typ, got = m.uid("FETCH", uid, "(BODY.PEEK[])")
        want = text.encode().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        assert got[0][1] == want
    imap.Disconnect()
    m.logout()
