"""Scp against OpenSSH's sshd and scp on loopback, and a hostile remote scp."""
import hashlib
import os
import shutil
import stat
import subprocess
import sys

import pytest

import sshd_peer
from sshd_peer import Sshd

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")

HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scp_hostile_source.py")
SCP = shutil.which("scp") or "/usr/bin/scp"


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("scpkeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519"),
            "dir": d}


@pytest.fixture(scope="module")
def server(tmp_path_factory, keys):
    d = tmp_path_factory.mktemp("scpd")
    with Sshd(d / "sshd", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


def connect_ssh(server, keys):
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    ssh.ConnectTimeoutMs = 5000
    ssh.IdleTimeoutMs = 10000
    assert ssh.Connect("127.0.0.1", server.port), ssh.LastErrorText
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read())
    assert ssh.AuthenticatePk(server.user, k), ssh.LastErrorText
    return ssh


@pytest.fixture
def scp(server, keys):
    ssh = connect_ssh(server, keys)
    s = varnok2.Scp()
    assert s.UseSsh(ssh)
    yield s
    ssh.Disconnect()


def openssh_scp(keys, server, *args):
    known = keys["dir"] / "known_hosts"
    with open(keys["host"]["ed25519"] + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    known.write_text("[127.0.0.1]:%d %s %s\n" % (server.port, typ, b64))
    argv = [SCP, "-O", "-q", "-P", str(server.port), "-i", keys["user"], "-o", "UserKnownHostsFile=%s" % known,
            "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", *args]
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    subprocess.run(argv, check=True, timeout=30, env=env)


NAMES = ["plain.txt", "with space.txt", "semi;colon", "quote'single", 'dq"x', "dollar$HOME", "-dash", "back`tick`",
         "amp&pipe|"]


def test_files_with_shell_characters_round_trip(scp, server, keys, tmp_path):
    for i, name in enumerate(NAMES):
        data = os.urandom(1000 * i + 1)
        src = tmp_path / ("src%d" % i)
        src.write_bytes(data)
        remote = tmp_path / name
        assert scp.UploadFile(str(src), str(remote)), scp.LastErrorText
        assert remote.read_bytes() == data
        back = tmp_path / ("back%d" % i)
        assert scp.DownloadFile(str(remote), str(back)), scp.LastErrorText
        assert back.read_bytes() == data
    assert sorted(os.listdir(tmp_path)) == sorted(NAMES + ["src%d" % i for i in range(len(NAMES))] +
                                                  ["back%d" % i for i in range(len(NAMES))])


@pytest.mark.parametrize("size", [0, 1, 32768, (1 << 20) + 1])
def test_openssh_scp_agrees(scp, server, keys, tmp_path, size):
    data = os.urandom(size)
    src = tmp_path / "ours"
    src.write_bytes(data)
    remote = tmp_path / "remote.bin"
    assert scp.UploadFile(str(src), str(remote)), scp.LastErrorText
    fetched = tmp_path / "fetched"
    openssh_scp(keys, server, "%s@127.0.0.1:%s" % (server.user, remote), str(fetched))
    assert fetched.read_bytes() == data
    theirs = tmp_path / "theirs"
    theirs.write_bytes(data[::-1])
    openssh_scp(keys, server, str(theirs), "%s@127.0.0.1:%s" % (server.user, tmp_path / "up.bin"))
    assert scp.DownloadFile(str(tmp_path / "up.bin"), str(tmp_path / "down")), scp.LastErrorText
    assert (tmp_path / "down").read_bytes() == data[::-1]


def test_memory_and_string_transfers(scp, tmp_path):
    remote = str(tmp_path / "mem.bin")
    assert scp.UploadBinary(remote, memoryview(b"\x00\x01binary"))
    assert bytes(scp.DownloadBinary(remote)) == b"\x00\x01binary"
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(b"pre"))
    assert scp.DownloadBd(remote, bd) and bytes(bd.GetBinary()) == b"pre\x00\x01binary"
    assert scp.UploadBd(remote + "2", bd)
    assert open(remote + "2", "rb").read() == b"pre\x00\x01binary"
    assert scp.UploadString(remote + ".txt", "h\u00e9llo", "iso-8859-1")
    assert open(remote + ".txt", "rb").read() == b"h\xe9llo"
    assert scp.DownloadString(remote + ".txt", "iso-8859-1") == "h\u00e9llo"
    assert scp.UploadString(remote + ".bom", "x", "bom:utf-8")
    assert open(remote + ".bom", "rb").read() == b"\xef\xbb\xbfx"
    assert scp.UploadBinaryEncoded(remote + ".enc", "AAEC", "base64")
    assert open(remote + ".enc", "rb").read() == b"\x00\x01\x02"
    assert scp.DownloadBinaryEncoded(remote + ".enc", "hex") == "000102"
    assert bytes(scp.DownloadBinary(str(tmp_path / "missing"))) == b"" and not scp.LastMethodSuccess


