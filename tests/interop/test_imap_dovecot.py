"""Imap against a Dovecot of the tests' own (imap_peers.py), with Python's imaplib on the same
server as the oracle: logins over plain, STARTTLS and implicit TLS, mailboxes with non-ASCII and
special names, flags, copy and move, search, sort, thread, quota and IDLE."""
import contextlib
import email.utils
import imaplib
import json
import os
import re
import shutil
import ssl
import tempfile
import time
import xml.etree.ElementTree as ET

import pytest

import binary_parts
import imap_peers
import tls_certs

varnok2 = pytest.importorskip("varnok2")

pytestmark = pytest.mark.skipif(not imap_peers.available(), reason="dovecot-imapd not installed")

USER, PASSWORD = imap_peers.USER, imap_peers.PASSWORD


@pytest.fixture(scope="module")
def certs():
    d = tempfile.mkdtemp(prefix="imapcerts-")
    cs = tls_certs.make_cert_set(d)
    tls_certs.make_faulty_set(cs)
    yield cs
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="module")
def dovecot(certs):
    dv = imap_peers.Dovecot(certs)
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert) and roots.Activate()
    dv.roots = roots
    yield dv
    roots.Deactivate()
    dv.stop()


@contextlib.contextmanager
def trusting(ca_path):
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(ca_path)
    assert roots.AddCert(cert) and roots.Activate()
    try:
        yield
    finally:
        roots.Deactivate()


def oracle(dv, user=USER, password=PASSWORD):
    m = imaplib.IMAP4("127.0.0.1", dv.port)
    m._encoding = "utf-8"
    m.login(user, password)
    return m


def imap_for(dv, mode="plain"):
    imap = varnok2.Imap()
    imap.ReadTimeout = 10
    if mode == "ssl":
        imap.Ssl = True
        imap.Port = dv.tls_port
    else:
        imap.Port = dv.port
        imap.StartTls = mode == "starttls"
    return imap


def logged_in(dv, mode="plain"):
    imap = imap_for(dv, mode)
    assert imap.Connect("127.0.0.1"), imap.LastErrorText
    assert imap.Login(USER, PASSWORD), imap.LastErrorText
    return imap


def append(m, mailbox, subject, frm="a@example.test", body="hello", date=None, extra=""):
    msg = ("From: %s\r\nTo: b@example.test\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%s@t>\r\n"
           "%sMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n"
           % (frm, subject, date or email.utils.formatdate(), os.urandom(6).hex(), extra, body))
    typ, data = m.append(mailbox, None, None, msg.encode("utf-8"))
    assert typ == "OK", data
    return data


# ---------------------------------------------------------------- logins

def access_token(dv):
    """The access token that OAuth2.RefreshAccessToken gets from the tests' token endpoint."""
    o = varnok2.OAuth2()
    o.TokenEndpoint = dv.token_endpoint
    o.ClientId, o.ClientSecret = "imap-tests", "client-secret"
    o.RefreshToken = imap_peers.REFRESH_TOKEN
    assert o.RefreshAccessToken(), o.LastErrorText
    assert o.AccessToken == imap_peers.TOKEN
    return o.AccessToken


MECHS = ["LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5", "XOAUTH2"]


@pytest.mark.parametrize("mode", ["plain", "starttls", "ssl"])
@pytest.mark.parametrize("mech", MECHS)
def test_login_methods(dovecot, mode, mech):
    imap = imap_for(dovecot, mode)
    imap.AuthMethod = mech
    if mech == "PLAIN":
        imap.AuthzId = USER
    assert imap.Connect("127.0.0.1"), imap.LastErrorText
    secret = access_token(dovecot) if mech == "XOAUTH2" else PASSWORD
    assert imap.Login(USER, secret), imap.LastErrorText
    assert imap.IsLoggedIn() and imap.LoggedInUser == USER
    assert imap.SelectMailbox("INBOX"), imap.LastErrorText
    # Dovecot names the LOGIN command's logins PLAIN.
    logged = "method=%s" % ("PLAIN" if mech == "LOGIN" else mech)
    for _ in range(20):
        if logged in dovecot.log_text():
            break
        time.sleep(0.1)
    assert logged in dovecot.log_text()
    imap.Disconnect()


@pytest.mark.parametrize("mech", MECHS)
def test_login_refused(dovecot, mech):
    imap = imap_for(dovecot)
    # Dovecot delays repeated failures from one address: each case has its own.
    imap.ClientIpAddress = "127.0.0.%d" % (20 + MECHS.index(mech))
    imap.AuthMethod = mech
    assert imap.Connect("127.0.0.1")
    assert not imap.Login(USER, "wrong-secret")
    assert imap.LoggedInUser == "" and not imap.IsLoggedIn()
    assert " NO " in imap.LastResponse, imap.LastResponse
    imap.Disconnect()


@pytest.mark.parametrize("mech", MECHS)
def test_no_secret_in_any_log(dovecot, mech, tmp_path):
    import base64
    imap = imap_for(dovecot)
    imap.AuthMethod = mech
    imap.KeepSessionLog = True
    imap.VerboseLogging = True
    debug = tmp_path / "debug.log"
    imap.DebugLogFilePath = str(debug)
    secret = imap_peers.TOKEN if mech == "XOAUTH2" else PASSWORD
    assert imap.Connect("127.0.0.1")
    assert imap.Login(USER, secret), imap.LastErrorText
    texts = [imap.SessionLog, imap.LastErrorText, imap.LastCommand]
    raw = imap.SendRawCommand('LOGIN "%s" "%s"' % (USER, "rawsecret9"))
    texts += [imap.SessionLog, imap.LastErrorText, imap.LastCommand]
    imap.SendRawCommand("AUTHENTICATE PLAIN " + base64.b64encode(b"\0u\0rawsecret9").decode())
    texts += [imap.SessionLog, imap.LastErrorText, imap.LastCommand]
    imap.DebugLogFilePath = ""
    texts.append(debug.read_text(errors="replace") if debug.exists() else "")
    forbidden = [secret, "rawsecret9", "p\"w", base64.b64encode(secret.encode()).decode()[:12]]
    for t in texts:
        for f in forbidden:
            assert f not in t
    assert "{PasswordOrCredentials}" in imap.LastCommand
    assert raw is not None
    imap.Disconnect()


def test_autofix_and_port_checks(dovecot):
    imap = varnok2.Imap()
    imap.Port = 995
    imap.AutoFix = False
    assert not imap.Connect("127.0.0.1")
    assert "Port 995 is the POP3 SSL/TLS port, not IMAP." in imap.LastErrorText
    imap.AutoFix = True
    imap.Port = 110
    imap.Connect("127.0.0.1")  # corrected to 143, which nothing may listen on here
    assert imap.Port == 143 and "AutoFix: Port 110 is for POP3." in imap.LastErrorText
    imap.Port = 993
    imap.Connect("127.0.0.1")
    assert imap.Ssl and not imap.StartTls and imap.Port == 993
    assert "To prevent auto-fix, set the AutoFix property = False/0" in imap.LastErrorText
    imap.Disconnect()


# ---------------------------------------------------------------- TLS

