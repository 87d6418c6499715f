"""MailMan's POP3 retrieval loops against the scripted server: MaxCount, index ranges,
SizeLimit and Filter in GetAllHeaders, GetHeaders, CopyMail and TransferMail, the UIDL-list
fetches with a UIDL not on the server, and DeleteBundle. Cut replies and QUITs without their
+OK: what each call returns, what the session end reports, and that a session's end reports its
own session only."""
import re

import pytest

from pop3_hostile_server import HostilePop3, Pop3Script, dot_stuffed, mailman, uidl_list


def msg(i, body=b"body\r\n"):
    return b"From: a@example.test\r\nSubject: m%d\r\n\r\n" % i + body


def subjects(bundle):
    return [bundle.GetEmail(i).Subject for i in range(bundle.MessageCount)]


@pytest.fixture
def ten():
    with HostilePop3(Pop3Script([msg(i + 1) for i in range(10)])) as srv:
        yield srv


def test_max_count_takes_the_first_headers_and_the_last_messages(ten):
    m = mailman(ten, MaxCount=3)
    b = m.GetAllHeaders(1)
    assert subjects(b) == ["m1", "m2", "m3"], m.LastErrorText
    assert all(b.GetEmail(i).GetHeaderField("VNZ-HeaderOnly") == "true" for i in range(3))
    assert subjects(m.CopyMail()) == ["m8", "m9", "m10"]


def test_get_headers_clamps_its_indexes():
    with HostilePop3(Pop3Script([msg(i + 1) for i in range(4)])) as srv:
        m = mailman(srv)
        assert subjects(m.GetHeaders(0, 5, 2)) == ["m4"]
        assert subjects(m.GetHeaders(0, 1, 2)) == ["m2", "m3"]


def test_size_limit_skips_large_messages():
    big = msg(2, b"x" * 5000 + b"\r\n")
    with HostilePop3(Pop3Script([msg(1), big, msg(3)])) as srv:
        m = mailman(srv, SizeLimit=1000)
        assert subjects(m.CopyMail()) == ["m1", "m3"]
        assert "aboveSizeLimit" in m.LastErrorText
        assert "RETR 2" not in srv.commands


def test_transfer_mail_deletes_only_what_the_filter_keeps(ten):
    m = mailman(ten, Filter='subject contains "m1"')
    b = m.TransferMail()
    assert subjects(b) == ["m1", "m10"], m.LastErrorText
    assert [c for c in ten.commands if c.startswith("DELE")] == ["DELE 1", "DELE 10"]
    assert ten.commands[-1] == "QUIT" and ten.deleted == [1, 10]


def test_uidl_lists_with_an_unknown_uidl(ten):
    m = mailman(ten)
    sa = uidl_list("u2", "gone", "u5")
    b = m.FetchMultiple(sa)
    assert subjects(b) == ["m2", "m5"] and m.LastMethodSuccess
    assert "UidlNotFound" in m.LastErrorText
    h = m.FetchMultipleHeaders(sa, 0)
    assert subjects(h) == ["m2", "m5"]
    assert h.GetEmail(0).GetHeaderField("VNZ-HeaderOnly") == "true"
    mime = m.FetchMultipleMime(sa)
    assert mime.Count == 2 and "Subject: m5" in mime.GetString(1)


def test_delete_bundle(ten):
    m = mailman(ten)
    b = m.FetchMultipleHeaders(uidl_list("u3", "u4"), 0)
    assert m.DeleteBundle(b), m.LastErrorText
    assert ten.deleted == [3, 4]


# Calls over several messages with one reply cut part-way by the read time-out, against the
# scripted server's RFC 1939 mailbox (DELE marks, QUIT removes, a session ended without QUIT
# removes nothing). The call fails; a transfer returns nothing and the server keeps every
# message; the other calls return what they fetched before the cut. A clean call afterwards
# gets every message, so no message is ever delivered twice under a success.
CUT_TIMEOUT = 1
CUT_STALL = 1.6