def test_perm_override_and_readonly(scp, tmp_path):
    src = tmp_path / "p"
    src.write_bytes(b"perm")
    scp.UnixPermOverride = " 0640 "
    assert scp.UnixPermOverride == "0640"
    assert scp.UploadFile(str(src), str(tmp_path / "p640")), scp.LastErrorText
    assert stat.S_IMODE(os.stat(tmp_path / "p640").st_mode) == 0o640
    scp.UnixPermOverride = "rw-r--r--"
    assert scp.UnixPermOverride == ""
    os.chmod(tmp_path / "p640", 0o444)
    assert scp.DownloadFile(str(tmp_path / "p640"), str(tmp_path / "ro")), scp.LastErrorText
    assert not os.stat(tmp_path / "ro").st_mode & 0o200


def test_failed_download_keeps_old_file_and_no_ssh(scp, tmp_path):
    keep = tmp_path / "keep"
    keep.write_bytes(b"old")
    assert not scp.DownloadFile(str(tmp_path / "missing"), str(keep))
    assert keep.read_bytes() == b"old" and os.listdir(tmp_path) == ["keep"]
    lone = varnok2.Scp()
    assert not lone.UploadFile(str(keep), str(tmp_path / "x"))
    assert "Must call UseSsh first." in lone.LastErrorText


def make_tree(root):
    (root / "a" / "b").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "top file.txt").write_bytes(b"top")
    (root / "a" / "one.bin").write_bytes(os.urandom(40000))
    (root / "a" / "b" / "two.txt").write_bytes(b"two")


