"""MailMan's POP3 engine against a scripted server that lies or floods: every bound closes the
connection with nothing returned, lying sizes cannot pass SizeLimit, replies that would
desynchronise the reader are read to their real end, and TLS asked for is never given up."""
import os
import resource
import ssl
import time
import xml.etree.ElementTree as ET

import pytest

from pop3_hostile_server import HostilePop3, Pop3Script, mailman, uidl_list
from smtp_peers import trusting
from tls_certs import make_cert_set


def msg(subject, body=b"body\r\n", extra=b""):
    return b"From: a@example.test\r\nSubject: " + subject + b"\r\n" + extra + b"\r\n" + body


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_huge_uidl_listing_is_refused_with_memory_bounded():
    s = Pop3Script([msg(b"one")])
    s.uidl_lines = (b"".join(b"%d u%d\r\n" % (j, j) for j in range(i, i + 100000))
                    for i in range(1, 10000001, 100000))
    with HostilePop3(s) as srv:
        m = mailman(srv)
        before = peak_kb()
        assert m.GetUidls() is None
        assert peak_kb() - before < 400 * 1024
        assert not m.IsPop3Connected


def test_one_megabyte_line_closes_the_connection():
    s = Pop3Script([msg(b"one")])
    s.stat_reply = b"+OK " + b"9" * (1 << 20) + b"\r\n"
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.GetMailboxCount() == -1
        assert "larger than listed" in m.LastErrorText
        assert not m.IsPop3Connected


def test_message_number_beyond_the_tables_is_ignored():
    s = Pop3Script([msg(b"one")])
    s.uidl_lines = [b"1 u1\r\n", b"2147483647 big\r\n", b"4999999 near\r\n"]
    with HostilePop3(s) as srv:
        m = mailman(srv)
        before = peak_kb()
        root = ET.fromstring(m.GetMailboxInfoXml())
        assert [e.get("uidl") for e in root.findall("email")] == ["u1"]
        # A number near the bound costs one entry, not a table up to it.
        assert peak_kb() - before < 64 * 1024


@pytest.mark.parametrize("size", [-5, 99999999999])
def test_lying_sizes_do_not_pass_size_limit(size):
    s = Pop3Script([msg(b"small"), msg(b"liar")], sizes=[None, size])
    with HostilePop3(s) as srv:
        m = mailman(srv, SizeLimit=100000)
        b = m.CopyMail()
        assert b is not None and b.MessageCount == 1, m.LastErrorText
        assert b.GetEmail(0).Subject == "small"
        assert "aboveSizeLimit" in m.LastErrorText
        assert "RETR 2" not in srv.commands


def test_body_growing_past_its_listing():
    s = Pop3Script([msg(b"grows")], sizes=[100])
    s.retr_body[1] = (b"x" * 65536 + b"\r\n" for _ in range(64))
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3BeginSession()
        assert m.FetchByMsgnum(1) is None
        assert "larger than listed" in m.LastErrorText
        assert not m.IsPop3Connected
        assert "DELE" not in " ".join(srv.commands)


def test_empty_message_ends_at_once():
    read_s = 30
    s = Pop3Script([b""])
    s.retr_body[1] = [b".\r\n"]
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=read_s)
        assert m.Pop3BeginSession()
        t = time.monotonic()
        assert bytes(m.FetchMimeByMsgnum(1)) == b"", m.LastErrorText
        assert m.LastMethodSuccess
        # A fetch that read on past the lone "." waits the whole read time-out; a busy machine
        # makes the one round trip slower, never half of that.
        assert time.monotonic() - t < read_s / 2


# A mailed message whose body holds a dot line after a bare LF and, behind it, what a reader
# that ends the reply there would take for the next replies: a LIST 2 answer and a forged
# message 2. "..x" after the bare LF is data; ".y" after CRLF is sent stuffed. For TOP the
# same lines sit in the last header field.
FORGED = b"hi\n.\r\n+OK 2 60\r\n+OK\r\nFrom: ceo@victim.test\r\nSubject: FORGED\r\n"
FORGERY = msg(b"attack", body=FORGED + b"\r\nwire the money\n..x\r\n.y\r\n.\r\n")
HEADER_FORGERY = msg(b"attack", extra=b"X-Note: " + FORGED)
REAL = msg(b"real", body=b"the real message 2\r\n")