def cut_reply(script, command):
    """The reply to `command` ("RETR 3", "DELE 2") as a head, a stall past the read time-out and
    the rest."""
    verb, n = command.split()
    if verb == "DELE":
        return (command, b"+OK mar", b"ked\r\n", CUT_STALL)
    body = script.messages[int(n) - 1]
    if verb == "TOP":
        body = body.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
    body = dot_stuffed(body)
    return (command, b"+OK message follows\r\n" + body[:20], body[20:] + b".\r\n", CUT_STALL)


def mime_subjects(sa):
    return [re.search(r"Subject: (\S+)", sa.GetString(i)).group(1) for i in range(sa.Count)]


ALL4 = ("u1", "u2", "u3", "u4")
# name: (call, subjects of its result, whether it deletes)
CALLS = {
    "TransferMail": (lambda m: m.TransferMail(), subjects, True),
    "TransferMultipleMime": (lambda m: m.TransferMultipleMime(uidl_list(*ALL4)), mime_subjects, True),
    "CopyMail": (lambda m: m.CopyMail(), subjects, False),
    "FetchMultiple": (lambda m: m.FetchMultiple(uidl_list(*ALL4)), subjects, False),
    "FetchMultipleHeaders": (lambda m: m.FetchMultipleHeaders(uidl_list(*ALL4), 0), subjects, False),
    "FetchMultipleMime": (lambda m: m.FetchMultipleMime(uidl_list(*ALL4)), mime_subjects, False),
    "GetAllHeaders": (lambda m: m.GetAllHeaders(0), subjects, False),
}
CUT_ROWS = [
    ("TransferMail", "DELE 2"), ("TransferMail", "RETR 3"),
    ("TransferMultipleMime", "DELE 2"), ("TransferMultipleMime", "RETR 3"),
    ("CopyMail", "RETR 3"), ("FetchMultiple", "RETR 3"), ("FetchMultipleHeaders", "TOP 3"),
    ("FetchMultipleMime", "RETR 3"), ("GetAllHeaders", "TOP 3"),
]


@pytest.mark.parametrize("name,command", CUT_ROWS, ids=["%s-%s" % r for r in CUT_ROWS])
def test_call_cut_part_way_reports_failure(name, command):
    call, names, deletes = CALLS[name]
    s = Pop3Script([msg(i + 1) for i in range(4)])
    s.cut = cut_reply(s, command)
    # CopyMail tries a failed message once more on a new session: both replies are cut.
    s.cut_times = 2 if name == "CopyMail" else 1
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=CUT_TIMEOUT)
        got = call(m)
        log = m.LastErrorText
        assert not m.LastMethodSuccess, log
        if deletes:
            assert got is None, log
            assert "The transfer does not count" in log
            # The session ended without QUIT: the server deleted nothing.
            assert "QUIT" not in srv.commands and len(s.messages) == 4
        else:
            assert names(got) == ["m1", "m2"], log
            assert "messagesFetched" in log and "endedBecause" in log, log
        assert any(c.split()[:2] == command.split() for c in srv.commands)
        # A clean call gets every message, each once under a success.
        delivered = names(call(m))
        assert m.LastMethodSuccess, m.LastErrorText
        assert delivered == ["m1", "m2", "m3", "m4"]
        if deletes:
            assert s.messages == [] and srv.commands[-1] == "QUIT"
        # The failed transfer reported itself: its marks are not reported again.
        assert m.Pop3EndSession(), m.LastErrorText


def test_copy_mail_retries_a_cut_message_on_a_new_session():
    s = Pop3Script([msg(i + 1) for i in range(4)])
    s.cut = cut_reply(s, "RETR 3")
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=CUT_TIMEOUT)
        b = m.CopyMail()
        assert m.LastMethodSuccess, m.LastErrorText
        assert subjects(b) == ["m1", "m2", "m3", "m4"]
        assert srv.commands.count("RETR 3") == 2 and srv.commands.count("PASS pw") == 2


# A mailbox that removes the marked messages when it takes QUIT (RFC 1939 section 6) and then
# answers late, in two pieces, not at all, or with -ERR (some not removed); and one that keeps
# them while its answer is cut. The client cannot tell these apart, so whatever QUIT went out for
# may have been removed: the call hands over every message it fetched and fails.
QUIT_SHAPES = {
    "late": [CUT_STALL, b"+OK bye\r\n"],
    "in two pieces": [b"+O", CUT_STALL, b"K bye\r\n"],
    "reset": ["reset"],
    "closed": [],
    "-ERR": [b"-ERR some deleted messages not removed\r\n"],
    "aborted": ["abort", CUT_STALL, b"+OK bye\r\n"],
    "kept, answer cut": None,
}
QUIT_ROWS = [(c, q) for c in ("TransferMail", "TransferMultipleMime", "Pop3EndSession")
             for q in QUIT_SHAPES]