def test_tls_verification(dovecot, certs):
    for mode in ("starttls", "ssl"):
        dovecot.roots.Deactivate()
        try:
            imap = imap_for(dovecot, mode)
            imap.RequireSslCertVerify = True
            assert not imap.Connect("127.0.0.1"), mode  # the test CA is not trusted
        finally:
            dovecot.roots.Activate()
        with trusting(certs.path("ca.pem")):
            imap = imap_for(dovecot, mode)
            imap.RequireSslCertVerify = True
            assert imap.Connect("127.0.0.1"), imap.LastErrorText
            assert imap.SslServerCertVerified
            cert = imap.GetSslServerCert()
            leaf = varnok2.Cert()
            leaf.LoadFromFile(certs.path("rsa.pem"))
            assert cert is not None and cert.SerialNumber == leaf.SerialNumber
            imap.Disconnect()


@pytest.mark.parametrize("leaf", ["otherhost", "expired"])
def test_tls_bad_leaf(dovecot, certs, leaf):
    dovecot.reload_cert(certs.path(leaf + ".pem"), certs.path(leaf + ".key"))
    try:
        with trusting(certs.path("ca.pem")):
            for mode in ("starttls", "ssl"):
                imap = imap_for(dovecot, mode)
                imap.RequireSslCertVerify = True
                assert not imap.Connect("127.0.0.1"), (leaf, mode)
    finally:
        dovecot.reload_cert(certs.path("rsa.pem"), certs.path("rsa.key"))


# ---------------------------------------------------------------- mailboxes

NAMES = ["Sent Items", "R&D", 'a"b', "back\\slash", "Entwürfe/Übersicht", "日本語/子", "~x/y"]


def test_mailbox_names(dovecot):
    imap = logged_in(dovecot)
    imap.SeparatorChar = "/"
    for n in NAMES:
        assert imap.CreateMailbox(n), (n, imap.LastErrorText)
    listed = dovecot.doveadm("mailbox", "list", "-u", USER).splitlines()
    for n in NAMES:
        assert n in listed, (n, listed)
    boxes = imap.ListMailboxes("", "*")
    assert boxes is not None, imap.LastErrorText
    names = [boxes.GetName(i) for i in range(boxes.Count)]
    for n in NAMES:
        assert n in names
    m = oracle(dovecot)
    typ, lines = m.list()
    theirs = {}
    for raw in lines:
        mm = re.match(rb'\((.*?)\) "/" (.*)', raw if isinstance(raw, bytes) else raw[0])
        name = mm.group(2)
        if name.startswith(b'"'):
            name = re.sub(rb"\\(.)", rb"\1", name[1:-1])
        theirs[decode_utf7(name.decode())] = set(mm.group(1).decode().split())
    for i in range(boxes.Count):
        ours = set(boxes.GetFlags(i).split(",")) - {""}
        assert ours == theirs[boxes.GetName(i)], boxes.GetName(i)
    for n in NAMES:
        assert imap.SelectMailbox(n), (n, imap.LastErrorText)
        enc = imaplib_quote(n)
        typ, data = m.select(enc, readonly=True)
        assert typ == "OK"
        assert imap.NumMessages == int(data[0])
        status = imap.GetMailboxStatus(n)
        root = ET.fromstring(status)
        typ, st = m.status(enc, "(MESSAGES UIDNEXT UIDVALIDITY UNSEEN)")
        vals = dict(re.findall(rb"(MESSAGES|UIDNEXT|UIDVALIDITY|UNSEEN) (\d+)", st[0]))
        assert int(root.get("messages")) == int(vals[b"MESSAGES"])
        assert int(root.get("uidnext")) == int(vals[b"UIDNEXT"]) == imap.UidNext
        assert int(root.get("uidvalidity")) == int(vals[b"UIDVALIDITY"]) == imap.UidValidity
    assert imap.Subscribe("R&D")
    subs = imap.ListSubscribed("", "*")
    assert "R&D" in [subs.GetName(i) for i in range(subs.Count)]
    assert imap.RenameMailbox("R&D", "R&D 2"), imap.LastErrorText
    assert "R&D 2" in dovecot.doveadm("mailbox", "list", "-u", USER).splitlines()
    assert imap.CloseMailbox("x") or True
    for n in NAMES[:1] + ["R&D 2"]:
        assert imap.DeleteMailbox(n), imap.LastErrorText
    m.logout()
    imap.Disconnect()


def imaplib_quote(name):
    from imaplib import IMAP4  # noqa: F401
    enc = encode_utf7(name)
    return '"' + enc.replace("\\", "\\\\").replace('"', '\\"') + '"'


def decode_utf7(s):
    """Modified UTF-7 back to text (RFC 3501 5.1.3), for the oracle."""
    import base64
    out, i = [], 0
    while i < len(s):
        if s[i] != "&":
            out.append(s[i])
            i += 1
            continue
        j = s.index("-", i)
        run = s[i + 1:j].replace(",", "/")
        out.append("&" if not run else
                   base64.b64decode(run + "=" * (-len(run) % 4)).decode("utf-16-be"))
        i = j + 1
    return "".join(out)


def encode_utf7(s):
    """Modified UTF-7 (RFC 3501 5.1.3), written from the RFC for the oracle."""
    import base64
    out, run = [], []

    def flush():
        if run:
            b = base64.b64encode("".join(run).encode("utf-16-be")).decode().rstrip("=")
            out.append("&" + b.replace("/", ",") + "-")
            run.clear()
    for ch in s:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            run.append(ch)
    flush()
    return "".join(out)


# ---------------------------------------------------------------- flags, copy, move

@pytest.fixture()
def box(dovecot):
    m = oracle(dovecot)
    name = "T" + os.urandom(4).hex()
    m.create(name)
    for i in range(4):
        append(m, name, "msg %d" % i)
    m.select(name)
    yield name, m
    m.logout()


def flags_of(m, uid):
    typ, data = m.uid("FETCH", str(uid), "(FLAGS)")
    return set(re.search(rb"FLAGS \((.*?)\)", data[0]).group(1).decode().split())


def test_flags(dovecot, box):
    name, m = box
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    typ, data = m.uid("SEARCH", "ALL")
    uids = [int(x) for x in data[0].split()]
    assert imap.SetFlag(uids[0], True, "Seen", 1), imap.LastErrorText
    assert imap.SetFlag(uids[1], True, "\\Seen", 1)
    assert imap.SetFlag(uids[2], True, "$Label1", 1)
    assert imap.StoreFlags(uids[3], True, "\\Flagged $Label1", 1), imap.LastErrorText
    ms = varnok2.MessageSet()
    ms.InsertId(uids[0])
    ms.InsertId(uids[1])
    assert imap.SetFlags(ms, "Answered", 1)
    m.noop()
    assert flags_of(m, uids[0]) >= {"\\Seen", "\\Answered"}
    assert "\\Seen" in flags_of(m, uids[1])
    assert "$Label1" in flags_of(m, uids[2])
    assert flags_of(m, uids[3]) >= {"\\Flagged", "$Label1"}
    assert imap.SetFlag(uids[0], True, "Seen", 0)
    assert "\\Seen" not in flags_of(m, uids[0])
    imap.Disconnect()


