"""SFtp, SFtpDir and SFtpFile against OpenSSH's sshd (internal-sftp) and a
hostile SFTP server script on loopback."""
import hashlib
import os
import stat
import sys
import time

import pytest

import sshd_peer
from sshd_peer import Sshd

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")

GESFTP = "/usr/libexec/gesftpserver"
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sftp_hostile_server.py")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("sftpkeys")
    host = Sshd.make_host_keys(str(d))
    user = sshd_peer.keygen(d / "user_ed25519", "ed25519")
    return {"host": host, "user": user}


@pytest.fixture(scope="module")
def server(tmp_path_factory, keys):
    d = tmp_path_factory.mktemp("sftpd")
    with Sshd(d / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def ge_server(tmp_path_factory, keys):
    if not os.path.exists(GESFTP):
        pytest.skip("needs gesftpserver")
    d = tmp_path_factory.mktemp("gesftpd")
    with Sshd(d / "sshd", extra="Subsystem sftp " + GESFTP, host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def sftp_server(tmp_path_factory, keys):
    if not os.path.exists(SFTP_SERVER):
        pytest.skip("needs OpenSSH's sftp-server")
    d = tmp_path_factory.mktemp("sftpserverd")
    with Sshd(d / "sshd", extra="Subsystem sftp " + SFTP_SERVER, host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


# The peers a test runs against: OpenSSH's internal-sftp and its sftp-server
# program (version 3), and gesftpserver with version 3 forced and with the
# highest version it offers (6).
PEERS = ["openssh-v3", "sftp-server-v3", "ge-v3", "ge-v6"]


@pytest.fixture(params=PEERS)
def peer(request, keys):
    if request.param == "openssh-v3":
        server = request.getfixturevalue("server")
    elif request.param == "sftp-server-v3":
        server = request.getfixturevalue("sftp_server")
    else:
        server = request.getfixturevalue("ge_server")
    sf = open_sftp(server, keys, force_v3=request.param != "ge-v6")
    assert sf.ProtocolVersion == (6 if request.param == "ge-v6" else 3)
    yield sf
    sf.Disconnect()


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def open_sftp(server, keys, force_v3=True, **settings):
    sf = varnok2.SFtp()
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    sf.ConnectTimeoutMs = 5000
    sf.IdleTimeoutMs = 10000
    sf.ForceV3 = force_v3
    for name, value in settings.items():
        setattr(sf, name, value)
    assert sf.Connect("127.0.0.1", server.port), sf.LastErrorText
    assert sf.AuthenticatePk(server.user, user_key(keys)), sf.LastErrorText
    assert sf.InitializeSftp(), sf.LastErrorText
    return sf


@pytest.fixture
def sftp(server, keys):
    sf = open_sftp(server, keys)
    yield sf
    sf.Disconnect()


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---------------------------------------------------------------- session

def test_defaults_and_settings():
    sf = varnok2.SFtp()
    assert (sf.ForceV3, sf.HostKeyAlg, sf.MaxPacketSize, sf.IdleTimeoutMs, sf.UploadChunkSize) == (
        True, "RSA", 32768, 30000, 32000)
    assert sf.ClientIdentifier == "SSH-2.0-PuTTY_Release_0.70"
    assert sf.SyncCreateAllLocalDirs is True
    sf.MaxPacketSize = 100
    assert sf.MaxPacketSize == 256
    for bad in (0, 1000000):
        sf.UploadChunkSize = bad
        assert sf.UploadChunkSize == 32000
    sf.UploadChunkSize = 999999
    assert sf.UploadChunkSize == 999999
    sf.IdleTimeoutMs = -5
    assert sf.IdleTimeoutMs == 0
    sf.HostKeyAlg = "ecdsa"
    assert sf.HostKeyAlg == "DSS"
    sf.HostKeyAlg = "ssh-rsa"
    assert sf.HostKeyAlg == "RSA"
    assert sf.Add64("9223372036854775807", "1") == "-9223372036854775808"
    assert sf.Disconnect() is None
    assert "Disconnect" in sf.LastErrorText


def test_not_ready_errors(server, keys):
    sf = varnok2.SFtp()
    assert not sf.CreateDir("x")
    assert "Must first connect to the SSH server." in sf.LastErrorText
    assert not sf.InitializeSftp()
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert sf.Connect("127.0.0.1", server.port), sf.LastErrorText
    assert not sf.InitializeSftp()
    assert "Not yet authenticated." in sf.LastErrorText
    assert not sf.OpenDir(".") and not sf.LastMethodSuccess
    assert "Must first have an open SFTP channel" in sf.LastErrorText
    pub = varnok2.SshKey()
    with open(keys["user"] + ".pub") as f:
        assert pub.FromOpenSshPublicKey(f.read())
    assert not sf.AuthenticatePk(server.user, pub)
    assert sf.AuthFailReason == 2 and "Requires a private key, not a public key." in sf.LastErrorText
    assert sf.AuthenticatePk(server.user, user_key(keys)), sf.LastErrorText
    assert not sf.AuthenticatePk(server.user, user_key(keys))
    assert sf.AuthFailReason == 6 and "Already authenticated." in sf.LastErrorText
    assert sf.InitializeSftp(), sf.LastErrorText
    assert not sf.InitializeSftp()
    assert "InitializeSftp was already called once for this connection." in sf.LastErrorText
    sf.Disconnect()


def test_host_key_checked_before_auth(server, keys, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    sf = varnok2.SFtp()
    sf.ConnectTimeoutMs = 5000
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["rsa"] + ".pub")
    assert not sf.Connect("127.0.0.1", server.port)
    assert not sf.IsConnected
    sf2 = varnok2.SFtp()
    assert not sf2.Connect("127.0.0.1", server.port)  # unknown host, no known_hosts
    sf3 = varnok2.SFtp()
    sf3.HostKeyFingerprint = sshd_peer.md5_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert sf3.Connect("sftp://127.0.0.1", server.port), sf3.LastErrorText
    assert sf3.HostKeyFingerprint.endswith(sshd_peer.md5_fingerprint(keys["host"]["ed25519"] + ".pub"))
    sf3.Disconnect()


def test_key_then_password_and_secure_strings(server, keys):
    sf = varnok2.SFtp()
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert sf.Connect("127.0.0.1", server.port)
    login, pw = varnok2.SecureString(), varnok2.SecureString()
    login.Append(server.user)
    pw.Append("Unused-Secret-Pw")
    assert sf.AuthenticateSecPwPk(login, pw, user_key(keys)), sf.LastErrorText
    assert sf.InitializeSftp() and "Unused-Secret-Pw" not in sf.LastErrorText
    sf.Disconnect()
    sf.VerboseLogging = True
    assert sf.Connect("127.0.0.1", server.port)
    assert not sf.AuthenticateSecPw(login, pw)
    assert "Unused-Secret-Pw" not in sf.LastErrorText and sf.AuthFailReason != 0
    sf.Disconnect()


def test_password_not_logged(server, keys):
    sf = varnok2.SFtp()
    sf.VerboseLogging = True
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert sf.Connect("127.0.0.1", server.port)
    assert not sf.AuthenticatePw(server.user, "Wr0ng-Secret-Pw")
    assert "Wr0ng-Secret-Pw" not in sf.LastErrorText
    sf.Disconnect()


# ---------------------------------------------------------------- transfers

SIZES = [0, 1, 32767, 32768, 32769, (1 << 20) + 1]


def test_openssh_answers_version_3(server, keys):
    sf = open_sftp(server, keys, force_v3=False)
    assert sf.ProtocolVersion == 3
    sf.Disconnect()


def test_transfer_table(peer, tmp_path):
    sf = peer
    for size in SIZES:
        data = os.urandom(size)
        src = tmp_path / ("src%d" % size)
        src.write_bytes(data)
        remote = str(tmp_path / ("remote%d" % size))
        assert sf.UploadFileByName(remote, str(src)), sf.LastErrorText
        assert sf.XferByteCount64 == size
        assert sha(remote) == hashlib.sha256(data).hexdigest()
        dst = tmp_path / ("dst%d" % size)
        assert sf.DownloadFileByName(remote, str(dst)), sf.LastErrorText
        assert sf.XferByteCount64 == size and dst.read_bytes() == data
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(b"head"))
        assert sf.DownloadBd(remote, bd), sf.LastErrorText
        assert bytes(bd.GetBinary()) == b"head" + data
        bd2 = varnok2.BinData()
        bd2.AppendBinary(memoryview(data))
        assert sf.UploadBd(bd2, remote + ".bd"), sf.LastErrorText
        assert sha(remote + ".bd") == hashlib.sha256(data).hexdigest()


def test_large_random_file(sftp, tmp_path):
    data = os.urandom(64 << 20)
    src = tmp_path / "big"
    src.write_bytes(data)
    remote = str(tmp_path / "big.remote")
    assert sftp.UploadFileByName(remote, str(src)), sftp.LastErrorText
    assert sftp.XferByteCount64 == len(data)
    assert sftp.DownloadFileByName(remote, str(tmp_path / "big.back")), sftp.LastErrorText
    assert sha(str(tmp_path / "big.back")) == hashlib.sha256(data).hexdigest() == sha(remote)


@pytest.mark.parametrize("charset,bom,expect", [
    ("utf-8", False, "h\u00e9llo \u20ac".encode("utf-8")),
    ("utf-8", True, b"\xef\xbb\xbf" + "h\u00e9llo \u20ac".encode("utf-8")),
    ("iso-8859-1", False, "h\u00e9llo ".encode("latin-1")),
])
def test_string_transfers(peer, tmp_path, charset, bom, expect):
    text = "h\u00e9llo \u20ac" if charset == "utf-8" else "h\u00e9llo "
    sb = varnok2.StringBuilder()
    sb.Append(text)
    remote = str(tmp_path / "text.txt")
    assert peer.UploadSb(sb, remote, charset, bom), peer.LastErrorText
    assert open(remote, "rb").read() == expect
    if not bom:
        back = varnok2.StringBuilder()
        assert peer.DownloadSb(remote, charset, back), peer.LastErrorText
        assert back.GetAsString() == text


def test_resume_both_ways(peer, tmp_path):
    data = os.urandom(300000)
    src = tmp_path / "src"
    src.write_bytes(data)
    remote = tmp_path / "remote"
    remote.write_bytes(data[:100000])
    assert peer.ResumeUploadFileByName(str(remote), str(src)), peer.LastErrorText
    assert remote.read_bytes() == data and peer.XferByteCount64 == 200000
    local = tmp_path / "local"
    local.write_bytes(data[:123456])
    assert peer.ResumeDownloadFileByName(str(remote), str(local)), peer.LastErrorText
    assert local.read_bytes() == data and peer.XferByteCount64 == len(data) - 123456
    # a complete local file transfers nothing and stays as it is
    assert peer.ResumeDownloadFileByName(str(remote), str(local)), peer.LastErrorText
    assert local.read_bytes() == data and peer.XferByteCount64 == 0


def test_failed_download_keeps_old_file(peer, tmp_path):
    local = tmp_path / "keep"
    local.write_bytes(b"old content")
    assert not peer.DownloadFileByName(str(tmp_path / "missing"), str(local))
    assert local.read_bytes() == b"old content"
    assert sorted(os.listdir(tmp_path)) == ["keep"]
    assert not peer.UploadFileByName(str(tmp_path / "nodir" / "x"), str(local))


# ---------------------------------------------------------------- handles

def test_handles_offsets_and_eof(peer, tmp_path):
    path = str(tmp_path / "h.bin")
    h = peer.OpenFile(path, "writeOnly", "createTruncate")
    assert h and h == h.upper(), peer.LastErrorText
    assert peer.WriteFileBytes(h, memoryview(b"0123456789"))
    assert peer.WriteFileBytes(h, memoryview(b"abc"))  # continues at 10
    assert peer.WriteFileBytes64(h, 20, memoryview(b"XY"))
    assert peer.WriteFileText(h, "utf-8", "\u00e9")  # continues after offset 22
    assert peer.CloseHandle(h)
    assert open(path, "rb").read() == b"0123456789abc" + b"\0" * 7 + b"XY" + "\u00e9".encode()
    h = peer.OpenFile(path, "readOnly", "openExisting")
    assert bytes(peer.ReadFileBytes(h, 4)) == b"0123" and peer.LastReadNumBytes(h) == 4
    assert bytes(peer.ReadFileBytes(h, 4)) == b"4567"
    assert bytes(peer.ReadFileBytes64(h, 10, 3)) == b"abc"
    assert not peer.Eof(h)
    assert bytes(peer.ReadFileBytes64s(h, "20", 100)) == b"XY" + "\u00e9".encode()
    assert peer.Eof(h) and not peer.LastReadFailed(h)
    assert peer.ReadFileText32(h, 22, 2, "utf-8") == "\u00e9"
    assert peer.GetFileSize64(h, True, True) == 24
    assert peer.CloseHandle(h)
    assert peer.Eof(h) and "Handle is invalid." in peer.LastErrorText
    assert peer.LastReadNumBytes(h) == 0
    # access and disposition words
    assert not peer.OpenFile(path, "readOnly", "createNew")  # exists
    assert not peer.OpenFile(str(tmp_path / "none"), "readOnly", "openExisting")
    h = peer.OpenFile(str(tmp_path / "app"), "writeOnly", "openOrCreate")
    assert h and peer.CloseHandle(h)
    h = peer.OpenFile(path, "writeOnly", "openExisting appendData")
    assert peer.WriteFileBytes(h, memoryview(b"!")) and peer.CloseHandle(h)
    assert open(path, "rb").read().endswith(b"!")
    assert not peer.ReadFileBytes("ABCD", 10) and not peer.LastMethodSuccess


def test_accumulate_and_bd(sftp, tmp_path):
    path = tmp_path / "acc"
    path.write_bytes(b"x" * 5000)
    h = sftp.OpenFile(str(path), "readOnly", "openExisting")
    assert sftp.AccumulateBytes(h, 3000) == 3000
    assert sftp.AccumulateBytes(h, 3000) == 2000
    assert bytes(sftp.AccumulateBuffer) == b"x" * 5000
    sftp.ClearAccumulateBuffer()
    assert bytes(sftp.AccumulateBuffer) == b""
    bd = varnok2.BinData()
    assert sftp.ReadFileBd(h, 10, bd) and bytes(bd.GetBinary()) == b""
    assert sftp.Eof(h)
    assert sftp.CloseHandle(h)


# A value-result member leaves LastMethodSuccess alone when it succeeds and clears it when its
# handle is unknown or its fetch fails; each row starts from a True flag.
def bad_handle_rows(tmp_path):
    missing = str(tmp_path / "missing")
    return [
        ("Eof", ("ABCD",), True),
        ("LastReadFailed", ("ABCD",), True),
        ("LastReadNumBytes", ("ABCD",), 0),
        ("AccumulateBytes", ("ABCD", 10), -1),
        ("ReadFileBd", ("ABCD", 10, varnok2.BinData()), False),
        ("FileExists", (missing, 1), 0),
        ("GetFilePermissions", (missing, 1, 0), -1),
        ("GetFilePermissions", ("ABCD", 1, 1), -1),
        ("GetFileSize32", (missing, 1, 0), -1),
        ("GetFileSize64", ("ABCD", 1, 1), -1),
    ]


def test_value_results_on_a_bad_handle_or_path(sftp, tmp_path):
    ok = tmp_path / "ok"
    ok.write_bytes(b"12345")
    for name, args, result in bad_handle_rows(tmp_path):
        assert sftp.SendIgnore() and sftp.LastMethodSuccess
        assert (getattr(sftp, name)(*args), sftp.LastMethodSuccess) == (result, False), name
    # A success after a failure leaves the flag as it was.
    assert not sftp.CreateDir(str(tmp_path / "ok"))
    assert sftp.GetFileSize64(str(ok), 1, 0) == 5 and not sftp.LastMethodSuccess
    assert sftp.FileExists(str(ok), 1) == 1 and not sftp.LastMethodSuccess


def test_a_failed_local_write_names_its_cause(sftp, tmp_path):
    """/dev/full refuses every write with ENOSPC; a resume appends to it in place."""
    remote = tmp_path / "r.bin"
    remote.write_bytes(os.urandom(100000))
    assert not sftp.ResumeDownloadFileByName(str(remote), "/dev/full")
    assert "Failed to write to the local file." in sftp.LastErrorText
    assert "ENOSPC" in sftp.LastErrorText, sftp.LastErrorText
    # The file beside the target cannot be made where the target's directory is missing.
    assert not sftp.DownloadFileByName(str(remote), str(tmp_path / "nodir" / "x"))
    assert "ENOENT" in sftp.LastErrorText, sftp.LastErrorText


# ---------------------------------------------------------------- management

def test_times_past_2106_only_from_version_4(peer, tmp_path):
    """Version 3 carries 32-bit times: 2200 fails before sending; version 6 sets it."""
    f = tmp_path / "when.txt"
    f.write_text("x")
    before = os.stat(f).st_mtime
    ok = peer.SetLastModifiedTimeStr(str(f), False, "Mon, 01 Jan 2200 00:00:00 GMT")
    if peer.ProtocolVersion >= 4:
        assert ok, peer.LastErrorText
        assert int(os.stat(f).st_mtime) == 7258118400
    else:
        assert not ok
        assert "outside the range of SFTP version 3" in peer.LastErrorText
        assert os.stat(f).st_mtime == before


def test_management_agrees_with_os(peer, tmp_path):
    d = tmp_path / "m"
    assert peer.CreateDir(str(d)) and d.is_dir()
    assert not peer.CreateDir(str(d))
    f = d / "f.txt"
    f.write_bytes(b"12345")
    assert peer.FileExists(str(f), True) == 1
    assert peer.FileExists(str(d), True) == 2
    assert peer.FileExists(str(d / "missing"), True) == 0
    assert peer.GetFileSize64(str(f), True, False) == 5 and peer.GetFileSize32(str(f), True, False) == 5
    assert peer.GetFileSizeStr(str(f), True, False) == "5"
    assert peer.SetPermissions(str(f), False, 0o640)
    assert stat.S_IMODE(os.stat(f).st_mode) == 0o640
    assert peer.GetFilePermissions(str(f), True, False) == os.stat(f).st_mode
    import pwd
    uid = os.stat(f).st_uid
    assert peer.GetFileOwner(str(f), True, False) == (str(uid) if peer.ProtocolVersion == 3 else pwd.getpwuid(uid).pw_name)
    dt = varnok2.VnDateTime()
    dt.SetFromUnixTime(False, 1600000000)
    assert peer.SetLastModifiedDt(str(f), False, dt), peer.LastErrorText
    assert os.stat(f).st_mtime == 1600000000
    got = peer.GetFileLastModifiedDt(str(f), True, False)
    assert got.GetAsUnixTime(False) == 1600000000
    assert "2020" in peer.GetFileLastModifiedStr(str(f), True, False)
    assert peer.SetLastModifiedTimeStr(str(f), False, "Sun, 13 Sep 2020 12:26:40 GMT")
    assert os.stat(f).st_mtime == 1600000000
    assert peer.SymLink(str(f), str(d / "link"))
    assert os.readlink(d / "link") == str(f)
    assert peer.ReadLink(str(d / "link")) == os.readlink(d / "link")
    assert peer.FileExists(str(d / "link"), False) == 3
    assert peer.HardLink(str(f), str(d / "hard"))
    assert os.stat(d / "hard").st_ino == os.stat(f).st_ino
    assert peer.RealPath(str(d / ".." / "m"), "") == os.path.realpath(d)
    assert peer.RealPath(str(d), "f.txt") == os.path.realpath(f)
    assert peer.RenameFileOrDir(str(f), str(d / "g.txt"))
    assert (d / "g.txt").exists() and not f.exists()
    h = peer.OpenFile(str(d / "g.txt"), "readWrite", "openExisting")
    assert peer.Fsync(h), peer.LastErrorText
    assert peer.CloseHandle(h)
    local = tmp_path / "stamp"
    local.write_bytes(b"")
    os.utime(local, (1500000000, 1500000000))
    assert peer.CopyFileAttr(str(local), str(d / "g.txt"), False)
    assert os.stat(d / "g.txt").st_mtime == 1500000000
    assert not peer.RemoveDir(str(d))  # not empty
    for name in ("g.txt", "link", "hard"):
        assert peer.RemoveFile(str(d / name))
    assert peer.RemoveDir(str(d)) and not d.exists()


def test_listing_agrees_with_scandir(peer, tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "a.txt").write_bytes(b"a" * 10)
    (tmp_path / "b.log").write_bytes(b"b" * 2000)
    os.symlink("a.txt", tmp_path / "ln")
    os.chmod(tmp_path / "b.log", 0o600)
    h = peer.OpenDir(str(tmp_path))
    assert h, peer.LastErrorText
    d = peer.ReadDir(h)
    assert peer.CloseHandle(h)
    assert d.OriginalPath == str(tmp_path)
    expect = {e.name: e for e in os.scandir(tmp_path)}
    got = {}
    for i in range(d.NumFilesAndDirs):
        f = d.GetFileObject(i)
        got[f.Filename] = f
        assert d.GetFilename(i) == f.Filename
    assert set(got) == set(expect)
    for name, e in expect.items():
        st = e.stat(follow_symlinks=False)
        f = got[name]
        assert f.Size64 == st.st_size and f.SizeStr == str(st.st_size)
        assert f.Permissions == st.st_mode
        assert f.IsDirectory == e.is_dir(follow_symlinks=False)
        assert f.IsSymLink == e.is_symlink()
        assert f.IsRegular == e.is_file(follow_symlinks=False)
        assert f.GetLastModifiedDt().GetAsUnixTime(False) == int(st.st_mtime)
        assert f.Uid == st.st_uid and f.Gid == st.st_gid
    assert got["sub"].FileType == "directory" and got["ln"].FileType == "symLink"
    d.Sort("size", True)
    sizes = [d.GetFileObject(i).Size64 for i in range(d.NumFilesAndDirs)]
    assert sizes == sorted(sizes)
    d.Sort("filename", False)
    assert d.GetFilename(0) == "sub"
    assert d.GetFilename(99) == "" and not d.LastMethodSuccess
    assert d.GetFileObject(99) is None
    peer.IncludeDotDirs = True
    peer.ReadDirMustMatch = "*.txt;*.log"
    h = peer.OpenDir(str(tmp_path))
    d = peer.ReadDir(h)
    peer.CloseHandle(h)
    assert sorted(d.GetFilename(i) for i in range(d.NumFilesAndDirs)) == ["a.txt", "b.log"]
    peer.ReadDirMustMatch = ""
    peer.ReadDirMustNotMatch = "*.txt"
    h = peer.OpenDir(str(tmp_path))
    d = peer.ReadDir(h)
    peer.CloseHandle(h)
    assert sorted(d.GetFilename(i) for i in range(d.NumFilesAndDirs)) == [".", "..", "b.log", "ln", "sub"]
    assert peer.ReadDir("00FF") is None and not peer.LastMethodSuccess


# ---------------------------------------------------------------- hostile server

@pytest.fixture
def hostile(tmp_path, keys):
    started = []

    def start(mode, content=b""):
        root = tmp_path / ("root_" + mode)
        root.mkdir()
        (root / "data.bin").write_bytes(content)
        extra = "Subsystem sftp %s %s %s %s" % (sys.executable, HOSTILE, mode, root)
        s = Sshd(tmp_path / ("sshd_" + mode), extra=extra, host_keys=keys["host"])
        s.authorize(keys["user"] + ".pub")
        started.append(s)
        sf = open_sftp(s, keys, IdleTimeoutMs=4000)
        return sf, root

    yield start
    for s in started:
        s.stop()


def test_hostile_names_never_leave_target(hostile, tmp_path):
    sf, _ = hostile("names")
    h = sf.OpenDir("dir")
    d = sf.ReadDir(h)
    assert d is not None, sf.LastErrorText
    names = [d.GetFilename(i) for i in range(d.NumFilesAndDirs)]
    assert "ok.txt" in names


# The local root is held from the call's start, and the folders below it are looked at and made
# in it: a root moved away and swapped for a link to another folder at the first file sends
# nothing, not even an empty folder, to that folder. The sync's missing/newer decisions are made
# in the held root too: what the other folder holds (the same names, a link at a folder's name)
# decides nothing, and every file still goes to the held root.
SWAP_OTHERS = {
    "empty": {},
    "the same names": {"a.txt": b"old", "sub/c.txt": b"old"},
    "a link at sub": {"sub": "elsewhere"},
}


@pytest.mark.parametrize("mode", [0, 1, 2])
@pytest.mark.parametrize("holds", sorted(SWAP_OTHERS))
def test_a_root_swapped_for_a_link_mid_sync_is_not_followed(hostile, tmp_path, holds, mode):
    target, moved, other = tmp_path / "tree", tmp_path / "moved", tmp_path / "other"
    target.mkdir()
    other.mkdir()
    (other / "elsewhere").mkdir()
    for name, data in SWAP_OTHERS[holds].items():
        (other / name).parent.mkdir(exist_ok=True)
        if isinstance(data, str):
            os.symlink(data, other / name)
        else:
            (other / name).write_bytes(data)
    before = sshd_peer.tree_snapshot(other)
    sf, root = hostile("swap", b"data")
    (root / "swap").write_text("%s\n%s\n%s\n" % (target, moved, other))
    ok = sf.SyncTreeDownload("dir", str(target), mode, True)
    assert moved.is_dir(), "the swap never ran: " + sf.LastErrorText
    assert sshd_peer.tree_snapshot(other) == before, sf.LastErrorText
    assert os.listdir(other / "elsewhere") == []
    assert ok, sf.LastErrorText
    assert (moved / "a.txt").read_bytes() == b"data"
    assert (moved / "sub" / "c.txt").read_bytes() == b"data", sf.LastErrorText


# A folder below the root that the sync will enter, swapped for a link to another folder at the
# first file, is not entered whatever the mode: nothing is looked at or written through the link,
# and the call fails.
@pytest.mark.parametrize("mode", [0, 1, 2])
def test_a_folder_below_swapped_for_a_link_mid_sync_is_not_entered(hostile, tmp_path, mode):
    target, moved, other = tmp_path / "tree", tmp_path / "moved", tmp_path / "other"
    (target / "sub").mkdir(parents=True)
    other.mkdir()
    (other / "c.txt").write_bytes(b"old")
    before = sshd_peer.tree_snapshot(other)
    sf, root = hostile("swap", b"data")
    (root / "swap").write_text("%s\n%s\n%s\n" % (target / "sub", moved, other))
    ok = sf.SyncTreeDownload("dir", str(target), mode, True)
    assert moved.is_dir(), "the swap never ran: " + sf.LastErrorText
    assert sshd_peer.tree_snapshot(other) == before, sf.LastErrorText
    assert os.listdir(moved) == [], sf.LastErrorText
    assert not ok
    assert "symbolic link" in sf.LastErrorText


def test_hostile_short_data_is_reread(hostile, tmp_path):
    content = os.urandom(200000)
    sf, _ = hostile("shortdata", content)
    out = tmp_path / "short.out"
    assert sf.DownloadFileByName("f", str(out)), sf.LastErrorText
    assert out.read_bytes() == content


@pytest.mark.parametrize("mode", ["writefail", "closefail"])
def test_hostile_upload_failure_status(hostile, tmp_path, mode):
    sf, _ = hostile(mode)
    src = tmp_path / "up"
    src.write_bytes(os.urandom(100000))
    assert not sf.UploadFileByName("f", str(src))
    assert "StatusResponseFromServer" in sf.LastErrorText


def test_a_stalled_download_fails_within_one_idle_wait(hostile, tmp_path):
    """A timed-out read sends CLOSE without waiting for its reply a second time."""
    sf, _ = hostile("stall", os.urandom(100000))
    t0 = time.monotonic()
    assert not sf.DownloadFileByName("f", str(tmp_path / "stalled.out"))
    took = time.monotonic() - t0
    assert took <= 4.0 + 0.5, took
    assert "FXP_CLOSE sent without waiting" in sf.LastErrorText


def test_hostile_huge_length(hostile, tmp_path):
    sf, _ = hostile("biglen")
    assert not sf.CreateDir("x")
    assert "out of bounds" in sf.LastErrorText
    assert not sf.IsConnected


def test_hostile_huge_name_count(hostile):
    sf, _ = hostile("bigcount")
    h = sf.OpenDir("dir")
    assert h
    assert sf.ReadDir(h) is None
    assert "NAME count exceeds" in sf.LastErrorText


# ---------------------------------------------------------------- tree sync

def make_tree(root):
    (root / "a" / "b").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "top.txt").write_bytes(b"top")
    (root / "a" / "one.bin").write_bytes(os.urandom(40000))
    (root / "a" / "b" / "two.txt").write_bytes(b"two")
    (root / "a" / "b" / "zero").write_bytes(b"")


def diff_clean(x, y):
    import subprocess
    r = subprocess.run(["diff", "-r", str(x), str(y)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr


def synced(sf):
    return [line for line in sf.SyncedFiles.split("\r\n") if line]


@pytest.mark.parametrize("mode", [0, 1, 2, 3, 4, 5])
def test_sync_tree_upload_modes(sftp, tmp_path, mode):
    local, remote = tmp_path / "local", tmp_path / "remote"
    make_tree(local)
    remote.mkdir()
    assert sftp.SyncTreeUpload(str(local), str(remote), mode, True), sftp.LastErrorText
    if mode == 3:  # only files that already exist remotely
        assert not (remote / "top.txt").exists()
        return
    diff_clean(local, remote)
    assert "a/b/two.txt" in synced(sftp) and "empty/" in synced(sftp)
    assert sftp.SyncTreeUpload(str(local), str(remote), mode, True), sftp.LastErrorText
    assert synced(sftp) == ([] if mode else synced(sftp))
    if mode in (2, 5):
        (local / "a" / "b" / "two.txt").write_bytes(b"TWO")
        os.utime(local / "a" / "b" / "two.txt", (2000000000, 2000000000))
        assert sftp.SyncTreeUpload(str(local), str(remote), mode, True), sftp.LastErrorText
        assert synced(sftp) == ["a/b/two.txt"]
        diff_clean(local, remote)


@pytest.mark.parametrize("mode", [0, 1, 2, 3, 5, 6])
def test_sync_tree_download_modes(sftp, tmp_path, mode):
    local, remote = tmp_path / "local", tmp_path / "remote"
    make_tree(remote)
    assert sftp.SyncTreeDownload(str(remote), str(local), mode, True), sftp.LastErrorText
    if mode == 3:
        assert not (local / "top.txt").exists() and (local / "a" / "b").is_dir()
        return
    diff_clean(remote, local)
    assert sftp.SyncTreeDownload(str(remote), str(local), mode, True), sftp.LastErrorText
    if mode:
        assert synced(sftp) == []
    if mode in (2, 6):
        os.utime(remote / "a" / "one.bin", (2000000000, 2000000000))
        (remote / "a" / "one.bin").write_bytes(b"changed")
        os.utime(remote / "a" / "one.bin", (2000000000, 2000000000))
        assert sftp.SyncTreeDownload(str(remote), str(local), mode, True), sftp.LastErrorText
        assert synced(sftp) == ["a/one.bin"]
        diff_clean(remote, local)


def test_a_tree_of_many_folders_downloads_within_a_low_descriptor_limit(sftp, tmp_path):
    sshd_peer.sync_many_folders_within_a_low_limit(sftp, tmp_path)


@pytest.mark.parametrize("room", [0, 1, 2, 3, 4, 6])
def test_a_tree_download_short_of_descriptors_fails_or_is_whole(sftp, tmp_path, room):
    sshd_peer.sync_short_of_descriptors(sftp, tmp_path, room)


@pytest.mark.parametrize("names,mode,taken", sshd_peer.LINK_AT_NAME_ROWS)
def test_a_sync_judges_a_link_at_a_files_name_by_the_file_it_names(sftp, tmp_path, names, mode,
                                                                    taken):
    sshd_peer.sync_over_a_link_at_a_name(sftp, tmp_path, names, mode, taken)


def test_sync_download_rules(sftp, tmp_path):
    local, remote = tmp_path / "local", tmp_path / "remote"
    make_tree(remote)
    assert not sftp.SyncTreeDownload(str(remote), str(local), 4, True)
    assert "Not a valid mode" in sftp.LastErrorText and not local.exists()
    assert sftp.SyncTreeDownload(str(remote), str(local), 1, False), sftp.LastErrorText
    assert (local / "top.txt").exists() and (local / "a").is_dir() and not (local / "a" / "one.bin").exists()
    (local / "top.txt").unlink()
    (remote / "a" / "b" / "extra").write_bytes(b"x")
    shutil_local = local / "a"
    import shutil
    shutil.rmtree(shutil_local)
    assert sftp.SyncTreeDownload(str(remote), str(local), 1, True)
    (local / "a" / "b" / "two.txt").unlink()
    assert sftp.SyncTreeDownload(str(remote), str(local), 99, True), sftp.LastErrorText
    assert synced(sftp) == ["a/b/two.txt"] and not (remote / "a" / "b" / "two.txt").exists()


def test_hostile_names_in_tree_download(hostile, tmp_path):
    sf, _ = hostile("names", b"abc")
    target = tmp_path / "target"
    assert sf.SyncTreeDownload("dir", str(target), 0, False), sf.LastErrorText
    assert sorted(os.listdir(target)) == ["ok.txt"]
    assert not (tmp_path / "x").exists() and not os.path.exists("/abs")
    assert "not a plain file name" in sf.LastErrorText


# ---------------------------------------------------------------- through an Ssh connection

def test_connect_through_ssh(server, keys, tmp_path):
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert ssh.Connect("127.0.0.1", server.port), ssh.LastErrorText
    assert ssh.AuthenticatePk(server.user, user_key(keys)), ssh.LastErrorText
    wrong = varnok2.SFtp()
    wrong.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["rsa"] + ".pub")
    assert not wrong.ConnectThroughSsh(ssh, "127.0.0.1", server.port)
    sf = varnok2.SFtp()
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    sf.IdleTimeoutMs = 10000
    assert sf.ConnectThroughSsh(ssh, "127.0.0.1", server.port), sf.LastErrorText
    assert sf.AuthenticatePk(server.user, user_key(keys)), sf.LastErrorText
    assert sf.InitializeSftp(), sf.LastErrorText
    data = os.urandom(3 << 20)
    (tmp_path / "src").write_bytes(data)
    assert sf.UploadFileByName(str(tmp_path / "remote"), str(tmp_path / "src")), sf.LastErrorText
    assert sf.DownloadFileByName(str(tmp_path / "remote"), str(tmp_path / "back")), sf.LastErrorText
    assert (tmp_path / "back").read_bytes() == data == (tmp_path / "remote").read_bytes()
    # the carrier connection still serves its own channels
    assert ssh.QuickCommand("echo hi", "utf-8").strip() == "hi"
    sf.Disconnect()
    assert ssh.IsConnected
    ssh.Disconnect()


# ---------------------------------------------------------------- a power cut after a tree download

def test_power_cut_after_a_tree_download_leaves_old_or_new(sftp, tmp_path):
    # Over an old tree on a loop-mounted ext4 (noauto_da_alloc): the download's renames reach
    # the journal only after the new bytes, so every name holds its old bytes or its new.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python", "fileio"))
    import loop_ext4
    if loop_ext4.why_not():
        pytest.skip(loop_ext4.why_not())
    remote = tmp_path / "remote"
    new = {"d%d/f%02d.bin" % (i % 3, i): os.urandom(1 + i * 997) for i in range(40)}
    old = {n: b"old" * (i + 1) for i, n in enumerate(list(new)[:30])}
    for n, data in new.items():
        (remote / n).parent.mkdir(parents=True, exist_ok=True)
        (remote / n).write_bytes(data)

    def download(dest):
        assert sftp.SyncTreeDownload(str(remote), dest, 0, True), sftp.LastErrorText

    for commit in (False, True):
        counts, bad = loop_ext4.cut_after_writing(str(tmp_path), "noauto_da_alloc", commit, old,
                                                  new, download)
        assert not bad, (commit, counts, bad[:5])
        assert not commit or counts["new"] == len(new), counts
