"""The Imap, Mailboxes and MessageSet types without a server: defaults and setter rules, the
compact message-set form, and the members that wait for the fetch and append issue."""
import pytest

varnok2 = pytest.importorskip("varnok2")


def test_imap_defaults():
    imap = varnok2.Imap()
    assert imap.Port == 143 and imap.AuthMethod == "LOGIN" and imap.SearchCharset == "UTF-8"
    assert imap.SeparatorChar == "." and imap.ReadTimeout == 60 and imap.SendBufferSize == 32767
    assert imap.AutoFix and imap.AppendSeen and imap.AutoDownloadAttachments
    for b in ("KeepSessionLog", "PeekMode", "Ssl", "StartTls", "SslServerCertVerified"):
        assert getattr(imap, b) is False
    for n in ("AppendUid", "NumMessages", "UidNext", "UidValidity"):
        assert getattr(imap, n) == 0
    for t in ("ConnectedToHost", "LastCommand", "LastResponse", "LastResponseCode",
              "LoggedInUser", "SelectedMailbox", "SessionLog", "AuthzId", "Domain"):
        assert getattr(imap, t) == ""
    assert not imap.IsLoggedIn() and not imap.IsConnected()


@pytest.mark.parametrize("prop,value,expect", [
    ("Port", 0, 143), ("Port", 993, 993),
    ("SendBufferSize", 0, 65535), ("SendBufferSize", -5, 65535), ("SendBufferSize", 100, 300),
    ("SendBufferSize", 5000000, 3000000), ("SendBufferSize", 4096, 4096),
    ("ReadTimeout", 30, 30),
    ("SearchCharset", " iso-8859-1 ", "ISO-8859-1"),
    ("SeparatorChar", "", "."), ("SeparatorChar", " / ", "/"),
])
def test_setter_rules(prop, value, expect):
    imap = varnok2.Imap()
    setattr(imap, prop, value)
    assert getattr(imap, prop) == expect


def test_search_charset_logs_context():
    imap = varnok2.Imap()
    imap.SearchCharset
    assert "get_SearchCharset" in imap.LastErrorText


def test_auth_none_is_logged_in():
    imap = varnok2.Imap()
    imap.AuthMethod = "none"
    assert imap.IsLoggedIn()
    assert imap.Login("x", "y") and imap.IsLoggedIn()


def test_state_checks_without_connection():
    imap = varnok2.Imap()
    assert not imap.Noop()
    assert "Not connected to an IMAP server." in imap.LastErrorText
    assert imap.Search("ALL", False) is None
    assert "Not in the authenticated state" in imap.LastErrorText
    assert imap.Disconnect()
    assert not imap.IdleDone()


def test_has_capability():
    imap = varnok2.Imap()
    r = "* CAPABILITY IMAP4rev1 IDLE\r\naaab OK done"
    assert imap.HasCapability("idle", r) and not imap.HasCapability("IDL", r)


@pytest.mark.parametrize("ids,compact,comma", [
    ([5, 3, 4], "5,3:4", "5,3,4"),
    ([1, 2, 3, 5, 7, 8], "1:3,5,7:8", "1,2,3,5,7,8"),
    ([3, 1, 2], "3,1:2", "3,1,2"),
    ([3, 2, 1], "3,2,1", "3,2,1"),
    ([2147483648, 4294967295], "2147483648,4294967295", "2147483648,4294967295"),
    ([4294967294, 4294967295], "4294967294:4294967295", "4294967294,4294967295"),
    ([], "", ""),
])
def test_message_set_forms(ids, compact, comma):
    ms = varnok2.MessageSet()
    for i in ids + ids[:1]:
        assert ms.InsertId(i) is None
    assert ms.Count == len(ids)
    assert ms.ToCompactString() == compact and ms.LastMethodSuccess
    assert ms.ToCommaSeparatedStr() == comma
    back = varnok2.MessageSet()
    assert back.FromCompactString(compact)
    assert [back.GetId(i) for i in range(back.Count)] == ids


