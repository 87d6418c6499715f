"""MailMan's POP3 retrieval loops against the scripted server: MaxCount, index ranges,
SizeLimit and Filter in GetAllHeaders, GetHeaders, CopyMail and TransferMail, the UIDL-list
fetches with a UIDL not on the server, and DeleteBundle."""
import pytest
import varnok2

from pop3_hostile_server import HostilePop3, Pop3Script, mailman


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
    sa = varnok2.StringArray()
    for u in ("u2", "gone", "u5"):
        sa.Append(u)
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
    sa = varnok2.StringArray()
    sa.Append("u3")
    sa.Append("u4")
    b = m.FetchMultipleHeaders(sa, 0)
    assert m.DeleteBundle(b), m.LastErrorText
    assert ten.deleted == [3, 4]