def bundle_emails(b):
    return [b.GetEmail(i) for i in range(b.MessageCount)] if b is not None else []


def stat_reply(messages):
    return "+OK %d %d\r\n" % (len(messages), sum(len(x) for x in messages))


FETCHES = {
    "FetchByMsgnum": lambda m: [m.FetchByMsgnum(1), m.FetchByMsgnum(2)],
    "FetchSingleHeader": lambda m: [m.FetchSingleHeader(1, 1), m.FetchSingleHeader(1, 2)],
    "CopyMail": lambda m: bundle_emails(m.CopyMail()),
    "FetchMultiple": lambda m: bundle_emails(m.FetchMultiple(uidl_list("u1", "u2"))),
    "TransferMail": lambda m: bundle_emails(m.TransferMail()),
    "FetchMultipleMime": lambda m: m.FetchMultipleMime(uidl_list("u1", "u2")),
    "FetchMimeByMsgnum": lambda m: [bytes(m.FetchMimeByMsgnum(1)), bytes(m.FetchMimeByMsgnum(2))],
}


@pytest.mark.parametrize("method", FETCHES)
def test_dot_line_after_a_bare_lf_forges_no_message(method):
    first = HEADER_FORGERY if method == "FetchSingleHeader" else FORGERY
    s = Pop3Script([first, REAL])
    s.bare_lf = True
    with HostilePop3(s) as srv:
        m = mailman(srv, ImmediateDelete=True)
        assert m.Pop3BeginSession(), m.LastErrorText
        got = FETCHES[method](m)
        assert got is not None, m.LastErrorText
        want = [first, REAL]
        if method == "FetchMultipleMime":
            got = [got.GetString(i).encode() for i in range(got.Count)]
            # A StringArray keeps its strings with CRLF line ends.
            want = [w.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") for w in want]
        if isinstance(got[0], bytes):
            assert got == want, m.LastErrorText
        else:
            assert [e.Subject if e else None for e in got] == ["attack", "real"], m.LastErrorText
            assert got[1].From == "a@example.test"
            assert "FORGED" not in got[1].GetMime()
            if method != "FetchSingleHeader":
                assert got[1].Body == "the real message 2\r\n"
                assert "wire the money" in got[0].Body
        if method == "TransferMail":
            # The caller holds the real message 2 that the server was told to delete.
            assert srv.deleted == [1, 2]
            return
        # Later replies answer their own commands.
        assert m.Pop3SendRawCommand("STAT", "") == stat_reply(s.messages)
        assert bytes(m.FetchMimeByMsgnum(2)) == REAL, m.LastErrorText
        assert not any(c.startswith("DELE") for c in srv.commands)


def apart(chunks, gap=0.05):
    """The chunks as separate sends, so that the reader gets them in separate reads."""
    for c in chunks:
        yield c
        time.sleep(gap)


HEAD = b"Subject: split\r\n\r\n"


@pytest.mark.parametrize("chunks,mime", [
    ([HEAD + b"line\r", b"\n.\r\n"], HEAD + b"line\r\n"),
    ([HEAD + b"line\r\n", b".\r\n"], HEAD + b"line\r\n"),
    ([HEAD + b"line\r\n.", b"\r\n"], HEAD + b"line\r\n"),
    ([HEAD + b"line\r\n.\r", b"\n"], HEAD + b"line\r\n"),
    ([HEAD + b"..x\r", b"\n..", b"y\r\n.\r\n"], HEAD + b".x\r\n.y\r\n"),
    ([HEAD + b"hi\n", b".\r\n", b"more\r\n.\r\n"], HEAD + b"hi\n.\r\nmore\r\n"),
    ([HEAD + b"hi\n.", b"\r", b"\nmore\n..x\r\n.\r\n"], HEAD + b"hi\n.\r\nmore\n..x\r\n"),
    ([b".", b"\r\n"], b""),
    ([b"\r\n.", b"\r\n"], b"\r\n"),
])
def test_reply_end_split_across_reads(chunks, mime):
    s = Pop3Script([msg(b"split")])
    s.retr_body[1] = apart(chunks)
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3BeginSession(), m.LastErrorText
        assert bytes(m.FetchMimeByMsgnum(1)) == mime, m.LastErrorText
        assert m.LastMethodSuccess
        assert m.Pop3SendRawCommand("STAT", "") == stat_reply(s.messages)


@pytest.mark.parametrize("field,value,command,reply", [
    ("uidl_lines", [b"1 u1\n.\r\n", b"2 u2\r\n"], "UIDL",
     "+OK\r\n1 u1\n.\r\n2 u2\r\n.\r\n"),
    ("capa", b"+OK\r\nUSER\n.\r\nUIDL\r\n.\r\n", "CAPA", "+OK\r\nUSER\n.\r\nUIDL\r\n.\r\n"),
])
def test_listing_dot_line_after_a_bare_lf_is_data(field, value, command, reply):
    s = Pop3Script([msg(b"one"), msg(b"two")])
    setattr(s, field, value)
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3SendRawCommand(command, "") == reply, m.LastErrorText
        assert m.Pop3SendRawCommand("STAT", "") == stat_reply(s.messages)


def dripped(data, gap=0.5):
    for i in range(len(data)):
        time.sleep(gap)
        yield data[i:i + 1]


@pytest.mark.parametrize("body", [b"Subject: drip\r\n\r\nslow body\r\n.\r\n", b"x" * 16])
def test_dripped_message_ends_at_the_read_timeout(body):
    s = Pop3Script([msg(b"drip")])
    s.retr_body[1] = dripped(body)
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=2)
        assert m.Pop3BeginSession()
        t = time.monotonic()
        assert len(m.FetchMimeByMsgnum(1)) == 0
        took = time.monotonic() - t
        assert not m.LastMethodSuccess
        # The one read time-out (2 s) in total, with a busy machine's slack; the stall is a
        # wait that each byte renews, and a second time-out would mean the total was not kept.
        assert 1.9 < took < 4.0, took


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("hostilepop3"))