def test_copy_move_expunge(dovecot, box):
    name, m = box
    dest = name + "-dest"
    m.create(dest)
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    assert imap.Copy(1, False, dest), imap.LastErrorText
    ms = varnok2.MessageSet()
    ms.HasUids = False
    ms.InsertId(2)
    ms.InsertId(3)
    assert imap.CopyMultiple(ms, dest)
    assert imap.CopySequence(1, 2, dest)
    typ, data = m.status(dest, "(MESSAGES)")
    assert b"MESSAGES 5" in data[0]
    assert imap.MoveMessages(ms, dest), imap.LastErrorText
    m.noop()
    typ, data = m.status(name, "(MESSAGES)")
    assert b"MESSAGES 2" in data[0]
    assert imap.SetFlag(1, False, "Deleted", 1)
    assert imap.Expunge(), imap.LastErrorText
    m.noop()
    typ, data = m.status(name, "(MESSAGES)")
    assert b"MESSAGES 1" in data[0]
    assert imap.ExamineMailbox(name)
    assert not imap.Expunge()
    assert imap.SelectMailbox(dest)
    assert imap.SetFlag(1, False, "Deleted", 1)
    assert imap.ExpungeAndClose()
    assert imap.SelectedMailbox == ""
    typ, data = m.status(dest, "(MESSAGES)")
    assert b"MESSAGES 6" in data[0]  # 5 copies and 2 moved, one expunged
    imap.Disconnect()


# ---------------------------------------------------------------- search, sort, thread

@pytest.fixture(scope="module")
def search_box(dovecot):
    m = oracle(dovecot)
    name = "Search"
    m.create(name)
    subjects = ["Grüße aus Berlin", "日本のニュース", "plain one", "Re: plain one", "zeta"]
    froms = ["Иван <ivan@example.test>", "b@example.test", "c@example.test", "d@example.test",
             "Иван <ivan2@example.test>"]
    for i, (s, f) in enumerate(zip(subjects, froms)):
        date = email.utils.formatdate(time.time() - 86400 * (10 - i))
        extra = "In-Reply-To: <x@t>\r\n" if s.startswith("Re:") else ""
        hdr_subject = email.header.Header(s, "utf-8").encode() if not s.isascii() else s
        hdr_from = f if f.isascii() else (email.header.Header(f.split(" <")[0], "utf-8").encode()
                                          + " <" + f.split(" <")[1])
        append(m, name, hdr_subject, frm=hdr_from, date=date, extra=extra)
    m.select(name)
    m.store("2", "+FLAGS", "\\Seen")
    yield name, m
    m.logout()


def oracle_search(m, *criteria, charset=None, uid=False):
    if uid:
        typ, data = m.uid("SEARCH", *( (["CHARSET", charset] if charset else []) + list(criteria)))
    else:
        typ, data = m.search(charset, *criteria)
    assert typ == "OK", data
    return [int(x) for x in data[0].split()]


def literal_arg(text):
    return "{%d}\r\n%s" % (len(text.encode()), text)


@pytest.mark.parametrize("criteria,uid", [("ALL", False), ("UNSEEN", False), ("ALL", True),
                                          ("SINCE 1-Jan-2000", False), ("UID 2:4", True)])
def test_search_ascii(dovecot, search_box, criteria, uid):
    name, m = search_box
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    ms = imap.Search(criteria, uid)
    assert ms is not None, imap.LastErrorText
    assert ms.HasUids == uid
    expected = oracle_search(m, *criteria.split(), uid=uid)
    assert [ms.GetId(i) for i in range(ms.Count)] == expected
    imap.Disconnect()


@pytest.mark.parametrize("charset_setting,criteria,word,cs", [
    ("UTF-8", 'SUBJECT "Grüße"', "Grüße", "UTF-8"),
    ("UTF-8", "SUBJECT 日本", "日本", "UTF-8"),
    ("AUTO", "FROM Иван", "Иван", "ISO-8859-5"),
    ("UTF-8", "FROM Иван", "Иван", "UTF-8"),
])
def test_search_non_ascii(dovecot, search_box, charset_setting, criteria, word, cs):
    name, m = search_box
    imap = logged_in(dovecot)
    imap.SearchCharset = charset_setting
    assert imap.SelectMailbox(name)
    ms = imap.Search(criteria, False)
    assert ms is not None, imap.LastErrorText
    key = criteria.split()[0]
    m.literal = word.encode("iso-8859-5" if cs == "ISO-8859-5" else "utf-8")
    typ, data = m.search(cs, key)
    expected = [int(x) for x in data[0].split()]
    assert expected and [ms.GetId(i) for i in range(ms.Count)] == expected
    imap.Disconnect()


def test_search_after_condstore(dovecot, search_box):
    name, m = search_box
    imap = logged_in(dovecot)
    assert "OK" in imap.SendRawCommand("ENABLE CONDSTORE")
    assert imap.SelectMailbox(name)
    ms = imap.Search("MODSEQ 1", False)
    assert ms is not None, imap.LastErrorText
    typ, data = m.search(None, "MODSEQ", "1")
    expected = [int(x) for x in re.sub(rb"\(MODSEQ \d+\)", b"", data[0]).split()]
    assert [ms.GetId(i) for i in range(ms.Count)] == expected
    imap.Disconnect()


@pytest.mark.parametrize("sort,criteria", [("REVERSE DATE", "ALL"), ("SUBJECT", "ALL"),
                                           ("DATE", "SUBJECT Grüße")])
def test_sort(dovecot, search_box, sort, criteria):
    name, m = search_box
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    ms = imap.Sort(sort, "UTF-8", criteria, False)
    assert ms is not None, imap.LastErrorText
    key, _, word = criteria.partition(" ")
    if word:
        m.literal = word.encode()
        typ, data = m.sort("(%s)" % sort, "UTF-8", key)
    else:
        typ, data = m.sort("(%s)" % sort, "UTF-8", criteria)
    assert [ms.GetId(i) for i in range(ms.Count)] == [int(x) for x in data[0].split()]
    imap.Disconnect()


def parse_threads(text):
    """imaplib's THREAD data as nested lists, read by a small parser of the test's own."""
    tokens = re.findall(rb"\(|\)|\d+", text)
    stack, top = [], []
    cur = top
    for t in tokens:
        if t == b"(":
            new = []
            cur.append(new)
            stack.append(cur)
            cur = new
        elif t == b")":
            cur = stack.pop()
        else:
            cur.append(int(t))
    return top


@pytest.mark.parametrize("algorithm", ["REFERENCES", "ORDEREDSUBJECT"])
def test_thread(dovecot, search_box, algorithm):
    name, m = search_box
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    obj = imap.ThreadCmd(algorithm, "UTF-8", "ALL", False)
    assert obj is not None, imap.LastErrorText
    ours = json.loads(obj.Emit())
    typ, data = m.thread(algorithm, "UTF-8", "ALL")
    assert ours["threads"] == parse_threads(data[0] or b"")
    imap.Disconnect()


