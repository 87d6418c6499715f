"""Imap's whole-message fetches against the tests' Dovecot, with imaplib on the same mailbox as
the oracle: messages are the octets the server holds (trailing blank lines, a header-only
message) and equal to RFC822.SIZE; APPEND stores the text as given; the fetches of a message
set (1,000 messages) go out as a few commands and come back in the order asked for; a refused
SASL login shows the server's reply; an attachment of an e-mail fetched whole saves to a file."""
import email.policy
import imaplib
import os
import re
import shutil
import tempfile
from email.message import EmailMessage

import pytest

import imap_peers
import tls_certs

varnok2 = pytest.importorskip("varnok2")

pytestmark = pytest.mark.skipif(not imap_peers.available(), reason="dovecot-imapd not installed")

USER, PASSWORD = imap_peers.USER, imap_peers.PASSWORD


@pytest.fixture(scope="module")
def dovecot():
    d = tempfile.mkdtemp(prefix="imapsetcerts-")
    dv = imap_peers.Dovecot(tls_certs.make_cert_set(d))
    yield dv
    dv.stop()
    shutil.rmtree(d, ignore_errors=True)


def oracle(dv):
    m = imaplib.IMAP4("127.0.0.1", dv.port)
    m._encoding = "utf-8"
    m.login(USER, PASSWORD)
    return m


def logged_in(dv, **props):
    imap = varnok2.Imap()
    imap.Port = dv.port
    imap.ReadTimeout = 10
    for k, v in props.items():
        setattr(imap, k, v)
    assert imap.Connect("127.0.0.1"), imap.LastErrorText
    assert imap.Login(USER, PASSWORD), imap.LastErrorText
    return imap


def new_box(m, prefix):
    name = prefix + os.urandom(4).hex()
    assert m.create(name)[0] == "OK"
    return name


def fetch_all(m, name):
    """{uid: (bytes, RFC822.SIZE)} as imaplib reads them."""
    m.select(name, readonly=True)
    typ, data = m.uid("FETCH", "1:*", "(RFC822.SIZE BODY.PEEK[])")
    out = {}
    for d in data:
        if isinstance(d, tuple):
            uid = int(re.search(rb"UID (\d+)", d[0]).group(1))
            size = int(re.search(rb"RFC822.SIZE (\d+)", d[0]).group(1))
            out[uid] = (d[1], size)
    return out


HEAD = b"From: a@example.test\r\nTo: b@example.test\r\nSubject: %s\r\n"
BLANK_ENDINGS = {
    "one blank line": HEAD % b"one" + b"\r\nbody\r\n\r\n",
    "three blank lines": HEAD % b"three" + b"\r\nbody\r\n\r\n\r\n\r\n",
    "header only": HEAD % b"header only" + b"\r\n",
    "only blank lines": HEAD % b"blanks" + b"\r\n\r\n\r\n",
    "no final line end": HEAD % b"open" + b"\r\nlast line",
}


@pytest.fixture(scope="module")
def blank_box(dovecot):
    m = oracle(dovecot)
    name = new_box(m, "B")
    for raw in BLANK_ENDINGS.values():
        assert m.append(name, None, None, raw)[0] == "OK"
    held = fetch_all(m, name)
    m.logout()
    return name, held


def test_fetched_message_is_what_the_server_holds(dovecot, blank_box):
    name, held = blank_box
    assert sorted(raw for raw, _ in held.values()) == sorted(BLANK_ENDINGS.values())
    imap = logged_in(dovecot)
    assert imap.ExamineMailbox(name), imap.LastErrorText
    ms = varnok2.MessageSet()
    for uid in held:
        ms.InsertId(uid)
    arr = imap.FetchBundleAsMime(ms)
    assert arr is not None and arr.Count == len(held), imap.LastErrorText
    for i, (uid, (raw, size)) in enumerate(held.items()):
        assert len(raw) == size
        bd = varnok2.BinData()
        assert imap.FetchSingleBd(uid, True, bd), imap.LastErrorText
        assert bytes(bd.GetBinary()) == raw
        assert imap.FetchSingleAsMime(uid, True).encode() == raw
        assert arr.GetString(i).encode() == raw
    seq = imap.FetchSequenceAsMime(1, len(held))
    assert sorted(seq.GetString(i).encode() for i in range(seq.Count)) == \
        sorted(raw for raw, _ in held.values())
    imap.Disconnect()


@pytest.mark.parametrize("text", [
    "Subject: ends in blanks\r\n\r\nbody\r\n\r\n\r\n",
    "Subject: trailing blanks and tabs\r\n\r\nbody \t \r\n",
    "Subject: no line end\r\n\r\nbody",
    "Subject: header only\r\n\r\n",
])
def test_append_stores_the_text_as_given(dovecot, text):
    m = oracle(dovecot)
    name = new_box(m, "A")
    imap = logged_in(dovecot)
    assert imap.AppendMime(name, text), imap.LastErrorText
    sb = varnok2.StringBuilder()
    sb.Append(text)
    assert imap.AppendMimeWithFlagsSb(name, sb, True, False, False, False), imap.LastErrorText
    held = fetch_all(m, name)
    assert [raw for raw, _ in held.values()] == [text.encode()] * 2
    assert [size for _, size in held.values()] == [len(text.encode())] * 2
    imap.Disconnect()
    m.logout()