@pytest.mark.parametrize("name,shape", QUIT_ROWS, ids=["%s-%s" % r for r in QUIT_ROWS])
def test_quit_without_its_ok_hands_over_every_message(name, shape):
    s = Pop3Script([msg(i + 1) for i in range(4)])
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=CUT_TIMEOUT)
        steps = QUIT_SHAPES[shape]
        if steps is None:
            s.cut = ("QUIT", b"+O", b"K bye\r\n", CUT_STALL)
        else:
            s.quit_answer = [(lambda: setattr(m, "AbortCurrent", True)) if st == "abort" else st
                             for st in steps]
        if name == "Pop3EndSession":
            # The transfer leaves its marks to the session's end, which sends QUIT.
            m.ImmediateDelete = False
            got = m.TransferMail()
            assert m.LastMethodSuccess, m.LastErrorText
            assert not m.Pop3EndSession()
            log = m.LastErrorText
            assert "messagesMaybeDeleted: 1 (u1), 2 (u2), 3 (u3), 4 (u4)" in log, log
            names = subjects
        else:
            call, names, _ = CALLS[name]
            got = call(m)
            log = m.LastErrorText
            assert not m.LastMethodSuccess, log
            assert "returns every message it fetched" in log, log
        assert "may or may not have removed" in log, log
        if shape == "aborted":
            assert "aborted by application" in log, log
        assert got is not None and names(got) == ["m1", "m2", "m3", "m4"], log
        assert srv.commands[-1] == "QUIT"
        assert len(s.messages) == (4 if steps is None else 0)
        # Reported once; the late answer is not read by the next session.
        assert m.Pop3EndSession(), m.LastErrorText
        assert m.GetMailboxCount() == len(s.messages), m.LastErrorText


def marks_then_cut_by_fetch(m, s):
    assert m.Pop3BeginSession(), m.LastErrorText
    assert m.DeleteByMsgnum(1), m.LastErrorText
    s.cut = cut_reply(s, "RETR 2")
    assert m.FetchByMsgnum(2) is None


def transfer_then_cut_by_noop(m, s):
    m.ImmediateDelete = False
    assert subjects(m.TransferMail()) == ["m1", "m2", "m3", "m4"], m.LastErrorText
    assert m.LastMethodSuccess
    s.cut = ("NOOP", b"+O", b"K\r\n", CUT_STALL)
    assert not m.Pop3Noop()


def marks_then_quit_cut(m, s):
    assert m.Pop3BeginSession(), m.LastErrorText
    assert m.DeleteByMsgnum(1), m.LastErrorText
    s.cut = ("QUIT", b"+O", b"K bye\r\n", CUT_STALL)


# name: (the calls up to the cut, the messages the session end names, its first line)
LOST = {
    # A session that never listed UIDLs names its messages by number only.
    "DeleteByMsgnum, then a cut RETR": (
        marks_then_cut_by_fetch, "messagesNotDeleted: 1\r\n", "ended without QUIT"),
    "TransferMail without ImmediateDelete, then a cut NOOP": (
        transfer_then_cut_by_noop, "messagesNotDeleted: 1 (u1), 2 (u2), 3 (u3), 4 (u4)",
        "ended without QUIT"),
    "DeleteByMsgnum, then QUIT cut": (
        marks_then_quit_cut, "messagesMaybeDeleted: 1\r\n", "may or may not have removed"),
}


@pytest.mark.parametrize("name", list(LOST))
def test_session_end_after_a_cut_names_the_marks_it_lost(name):
    calls, named, why = LOST[name]
    s = Pop3Script([msg(i + 1) for i in range(4)])
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=CUT_TIMEOUT)
        calls(m, s)
        assert not m.Pop3EndSession()
        log = m.LastErrorText
        assert why in log and named in log, log
        assert "nothing to end" not in log
        # The server kept every message, and says so to a new session.
        assert len(s.messages) == 4
        assert m.GetMailboxCount() == 4, m.LastErrorText
        # Reported once.
        assert m.Pop3EndSession(), m.LastErrorText


