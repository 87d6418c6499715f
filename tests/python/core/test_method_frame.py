"""The public-method frame: the log header every method writes and the
common members of the base class."""
import sys

import pytest

import varnok2

HEADER = ["DllDate", "VarnokVersion", "Architecture", "Language", "VerboseLogging"]


def header_and_last(obj, method):
    lines = obj.LastErrorText.split("\r\n")
    assert lines[0] == "VarnokLog:"
    assert lines[1] == f"  {method}:"
    names = [l.strip().split(":")[0] for l in lines[2:7]]
    assert names == HEADER
    assert lines[-1] == ""
    assert lines[-2] == "--VarnokLog"
    assert lines[-3] == f"  --{method}"
    return dict(l.strip().split(": ", 1) for l in lines[2:7]), lines[-4].strip()


CALLS = [
    (varnok2.Task, "Cancel", (), "Failed."),
    (varnok2.Task, "Run", (), "Failed."),
    (varnok2.Task, "RunSynchronously", (), "Failed."),
    (varnok2.Task, "Wait", (100,), "Failed."),
    (varnok2.Task, "GetResultString", (), "Failed."),
    (varnok2.TaskChain, "Append", (varnok2.Task(),), "Success."),
    (varnok2.TaskChain, "GetTask", (0,), "Failed."),
    (varnok2.TaskChain, "Cancel", (), "Failed."),
    (varnok2.Global, "DnsClearCache", (), "Success."),
    (varnok2.Global, "ThreadPoolLogLine", ("x",), "Failed."),
]


@pytest.mark.parametrize("cls,method,args,last", CALLS)
def test_method_header_and_outcome(cls, method, args, last):
    obj = cls()
    getattr(obj, method)(*args)
    header, final = header_and_last(obj, method)
    assert final == last
    assert header["VarnokVersion"] == obj.Version
    assert header["Architecture"] == "Little Endian; 64-bit"
    assert header["Language"] == f"Python {sys.version}, {sys.platform}"
    assert header["VerboseLogging"] == "0"


def test_verbose_header_and_timed_method_context():
    task = varnok2.Task()
    task.VerboseLogging = True
    task.Wait(1)
    lines = task.LastErrorText.split("\r\n")
    assert lines[1].startswith("  Wait") and lines[1].endswith(":")
    assert "    VerboseLogging: 1" in lines


def test_each_method_shows_only_its_own_call():
    task = varnok2.Task()
    task.Cancel()
    task.Run()
    text = task.LastErrorText
    assert "  Run:" in text and "Cancel" not in text
    assert "A task can only be run when it is in the loaded state." in text


def test_new_object_defaults():
    task = varnok2.Task()
    assert task.LastMethodSuccess is True
    assert task.HeartbeatMs == 0
    assert task.VerboseLogging is False
    assert task.LastErrorText == "VarnokLog:\r\n--VarnokLog\r\n"
    assert task.LastErrorHtml == "VarnokLog:<blockquote>\r\n</blockquote>\r\n"


# The types that show each common member of the base class beyond the log members
# (LastJsonData also stands on a few types that add it of their own: Email, Scp, WebSocket).
COMMON_MEMBER_TYPES = {
    "UncommonOptions": "Crypt2 Email Ftp2 Http Imap MailMan Pdf Pfx Rest SFtp Scp Socket Ssh "
                       "SshKey SshTunnel WebSocket Xmp Zip",
    "AbortCurrent": "Atom Bz2 Crypt2 Dkim Ftp2 Gzip Http Imap MailMan Mht SFtp Scp Socket Spider "
                    "Ssh SshTunnel Stream UnixCompress Upload Zip",
    "HeartbeatMs": "Bz2 Compression Crypt2 Dkim Ftp2 Gzip Http Imap MailMan Mht Pem Rest SFtp Scp "
                   "Socket Spider Ssh Tar Task TaskChain UnixCompress Upload Zip ZipEntry",
    "PercentDoneScale": "Ftp2 Http Imap MailMan SFtp Scp Socket Tar Upload Zip",
    "LastJsonData": "Crypt2 Http MailMan Mime Pfx Rest SFtp Socket Ssh",
    "SleepMs": "Ftp2 Http OAuth2 Socket Spider Task TaskChain Upload",
}


@pytest.mark.parametrize("member", sorted(COMMON_MEMBER_TYPES))
def test_common_member_is_on_exactly_its_types(member):
    types = [n for n in dir(varnok2) if isinstance(getattr(varnok2, n), type)]
    have = {n for n in types if hasattr(getattr(varnok2, n), member)}
    listed = set(COMMON_MEMBER_TYPES[member].split())
    if member == "LastJsonData":
        assert have - listed == {"Email", "Scp", "WebSocket"}
    else:
        assert have == listed


@pytest.mark.parametrize("cls", [varnok2.Gzip, varnok2.Pem])
def test_new_common_members_read_and_set(cls):
    o = cls()
    if hasattr(o, "AbortCurrent"):
        assert o.AbortCurrent is False
        o.AbortCurrent = True
        assert o.AbortCurrent is True
    assert o.HeartbeatMs == 0
    o.HeartbeatMs = 250
    assert o.HeartbeatMs == 250