def diff_clean(x, y):
    r = subprocess.run(["diff", "-r", str(x), str(y)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr


def synced(s):
    return [line for line in s.SyncedFiles.split("\r\n") if line]


@pytest.mark.parametrize("mode", [0, 1, 2, 5])
def test_tree_upload_and_download(scp, tmp_path, mode):
    local, remote, back = tmp_path / "local", tmp_path / "remote", tmp_path / "back"
    make_tree(local)
    remote.mkdir()
    assert scp.SyncTreeUpload(str(local), str(remote), mode, True), scp.LastErrorText
    diff_clean(local, remote)
    assert "a/b/two.txt" in synced(scp)
    assert scp.SyncTreeUpload(str(local), str(remote), mode, True), scp.LastErrorText
    if mode:
        assert synced(scp) == []
    dl_mode = {0: 0, 1: 1, 2: 2, 5: 6}[mode]
    assert scp.SyncTreeDownload(str(remote), str(back), dl_mode, True), scp.LastErrorText
    diff_clean(remote, back)
    assert scp.SyncTreeDownload(str(remote), str(back), dl_mode, True), scp.LastErrorText
    if dl_mode:
        assert synced(scp) == []
    if mode in (2, 5):
        (local / "a" / "one.bin").write_bytes(b"touched")
        os.utime(local / "a" / "one.bin", (2000000000, 2000000000))
        assert scp.SyncTreeUpload(str(local), str(remote), mode, True), scp.LastErrorText
        assert synced(scp) == ["a/one.bin"]
        assert scp.SyncTreeDownload(str(remote), str(back), dl_mode, True), scp.LastErrorText
        assert synced(scp) == ["a/one.bin"]
        diff_clean(local, back)


def test_a_tree_of_many_folders_downloads_within_a_low_descriptor_limit(scp, tmp_path):
    sshd_peer.sync_many_folders_within_a_low_limit(scp, tmp_path)


@pytest.mark.parametrize("room", [0, 1, 2, 3, 4, 6])
def test_a_tree_download_short_of_descriptors_fails_or_is_whole(scp, tmp_path, room):
    sshd_peer.sync_short_of_descriptors(scp, tmp_path, room)


@pytest.mark.parametrize("names,mode,taken", sshd_peer.LINK_AT_NAME_ROWS)
def test_a_sync_judges_a_link_at_a_files_name_by_the_file_it_names(scp, tmp_path, names, mode,
                                                                   taken):
    sshd_peer.sync_over_a_link_at_a_name(scp, tmp_path, names, mode, taken)


@pytest.fixture
def hostile(tmp_path, keys):
    started = []

    def start(mode, *args):
        extra = "ForceCommand %s %s %s" % (sys.executable, HOSTILE, " ".join((mode,) + args))
        s = Sshd(tmp_path / ("sshd_" + "_".join((mode,) + args).replace(":", "_")), extra=extra,
                 host_keys=keys["host"])
        s.authorize(keys["user"] + ".pub")
        started.append(s)
        ssh = connect_ssh(s, keys)
        ssh.IdleTimeoutMs = 3000
        sc = varnok2.Scp()
        sc.UseSsh(ssh)
        return sc

    yield start
    for s in started:
        s.stop()


def test_hostile_scp_records(hostile, tmp_path):
    target = tmp_path / "t" / "inner"
    target.mkdir(parents=True)
    sc = hostile("absdir")
    assert sc.SyncTreeDownload("root", str(target), 0, True), sc.LastErrorText
    assert sorted(os.listdir(target)) == ["ok"]
    assert not os.path.exists("/abs/f") and not (tmp_path / "t" / "x").exists()
    sc = hostile("dotdot")
    keep = target / "keep"
    keep.write_bytes(b"old")
    # a single-file download writes to the path given, whatever name arrives
    assert sc.DownloadFile("x", str(keep)), sc.LastErrorText
    assert keep.read_bytes() == b"hello" and not (tmp_path / "t" / "x").exists()


def test_hostile_scp_short_data(hostile, tmp_path):
    sc = hostile("short")
    keep = tmp_path / "keep"
    keep.write_bytes(b"old")
    assert not sc.DownloadFile("f", str(keep))
    assert keep.read_bytes() == b"old" and sorted(os.listdir(tmp_path)) == ["keep", "sshd_short"]


@pytest.mark.parametrize("how", ["size", "letters", "error", "minus"])
def test_a_bad_header_fails_tree_and_single_downloads(hostile, tmp_path, how):
    """Only a clean end of the remote's data ends a tree; a header that does not parse fails both."""
    target = tmp_path / "tree"
    sc = hostile("bad:" + how)
    assert not sc.SyncTreeDownload("root", str(target), 0, True)
    assert "errReturnLoc" in sc.LastErrorText
    assert sorted(os.listdir(target)) == ["before"]
    sc = hostile("bad:" + how, "single")
    keep = tmp_path / "keep"
    keep.write_bytes(b"old")
    assert not sc.DownloadFile("big", str(keep))
    assert keep.read_bytes() == b"old"


def test_a_good_tree_from_the_same_source(hostile, tmp_path):
    target = tmp_path / "tree"
    sc = hostile("good")
    assert sc.SyncTreeDownload("root", str(target), 0, True), sc.LastErrorText
    assert sorted(os.listdir(target)) == ["after", "before"]
