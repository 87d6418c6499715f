"""Imap against a scripted server (imap_hostile_server.py): literals in replies read by count,
the bounds on counts and lines, synchronizing literals, STARTTLS refusals and injection,
LOGINDISABLED, IDLE refused, arguments refused before anything is sent, and the calls over
several messages with one of them cut (closed, stalled) or refused."""
import email
import os
import re
import threading
import time

import pytest

from imap_hostile_server import HostileImap, Mailbox

varnok2 = pytest.importorskip("varnok2")


# Under the sanitizer freed memory waits in its quarantine, so resident size keeps what a
# bounded read held and let go: the memory rows are checked in the plain run.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def grew_under(before, kb):
    return SANITIZED or rss_kb() - before < kb


def serve(handlers, greeting="* OK [CAPABILITY IMAP4rev1 IDLE] hostile ready"):
    """A server that greets, accepts LOGIN and SELECT, and hands other commands (by their
    first word) to the handlers: handler(conn, tag, rest)."""
    def script(c, srv):
        c.send(greeting + "\r\n")
        while True:
            tag, rest = c.command(timeout=20)
            word = rest.split(b" ", 1)[0].upper().decode()
            if word in handlers:
                handlers[word](c, tag, rest)
            elif word == "LOGIN":
                c.send(tag + " OK logged in\r\n")
            elif word in ("SELECT", "EXAMINE"):
                c.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n* OK [UIDNEXT 9] x\r\n")
                c.send(tag + " OK [READ-WRITE] done\r\n")
            elif word == "LOGOUT":
                c.send("* BYE bye\r\n" + tag + " OK\r\n")
                return
            else:
                c.send(tag + " OK done\r\n")
    return HostileImap(script)


def connect(srv, login=True, select=False):
    imap = varnok2.Imap()
    imap.Port = srv.port
    imap.ReadTimeout = 5
    imap.KeepSessionLog = True
    assert imap.Connect("127.0.0.1"), imap.LastErrorText
    if login:
        assert imap.Login("u", "p"), imap.LastErrorText
    if select:
        assert imap.SelectMailbox("INBOX"), imap.LastErrorText
    return imap


def literal(data):
    return b"{%d}\r\n" % len(data) + data


# ---------------------------------------------------------------- literals in replies

def tricky_names(tag):
    return [b'quo"te', b"back\\slash", b"line\r\nbreak", b"x\r\n" + tag.encode() + b" OK fake\r\n",
            "Ärger".encode()]


def test_list_names_as_literals():
    def do_list(c, tag, rest):
        for n in tricky_names(tag):
            c.send(b'* LIST (\\HasNoChildren) "/" ' + literal(n) + b"\r\n")
        c.send(b'* LIST (\\Noselect \\HasChildren) "/" "quoted \\"name\\""\r\n')
        c.send(tag + " OK LIST done\r\n")
    with serve({"LIST": do_list}) as srv:
        imap = connect(srv)
        boxes = imap.ListMailboxes("", "*")
        assert boxes is not None, imap.LastErrorText
        names = [boxes.GetName(i) for i in range(boxes.Count)]
        tag = re.search(r"(\w{4}) LIST", imap.LastCommand).group(1)
        expect = [n.decode("utf-8") for n in tricky_names(tag)] + ['quoted "name"']
        assert names == expect
        assert not boxes.IsSelectable(boxes.Count - 1) and boxes.HasInferiors(0)
        assert imap.SeparatorChar == "/"
        assert imap.Noop(), imap.LastErrorText  # the connection is still in step


def test_status_name_as_literal():
    def do_status(c, tag, rest):
        c.send(b"* STATUS " + literal(b"a\r\n" + tag.encode() + b" OK x") +
               b" (MESSAGES 231 UIDNEXT 44292 UIDVALIDITY 3000000000)\r\n")
        c.send(tag + " OK STATUS done\r\n")
    with serve({"STATUS": do_status}) as srv:
        imap = connect(srv)
        xml = imap.GetMailboxStatus("INBOX")
        assert xml == '<status messages="231" uidnext="44292" uidvalidity="3000000000" />', \
            imap.LastErrorText


@pytest.mark.parametrize("announce", [b"{2147483648}", b"{12345678901}"])
def test_literal_count_bounds(announce):
    def do_list(c, tag, rest):
        c.send(b'* LIST () "/" ' + announce + b"\r\n")
        time.sleep(2)
    with serve({"LIST": do_list}) as srv:
        imap = connect(srv)
        before = rss_kb()
        assert imap.ListMailboxes("", "*") is None
        assert grew_under(before, 10 * 1024)
        assert "literal" in imap.LastErrorText.lower()
        assert not imap.IsConnected()


def test_long_line_without_crlf():
    chunk = b"a" * (1 << 20)

    def do_list(c, tag, rest):
        c.send(b"* LIST () ")
        for _ in range(100):
            c.send(chunk)
    with serve({"LIST": do_list}) as srv:
        imap = connect(srv)
        imap.ReadTimeout = 20
        before = rss_kb()
        assert imap.ListMailboxes("", "*") is None
        assert grew_under(before, 10 * 1024)
        assert "64 MiB" in imap.LastErrorText
        assert not imap.IsConnected()


def test_literal_sent_waits_for_continuation():
    seen = {}

    def do_search(c, tag, rest):
        m = re.search(rb"\{(\d+)\}$", rest)
        seen["line"] = rest
        seen["quiet"] = c.quiet_for(1.0)
        c.send("+ go ahead\r\n")
        seen["literal"] = c.read_n(int(m.group(1)))
        c.line()
        c.send("* SEARCH 2 3\r\n" + tag + " OK SEARCH done\r\n")
    with serve({"SEARCH": do_search}) as srv:
        imap = connect(srv, select=True)
        ms = imap.Search('SUBJECT "Grüße"', False)
        assert ms is not None, imap.LastErrorText
        assert [ms.GetId(i) for i in range(ms.Count)] == [2, 3]
        assert seen["quiet"] and seen["literal"] == "Grüße".encode()
        assert seen["line"] == b"SEARCH CHARSET UTF-8 SUBJECT {7}"


def test_literal_refused_by_tagged_reply():
    def do_search(c, tag, rest):
        c.send(tag + " NO [BADCHARSET] no\r\n")
        assert c.quiet_for(1.0)
        c.send("done\r\n")
    with serve({"SEARCH": do_search}) as srv:
        imap = connect(srv, select=True)
        assert imap.Search("SUBJECT Grüße", False) is None
        assert "Grüße".encode() not in srv.sent_bytes()
        assert "BADCHARSET" in imap.LastResponse