@pytest.fixture
def trusted(certs):
    with trusting(certs.path("ca.pem")):
        yield


def tls_context(certs):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
    return ctx


def test_capa_line_ending_in_a_full_stop_before_stls(certs, trusted):
    s = Pop3Script([msg(b"one")])
    s.capa = b"+OK\r\nIMPLEMENTATION Scripted v1.\r\nSTLS\r\n.\r\n"
    s.tls_context = tls_context(certs)
    with HostilePop3(s) as srv:
        m = mailman(srv, Pop3Stls=True)
        assert m.Pop3BeginSession(), m.LastErrorText
        assert m.GetMailboxCount() == 1


def test_plaintext_after_stls_ok_closes(certs):
    s = Pop3Script([msg(b"one")])
    s.stls_junk = b"+OK injected\r\n"
    with HostilePop3(s) as srv:
        m = mailman(srv, Pop3Stls=True)
        assert not m.Pop3BeginSession()
        assert "after its reply to STLS" in m.LastErrorText
        assert not any(c.startswith("USER") for c in srv.commands)


def test_requires_ssl_retries_once_with_stls(certs, trusted):
    s = Pop3Script([msg(b"one")])
    s.requires_ssl_plain = True
    s.tls_context = tls_context(certs)
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3BeginSession(), m.LastErrorText
        assert m.Pop3Stls
        assert "Will retry with POP3 STLS..." in m.LastErrorText
        assert [c for c in srv.commands if c == "STLS"] == ["STLS"]


def test_imap_greeting_gives_the_hint():
    s = Pop3Script(greeting=b"* OK IMAP4rev1 ready\r\n")
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert not m.Pop3BeginSession()
        assert "This seems to be an IMAP server, and not a POP3 server..." in m.LastErrorText


def test_planted_x_uidl_is_replaced_or_removed():
    planted = msg(b"planted", extra=b"X-UIDL: u1\r\n")
    s = Pop3Script([msg(b"victim"), planted])
    with HostilePop3(s) as srv:
        m = mailman(srv, ImmediateDelete=False)
        e = m.FetchEmail("u2")
        assert e.GetHeaderField("X-UIDL") == "u2"
        assert m.DeleteEmail(e)
        assert "DELE 2" in srv.commands and "DELE 1" not in srv.commands
    s = Pop3Script([msg(b"victim"), planted])
    s.uidl_error = True
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3BeginSession()
        e = m.FetchByMsgnum(2)
        assert e.GetHeaderField("X-UIDL") == ""
        assert not m.DeleteEmail(e)
        assert not any(c.startswith("DELE") for c in srv.commands)