@pytest.mark.parametrize("text,ok,ids", [
    ("1:5", True, [1, 2, 3, 4, 5]), ("1:5,9", True, [1, 2, 3, 4, 5, 9]),
    (" 4 , 6:7 ", True, [4, 6, 7]), ("7:3", False, []),
    ("1,2:500002", True, [1] + list(range(2, 500003))), ("1,2:500003", False, [1]),
    ("1,2,", True, [1, 2]), ("1,a", True, [1]), ("1;2", False, []), ("", True, []),
    ("2,2,3", True, [2, 2, 3]), ("4294967296", False, []), ("-1", True, []),
])
def test_from_compact_string(text, ok, ids):
    ms = varnok2.MessageSet()
    ms.HasUids = False
    assert ms.FromCompactString(text) is ok
    assert [ms.GetId(i) for i in range(ms.Count)] == ids
    assert ms.HasUids is False


def test_message_set_members():
    ms = varnok2.MessageSet()
    assert ms.HasUids and ms.GetId(-1) == -1 and ms.GetId(0) == -1
    ms.FromCompactString("2,2,3")
    ms.RemoveId(2)
    assert ms.ToCompactString() == "3" and ms.ContainsId(3) and not ms.ContainsId(2)
    ms.RemoveId(99)
    assert ms.Count == 1
    with pytest.raises(TypeError):
        varnok2.Imap().CopyMultiple("1:2", "x")


def test_mailboxes_empty():
    boxes = varnok2.Mailboxes()
    assert boxes.Count == 0 and boxes.GetName(0) == "" and boxes.GetMailboxIndex("x") == -1
    assert not boxes.IsSelectable(0) and not boxes.HasInferiors(0) and boxes.GetNumFlags(0) == 0


@pytest.mark.parametrize("name,args", [
    ("AppendMime", ("INBOX", "x")), ("FetchSingle", (1, True)), ("FetchSingleBd", None),
    ("GetAllUids", ()), ("FetchFlags", (1, True)), ("FetchSequence", (1, 2)),
])
def test_fetches_without_connection(name, args):
    imap = varnok2.Imap()
    if args is None:
        args = (1, True, varnok2.BinData())
    result = getattr(imap, name)(*args)
    assert result in (False, None, "")
    assert "Failed." in imap.LastErrorText or "Not connected" in imap.LastErrorText


def fetched_email(fields):
    e = varnok2.Email()
    e.Subject = "s"
    for k, v in fields:
        e.AddHeaderField(k, v)
    return e


@pytest.mark.parametrize("name,want", [
    ("\\Seen", 1), ("Seen", 1), ("SEEN", 1), ("flagged", 0), ("$Label1", 1), ("$label1", 1),
    ("$Label", 0), ("Junk", 0),
])
def test_get_mail_flag(name, want):
    e = fetched_email([("vnx-imap-seen", "YES"), ("vnx-imap-flagged", "NO"),
                       ("vnx-imap-flags", "\\Seen $Label1")])
    assert varnok2.Imap().GetMailFlag(e, name) == want


def test_fetched_field_readers():
    imap = varnok2.Imap()
    e = fetched_email([("vnx-imap-numAttach", "2"), ("vnx-imap-totalSize", "12345"),
                       ("vnx-imap-attach-sz-1", "777"), ("vnx-imap-attach-nm-1", "a.pdf")])
    assert imap.GetMailNumAttach(e) == 2 and imap.GetMailSize(e) == 12345
    assert imap.GetMailAttachSize(e, 0) == 777 and imap.GetMailAttachFilename(e, 0) == "a.pdf"
    plain = fetched_email([])
    assert imap.GetMailNumAttach(plain) == 0
    assert "vnx-imap-numattach not found" in imap.LastErrorText
    assert imap.GetMailAttachSize(plain, 0) == -1
    assert imap.GetMailSize(plain) == plain.Size
    # No vnx-imap-uid: nothing to refetch, and the fetch of an attachment names the field.
    assert not imap.RefetchMailFlags(plain)
    assert imap.FetchAttachmentBytes(plain, 0) in (b"", None) or not imap.LastMethodSuccess
    assert "vnx-imap-uid header field not found." in imap.LastErrorText