def test_search_numbers_unsigned():
    def do_search(c, tag, rest):
        c.send("* SEARCH 2147483648 4294967295\r\n" + tag + " OK done\r\n")
    with serve({"UID": do_search, "SEARCH": do_search}) as srv:
        imap = connect(srv, select=True)
        ms = imap.Search("ALL", True)
        assert [ms.GetId(i) for i in range(ms.Count)] == [2147483648, 4294967295]

    def do_overflow(c, tag, rest):
        c.send("* SEARCH 1 4294967296\r\n" + tag + " OK done\r\n")
    with serve({"SEARCH": do_overflow}) as srv:
        imap = connect(srv, select=True)
        assert imap.Search("ALL", False) is None


@pytest.mark.parametrize("reply,ok", [
    ("* THREAD (2)(3 6 (4 23)(44 7 96))", '{"threads":[[2],[3,6,[4,23],[44,7,96]]]}'),
    ("* THREAD", '{"threads":[]}'),
    ("* THREAD (2)(3 6 (4 23", None),
    ("* THREAD (2 x)", None),
    ("* THREAD " + "(" * 1001 + "1" + ")" * 1001, None),
])
def test_thread_replies(reply, ok):
    def do_thread(c, tag, rest):
        c.send(reply + "\r\n" + tag + " OK done\r\n")
    with serve({"THREAD": do_thread}) as srv:
        imap = connect(srv, select=True)
        obj = imap.ThreadCmd("REFERENCES", "UTF-8", "ALL", False)
        if ok is None:
            assert obj is None
        else:
            assert obj is not None and obj.Emit() == ok


def test_unsolicited_xml_escaped():
    def do_idle(c, tag, rest):
        c.send("+ idling\r\n")
        time.sleep(0.2)
        c.send('* 5 FETCH (FLAGS (\\Seen $a<b&c) UID 108)\r\n* 23 EXISTS\r\n* 7 XYZ <&>\r\n')
        c.line()
        c.send(tag + " OK idle done\r\n")
    with serve({"IDLE": do_idle}) as srv:
        imap = connect(srv, select=True)
        assert imap.IdleStart()
        import xml.etree.ElementTree as ET
        xml = imap.IdleCheck(1000)
        root = ET.fromstring(xml)
        assert [f.text for f in root.find("flags")] == ["\\Seen", "$a<b&c"]
        assert root.find("flags").get("uid") == "108"
        assert root.find("exists").text == "23"
        assert root.find("raw").text.startswith("* 7 XYZ <&>")
        assert imap.IdleDone()


def test_idle_refused_by_tagged_reply():
    def do_idle(c, tag, rest):
        c.send(tag + " BAD no idle here\r\n")
    with serve({"IDLE": do_idle}) as srv:
        imap = connect(srv, select=True)
        t0 = time.time()
        assert not imap.IdleStart()
        assert time.time() - t0 < 2
        assert "no idle here" in imap.LastResponse


# ---------------------------------------------------------------- STARTTLS and logins

def starttls_server(greeting, reply):
    def script(c, srv):
        c.send(greeting + "\r\n")
        tag, rest = c.command()
        srv.results["command"] = rest
        if reply is None:
            return
        c.send(reply.replace("TAG", tag))
        srv.results["after"] = c.quiet_for(1.5)
        srv.results["rest"] = c.buf
    return HostileImap(script)


@pytest.mark.parametrize("greeting,reply", [
    ("* OK ready", "TAG NO not now\r\n"),
    ("* OK ready", "TAG BAD what\r\n"),
    ("* PREAUTH already", None),
    ("* BYE go away", None),
])
def test_starttls_refused(greeting, reply):
    with starttls_server(greeting, reply) as srv:
        imap = varnok2.Imap()
        imap.Port = srv.port
        imap.StartTls = True
        imap.ReadTimeout = 5
        assert not imap.Connect("127.0.0.1")
        time.sleep(0.3)
        sent = srv.sent_bytes()
        if greeting.startswith("* OK"):
            assert sent.endswith(b"STARTTLS\r\n"), sent
            assert srv.results.get("after", True)
            assert reply.split()[1] in imap.LastResponse
        else:
            assert sent == b""
        assert not imap.IsConnected()


def test_starttls_injection_discarded():
    def script(c, srv):
        c.send("* OK ready\r\n")
        tag, rest = c.command()
        c.send(tag + " OK begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n")
        srv.results["first"] = c.read_n(1, timeout=5)
    with HostileImap(script) as srv:
        imap = varnok2.Imap()
        imap.Port = srv.port
        imap.StartTls = True
        imap.ReadTimeout = 3
        assert not imap.Connect("127.0.0.1")
        assert srv.results["first"] == b"\x16"  # a TLS record, no command in the clear
        assert "Discarded data the server sent after its STARTTLS reply." in imap.LastErrorText


def test_login_disabled():
    with serve({}, greeting="* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] no logins") as srv:
        imap = connect(srv, login=False)
        assert not imap.Login("u", "secret")
        assert "LOGINDISABLED" in imap.LastErrorText
        assert b"LOGIN" not in srv.sent_bytes()


def test_login_literal_for_8bit_password():
    seen = {}

    def do_login(c, tag, rest):
        seen["line"] = rest
        m = re.search(rb"\{(\d+)\}$", rest)
        c.send("+ ok\r\n")
        seen["pw"] = c.read_n(int(m.group(1)))
        c.line()
        c.send(tag + " OK logged in\r\n")
    with serve({"LOGIN": do_login}) as srv:
        imap = connect(srv, login=False)
        assert imap.Login('us"er', "pä\\ss"), imap.LastErrorText
        assert seen["line"] == b'LOGIN "us\\"er" {6}'
        assert seen["pw"] == "pä\\ss".encode()
        assert "pä" not in imap.SessionLog and '"<password>"' in imap.LastCommand


# ---------------------------------------------------------------- arguments refused

# A zero byte cannot reach a method through a Python str (the converter refuses it); the
# engine test covers it.
BAD = ["a\r\nb", "a\nb", "b\rc"]


def refusals():
    cases = []
    for b in BAD:
        cases += [
            ("CreateMailbox", (b,)), ("SelectMailbox", (b,)), ("DeleteMailbox", (b,)),
            ("RenameMailbox", ("x", b)), ("Subscribe", (b,)), ("GetMailboxStatus", (b,)),
            ("ListMailboxes", (b, "*")), ("Copy", (1, False, b)), ("SetFlag", (1, False, b, 1)),
            ("Search", ("SUBJECT " + b, False)), ("Sort", ("DATE", "UTF-8", "SUBJECT " + b, False)),
            ("GetQuotaRoot", (b,)), ("GetQuota", (b,)), ("SetQuota", (b, "STORAGE", 1)),
        ]
    cases += [
        ("SetFlag", (1, False, "a b", 1)), ("SetFlag", (1, False, "(x", 1)),
        ("StoreFlags", (1, False, "\\Seen (x", 1)), ("Sort", ('DATE"', "UTF-8", "ALL", False)),
        ("Sort", ("DATE", "UTF 8", "ALL", False)), ("ThreadCmd", ("REF ERENCES", "UTF-8", "ALL", False)),
        ("SetQuota", ("", "STOR AGE", 1)), ("SetQuota", ("", "STORAGE", -1)),
        ("Search", ('SUBJECT "unterminated', False)),
    ]
    return cases