def test_uidls_with_xml_characters():
    uidls = ['a"b', "&lt;c", "<d>"]
    s = Pop3Script([msg(b"x%d" % i) for i in range(3)], uidls=uidls)
    with HostilePop3(s) as srv:
        m = mailman(srv)
        root = ET.fromstring(m.GetMailboxInfoXml())
        assert [e.get("uidl") for e in root.findall("email")] == uidls


@pytest.mark.parametrize("props,what", [
    ({"PopUsername": "user\r\nDELE 1"}, "USER"),
    ({"PopPassword": "pw\r\nDELE 1"}, "PASS"),
])
def test_line_breaks_in_credentials_are_refused(props, what):
    s = Pop3Script([msg(b"one")])
    with HostilePop3(s) as srv:
        m = mailman(srv, **props)
        assert not m.Pop3BeginSession()
        assert "nothing was sent" in m.LastErrorText
        assert not any(c.startswith(("USER", "PASS", "DELE")) for c in srv.commands)


def test_raw_command_with_a_line_break_is_refused():
    s = Pop3Script([msg(b"one")])
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3SendRawCommand("NOOP\r\nDELE 1", "") == ""
        assert not m.LastMethodSuccess
        assert "DELE 1" not in srv.commands
        assert m.Pop3SendRawCommand("uidl", "").startswith("+OK")
        assert "u1" in m.Pop3SendRawCommand("UIDL", "")


def test_status_line_in_lower_case_and_continuation():
    s = Pop3Script([msg(b"one")], greeting=b"+ok lower case\r\n")
    with HostilePop3(s) as srv:
        m = mailman(srv)
        assert m.Pop3BeginSession(), m.LastErrorText
        assert m.GetMailboxCount() == 1


def test_ntlm_login_masks_the_type3_line(tmp_path):
    s = Pop3Script([msg(b"one")])
    with HostilePop3(s) as srv:
        traffic = str(tmp_path / "ntlm.log")
        m = mailman(srv, Pop3SPA=True, LogMailReceivedFilename=traffic)
        assert m.Pop3BeginSession(), m.LastErrorText
        assert srv.ntlm_ok
        assert "NTLM authentication succeeded." in m.LastErrorText
        assert "<NTLM Type-3 message>" in m.Pop3SessionLog
        with open(traffic, encoding="latin-1") as f:
            text = f.read()
        for t in (m.Pop3SessionLog, m.LastErrorText, text):
            assert srv.type3 not in t


def test_traffic_file_holds_each_calls_traffic_in_order_and_no_password(tmp_path):
    s = Pop3Script([msg(b"one", b"first body\r\n"), msg(b"two", b"second body\r\n")])
    with HostilePop3(s) as srv:
        traffic = tmp_path / "pop3.log"
        m = mailman(srv, LogMailReceivedFilename=str(traffic))
        assert m.GetMailboxCount() == 2, m.LastErrorText
        after_first = traffic.read_bytes()
        bundle = m.CopyMail()
        assert bundle is not None and bundle.MessageCount == 2, m.LastErrorText
        assert m.Pop3EndSession(), m.LastErrorText
        text = traffic.read_bytes()
    # the later calls appended behind the first one's bytes, each in its order
    assert text.startswith(after_first) and b"STAT" in after_first
    later = text[len(after_first):]
    order = [later.index(w) for w in (b"RETR 1", b"first body", b"RETR 2", b"second body",
                                      b"QUIT")]
    assert order == sorted(order)
    assert b"(sending password...)" in text and b"PASS" not in text
    assert b"\r\n---- Received ----\r\n" in text and b"\r\n---- Sending ----\r\n" in text


def test_a_pop3_call_makes_no_sent_mail_log_while_it_runs(tmp_path):
    # the sent-mail log is only a sending call's: a POP3 call neither makes nor holds it
    s = Pop3Script([msg(b"one")])
    seen = []
    s.quit_answer = [lambda: seen.append(sorted(os.listdir(tmp_path))), b"+OK bye\r\n"]
    with HostilePop3(s) as srv:
        m = mailman(srv, LogMailSentFilename=str(tmp_path / "sent.log"),
                    LogMailReceivedFilename=str(tmp_path / "pop3.log"))
        assert m.GetMailboxCount() == 1, m.LastErrorText
        assert m.Pop3EndSession(), m.LastErrorText
    assert seen == [["pop3.log"]]
    assert sorted(os.listdir(tmp_path)) == ["pop3.log"]