def fetch_commands(imap):
    return len(re.findall(r"^\w{4} (?:UID )?FETCH ", imap.SessionLog, re.M))


@pytest.fixture(scope="module")
def thousand(dovecot):
    """1,000 small messages written into the mailbox's Maildir (1,000 APPENDs take long)."""
    m = oracle(dovecot)
    name = new_box(m, "T")
    new = os.path.join(dovecot.dir, "mail", USER, name, "new")
    for i in range(1000):
        raw = (HEAD % b"n%d" % i) + b"Message-ID: <n%d@t>\r\n\r\n" % i + b"line\r\n" * (i % 7)
        path = os.path.join(new, "%d.M%dP0.test" % (1700000000 + i, i))
        with open(path, "wb") as f:
            f.write(raw)
        os.chown(path, dovecot.uid, dovecot.gid)
    held = fetch_all(m, name)
    m.logout()
    assert len(held) == 1000
    return name, held


def test_set_fetches_come_back_in_the_order_asked(dovecot, thousand):
    name, held = thousand
    imap = logged_in(dovecot, KeepSessionLog=True)
    assert imap.ExamineMailbox(name), imap.LastErrorText
    uids = sorted(held)
    # Out of order and with gaps: each result must still be its own message.
    asked = uids[500:] + uids[:500:3]
    ms = varnok2.MessageSet()
    for u in asked:
        ms.InsertId(u)
    asked = [ms.GetId(i) for i in range(ms.Count)]
    imap.ClearSessionLog()
    arr = imap.FetchBundleAsMime(ms)
    assert arr is not None and arr.Count == len(asked), imap.LastErrorText
    assert [arr.GetString(i).encode() for i in range(arr.Count)] == [held[u][0] for u in asked]
    assert fetch_commands(imap) <= len(asked) // 200 + 3
    imap.ClearSessionLog()
    bundle = imap.FetchBundle(ms)
    assert bundle.MessageCount == len(asked), imap.LastErrorText
    for i in (0, 1, 499, len(asked) - 1):
        e = bundle.GetEmail(i)
        assert e.GetImapUid() == asked[i]
        assert e.GetHeaderField("Message-ID") == re.search(
            rb"Message-ID: (<[^>]+>)", held[asked[i]][0]).group(1).decode()
    assert fetch_commands(imap) <= len(asked) // 200 + 3
    imap.ClearSessionLog()
    seq = imap.FetchSequenceAsMime(1, 1000)
    assert [seq.GetString(i).encode() for i in range(seq.Count)] == [held[u][0] for u in uids]
    assert fetch_commands(imap) <= 1000 // 200 + 1
    failed, fetched = varnok2.MessageSet(), varnok2.MessageSet()
    chunk = imap.FetchChunk(995, 10, failed, fetched)
    assert [fetched.GetId(i) for i in range(fetched.Count)] == list(range(995, 1001))
    assert [failed.GetId(i) for i in range(failed.Count)] == list(range(1001, 1005))
    assert [chunk.GetEmail(i).Subject for i in range(chunk.MessageCount)] == \
        ["n%d" % i for i in range(994, 1000)]
    imap.Disconnect()


@pytest.mark.parametrize("mech", ["CRAM-MD5", "DIGEST-MD5"])
def test_refused_sasl_login_shows_the_server_reply(dovecot, mech):
    imap = varnok2.Imap()
    imap.Port = dovecot.port
    imap.AuthMethod = mech
    imap.ClientIpAddress = "127.0.0.%d" % (40 + ["CRAM-MD5", "DIGEST-MD5"].index(mech))
    assert imap.Connect("127.0.0.1"), imap.LastErrorText
    assert not imap.Login(USER, "wrong-secret")
    assert "[AUTHENTICATIONFAILED]" in imap.LastResponse
    assert "[AUTHENTICATIONFAILED]" in imap.LastErrorText
    imap.Disconnect()


def test_attachment_of_a_whole_email_saves_to_a_file(dovecot, tmp_path):
    msg = EmailMessage()
    msg["From"], msg["To"], msg["Subject"] = "a@example.test", "b@example.test", "attached"
    msg.set_content("text\n")
    data = os.urandom(3000)
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename="d.bin")
    m = oracle(dovecot)
    name = new_box(m, "P")
    assert m.append(name, None, None, msg.as_bytes(policy=email.policy.SMTP))[0] == "OK"
    m.logout()
    imap = logged_in(dovecot, KeepSessionLog=True)
    assert imap.ExamineMailbox(name)
    e = imap.FetchSingle(1, False)
    assert e is not None, imap.LastErrorText
    before = imap.SessionLog
    path = tmp_path / "saved.bin"
    assert imap.FetchAttachment(e, 0, str(path)), imap.LastErrorText
    assert path.read_bytes() == data
    assert imap.FetchAttachment(e, 0, str(tmp_path)), imap.LastErrorText
    assert (tmp_path / "d.bin").read_bytes() == data
    assert imap.SessionLog == before  # nothing fetched: the e-mail holds it
    imap.Disconnect()