@pytest.mark.parametrize("method,args", refusals())
def test_bad_arguments_not_sent(method, args):
    with serve({}) as srv:
        imap = connect(srv, select=True)
        before = len(srv.sent_bytes())
        result = getattr(imap, method)(*args)
        assert result in (False, None, "")
        time.sleep(0.1)
        assert len(srv.sent_bytes()) == before, (method, args)
        assert "Failed." in imap.LastErrorText or "not" in imap.LastErrorText


# ---------------------------------------------------------------- NTLM

@pytest.mark.parametrize("version", [1, 2])
def test_ntlm_exchange(version):
    """Our own messages through AUTHENTICATE NTLM: the server side reads the Type-3 that came
    back (user, domain, and the NT response length of the version asked for)."""
    import base64
    seen = {}

    def do_auth(c, tag, rest):
        assert rest == b"AUTHENTICATE NTLM"
        c.send("+ \r\n")
        t1 = c.line().decode()
        server = varnok2.Ntlm()
        server.TargetName = server.NetBiosDomainName = "DOM"
        server.NetBiosComputerName = "SERVER"
        server.DnsComputerName, server.DnsDomainName = "server.dom.test", "dom.test"
        server.ServerChallenge = base64.b64encode(bytes(range(1, 9))).decode()
        t2 = server.GenType2(t1)
        assert t2, server.LastErrorText
        c.send("+ " + t2 + "\r\n")
        t3 = c.line().decode()
        seen["xml"] = varnok2.Ntlm().ParseType3(t3)
        seen["t3"] = t3
        c.send(tag + " OK NTLM done\r\n")
    g = varnok2.Global()
    old = g.DefaultNtlmVersion
    g.DefaultNtlmVersion = version
    try:
        with serve({"AUTHENTICATE": do_auth}) as srv:
            imap = connect(srv, login=False)
            imap.AuthMethod = "NTLM"
            imap.Domain = "DOM"
            imap.VerboseLogging = True
            assert imap.Login("ntuser", "ntpass"), imap.LastErrorText
            assert imap.LoggedInUser == "ntuser"
            xml = seen["xml"]
            assert "<username>ntuser</username>" in xml and "<domain>DOM</domain>" in xml
            nt = bytes.fromhex(xml.split("<ntChallengeResponse>")[1].split("<")[0])
            assert (len(nt) == 24) == (version == 1)
            for text in (imap.SessionLog, imap.LastErrorText, imap.LastCommand):
                assert seen["t3"] not in text and "ntpass" not in text
    finally:
        g.DefaultNtlmVersion = old


def test_ntlm_default_user_falls_back_over_tls_only():
    with serve({}) as srv:
        imap = connect(srv, login=False)
        imap.AuthMethod = "NTLM"
        assert not imap.Login("", "pw")
        assert "NTLM package not found." in imap.LastErrorText
        assert "the connection is not encrypted" in imap.LastErrorText
        assert b"LOGIN" not in srv.sent_bytes()


def test_raw_commands_and_logout():
    seen = []

    def record(c, tag, rest):
        seen.append((tag, rest))
        c.send("* 1 RECENT\r\n" + tag + " BAD [X] unknown\r\n")
    with serve({"NOOP": record, "X": record}) as srv:
        imap = connect(srv)
        assert imap.SendRawCommand("  NOOP  ") == "* 1 RECENT\r\n%s BAD [X] unknown" % seen[0][0]
        assert imap.LastMethodSuccess and imap.LastResponseCode == "X"
        imap.SendRawCommandB("[replace-nulls]X<NULL>Y")
        time.sleep(0.1)
        assert b" X\x00Y\r\n" in srv.sent_bytes()
        tags = [t for t, _ in seen]
        assert imap.Logout()
        assert re.fullmatch(r"\w{4} LOGOUT", imap.LastCommand) and imap.LastResponse == "* BYE bye"
        assert imap.Connect("127.0.0.1") and imap.Login("u", "p")
        imap.SendRawCommand("NOOP")
        assert seen[-1][0] > tags[-1]  # the tag counter does not restart


# ---------------------------------------------------------------- fetching

MSG = (b"From: a@example.test\r\nSubject: hostile\r\n\r\n" +
       b"".join(b"aaab OK line %d\r\n" % i for i in range(1000)))


def fetch_handler(reply):
    """A FETCH handler that answers with reply(tag, rest) (bytes)."""
    def h(c, tag, rest):
        c.send(reply(tag, rest))
    return {"FETCH": h, "UID": h}


@pytest.mark.parametrize("shape", ["plain", "flags-after", "items-reversed", "alert-brace",
                                   "split-packets"])
def test_fetch_literal_by_count(shape):
    body = MSG * 70  # about 1 MB of lines that look like tagged replies
    def reply(tag, rest):
        t = tag.encode()
        lit = literal(body.replace(b"aaab", t))
        if shape == "plain":
            return b"* 1 FETCH (FLAGS (\\Seen) INTERNALDATE \"1-Jan-2020 00:00:00 +0000\" BODY[] " + \
                lit + b")\r\n" + t + b" OK done\r\n"
        if shape == "flags-after":
            return b"* 1 FETCH (BODY[] " + lit + b" FLAGS (\\Seen \\Flagged))\r\n" + t + b" OK x\r\n"
        if shape == "items-reversed":
            return b"* 1 FETCH (BODY[] " + lit + b" INTERNALDATE \"2-Feb-2021 01:02:03 +0000\"" \
                b" FLAGS (\\Answered))\r\n" + t + b" OK x\r\n"
        if shape == "alert-brace":
            return b"* OK [ALERT] see {99999} later\r\n* 1 FETCH (FLAGS () BODY[] " + lit + \
                b")\r\n" + t + b" OK x\r\n"
        return b"* 1 FETCH (FLAGS (\\Seen) BODY[] " + lit + b")\r\n" + t + b" OK x\r\n"
    with serve(fetch_handler(reply)) as srv:
        imap = connect(srv, select=True)
        bd = varnok2.BinData()
        assert imap.FetchSingleBd(1, False, bd), imap.LastErrorText
        tag = re.search(r"(\w{4}) FETCH", imap.LastCommand).group(1)
        assert bd.GetBinary() == body.replace(b"aaab", tag.encode())
        e = imap.FetchSingle(1, False)
        assert e is not None
        flags = e.GetHeaderField("vnx-imap-flags")
        want = {"plain": "\\Seen", "flags-after": "\\Seen \\Flagged",
                "items-reversed": "\\Answered", "alert-brace": "",
                "split-packets": "\\Seen"}[shape]
        assert flags == want
        if shape == "items-reversed":
            assert e.GetHeaderField("vnx-imap-internaldate") == "2-Feb-2021 01:02:03 +0000"
        assert "OK line 5" not in imap.SessionLog and "bytes)" in imap.SessionLog
        imap.Disconnect()