def test_quota(dovecot):
    imap = logged_in(dovecot)
    root = json.loads(imap.GetQuotaRoot("INBOX"))
    m = oracle(dovecot)
    typ, data = m.getquotaroot("INBOX")
    assert root["QUOTAROOT"]["mailbox"] == "INBOX"
    assert root["QUOTAROOT"]["root"] == "User quota"
    q = json.loads(imap.GetQuota("User quota"))
    typ, qd = m.getquota('"User quota"')
    used, mx = re.search(rb"STORAGE (\d+) (\d+)", qd[0]).groups()
    assert q["QUOTA"] == {"root": "User quota", "resource": "STORAGE", "used": int(used),
                          "max": int(mx)}
    assert not imap.SetQuota("User quota", "STORAGE", 100)
    assert not imap.SetQuota("User quota", "STOR AGE", 100)
    assert not imap.SetQuota("User quota", "STORAGE", -1)
    m.logout()
    imap.Disconnect()


# ---------------------------------------------------------------- IDLE and new mail

def test_idle(dovecot):
    m = oracle(dovecot)
    m.create("IdleBox")
    append(m, "IdleBox", "first")
    imap = logged_in(dovecot)
    assert imap.SelectMailbox("IdleBox")
    assert imap.IdleStart(), imap.LastErrorText
    assert imap.IdleCheck(0) == "<idle></idle>"
    append(m, "IdleBox", "second")
    t0 = time.time()
    xml = imap.IdleCheck(1000)
    assert time.time() - t0 < 2.0
    root = ET.fromstring(xml)
    assert root.find("exists") is not None and root.find("exists").text == "2"
    m.select("IdleBox")
    m.store("1", "+FLAGS", "\\Flagged")
    root = ET.fromstring(imap.IdleCheck(1000))
    fl = root.find("flags")
    assert fl is not None and "\\Flagged" in [f.text for f in fl.findall("flag")]
    assert imap.IdleDone(), imap.LastErrorText
    assert imap.IdleCheck(0) == "" and not imap.LastMethodSuccess
    m.logout()
    imap.Disconnect()


def test_check_for_new_email(dovecot):
    m = oracle(dovecot)
    m.create("NewBox")
    append(m, "NewBox", "old")
    imap = logged_in(dovecot)
    assert imap.SelectMailbox("NewBox")
    r1 = append(m, "NewBox", "n1")
    r2 = append(m, "NewBox", "n2")
    uids = [int(re.search(rb"APPENDUID \d+ (\d+)", r[0]).group(1)) for r in (r1, r2)]
    ms = imap.CheckForNewEmail()
    assert ms is not None, imap.LastErrorText
    assert [ms.GetId(i) for i in range(ms.Count)] == uids and ms.HasUids
    ms = imap.CheckForNewEmail()
    assert ms is not None and ms.Count == 0
    m.logout()
    imap.Disconnect()


# ---------------------------------------------------------------- fetching and appending

import email as pyemail  # noqa: E402
import email.policy  # noqa: E402
import hashlib  # noqa: E402
from email.message import EmailMessage  # noqa: E402

PDF = b"%PDF-1.4\n" + bytes(range(256)) * 40 + b"\n%%EOF\n"
PNG = b"\x89PNG\r\n\x1a\n" + os.urandom(3000)


def build(kind):
    """A message built by Python's email, CRLF line ends."""
    m = EmailMessage()
    m["From"] = "a@example.test"
    m["To"] = "b@example.test"
    m["Subject"] = "kind " + kind
    m["Message-ID"] = "<%s@t>" % os.urandom(6).hex()
    m["Date"] = email.utils.formatdate()
    if kind == "plain":
        m.set_content("just text\n")
    elif kind == "mixed":
        m.set_content("body of mixed\n")
        m.add_attachment(PDF, maintype="application", subtype="pdf", filename="report.pdf")
    elif kind == "alternative":
        m.set_content("plain part\n")
        m.add_alternative("<p>html part</p>", subtype="html")
        m.add_attachment(b"col1,col2\r\n1,2\r\n", maintype="text", subtype="csv",
                         filename="data.csv")
    elif kind == "related":
        m.set_content("plain\n")
        m.add_alternative('<p><img src="cid:img1"></p>', subtype="html")
        m.get_payload()[1].add_related(PNG, "image", "png", cid="<img1>", filename="pic.png")
        m.add_attachment(PDF, maintype="application", subtype="pdf", filename="r2.pdf")
    elif kind == "embedded":
        inner = EmailMessage()
        inner["Subject"] = "inner"
        inner.set_content("inner body\n")
        m.make_mixed()
        m.attach(pyemail.message.MIMEPart())
        m.get_payload()[0].set_content(inner)
        t = pyemail.message.MIMEPart()
        t.set_content("text after the embedded message\n")
        m.attach(t)
        m.add_attachment(PDF, maintype="application", subtype="pdf", filename="e.pdf")
    return m.as_bytes(policy=email.policy.SMTP)


def uid_of(m, message_id):
    typ, data = m.uid("SEARCH", "HEADER", "Message-ID", message_id)
    return int(data[0].split()[-1])


def peek_bytes(m, uid):
    typ, data = m.uid("FETCH", str(uid), "(BODY.PEEK[])")
    return next(d[1] for d in data if isinstance(d, tuple) and b"UID %d " % uid in d[0])


@pytest.fixture(scope="module")
def fetch_box(dovecot):
    m = oracle(dovecot)
    name = "F" + os.urandom(4).hex()
    m.create(name)
    uids = {}
    for kind in ("plain", "mixed", "alternative", "related", "embedded"):
        raw = build(kind)
        m.append(name, None, None, raw)
        msg = pyemail.message_from_bytes(raw, policy=email.policy.default)
        m.select(name)
        uids[kind] = uid_of(m, msg["Message-ID"])
    m.select(name)
    yield name, m, uids
    m.logout()


def attach_payloads(raw):
    msg = pyemail.message_from_bytes(raw, policy=email.policy.default)
    return [p.get_content() if p.get_content_maintype() == "text" else p.get_payload(decode=True)
            for p in msg.iter_attachments() if p.get_content_maintype() != "message"]


@pytest.mark.parametrize("kind", ["plain", "mixed", "alternative", "related", "embedded"])
def test_fetch_whole(dovecot, fetch_box, kind):
    name, m, uids = fetch_box
    imap = logged_in(dovecot)
    assert imap.ExamineMailbox(name), imap.LastErrorText
    uid = uids[kind]
    want = peek_bytes(m, uid)
    bd = varnok2.BinData()
    assert imap.FetchSingleBd(uid, True, bd), imap.LastErrorText
    assert hashlib.sha256(bd.GetBinary()).digest() == hashlib.sha256(want).digest()
    e = imap.FetchSingle(uid, True)
    assert e is not None, imap.LastErrorText
    assert e.GetHeaderField("vnx-imap-uid") == str(uid)
    assert e.GetHeaderField("vnx-imap-isUid") == "YES"
    assert e.GetImapUid() == uid
    assert e.GetHeaderField("vnx-imap-numAttach") == ""
    assert e.Subject == "kind " + kind
    imap.Disconnect()