def test_new_session_never_labels_a_message_with_an_old_sessions_uidl():
    """The UIDL list of one session is not the next one's: after another client removed
    message 1, the new session's message 2 is the one that was message 3. Labelled with the old
    session's UIDL of number 2, DeleteEmail would delete the message that is now number 1."""
    s = Pop3Script([msg(i + 1) for i in range(3)])
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=CUT_TIMEOUT, ImmediateDelete=False)
        listed = m.GetUidls()
        assert [listed.GetString(i) for i in range(listed.Count)] == ["u1", "u2", "u3"]
        s.cut = ("NOOP", b"+O", b"K\r\n", CUT_STALL)
        assert not m.Pop3Noop()
        s.expunge({"u1"})
        assert m.Pop3BeginSession(), m.LastErrorText
        e = m.FetchByMsgnum(2)
        assert e.Subject == "m3"
        m.DeleteEmail(e)
        assert "DELE 1" not in srv.commands
        assert e.GetHeaderField("X-UIDL") in ("", "u3")


def delete_by_uidl_quit_unanswered(m, s):
    s.quit_answer = []  # removed, then closed without a reply
    assert not m.DeleteByUidl("u1")


def transfer_quit_unanswered(m, s):
    s.quit_answer = []
    assert subjects(m.TransferMail()) == ["m1", "m2", "m3", "m4"]
    assert not m.LastMethodSuccess
    with s.lock:  # new mail for the next session
        s.messages.append(msg(5))
        s.uidls.append("u5")


def end_session_quit_unanswered(m, s):
    m.ImmediateDelete = False
    assert m.Pop3BeginSession() and m.DeleteByMsgnum(1), m.LastErrorText
    s.quit_answer = []
    assert not m.Pop3EndSession()


def marks_then_cut_then_new_session(m, s):
    marks_then_cut_by_fetch(m, s)
    # The cut call said what it lost; the next call starts a session of its own.
    log = m.LastErrorText
    assert m.GetMailboxCount() == 4, m.LastErrorText
    return log


# A session whose deletions were lost or left unknown, then a new session with a DELE of its own
# that its QUIT commits: that session's end succeeds, and the earlier outcome stays in the log of
# the call it belongs to.
# name: (the earlier session's calls, the line and the data key its last call's log keeps)
EARLIER = {
    "DeleteByUidl, QUIT unanswered": (
        delete_by_uidl_quit_unanswered, "may or may not have removed",
        "deleteMarksMaybeCommitted: 1 (u1)"),
    "TransferMail, QUIT unanswered": (
        transfer_quit_unanswered, "may or may not have removed",
        "deleteMarksMaybeCommitted: 1 (u1), 2 (u2), 3 (u3), 4 (u4)"),
    "Pop3EndSession, QUIT unanswered": (
        end_session_quit_unanswered, "may or may not have removed", "messagesMaybeDeleted: 1\r\n"),
    "DeleteByMsgnum, a cut RETR, then a new session": (
        marks_then_cut_then_new_session, "ended without QUIT", "deleteMarksNotCommitted: 1\r\n"),
}


@pytest.mark.parametrize("name", list(EARLIER))
def test_a_session_end_reports_its_own_session(name):
    calls, why, key = EARLIER[name]
    s = Pop3Script([msg(i + 1) for i in range(4)])
    with HostilePop3(s) as srv:
        m = mailman(srv, ReadTimeout=CUT_TIMEOUT)
        log = calls(m, s) or m.LastErrorText
        assert why in log and key in log, log
        left = len(s.messages)
        # The next session's own DELE, committed by its own QUIT.
        s.quit_answer = None
        m.ImmediateDelete = False
        assert m.Pop3BeginSession(), m.LastErrorText
        assert m.DeleteByMsgnum(1), m.LastErrorText
        assert m.Pop3EndSession(), m.LastErrorText
        assert "may or may not" not in m.LastErrorText and "QUIT" in srv.commands[-1:]
        assert len(s.messages) == left - 1