def test_fetch_huge_literal_refused():
    def reply(tag, rest):
        return b"* 1 FETCH (FLAGS () BODY[] {2147483648}\r\n" + b"x" * 1000
    with serve(fetch_handler(reply)) as srv:
        imap = connect(srv, select=True)
        before = rss_kb()
        assert imap.FetchSingle(1, False) is None
        assert rss_kb() - before < 10 * 1024
        assert not imap.IsConnected()
        assert "bound" in imap.LastErrorText or "literal" in imap.LastErrorText.lower()


def test_fetch_cut_inside_literal():
    def h(c, tag, rest):
        c.send(b"* 1 FETCH (BODY[] {5000}\r\n" + b"y" * 1000)
        raise EOFError
    with serve({"FETCH": h}) as srv:
        imap = connect(srv, select=True)
        bd = varnok2.BinData()
        assert not imap.FetchSingleBd(1, False, bd)
        assert bd.NumBytes == 0


def test_fetch_missing_message():
    with serve(fetch_handler(lambda t, r: t.encode() + b" OK nothing\r\n")) as srv:
        imap = connect(srv, select=True)
        assert imap.FetchSingle(9, False) is None
        assert "No email received.  No email exists with the given UID or sequence number." in \
            imap.LastErrorText


def deep(n):
    return b"(" * n + b'"TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1' + b")" * n


@pytest.mark.parametrize("structure,ok", [
    (deep(10000), False),
    (b"(" * (1 << 20), False),
    (b"(" + b'("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)' * 600 + b' "MIXED")', True),
    (b"(" * 5000 + b'"MESSAGE" "RFC822" NIL NIL NIL "7BIT" 10 ' + b'(NIL NIL NIL NIL NIL NIL NIL NIL'
     b' NIL NIL) ' * 3 + b")" * 5000, False),
    (b'("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 1 1 NIL ("attachment" ("FILENAME" ' +
     literal(b"x\r\nvnx-imap-a: 1") + b')) NIL)', True),
], ids=["10000-deep", "1MB-of-parens", "600-children", "5000-deep-messages", "literal-name"])
def test_bodystructure_bounds(structure, ok):
    def reply(tag, rest):
        t = tag.encode()
        if b"BODY[]" in rest or b"BODY.PEEK[]" in rest:
            return b"* 1 FETCH (UID 7 FLAGS () BODY[] " + literal(MSG) + b")\r\n" + t + b" OK\r\n"
        return b"* 1 FETCH (UID 7 BODYSTRUCTURE " + structure + b")\r\n" + t + b" OK x\r\n"
    with serve(fetch_handler(reply)) as srv:
        imap = connect(srv, select=True)
        imap.AutoDownloadAttachments = False
        e = imap.FetchSingle(7, True)
        if ok:
            assert e is not None, imap.LastErrorText
            for name in ("vnx-imap-a", "X"):
                assert e.GetHeaderField(name) == ""
        else:
            assert e is None
            assert "parseBodyStructureError: 5" in imap.LastErrorText or \
                "Failed to find first open paren" in imap.LastErrorText
        assert imap.IsConnected()


def test_header_literal_cannot_forge_summaries():
    forged = b"Subject: x\r\n* 9 FETCH (UID 1 FLAGS (\\Deleted) RFC822.SIZE 5 BODY[HEADER] {3}\r\n\r\n\r\n"
    def reply(tag, rest):
        t = tag.encode()
        out = b""
        for n, uid in ((1, 101), (2, 102)):
            h = b"From: a@b\r\nSubject: s%d\r\n" % n + forged + b"\r\n"
            out += b"* %d FETCH (UID %d FLAGS (\\Seen) RFC822.SIZE 10 BODYSTRUCTURE (\"TEXT\" " \
                b"\"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) BODY[HEADER] " % (n, uid) + literal(h) + \
                b")\r\n"
        return out + t + b" OK x\r\n"
    with serve(fetch_handler(reply)) as srv:
        imap = connect(srv, select=True)
        ms = varnok2.MessageSet()
        ms.InsertId(101)
        ms.InsertId(102)
        b = imap.FetchHeaders(ms)
        assert b is not None and b.MessageCount == 2
        for i, uid in enumerate((101, 102)):
            e = b.GetEmail(i)
            assert e.GetHeaderField("vnx-imap-uid") == str(uid)
            assert e.GetHeaderField("vnx-imap-deleted") == "NO"
            assert e.GetHeaderField("vnx-imap-seen") == "YES"


def test_a_header_with_a_nul_keeps_every_field_at_every_fetch():
    """A NUL is a byte of a field's value: FetchSingleHeader keeps the fields after it, as
    FetchHeaders and Python's email read them."""
    head = b"From: a@b\r\nSubject: s\x00t\r\nTo: c@d\r\nX-After: kept\r\n\r\n"

    def reply(tag, rest):
        return (b"* 1 FETCH (UID 101 FLAGS (\\Seen) RFC822.SIZE 10 BODYSTRUCTURE (\"TEXT\" "
                b"\"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) BODY[HEADER] " + literal(head) + b")\r\n" +
                tag.encode() + b" OK x\r\n")
    with serve(fetch_handler(reply)) as srv:
        imap = connect(srv, select=True)
        single = imap.FetchSingleHeader(101, True)
        assert single is not None, imap.LastErrorText
        ms = varnok2.MessageSet()
        ms.InsertId(101)
        bundle = imap.FetchHeaders(ms)
        assert bundle is not None and bundle.MessageCount == 1
        python = email.message_from_bytes(head)
        for e in (single, bundle.GetEmail(0)):
            assert (e.GetHeaderField("To"), e.GetHeaderField("X-After")) == (
                python["To"], python["X-After"])
            assert e.GetHeaderField("Subject") == bundle.GetEmail(0).GetHeaderField("Subject")