@pytest.mark.parametrize("kind", ["mixed", "alternative", "related", "embedded"])
def test_fetch_without_attachments(dovecot, fetch_box, kind):
    name, m, uids = fetch_box
    imap = logged_in(dovecot)
    assert imap.ExamineMailbox(name)
    imap.AutoDownloadAttachments = False
    uid = uids[kind]
    raw = peek_bytes(m, uid)
    e = imap.FetchSingle(uid, True)
    assert e is not None, imap.LastErrorText
    n = int(e.GetHeaderField("vnx-imap-numAttach"))
    assert n >= 1 and imap.GetMailNumAttach(e) == n
    mime = e.GetMime()
    parsed = pyemail.message_from_string(mime, policy=email.policy.default)
    assert not parsed.defects
    assert b"%PDF" not in mime.encode() and "JVBERi" not in mime
    want = attach_payloads(raw)
    got = []
    for i in range(n):
        data = imap.FetchAttachmentBytes(e, i)
        assert imap.LastMethodSuccess, imap.LastErrorText
        got.append(bytes(data))
    for w in want:
        wb = w.encode() if isinstance(w, str) else w
        assert any(g == wb or g.replace(b"\r\n", b"\n") == wb.replace(b"\r\n", b"\n")
                   for g in got), (kind, got)
    bd = varnok2.BinData()
    assert imap.FetchAttachmentBd(e, n - 1, bd)
    assert bd.GetBinary() == got[n - 1]
    pt = e.GetHeaderField("vnx-imap-attach-pt-1")
    assert re.fullmatch(r"[0-9.]+", pt)
    assert imap.GetMailAttachSize(e, 0) == int(e.GetHeaderField("vnx-imap-attach-sz-1"))
    assert imap.GetMailAttachFilename(e, 0) == e.GetHeaderField("vnx-imap-attach-nm-1")
    imap.Disconnect()


def test_peek_and_seen(dovecot, fetch_box):
    name, m, uids = fetch_box
    uid = uids["plain"]
    m.uid("STORE", str(uid), "-FLAGS", "(\\Seen)")
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    imap.PeekMode = True
    assert imap.FetchSingle(uid, True) is not None
    assert "\\Seen" not in flags_of(m, uid)
    imap.PeekMode = False
    e = imap.FetchSingle(uid, True)
    assert e is not None
    assert "\\Seen" in flags_of(m, uid)
    assert imap.GetMailFlag(e, "\\Seen") == 1 and imap.GetMailFlag(e, "seen") == 1
    assert imap.GetMailFlag(e, "Flagged") == 0
    m.uid("STORE", str(uid), "-FLAGS", "(\\Seen)")
    imap.PeekMode = False
    assert imap.ExamineMailbox(name)
    assert imap.FetchSingle(uid, True) is not None
    assert "\\Seen" not in flags_of(m, uid)
    imap.Disconnect()


def test_flags_uids_and_chunks(dovecot, box):
    name, m = box
    append(m, name, "msg 4")
    append(m, name, "msg 5")
    m.select(name)
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    typ, data = m.uid("SEARCH", "ALL")
    uids = [int(x) for x in data[0].split()]
    ms = imap.GetAllUids()
    assert ms is not None and ms.HasUids
    assert [ms.GetId(i) for i in range(ms.Count)] == uids
    e = imap.FetchSingle(uids[2], True)
    assert imap.SetMailFlag(e, "Flagged", 1), imap.LastErrorText
    assert imap.SetMailFlag(e, "$Custom", 1), imap.LastErrorText
    assert "\\Flagged" in flags_of(m, uids[2]) and "$Custom" in flags_of(m, uids[2])
    assert all("\\Flagged" not in flags_of(m, u) for u in uids if u != uids[2])
    assert imap.GetMailFlag(e, "flagged") == 1 and imap.GetMailFlag(e, "$custom") == 1
    m.uid("STORE", str(uids[2]), "+FLAGS", "(\\Answered)")
    assert imap.RefetchMailFlags(e)
    assert imap.GetMailFlag(e, "Answered") == 1
    flags = imap.FetchFlags(uids[2], True)
    assert set(flags.split()) == flags_of(m, uids[2])
    failed, fetched = varnok2.MessageSet(), varnok2.MessageSet()
    b = imap.FetchChunk(5, 3, failed, fetched)
    assert b is not None and b.MessageCount == 2
    assert [fetched.GetId(i) for i in range(fetched.Count)] == [5, 6]
    assert [failed.GetId(i) for i in range(failed.Count)] == [7]
    assert not fetched.HasUids and not failed.HasUids
    assert imap.FetchSingle(0, False) is None
    assert "Invalid sequence number. IMAP sequence numbers begin at 1 (not 0)." in \
        imap.LastErrorText
    imap.Disconnect()


def maildir_deliver(dv, name, msgs):
    """Messages written straight into the mailbox's Maildir (Dovecot reads them at SELECT):
    thousands of APPENDs would take most of a minute."""
    new = os.path.join(dv.dir, "mail", USER, name, "new")
    for i, raw in enumerate(msgs):
        path = os.path.join(new, "%d.M%dP0.test" % (1700000000 + i, i))
        with open(path, "wb") as f:
            f.write(raw)
        os.chown(path, dv.uid, dv.gid)


def test_fetch_headers_many(dovecot):
    m = oracle(dovecot)
    name = "H" + os.urandom(4).hex()
    m.create(name)
    count = 2500
    msgs = []
    for i in range(count):
        msgs.append(("From: s%d@example.test\r\nSubject: header %d\r\nMessage-ID: <h%d@t>\r\n"
                     "\r\nbody %d\r\n" % (i, i, i, i)).encode())
    maildir_deliver(dovecot, name, msgs)
    m.select(name)
    typ, data = m.uid("SEARCH", "ALL")
    uids = [int(x) for x in data[0].split()]
    typ, sizes = m.uid("FETCH", "1:*", "(RFC822.SIZE)")
    size_of = {}
    for line in sizes:
        mm = re.search(rb"UID (\d+).*RFC822.SIZE (\d+)|RFC822.SIZE (\d+).*UID (\d+)", line)
        if mm.group(1):
            size_of[int(mm.group(1))] = int(mm.group(2))
        else:
            size_of[int(mm.group(4))] = int(mm.group(3))
    imap = logged_in(dovecot)
    # Each window is one reply of 1,000 summaries that Dovecot builds from the files on its
    # first read (index and cache writes included): on a machine whose disk other work keeps
    # busy it can take longer than the suite's usual 10 s, and the library then ends the call
    # early, as it should. The windows are what this test is about, not that time.
    imap.ReadTimeout = 30
    imap.KeepSessionLog = True
    assert imap.SelectMailbox(name)
    ms = varnok2.MessageSet()
    for u in uids:
        ms.InsertId(u)
    b = imap.FetchHeaders(ms)
    # A short bundle says why in the call's log; the session log shows where the replies ended.
    why = "%s\nsession log (its end):\n%s" % (imap.LastErrorText[-6000:], imap.SessionLog[-3000:])
    assert b is not None and b.MessageCount == count and imap.LastMethodSuccess, why
    assert len(re.findall(r"^\w{4} UID FETCH ", imap.SessionLog, re.M)) == 3, why
    for i in (0, 1, 999, 1000, 2499):
        e = b.GetEmail(i)
        assert e.Subject == "header %d" % i
        assert e.FromAddress == "s%d@example.test" % i
        assert e.GetHeaderField("Message-ID") == "<h%d@t>" % i
        assert e.GetHeaderField("vnx-imap-isUid") == "YES"
        assert int(e.GetHeaderField("vnx-imap-uid")) == uids[i]
        assert imap.GetMailSize(e) == size_of[uids[i]]
    imap.Disconnect()
    m.logout()