def test_append_waits_for_continuation():
    seen = {}
    def h(c, tag, rest):
        c.send(b"* 4 EXISTS\r\n* OK [ALERT] wait {12} please\r\n")
        seen["early"] = c.quiet_for(0.5)
        c.send(b"+ go\r\n")
        n = int(re.search(rb"\{(\d+)\}", rest).group(1))
        seen["mime"] = c.read_n(n)
        c.line()
        c.send(tag + " OK [APPENDUID 38505 3955] done\r\n")
    with serve({"APPEND": h}) as srv:
        imap = connect(srv)
        assert imap.AppendMime("INBOX", "Subject: a\r\n\r\nbody\r\n"), imap.LastErrorText
        assert seen["early"], "MIME went out before the continuation"
        assert seen["mime"] == b"Subject: a\r\n\r\nbody\r\n"
        assert imap.AppendUid == 3955 and imap.UidValidity == 38505


def appended(append, mime):
    """The literal a fake store received from the call (None when it sent none), and the
    call's outcome."""
    seen = {}

    def h(c, tag, rest):
        c.send(b"+ go\r\n")
        seen["mime"] = c.read_n(int(re.search(rb"\{(\d+)\}", rest).group(1)))
        c.line()
        c.send(tag + " OK done\r\n")
    with serve({"APPEND": h}) as srv:
        imap = connect(srv)
        args = {"AppendMime": (), "AppendMimeWithFlags": (False, False, False, False),
                "AppendMimeWithDateStr": ("Mon, 01 Jan 2024 10:00:00 +0000",)}[append]
        ok = getattr(imap, append)("INBOX", mime.decode(), *args)
        return seen.get("mime"), ok, imap.LastErrorText


def binary_mime(payload, top=b""):
    return (top + b"Subject: a\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=b\r\n\r\n"
            b"--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: "
            b"application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" + payload +
            b"\r\n--b--\r\n")


@pytest.mark.parametrize("append", ["AppendMime", "AppendMimeWithFlags",
                                    "AppendMimeWithDateStr"])
def test_appended_mime_keeps_its_binary_part(append):
    """The store keeps a literal as lines: the caller's binary part goes base64 and Python's
    email reads its bytes back as they were; the other bytes go as given."""
    payload = b"one\rtwo\nthree\r\n\n"
    mime = binary_mime(payload)
    got, ok, error = appended(append, mime)
    assert ok, error
    part = email.message_from_bytes(got).get_payload()[1]
    assert part["Content-Transfer-Encoding"] == "base64"
    assert part.get_payload(decode=True) == payload
    assert got.split(b"--b\r\nContent-Type: application")[0] == \
        mime.split(b"--b\r\nContent-Type: application")[0]


@pytest.mark.parametrize("payload, goes", [(b"caf\xc3\xa9\r\nx", True),
                                           (b"one\rtwo\n", False)])
def test_appended_signed_mime_goes_as_signed_or_not_at_all(payload, goes):
    """A DKIM signature covers the caller's bytes: they go into the literal as given where
    lines carry them unchanged; a bare CR or LF of a binary part would become CRLF there, so
    nothing is appended, with the reason."""
    mime = binary_mime(payload, b"DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; "
                                b"h=from; bh=AA; b=AA\r\nFrom: a@example.com\r\n")
    got, ok, error = appended("AppendMime", mime)
    if goes:
        assert ok, error
        assert got.rstrip(b"\r\n") == mime.rstrip(b"\r\n")
    else:
        assert not ok and got is None
        assert "its CRLF form changes" in error


def test_attachment_names_hostile(tmp_path):
    names = [b'"../../x.txt"', b'".."', b'"a\\\\b/c.txt"', b'"=?utf-8?q?=2E=2E=2Fetc=2Fpasswd?="',
             literal(b"evil\r\nX-Injected: y.txt")]
    payload = b"aGVsbG8="
    def h(c, tag, rest):
        t = tag.encode()
        if b"BODYSTRUCTURE" in rest:
            parts = b"".join(b'("APPLICATION" "OCTET-STREAM" ("NAME" ' + n + b') NIL NIL "BASE64" 8)'
                             for n in names)
            c.send(b"* 1 FETCH (UID 5 BODYSTRUCTURE (" + b'("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)'
                   + parts + b' "MIXED"))\r\n' + t + b" OK\r\n")
        elif b".MIME]" in rest:
            top = b"Content-Type: multipart/mixed; boundary=\"b\"\r\nSubject: n\r\n\r\n"
            c.send(b"* 1 FETCH (UID 5 FLAGS () BODY[HEADER] " + literal(top) +
                   b" BODY[1.MIME] {2}\r\n\r\n BODY[1] \"hi\")\r\n" + t + b" OK\r\n")
        else:
            part = re.search(rb"BODY(?:\.PEEK)?\[([0-9.]+)\]", rest).group(1)
            c.send(b"* 1 FETCH (UID 5 BODY[" + part + b"] " + literal(payload) + b")\r\n" + t +
                   b" OK\r\n")
    with serve({"UID": h, "FETCH": h}) as srv:
        imap = connect(srv, select=True)
        imap.AutoDownloadAttachments = False
        e = imap.FetchSingle(5, True)
        assert e is not None, imap.LastErrorText
        assert e.GetHeaderField("X-Injected") == ""
        n = imap.GetMailNumAttach(e)
        assert n == len(names)
        out = tmp_path / "out"
        out.mkdir()
        (out / "planted").symlink_to(tmp_path / "victim")
        for i in range(n):
            assert imap.FetchAttachment(e, i, str(out)), imap.LastErrorText
        written = sorted(p.name for p in out.iterdir())
        assert all("/" not in w and w not in (".", "..") for w in written)
        assert not (tmp_path / "victim").exists() and not (tmp_path / "x.txt").exists()
        for w in written:
            if w != "planted":
                assert (out / w).read_bytes() == b"hello"


TOP = b'Content-Type: multipart/mixed; boundary="bb"\r\nSubject: top\r\n\r\n'
MIXED_BS = (b'(("TEXT" "PLAIN" ("CHARSET" "iso-8859-1") NIL NIL "8BIT" 5 1 NIL NIL NIL)'
            b'("APPLICATION" "PDF" ("NAME" "r.pdf") NIL NIL "BASE64" 8 NIL NIL NIL) "MIXED")')


@pytest.mark.parametrize("body,header,text", [
    (b"NIL", b"NIL", ""),
    (b'""', literal(b"Content-Type: text/plain\r\n\r\n"), ""),
    (b'"quoted body"', literal(b"Content-Type: text/plain\r\n\r\n"), "quoted body"),
    (literal(b"literal \xe9 body\r\n"), literal(b"Content-Type: text/plain; charset=iso-8859-1"
                                                b"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"),
     "literal \u00e9 body"),
], ids=["nil", "empty", "quoted", "literal"])
def test_without_attachments_part_forms(body, header, text):
    def h(c, tag, rest):
        t = tag.encode()
        if b"BODYSTRUCTURE" in rest:
            c.send(b"* 1 FETCH (UID 4 BODYSTRUCTURE " + MIXED_BS + b")\r\n" + t + b" OK\r\n")
        elif b"HEADER]" in rest:
            c.send(b"* 1 FETCH (UID 4 FLAGS (\\Seen) BODY[HEADER] " + literal(TOP) +
                   b" BODY[1.MIME] " + header + b" BODY[1] " + body + b")\r\n" + t + b" OK\r\n")
        elif b"(FLAGS)" in rest:
            c.send(b"* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n" + t + b" OK UID FETCH done\r\n")
        else:
            c.send(b"* 1 FETCH (UID 4 BODY[2] {8}\r\naGVsbG8=)\r\n" + t + b" OK\r\n")
    with serve({"UID": h, "FETCH": h}) as srv:
        imap = connect(srv, select=True)
        imap.AutoDownloadAttachments = False
        e = imap.FetchSingle(4, True)
        assert e is not None, imap.LastErrorText
        assert e.GetHeaderField("vnx-imap-attach-pt-1") == "2"
        assert e.GetHeaderField("vnx-imap-attach-enc-1") == "BASE64"
        assert e.NumAttachments == 0
        if text:
            assert text in e.GetPlainTextBody()
        assert imap.FetchAttachmentString(e, 0, "x-nonsense") == "" or not imap.LastMethodSuccess
        assert "Unrecognized charset." in imap.LastErrorText
        assert imap.FetchAttachmentString(e, 0, "iso-8859-1") == "hello"
        assert imap.LastResponse.endswith(" ... ") and imap.LastResponseCode == "2"
        ms = imap.GetAllUids()
        assert [ms.GetId(i) for i in range(ms.Count)] == [4]


def test_fetch_as_mime_charset():
    raw = (b"Subject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
           b"Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n")
    def reply(tag, rest):
        return b"* 1 FETCH (FLAGS () BODY[] " + literal(raw) + b")\r\n" + tag.encode() + b" OK\r\n"
    with serve(fetch_handler(reply)) as srv:
        imap = connect(srv, select=True)
        assert "caf\u00e9" in imap.FetchSingleAsMime(1, False)
        sb = varnok2.StringBuilder()
        assert imap.FetchSingleAsMimeSb(1, False, sb) and "caf\u00e9" in sb.GetAsString()


# ---------------------------------------------------------------- FETCH responses of other messages

# The mailbox of the interleaving server: sequence number -> (UID, message).
BOX = {i + 1: (uid, b"Subject: uid %d\r\nMessage-ID: <m%d@t>\r\n\r\nbody of %d\r\n" % (uid, uid, uid))
       for i, uid in enumerate((3, 5, 7, 9))}
BY_UID = {uid: seq for seq, (uid, _) in BOX.items()}


def parse_set(text, numbers):
    out = set()
    for piece in text.split(","):
        lo, _, hi = piece.partition(":")
        lo = max(numbers) if lo == "*" else int(lo)
        hi = lo if not hi else (max(numbers) if hi == "*" else int(hi))
        out.update(n for n in numbers if min(lo, hi) <= n <= max(lo, hi))
    return sorted(out)


def interleaving(c, tag, rest):
    """Each FETCH is answered with responses about other messages before, between and after
    the asked ones: a flag change relayed from another session, another message's body under
    its own UID, a BODYSTRUCTURE of a message not asked for, the asked ones in mailbox order."""
    text = rest.decode()
    uid = text.upper().startswith("UID ")
    words = text.split(" ", 3 if uid else 2)
    set_text, items = (words[2], words[3]) if uid else (words[1], words[2])
    asked = parse_set(set_text, sorted(BY_UID) if uid else sorted(BOX))
    seqs = [BY_UID[a] for a in asked] if uid else asked
    others = [s for s in BOX if s not in seqs]

    def response(seq, flags, whole):
        u, body = BOX[seq]
        parts = [b"UID %d" % u] if uid or b"UID" in rest else []
        parts.append(b"FLAGS (%s)" % flags)
        if b"BODYSTRUCTURE" in rest:
            head = body.split(b"\r\n\r\n")[0] + b"\r\n\r\n"
            parts.append(b"RFC822.SIZE %d" % len(body))
            parts.append(b'BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" '
                         b'%d 1 NIL NIL NIL NIL)' % len(body))
            parts.append(b"BODY[HEADER] " + literal(head))
        elif whole:
            parts.append(b'INTERNALDATE "1-Jan-2020 00:00:00 +0000"')
            parts.append(b"BODY[] " + literal(body))
        return b"* %d FETCH (" % seq + b" ".join(parts) + b")\r\n"

    whole = b"BODY[]" in rest or b"BODY.PEEK[]" in rest
    out = b""
    for s in others:
        out += b"* %d FETCH (FLAGS (\\Deleted))\r\n" % s
        out += response(s, b"\\Deleted", whole or b"BODYSTRUCTURE" in rest)
    for s in seqs:
        out += response(s, b"\\Seen", whole)
        if others:
            out += b"* %d FETCH (FLAGS (\\Deleted \\Flagged))\r\n" % others[0]
    c.send(out + tag.encode() + b" OK done\r\n")


@pytest.fixture(scope="module")
def interleaved():
    with serve({"FETCH": interleaving, "UID": interleaving}) as srv:
        imap = connect(srv, select=True)
        yield imap
        imap.Disconnect()


@pytest.mark.parametrize("number,uid,want", [(7, True, 7), (3, False, 7), (5, True, 5),
                                            (1, False, 3), (4, False, 9)])
def test_unsolicited_fetch_never_answers_for_another_message(interleaved, number, uid, want):
    imap = interleaved
    body = BOX[BY_UID[want]][1]
    assert imap.FetchFlags(number, uid) == "\\Seen", imap.LastErrorText
    e = imap.FetchSingle(number, uid)
    assert e is not None, imap.LastErrorText
    assert e.Subject == "uid %d" % want
    assert e.GetHeaderField("vnx-imap-uid") == str(number)
    assert e.GetHeaderField("vnx-imap-deleted") == "NO"
    assert imap.GetMailFlag(e, "Seen") == 1
    assert imap.FetchSingleAsMime(number, uid).encode() == body
    bd = varnok2.BinData()
    assert imap.FetchSingleBd(number, uid, bd) and bytes(bd.GetBinary()) == body
    head = imap.FetchSingleHeader(number, uid)
    assert head is not None and head.Subject == "uid %d" % want, imap.LastErrorText
    assert head.GetHeaderField("vnx-imap-uid") == str(want)