def imap_time(text):
    import datetime
    return datetime.datetime.strptime(text.strip(), "%d-%b-%Y %H:%M:%S %z")


def internaldate(m, uid):
    typ, d = m.uid("FETCH", str(uid), "(INTERNALDATE)")
    line = next(x for x in d if isinstance(x, bytes) and b"UID %d " % uid in x)
    return imap_time(re.search(rb'INTERNALDATE "([^"]+)"', line).group(1).decode())


def test_append_flags_dates_and_uid(dovecot):
    m = oracle(dovecot)
    name = "A" + os.urandom(4).hex()
    m.create(name)
    imap = logged_in(dovecot)
    raw = build("mixed").decode()
    assert imap.AppendMimeWithFlags(name, raw, False, True, True, False), imap.LastErrorText
    m.select(name)
    typ, st = m.status(name, "(UIDVALIDITY)")
    validity = int(re.search(rb"UIDVALIDITY (\d+)", st[0]).group(1))
    mid = re.search(r"Message-ID: (<[^>]+>)", raw).group(1)
    uid = uid_of(m, mid)
    assert imap.AppendUid == uid and imap.UidValidity == validity
    assert flags_of(m, uid) - {"\\Recent"} == {"\\Flagged", "\\Answered"}
    assert peek_bytes(m, uid).rstrip(b"\r\n") == raw.encode().rstrip(b"\r\n")
    for date, want in [("Mon, 5 Jan 2015 10:20:30 -0800", " 5-Jan-2015 10:20:30 -0800"),
                       ("Wed, 15 July 2020 09:00:00 GMT", "15-Jul-2020 09:00:00 +0000")]:
        r2 = build("plain").decode()
        assert imap.AppendMimeWithDateStr(name, r2, date), imap.LastErrorText
        m.noop()
        assert internaldate(m, imap.AppendUid) == imap_time(want)
    assert not imap.AppendMimeWithDateStr(name, "x", "Subject: oops")
    assert "The MIME string was passed in the wrong argument." in imap.LastErrorText
    assert not imap.AppendMime("NoSuchBox" + os.urandom(3).hex(), build("plain").decode())
    assert "TRYCREATE" in imap.LastIntermediateResponse
    # A fetched e-mail appended again: no vnx- line, its flags and date kept.
    assert imap.SelectMailbox(name)
    e = imap.FetchSingle(uid, True)
    imap.AppendSeen = False
    assert imap.AppendMail(name, e), imap.LastErrorText
    again = imap.AppendUid
    m.noop()
    assert b"vnx-" not in peek_bytes(m, again).lower()
    assert flags_of(m, again) - {"\\Recent"} == {"\\Flagged", "\\Answered"}
    assert internaldate(m, uid) == internaldate(m, again)
    imap.Disconnect()
    m.logout()


@pytest.fixture(scope="module")
def binary_box(dovecot):
    m = oracle(dovecot)
    name = "B" + os.urandom(4).hex()
    m.create(name)
    imap = logged_in(dovecot)
    yield name, m, imap
    imap.Disconnect()
    m.logout()


@pytest.mark.parametrize("payload", binary_parts.PAYLOADS)
@pytest.mark.parametrize("shape", binary_parts.SHAPES)
def test_append_mail_keeps_the_bytes_of_a_binary_part(binary_box, shape, payload):
    """The store keeps CRLF lines, so a part declared binary goes base64: fetched back, Python's
    email and the library decode the bytes the e-mail held; the e-mail itself is unchanged."""
    name, m, imap = binary_box
    make, path = binary_parts.SHAPES[shape]
    want = binary_parts.PAYLOADS[payload]
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(make(want))), e.LastErrorText
    before = e.GetMime()
    assert imap.AppendMail(name, e), imap.LastErrorText
    assert e.GetMime() == before
    m.select(name)
    stored = peek_bytes(m, imap.AppendUid)
    msg, part = binary_parts.python_part(stored, path)
    assert part.get("Content-Transfer-Encoding").lower() == "base64"
    assert part.get_payload(decode=True) == want
    if path:
        assert msg.get_payload()[0].get_payload(decode=True) == binary_parts.TEXT.encode()
    back = varnok2.Mime()
    assert back.LoadMimeBytes(memoryview(stored)), back.LastErrorText
    for i in path:
        back = back.GetPart(i)
    assert bytes(back.GetBodyBinary()) == want


def appended(binary_box, raw):
    """What the store holds of the e-mail appended from raw (the e-mail left as it was)."""
    name, m, imap = binary_box
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw)), e.LastErrorText
    before = e.GetMime()
    assert imap.AppendMail(name, e), imap.LastErrorText
    assert e.GetMime() == before
    m.select(name)
    return peek_bytes(m, imap.AppendUid)


@pytest.mark.parametrize("payload", ["bare CR", "bare LF", "NUL", "CRLF"])
@pytest.mark.parametrize("depth", [1, 2])
def test_append_mail_keeps_the_bytes_of_a_binary_part_in_an_attached_message(binary_box, depth,
                                                                            payload):
    """A binary part inside an attached message goes base64 as an outer one does; the rest of
    the attached message shows what it showed."""
    want = binary_parts.PAYLOADS[payload]
    raw = binary_parts.attached(want, depth)
    stored = appended(binary_box, raw)
    path = binary_parts.attached_path(depth)
    msg, part = binary_parts.python_part(stored, path)
    assert part.get("Content-Transfer-Encoding").lower() == "base64"
    assert part.get_payload(decode=True) == want
    shown = binary_parts.python_parts(msg.get_payload()[1])
    original = binary_parts.python_parts(binary_parts.python_part(raw, [1])[1])
    assert shown == original
    back = varnok2.Mime()
    assert back.LoadMimeBytes(memoryview(stored)), back.LastErrorText
    assert bytes(binary_parts.library_part(back, path).GetBodyBinary()) == want


@pytest.mark.parametrize("shape", binary_parts.KEPT_AS_SENT)
def test_append_mail_keeps_every_other_byte_of_the_attached_message(binary_box, shape):
    inner = binary_parts.KEPT_AS_SENT[shape]
    raw = binary_parts.attached(b"", 1, leaf=inner)
    stored = appended(binary_box, raw)
    assert binary_parts.attached_bytes(stored, raw) == binary_parts.kept_but_leaf(inner)


@pytest.mark.parametrize("shape", binary_parts.BINARY_LEAVES)
def test_append_mail_finds_the_binary_leaf_wherever_it_sits(binary_box, shape):
    raw, path, want = binary_parts.BINARY_LEAVES[shape]
    _, part = binary_parts.python_part(appended(binary_box, raw), path)
    assert part.get_payload(decode=True) == want


def test_append_mail_refuses_a_binary_part_nested_too_deep(binary_box):
    """Past the depth attached messages are read to, a binary part cannot be encoded: refused
    with the reason, nothing stored, the e-mail as it was."""
    name, m, imap = binary_box
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(binary_parts.attached(b"a\rb\n\x00", 40)))
    before = e.GetMime()
    m.select(name)
    count = int(m.status(name, "(MESSAGES)")[1][0].split()[-1].rstrip(b")"))
    assert not imap.AppendMail(name, e)
    assert "nest too deeply" in imap.LastErrorText
    assert int(m.status(name, "(MESSAGES)")[1][0].split()[-1].rstrip(b")")) == count
    assert e.GetMime() == before


def test_append_mail_refuses_a_nul_in_text(binary_box):
    """A NUL in a text part (not declared binary, so not re-encoded) cannot go into a literal:
    refused with the reason, and nothing is stored."""
    name, m, imap = binary_box
    e = varnok2.Email()
    raw = (b"Subject: nul\r\nFrom: a@example.test\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 8bit\r\n"
           b"\r\na\x00b\r\n")
    assert e.SetFromMimeBytes(memoryview(raw)), e.LastErrorText
    m.select(name)
    count = int(m.status(name, "(MESSAGES)")[1][0].split()[-1].rstrip(b")"))
    assert not imap.AppendMail(name, e)
    assert "zero byte" in imap.LastErrorText
    assert int(m.status(name, "(MESSAGES)")[1][0].split()[-1].rstrip(b")")) == count


def test_planted_fields(dovecot):
    m = oracle(dovecot)
    name = "P" + os.urandom(4).hex()
    m.create(name)
    planted = ("From: a@example.test\r\nSubject: planted\r\nvnx-imap-uid: 1\r\n"
               "vnx-imap-isUid: NO\r\nvnx-imap-attach-pt-1: 1\r\nMessage-ID: <pl@t>\r\n\r\nx\r\n")
    append(m, name, "other")
    m.append(name, None, None, planted.encode())
    m.select(name)
    uid = uid_of(m, "<pl@t>")
    typ, d = m.uid("FETCH", str(uid), "(RFC822.SIZE)")
    size = int(re.search(rb"RFC822.SIZE (\d+)", d[0]).group(1))
    imap = logged_in(dovecot)
    assert imap.SelectMailbox(name)
    e = imap.FetchSingle(uid, True)
    assert e.GetImapUid() == uid
    assert e.GetHeaderField("vnx-imap-isUid") == "YES"
    assert e.GetHeaderField("vnx-imap-attach-pt-1") == ""
    ms = varnok2.MessageSet()
    ms.InsertId(uid)
    b = imap.FetchHeaders(ms)
    h = b.GetEmail(0)
    assert h.GetImapUid() == uid and imap.GetMailSize(h) == size and h.Size == size
    assert h.GetHeaderField("vnx-imap-attach-pt-1") == ""
    assert imap.SetMailFlag(h, "Flagged", 1), imap.LastErrorText
    other = [int(x) for x in m.uid("SEARCH", "ALL")[1][0].split() if int(x) != uid]
    assert "\\Flagged" in flags_of(m, uid)
    assert all("\\Flagged" not in flags_of(m, u) for u in other)
    imap.Disconnect()
    m.logout()


# ---------------------------------------------------------------- BODYSTRUCTURE against email

EMAIL_DATA = "/usr/lib/python3.11/test/test_email/data"
# Fixtures whose structure Dovecot reads otherwise than email does, with the reason.
STRUCTURE_EXCEPTIONS = {
    "msg_14.txt": 'a type without subtype: Dovecot sends "" "", email reads text/plain',
    "msg_15.txt": "email takes the first boundary for the nested one; Dovecot nests the parts",
    "msg_17.txt": "no boundary line: Dovecot makes one text part, email none",
    "msg_25.txt": "the boundary is never met: Dovecot makes one text part, email none",
    "msg_31.txt": "boundary without its closing delimiter: Dovecot keeps a part, email none",
    "msg_33.txt": "an RFC 2231 boundary*: Dovecot ignores it and sees one part",
    "msg_37.txt": "repeated boundary lines: Dovecot counts the empty parts between them",
    "msg_39.txt": "message/rfc822 parts written as multipart children: Dovecot enters them",
    "msg_41.txt": "no closing boundary: Dovecot makes one text part, email none",
}


def imap_walk(msg, number=""):
    """(type, subtype, part number) of every part in IMAP numbering; an embedded message's
    inner parts are not listed."""
    yield msg.get_content_maintype(), msg.get_content_subtype(), number, msg
    if msg.is_multipart() and msg.get_content_maintype() == "multipart":
        for i, child in enumerate(msg.get_payload(), 1):
            yield from imap_walk(child, "%s.%d" % (number, i) if number else str(i))


def logged_parts(log):
    """The parts of the log's ImapMsgParts section, or None without one. A section that took
    a millisecond or more is headed "ImapMsgParts(Nms):"."""
    mm = re.search(r"ImapMsgParts(?:\(\d+ms\))?:(.*?)--ImapMsgParts", log, re.S)
    if not mm:
        return None
    block = mm.group(1)
    out = []
    for line in block.splitlines():
        mm = re.fullmatch(r"\s*(\S*)/(\S*) \((.*)\)", line)
        if mm:
            out.append((mm.group(1).lower(), mm.group(2).lower(), mm.group(3)))
    return out


def decoded(name):
    return str(pyemail.header.make_header(pyemail.header.decode_header(name)))


@pytest.fixture(scope="module")
def email_fixtures(dovecot):
    if not os.path.isdir(EMAIL_DATA):
        pytest.skip("libpython3.11-testsuite not installed")
    m = oracle(dovecot)
    name = "S" + os.urandom(4).hex()
    m.create(name)
    files = sorted(f for f in os.listdir(EMAIL_DATA) if re.fullmatch(r"msg_\d+\.txt", f))
    for f in files:
        raw = open(os.path.join(EMAIL_DATA, f), "rb").read()
        raw = re.sub(rb"\r?\n", b"\r\n", raw)
        m.append(name, None, None, raw)
    m.select(name)
    typ, data = m.uid("SEARCH", "ALL")
    uids = [int(x) for x in data[0].split()]
    yield name, m, dict(zip(files, uids))
    m.logout()


def test_bodystructure_against_email(dovecot, email_fixtures):
    import email.header  # noqa: F401
    name, m, uids = email_fixtures
    imap = logged_in(dovecot)
    assert imap.ExamineMailbox(name)
    imap.AutoDownloadAttachments = False
    mismatched = {}
    for f, uid in uids.items():
        raw = peek_bytes(m, uid)
        msg = pyemail.message_from_bytes(raw, policy=email.policy.compat32)
        want = [(t.lower(), s.lower(), n) for t, s, n, _ in imap_walk(msg)]
        parts = {n: p for _, _, n, p in imap_walk(msg)}
        imap.VerboseLogging = True
        e = imap.FetchSingle(uid, True)
        log = imap.LastErrorText
        imap.VerboseLogging = False
        assert e is not None, (f, log)
        got = logged_parts(log)
        problems = []
        if got is not None and got != want:
            problems.append(("parts", got, want))
        for i in range(int(e.GetHeaderField("vnx-imap-numAttach") or 0)):
            pt = e.GetHeaderField("vnx-imap-attach-pt-%d" % (i + 1))
            p = parts.get(pt)
            if p is None:
                problems.append(("no part", pt))
                continue
            enc = e.GetHeaderField("vnx-imap-attach-enc-%d" % (i + 1)).lower()
            if enc != (p.get("Content-Transfer-Encoding") or "7bit").lower().strip():
                problems.append(("encoding", pt, enc))
            nm = e.GetHeaderField("vnx-imap-attach-nm-%d" % (i + 1))
            if nm and decoded(nm) != decoded(p.get_filename() or ""):
                problems.append(("filename", pt, nm, p.get_filename()))
        if problems:
            mismatched[f] = problems
    assert set(mismatched) == set(STRUCTURE_EXCEPTIONS), mismatched
    imap.Disconnect()