@pytest.mark.parametrize("uids", [[7], [9, 3], [5, 7, 3]])
def test_set_fetches_keep_only_the_asked_messages(interleaved, uids):
    imap = interleaved
    ms = varnok2.MessageSet()
    for u in uids:
        ms.InsertId(u)
    order = [ms.GetId(i) for i in range(ms.Count)]
    heads = imap.FetchHeaders(ms)
    assert sorted(heads.GetEmail(i).Subject for i in range(heads.MessageCount)) == \
        sorted("uid %d" % u for u in uids)
    arr = imap.FetchBundleAsMime(ms)
    assert [arr.GetString(i).encode() for i in range(arr.Count)] == \
        [BOX[BY_UID[u]][1] for u in order]
    b = imap.FetchBundle(ms)
    assert [b.GetEmail(i).GetImapUid() for i in range(b.MessageCount)] == order
    assert [b.GetEmail(i).Subject for i in range(b.MessageCount)] == ["uid %d" % u for u in order]
    assert all(b.GetEmail(i).GetHeaderField("vnx-imap-deleted") == "NO"
               for i in range(b.MessageCount))


def test_sequence_fetches_keep_only_the_asked_messages(interleaved):
    imap = interleaved
    arr = imap.FetchSequenceAsMime(2, 2)
    assert [arr.GetString(i).encode() for i in range(arr.Count)] == [BOX[2][1], BOX[3][1]]
    seq = imap.FetchSequence(2, 2)
    assert [seq.GetEmail(i).Subject for i in range(seq.MessageCount)] == ["uid 5", "uid 7"]
    heads = imap.FetchSequenceHeaders(2, 2)
    assert [heads.GetEmail(i).Subject for i in range(heads.MessageCount)] == ["uid 5", "uid 7"]
    imap.AutoDownloadAttachments = False
    try:
        seq = imap.FetchSequence(2, 2)
        assert [seq.GetEmail(i).Subject for i in range(seq.MessageCount)] == ["uid 5", "uid 7"]
    finally:
        imap.AutoDownloadAttachments = True


def set_replies(skip=5, reverse=True, empty=()):
    """Set fetches answered without UID `skip` (which comes only when asked for alone), in
    reverse mailbox order when `reverse`; the messages of `empty` (UIDs) with an empty body."""
    def h(c, tag, rest):
        words = rest.decode().split(" ")
        uid = words[0].upper() == "UID"
        set_text = words[2] if uid else words[1]
        seqs = [BY_UID[u] for u in parse_set(set_text, sorted(BY_UID))] if uid else \
            parse_set(set_text, sorted(BOX))
        if len(seqs) > 1:
            seqs = [s for s in seqs if BOX[s][0] != skip][::-1 if reverse else 1]
        out = b""
        for s in seqs:
            u, body = BOX[s]
            body = b"" if u in empty else body
            out += b'* %d FETCH (UID %d FLAGS (\\Seen) INTERNALDATE "1-Jan-2020 00:00:00 +0000" ' \
                b"BODY[] %s)\r\n" % (s, u, literal(body))
        c.send(out + tag.encode() + b" OK done\r\n")
    return {"FETCH": h, "UID": h}


def test_set_fetches_hand_out_in_the_order_asked():
    with serve(set_replies()) as srv:
        imap = connect(srv, select=True)
        ms = varnok2.MessageSet()
        for u in (3, 5, 7, 9):
            ms.InsertId(u)
        order = [ms.GetId(i) for i in range(ms.Count)]
        arr = imap.FetchBundleAsMime(ms)
        assert [arr.GetString(i).encode() for i in range(arr.Count)] == \
            [BOX[BY_UID[u]][1] for u in order]
        b = imap.FetchBundle(ms)
        assert [b.GetEmail(i).Subject for i in range(b.MessageCount)] == \
            ["uid %d" % u for u in order]
        seq = imap.FetchSequenceAsMime(1, 4)
        assert [seq.GetString(i).encode() for i in range(seq.Count)] == \
            [BOX[s][1] for s in (1, 2, 3, 4)]
        # Each of the three asked for UID 5 alone once its set's reply came without it.
        assert imap.SessionLog.count("FETCH 5 (FLAGS INTERNALDATE BODY[])") == 2
        assert imap.SessionLog.count("FETCH 2 (FLAGS INTERNALDATE BODY[])") == 1


@pytest.mark.parametrize("skip,reverse,empty,want", [
    (None, False, {5}, [1]),     # the empty one comes while the reply goes on
    (5, True, {7}, [1, 2]),      # the empty one waits for one asked for alone
])
def test_sequence_fetch_stops_at_an_empty_message(skip, reverse, empty, want):
    with serve(set_replies(skip, reverse, empty)) as srv:
        imap = connect(srv, select=True)
        arr = imap.FetchSequenceAsMime(1, 4)
        assert [arr.GetString(i).encode() for i in range(arr.Count)] == [BOX[s][1] for s in want]
        # The rest of that reply was read: the next command gets its own.
        arr = imap.FetchSequenceAsMime(4, 1)
        assert arr is not None and arr.GetString(0).encode() == BOX[4][1], imap.LastErrorText


def test_stalled_fetch_ends_at_the_read_timeout():
    done = threading.Event()

    def stall(c, tag, rest):
        done.wait(8)  # holds the connection open, reading nothing
    with serve({"FETCH": stall, "UID": stall}) as srv:
        try:
            imap = connect(srv, select=True)
            imap.ReadTimeout = 2
            t = time.monotonic()
            assert imap.FetchSingle(1, False) is None
            took = time.monotonic() - t
            # The one read time-out (2 s) in total, with a busy machine's slack; the stall is a
            # wait that each byte renews, and a second time-out would mean the total was not kept.
            assert 1.9 < took < 4.0, took
        finally:
            done.set()


def test_dripped_fetch_ends_at_the_read_timeout():
    def drip(c, tag, rest):
        for b in b"* 1 FETCH (FLAGS () BODY[] {4}\r\nabcd)\r\n":
            c.send(bytes([b]))
            time.sleep(0.4)
    with serve({"FETCH": drip, "UID": drip}) as srv:
        imap = connect(srv, select=True)
        imap.ReadTimeout = 2
        t = time.monotonic()
        assert imap.FetchSingle(1, False) is None
        took = time.monotonic() - t
        # The one read time-out (2 s) in total, with a busy machine's slack; the stall is a
        # wait that each byte renews, and a second time-out would mean the total was not kept.
        assert 1.9 < took < 4.0, took


# ---------------------------------------------------------------- calls over several messages cut part-way

FOUR = [(10 + i, b"Subject: m%d\r\nMessage-ID: <c%d@t>\r\n\r\nbody of m%d\r\n" % (i, i, i))
        for i in range(1, 5)]


def four_uids():
    ms = varnok2.MessageSet()
    for uid, _ in FOUR:
        ms.InsertId(uid)
    return ms


def emails(bundle):
    return None if bundle is None else [bundle.GetEmail(i).Subject for i in range(bundle.MessageCount)]


def mimes(arr):
    if arr is None:
        return None
    return [re.search(r"Subject: (\w+)", arr.GetString(i)).group(1) for i in range(arr.Count)]


def chunk(imap):
    failed, fetched = varnok2.MessageSet(), varnok2.MessageSet()
    got = emails(imap.FetchChunk(1, 4, failed, fetched))
    return got, [failed.GetId(i) for i in range(failed.Count)], \
        [fetched.GetId(i) for i in range(fetched.Count)]


# name: the call, giving the subjects of its result (FetchChunk: with its failed and fetched
# sets), and whether AutoDownloadAttachments changes how it fetches.
LOOPS = {
    "FetchBundle": (lambda imap: emails(imap.FetchBundle(four_uids())), True),
    "FetchBundleAsMime": (lambda imap: mimes(imap.FetchBundleAsMime(four_uids())), True),
    "FetchSequence": (lambda imap: emails(imap.FetchSequence(1, 4)), True),
    "FetchChunk": (chunk, True),
    "FetchSequenceAsMime": (lambda imap: mimes(imap.FetchSequenceAsMime(1, 4)), True),
    "FetchHeaders": (lambda imap: emails(imap.FetchHeaders(four_uids())), False),
    "FetchSequenceHeaders": (lambda imap: emails(imap.FetchSequenceHeaders(1, 4)), False),
}
# What each returns when message 3 of 4 is cut: the two before it (FetchChunk: message 3
# failed, 1 and 2 fetched); FetchHeaders keeps the summaries of whole commands only, and
# FetchSequenceHeaders (one command) returns nothing.
CUT_GOT = {"FetchChunk": (["m1", "m2"], [3], [1, 2]), "FetchHeaders": [],
           "FetchSequenceHeaders": None}


def loop_rows(cut, auto_too):
    rows = []
    for name, (_, auto_matters) in LOOPS.items():
        rows.append((name, cut, True))
        if auto_matters and (auto_too is True or name in auto_too):
            rows.append((name, cut, False))
    return rows


CUT_ROWS = loop_rows("close", True) + \
    loop_rows("stall", ("FetchBundle", "FetchSequenceAsMime"))


def closing_line(log):
    lines = [l.strip() for l in log.splitlines() if l.strip() and not l.strip().startswith("--")]
    return lines[-1]


def loop_session(box, auto):
    srv = serve(box.handlers())
    imap = connect(srv, select=True)
    imap.ReadTimeout = 1
    imap.AutoDownloadAttachments = auto
    return srv, imap


def run_loop(name, cut, auto):
    """Call `name` on the four messages, message 3 cut or refused as `cut` says: (what it
    returned, its LastMethodSuccess, its log, whether it is still connected, the cuts made)."""
    box = Mailbox(FOUR, cut_at=3, cut=cut)
    srv, imap = loop_session(box, auto)
    with srv:
        got = LOOPS[name][0](imap)
        return got, imap.LastMethodSuccess, imap.LastErrorText, imap.IsConnected(), box.cuts


@pytest.mark.parametrize("name,cut,auto", CUT_ROWS,
                         ids=["%s-%s-%s" % (n, c, "whole" if a else "parts") for n, c, a in CUT_ROWS])
def test_call_cut_part_way_reports_failure(name, cut, auto):
    got, ok, log, connected, cuts = run_loop(name, cut, auto)
    assert cuts == 1 and not connected
    assert not ok and closing_line(log) == "Failed.", log
    assert got == CUT_GOT.get(name, ["m1", "m2"]), log
    if name != "FetchSequenceHeaders":
        assert ("messagesToFetch: 4" in log and "messagesFetched: %d" %
                (0 if name == "FetchHeaders" else 2) in log), log
        why = re.search(r"endedBecause: (.*)", log).group(1)
        assert why.startswith("the connection was lost at " if cut == "close" else
                              "the read time-out ran out at "), why


# What each returns when the server refuses message 3 and stays connected: the calls that go
# on past a failed message get 1, 2 and 4 and succeed; FetchSequenceAsMime stops at it, and
# since that ends it before its last message, it fails with the two before.
REFUSED_GOT = {"FetchChunk": (["m1", "m2", "m4"], [3], [1, 2, 4]),
               "FetchSequenceAsMime": ["m1", "m2"]}
REFUSE_ROWS = loop_rows("refuse", True)


@pytest.mark.parametrize("name,cut,auto", REFUSE_ROWS,
                         ids=["%s-%s" % (n, "whole" if a else "parts") for n, c, a in REFUSE_ROWS])
def test_one_message_refused_connection_kept(name, cut, auto):
    got, ok, log, connected, _ = run_loop(name, cut, auto)
    assert connected
    assert got == REFUSED_GOT.get(name, ["m1", "m2", "m4"]), log
    if name == "FetchSequenceAsMime":
        assert not ok and closing_line(log) == "Failed.", log
        assert "messagesFetched: 2" in log and "endedBecause: message 3 failed" in log, log
    else:
        assert ok and "endedBecause" not in log, log


def test_fetch_headers_keeps_whole_commands_of_a_cut_call():
    """A set of 1,003 UIDs goes out as two commands (1,000 and 3); the second is cut: the call
    fails and returns the 1,000 headers of the first."""
    box = Mailbox([(10 + i, b"Subject: h%d\r\n\r\nx\r\n" % i) for i in range(1, 1004)],
                  cut_at=1002)
    srv, imap = loop_session(box, True)
    with srv:
        ms = varnok2.MessageSet()
        for i in range(1, 1004):
            ms.InsertId(10 + i)
        got = emails(imap.FetchHeaders(ms))
        log = imap.LastErrorText
        assert not imap.LastMethodSuccess and closing_line(log) == "Failed.", log
        assert got == ["h%d" % i for i in range(1, 1001)]
        assert "messagesFetched: 1000" in log and "messagesToFetch: 1003" in log, log
        assert "endedBecause: the connection was lost at the headers of UIDs 1011:1013" in log


@pytest.mark.parametrize("auto", [True, False], ids=["whole", "parts"])
def test_mime_of_several_messages_is_their_bytes(auto):
    srv, imap = loop_session(Mailbox(FOUR), auto)
    with srv:
        for arr in (imap.FetchBundleAsMime(four_uids()), imap.FetchSequenceAsMime(1, 4)):
            assert imap.LastMethodSuccess, imap.LastErrorText
            assert [arr.GetString(i).encode() for i in range(arr.Count)] == [b for _, b in FOUR]