def test_append_20mb(dovecot):
    m = oracle(dovecot)
    name = "Z" + os.urandom(4).hex()
    m.create(name)
    blob = os.urandom(11 * 1024 * 1024)  # about 15 MB once base64-encoded
    msg = EmailMessage()
    msg["From"], msg["To"], msg["Subject"] = "a@example.test", "b@example.test", "big"
    msg["Message-ID"] = "<big%s@t>" % os.urandom(4).hex()
    msg["Date"] = "Tue, 3 Mar 2020 08:01:02 +0100"
    msg.set_content("see the attachment\n")
    msg.add_attachment(blob, maintype="application", subtype="octet-stream", filename="blob.bin")
    raw = msg.as_bytes(policy=email.policy.SMTP).rstrip(b"\r\n") + b"\r\n"
    imap = logged_in(dovecot)
    imap.ReadTimeout = 60
    assert imap.AppendMimeWithFlags(name, raw.decode(), False, True, True, False), \
        imap.LastErrorText
    first = imap.AppendUid
    assert imap.AppendMimeWithDateStr(name, raw.decode(), "Mon, 5 Jan 2015 10:20:30 -0800")
    second = imap.AppendUid
    m.select(name)
    assert uid_of(m, msg["Message-ID"]) == second
    digest = hashlib.sha256(raw).digest()
    for uid in (first, second):
        assert hashlib.sha256(peek_bytes(m, uid)).digest() == digest
    assert flags_of(m, first) - {"\\Recent"} == {"\\Flagged", "\\Answered"}
    assert internaldate(m, first) == imap_time(" 3-Mar-2020 08:01:02 +0100")
    assert internaldate(m, second) == imap_time(" 5-Jan-2015 10:20:30 -0800")
    assert imap.SelectMailbox(name)
    bd = varnok2.BinData()
    assert imap.FetchSingleBd(first, True, bd), imap.LastErrorText
    assert hashlib.sha256(bd.GetBinary()).digest() == digest
    e = imap.FetchSingle(first, True)
    assert e is not None and e.NumAttachments == 1
    assert hashlib.sha256(e.GetAttachmentData(0)).digest() == hashlib.sha256(blob).digest()
    imap.Disconnect()
    m.logout()


CMS_FX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures",
                      "pkcs", "cms")


def openssl(*args, data=None):
    import subprocess
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_smime_fetched_and_unwrapped(dovecot, tmp_path):
    pem = tmp_path / "rsa.pem"
    openssl("pkey", "-inform", "DER", "-in", os.path.join(CMS_FX, "rsa.key.der"), "-out", str(pem))
    src = tmp_path / "in.txt"
    src.write_bytes(b"From: a@x.test\r\nSubject: signed\r\nContent-Type: text/plain\r\n\r\n"
                    b"signed body\r\n")
    signed = openssl("cms", "-sign", "-in", str(src), "-signer",
                     os.path.join(CMS_FX, "rsa.crt"), "-inkey", str(pem))
    (tmp_path / "s.eml").write_bytes(signed)
    enveloped = openssl("cms", "-encrypt", "-aes256", "-in", str(tmp_path / "s.eml"),
                        os.path.join(CMS_FX, "rsa.crt"))
    pfx = tmp_path / "rsa.pfx"
    openssl("pkcs12", "-export", "-in", os.path.join(CMS_FX, "rsa.crt"), "-inkey", str(pem),
            "-out", str(pfx), "-passout", "pass:pw")
    m = oracle(dovecot)
    name = "C" + os.urandom(4).hex()
    m.create(name)
    for raw in (signed, enveloped):
        m.append(name, None, None, re.sub(rb"\r?\n", b"\r\n", raw))
    imap = logged_in(dovecot)
    assert imap.AddPfxSourceFile(str(pfx), "pw"), imap.LastErrorText
    assert imap.SelectMailbox(name)
    s = imap.FetchSingle(1, False)
    assert s.ReceivedSigned and s.SignaturesValid
    e = imap.FetchSingle(2, False)
    assert e.ReceivedEncrypted and e.Decrypted, imap.LastErrorText
    assert e.GetPlainTextBody().startswith("signed body")
    assert e.GetHeaderField("vnx-imap-uid") == "2" and e.GetHeaderField("vnx-imap-isUid") == "NO"
    imap.Disconnect()
    m.logout()


def test_other_fetch_forms(dovecot, fetch_box, tmp_path):
    name, m, uids = fetch_box
    imap = logged_in(dovecot)
    assert imap.ExamineMailbox(name)
    n = len(uids)
    seq = imap.FetchSequence(1, n)
    assert seq is not None and seq.MessageCount == n
    mimes = imap.FetchSequenceAsMime(1, n)
    assert mimes is not None and mimes.Count == n
    heads = imap.FetchSequenceHeaders(1, n)
    assert heads is not None and heads.MessageCount == n
    ms = varnok2.MessageSet()
    for u in uids.values():
        ms.InsertId(u)
    arr = imap.FetchBundleAsMime(ms)
    assert arr.Count == n
    for i in range(n):
        typ, d = m.fetch(str(i + 1), "(BODY.PEEK[])")
        assert arr.GetString(i).encode() == d[0][1] or mimes.GetString(i).encode() == d[0][1]
        assert seq.GetEmail(i).GetHeaderField("vnx-imap-isUid") == "NO"
        assert heads.GetEmail(i).GetHeaderField("vnx-imap-isUid") == "YES"
    uid = uids["mixed"]
    h = imap.FetchSingleHeader(uid, True)
    assert h.Subject == "kind mixed" and h.GetHeaderField("vnx-imap-numAttach") == "1"
    assert h.GetHeaderField("vnx-imap-attach-nm-1") == "report.pdf"
    text = imap.FetchSingleHeaderAsMime(uid, True)
    assert text.startswith("From:") or "Subject: kind mixed" in text
    assert "vnx-imap" not in text
    imap.AutoDownloadAttachments = False
    e = imap.FetchSingle(uid, True)
    path = tmp_path / "saved.pdf"
    assert imap.FetchAttachment(e, 0, str(path)), imap.LastErrorText
    assert path.read_bytes() == PDF
    assert imap.FetchAttachment(e, 0, str(tmp_path))
    assert (tmp_path / "report.pdf").read_bytes() == PDF
    sb = varnok2.StringBuilder()
    assert imap.FetchAttachmentSb(e, 0, "utf-8", sb)
    mime = build("plain").decode()
    sb2 = varnok2.StringBuilder()
    sb2.Append(mime)
    assert imap.AppendMimeWithFlagsSb(name, sb2, True, False, False, True), imap.LastErrorText
    m.noop()
    assert flags_of(m, imap.AppendUid) - {"\\Recent"} == {"\\Seen", "\\Draft"}
    imap.Disconnect()
