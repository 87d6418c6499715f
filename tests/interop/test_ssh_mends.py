"""Ssh, SFtp and Scp against OpenSSH's sshd on loopback: channel reads that keep
up with the data, a dead connection, whole-loop read limits, aborts, retired
algorithms, tree uploads beside directory links, partial downloads and SFTP
version 3 times."""
import hashlib
import os
import socket
import threading
import time

import pytest

import sshd_peer
from daemons import MultiEcho, kill_children
from sshd_peer import Sshd

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("mendkeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture(scope="module")
def server(tmp_path_factory, keys):
    d = tmp_path_factory.mktemp("mendd")
    with Sshd(d / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def connect(cls, server, keys, **settings):
    obj = getattr(varnok2, cls)()
    obj.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 10000
    for name, value in settings.items():
        setattr(obj, name, value)
    assert obj.Connect("127.0.0.1", server.port), obj.LastErrorText
    assert obj.AuthenticatePk(server.user, user_key(keys)), obj.LastErrorText
    return obj


@pytest.fixture(scope="module")
def echo():
    e = MultiEcho()
    yield e
    e.close()


# ---------------------------------------------------------------- (a) reads keep up

@pytest.mark.parametrize("size", [100_000, 1_000_000, 10_000_000])
@pytest.mark.parametrize("poll_ms", [0, 50, 500])
@pytest.mark.parametrize("reader", ["ChannelReadAndPoll", "ChannelPoll"])
def test_channel_reads_keep_up_with_an_echo(server, keys, echo, size, poll_ms, reader):
    ssh = connect("Ssh", server, keys)
    ch = ssh.OpenDirectTcpIpChannel("127.0.0.1", echo.port)
    assert ch > 0, ssh.LastErrorText
    data = os.urandom(size)
    start = time.monotonic()
    # calls on one object are serialised: the data goes out first, the echo comes back meanwhile
    assert ssh.ChannelSendData(ch, memoryview(data)), ssh.LastErrorText
    calls = 0
    while ssh.GetReceivedNumBytes(ch) < size and time.monotonic() - start < 10:
        getattr(ssh, reader)(ch, poll_ms)
        calls += 1
    took = time.monotonic() - start
    assert ssh.GetReceivedNumBytes(ch) == size, (took, calls)
    # A read that waits out its poll time while bytes wait takes tens of seconds here (and meets
    # the loop's 10 s bound); half that bound leaves a busy machine its slack.
    assert took < 5.0, (took, calls)
    # an idle call waits its poll time: ChannelPoll says nothing new arrived, ChannelReadAndPoll
    # gives what is buffered
    t0 = time.monotonic()
    assert getattr(ssh, reader)(ch, 300) == (-2 if reader == "ChannelPoll" else size)
    assert 0.25 < time.monotonic() - t0 < 1.5
    assert bytes(ssh.GetReceivedData(ch)) == data
    ssh.Disconnect()


# ---------------------------------------------------------------- (b) a dead connection

def kill_sessions(server):
    """SIGKILL to the sshd processes serving connections (the children of the listener)."""
    kill_children(server.proc.pid)


@pytest.mark.parametrize("streaming", [False, True])
@pytest.mark.parametrize("reader", ["ChannelReadAndPoll", "ChannelRead", "ChannelPoll", "ChannelReceiveToClose"])
def test_a_dead_connection_reads_buffered_bytes_then_fails(tmp_path, keys, streaming, reader):
    with Sshd(tmp_path / "sshd", host_keys=keys["host"]) as srv:
        srv.authorize(keys["user"] + ".pub")
        # A read that misses the dead connection waits out this 10 s time-out, twice the bound
        # below: the fault is well past it, a busy machine's honest reads well within it.
        ssh = connect("Ssh", srv, keys, ReadTimeoutMs=10000)
        ch = ssh.OpenSessionChannel()
        assert ssh.SendReqExec(ch, "echo early; sleep 60" if streaming else "sleep 60"), ssh.LastErrorText
        if streaming:
            deadline = time.monotonic() + 5
            while ssh.GetReceivedNumBytes(ch) < 6 and time.monotonic() < deadline:
                ssh.ChannelPoll(ch, 100)
        kill_sessions(srv)
        time.sleep(0.2)
        call = {"ChannelReadAndPoll": lambda: ssh.ChannelReadAndPoll(ch, 10000),
                "ChannelRead": lambda: ssh.ChannelRead(ch),
                "ChannelPoll": lambda: ssh.ChannelPoll(ch, 10000),
                "ChannelReceiveToClose": lambda: ssh.ChannelReceiveToClose(ch)}[reader]
        t0 = time.monotonic()
        first = call()
        assert time.monotonic() - t0 < 5
        if reader == "ChannelReceiveToClose":
            assert first is False
        else:
            assert first == (6 if streaming else -1)
            if streaming:
                assert ssh.GetReceivedText(ch, "utf-8") == "early\n"
                assert call() == -1
        assert not ssh.IsConnected


# ---------------------------------------------------------------- (e) whole-loop limits

@pytest.mark.parametrize("command", ["sleep 40", "seq 1 200; sleep 40", "seq 1 10000; sleep 40"])
def test_read_timeout_bounds_quick_command(server, keys, command):
    ssh = connect("Ssh", server, keys, ReadTimeoutMs=3000, IdleTimeoutMs=3000)
    t0 = time.monotonic()
    assert ssh.QuickCommand(command, "utf-8") is None or not ssh.LastMethodSuccess
    took = time.monotonic() - t0
    # One 3 s time-out in total; the stall is a wait that each line renews (to the 40 s sleep's
    # end), and a second time-out would mean the total was not kept.
    assert 2.9 < took < 6.0, took
    ssh.Disconnect()


def test_read_timeout_bounds_receive_to_close(server, keys):
    ssh = connect("Ssh", server, keys, ReadTimeoutMs=3000, IdleTimeoutMs=3000)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "seq 1 200; sleep 40")
    t0 = time.monotonic()
    assert not ssh.ChannelReceiveToClose(ch)
    # One 3 s time-out, as for QuickCommand: a second one would mean the total was not kept.
    assert 2.9 < time.monotonic() - t0 < 6.0
    # the output that came is kept
    assert ssh.GetReceivedText(ch, "utf-8").startswith("1\n2\n")
    ssh.Disconnect()


# ---------------------------------------------------------------- (d) abort

def abort_after(obj, seconds):
    t = threading.Timer(seconds, lambda: setattr(obj, "AbortCurrent", True))
    t.start()
    return t


def test_abort_stops_a_throttled_sftp_download(server, keys, tmp_path):
    src = tmp_path / "big.bin"
    with open(src, "wb") as f:
        f.truncate(64 * 1024 * 1024)
    sf = connect("SFtp", server, keys)
    assert sf.InitializeSftp(), sf.LastErrorText
    sf.BandwidthThrottleDown = 2 * 1024 * 1024
    t0 = time.monotonic()
    timer = abort_after(sf, 1.0)
    ok = sf.DownloadFileByName(str(src), str(tmp_path / "out.bin"))
    timer.join()
    assert not ok
    assert time.monotonic() - t0 < 2.5


def test_abort_stops_receive_to_close(server, keys):
    ssh = connect("Ssh", server, keys)
    ch = ssh.OpenSessionChannel()
    # a slow producer: 1 MB a second for a minute
    assert ssh.SendReqExec(ch, "for i in $(seq 60); do head -c 1000000 /dev/zero; sleep 1; done")
    t0 = time.monotonic()
    timer = abort_after(ssh, 1.0)
    assert not ssh.ChannelReceiveToClose(ch)
    timer.join()
    assert time.monotonic() - t0 < 2.5


def test_abort_stops_a_connect_to_a_silent_listener(keys):
    quiet = socket.socket()
    quiet.bind(("127.0.0.1", 0))
    quiet.listen(1)
    try:
        for cls in ("Ssh", "SFtp", "SshTunnel"):
            obj = getattr(varnok2, cls)()
            obj.ConnectTimeoutMs = 20000
            obj.IdleTimeoutMs = 20000
            t0 = time.monotonic()
            timer = abort_after(obj, 0.5)
            assert not obj.Connect("127.0.0.1", quiet.getsockname()[1])
            timer.join()
            assert time.monotonic() - t0 < 1.5, cls
    finally:
        quiet.close()


# ---------------------------------------------------------------- (i) retired algorithms

def client_proposal(log):
    """The client's KEXINIT lists as sshd's debug log shows them."""
    at = log.rfind("peer client KEXINIT proposal")
    assert at >= 0, log[-2000:]
    end = log.find("kex: algorithm:", at)
    return log[at:end if end > 0 else None]


def test_no_retired_algorithm_by_default(server, keys):
    ssh = connect("Ssh", server, keys)
    ssh.Disconnect()
    proposal = client_proposal(server.log_text())
    assert "curve25519-sha256" in proposal and "aes128-ctr" in proposal
    for name in ("diffie-hellman-group1-sha1", "ssh-dss", "3des-cbc", "blowfish-cbc", "arcfour",
                 "hmac-sha1-96", "hmac-md5"):
        assert name not in proposal, name


@pytest.mark.parametrize("sshd_line,setting,value,expect", [
    ("Ciphers 3des-cbc", "ForceCipher", "3des-cbc", "3des-cbc"),
    ("MACs hmac-md5\nCiphers aes128-ctr", "UncommonOptions", "hmac-md5", "hmac-md5"),
    ("MACs hmac-sha1-96\nCiphers aes128-ctr", "UncommonOptions", "hmac-sha1-96", "hmac-sha1-96"),
])
def test_a_retired_algorithm_only_when_named(tmp_path, keys, sshd_line, setting, value, expect):
    with Sshd(tmp_path / "sshd", extra=sshd_line, host_keys=keys["host"]) as srv:
        ssh = varnok2.Ssh()
        ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
        ssh.ConnectTimeoutMs = 5000
        assert not ssh.Connect("127.0.0.1", srv.port)
        assert "No common" in ssh.LastErrorText
        setattr(ssh, setting, value)
        assert ssh.Connect("127.0.0.1", srv.port), ssh.LastErrorText
        js = ssh.LastJsonData()
        got = js.StringOf("outgoingCryptAlg") + " " + js.StringOf("outgoingMacAlg")
        assert expect in got
        assert "retired algorithm" in ssh.LastErrorText or setting == "ForceCipher"


# ---------------------------------------------------------------- (g) directory links

def make_linked_tree(root, outside):
    (outside).mkdir()
    (outside / "secret.txt").write_text("canary")
    up = root / "up"
    (up / "a").mkdir(parents=True)
    (up / "a" / "f.txt").write_text("f")
    (up / "real.txt").write_text("r")
    os.symlink(str(outside), up / "dir_link")
    os.symlink("..", up / "a" / "parent")
    os.symlink(".", up / "a" / "self")
    os.symlink("missing", up / "dangling")
    os.symlink("dir_link", up / "chained")
    os.symlink("real.txt", up / "file_link")
    return up


def remote_files(root):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in filenames:
            out.append(os.path.relpath(os.path.join(dirpath, n), root))
    return sorted(out)


@pytest.mark.parametrize("cls", ["SFtp", "Scp"])
def test_tree_uploads_do_not_follow_directory_links(server, keys, tmp_path, cls):
    up = make_linked_tree(tmp_path / "src", tmp_path / "outside")
    dest = tmp_path / "dest"
    dest.mkdir()
    if cls == "SFtp":
        sf = connect("SFtp", server, keys)
        assert sf.InitializeSftp(), sf.LastErrorText
        assert sf.SyncTreeUpload(str(up), str(dest), 0, True), sf.LastErrorText
        log = sf.LastErrorText
    else:
        ssh = connect("Ssh", server, keys)
        sc = varnok2.Scp()
        assert sc.UseSsh(ssh)
        assert sc.SyncTreeUpload(str(up), str(dest), 0, True), sc.LastErrorText
        log = sc.LastErrorText
    # what `put -R` of OpenSSH's sftp makes: regular files and links to files
    assert remote_files(dest) == ["a/f.txt", "file_link", "real.txt"]
    assert "Skipping a symbolic link to a directory." in log
    assert (dest / "file_link").read_text() == "r"


# ---------------------------------------------------------------- (j) partial downloads

def test_a_failed_download_keeps_its_bytes_for_a_resume(tmp_path, keys):
    with Sshd(tmp_path / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as srv:
        srv.authorize(keys["user"] + ".pub")
        data = os.urandom(48 * 1024 * 1024)
        src = tmp_path / "big.bin"
        src.write_bytes(data)
        sf = connect("SFtp", srv, keys, BandwidthThrottleDown=8 * 1024 * 1024)
        assert sf.InitializeSftp(), sf.LastErrorText
        threading.Timer(1.5, kill_sessions, args=(srv,)).start()
        target = tmp_path / "got.bin"
        assert not sf.DownloadFileByName(str(src), str(target))
        assert "kept under its name" in sf.LastErrorText
        got = target.read_bytes()
        assert 0 < len(got) < len(data) and data.startswith(got)
        assert not [n for n in os.listdir(tmp_path) if n.endswith(".part")]
    with Sshd(tmp_path / "sshd2", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as srv:
        srv.authorize(keys["user"] + ".pub")
        sf = connect("SFtp", srv, keys)
        assert sf.InitializeSftp(), sf.LastErrorText
        assert sf.ResumeDownloadFileByName(str(src), str(target)), sf.LastErrorText
        assert hashlib.sha256(target.read_bytes()).digest() == hashlib.sha256(data).digest()


def test_a_failed_download_never_replaces_an_existing_file(tmp_path, keys):
    with Sshd(tmp_path / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as srv:
        srv.authorize(keys["user"] + ".pub")
        src = tmp_path / "big.bin"
        with open(src, "wb") as f:
            f.truncate(48 * 1024 * 1024)
        target = tmp_path / "got.bin"
        target.write_bytes(b"old")
        sf = connect("SFtp", srv, keys, BandwidthThrottleDown=8 * 1024 * 1024)
        assert sf.InitializeSftp(), sf.LastErrorText
        threading.Timer(1.0, kill_sessions, args=(srv,)).start()
        assert not sf.DownloadFileByName(str(src), str(target))
        assert target.read_bytes() == b"old"
        assert "partly downloaded file is removed" in sf.LastErrorText
        assert not [n for n in os.listdir(tmp_path) if n.endswith(".part")]


# ---------------------------------------------------------------- (k) SFTP version 3 times

@pytest.mark.parametrize("when,ok", [("Mon, 01 Jan 2200 00:00:00 GMT", False), ("Sat, 01 Jan 1966 00:00:00 GMT", False),
                                     ("Sun, 07 Feb 2106 06:28:15 GMT", True)])
def test_v3_times_outside_32_bits_fail_before_sending(server, keys, tmp_path, when, ok):
    f = tmp_path / "t.txt"
    f.write_text("x")
    before = os.stat(f).st_mtime
    sf = connect("SFtp", server, keys)
    assert sf.InitializeSftp(), sf.LastErrorText
    assert sf.SetLastModifiedTimeStr(str(f), False, when) is ok, sf.LastErrorText
    if ok:
        assert int(os.stat(f).st_mtime) == 2**32 - 1
    else:
        assert "outside the range of SFTP version 3" in sf.LastErrorText
        assert os.stat(f).st_mtime == before


# ---------------------------------------------------------------- (h) crossed connects

def test_crossed_connects_through_each_other_end(server, keys):
    """a through b while b through a: each takes the other's transport under that object's lock
    alone, so neither waits on the other for good (either may fail, as its outer connection is
    being replaced)."""
    for _ in range(3):
        a = connect("Ssh", server, keys)
        b = connect("Ssh", server, keys)
        results = {}

        def run(name, obj, other):
            results[name] = obj.ConnectThroughSsh(other, "127.0.0.1", server.port)

        threads = [threading.Thread(target=run, args=p, daemon=True) for p in (("a", a, b), ("b", b, a))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert not any(t.is_alive() for t in threads), results
        assert len(results) == 2


def connect_through(cls, via, server, keys):
    obj = getattr(varnok2, cls)()
    obj.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 10000
    assert obj.ConnectThroughSsh(via, "127.0.0.1", server.port), obj.LastErrorText
    assert obj.AuthenticatePk(server.user, user_key(keys)), obj.LastErrorText
    return obj


@pytest.mark.parametrize("top", ["Ssh", "SFtp", "SshTunnel"])
def test_a_connect_past_the_middle_of_a_chain_ends_beside_the_middles_calls(server, keys, top):
    """top runs through middle, middle through bottom; top reconnects through bottom while
    another thread keeps using middle. The close of top's old connection takes middle's lock
    and middle's calls take bottom's: the connect must not hold bottom's lock while it closes
    (the build before stuck within two rounds, each call waiting for the other for good)."""
    for _ in range(10):
        bottom = connect("Ssh", server, keys)
        middle = connect_through("Ssh", bottom, server, keys)
        obj = connect_through(top, middle, server, keys)
        stop = threading.Event()

        def use_middle():
            while not stop.is_set():
                middle.SendIgnore()

        user = threading.Thread(target=use_middle, daemon=True)
        user.start()
        time.sleep(0.02)
        results = []
        t = threading.Thread(target=lambda: results.append(
            obj.ConnectThroughSsh(bottom, "127.0.0.1", server.port)), daemon=True)
        t.start()
        t.join(30)
        stop.set()
        user.join(30)
        assert not t.is_alive() and not user.is_alive()
        assert results == [True], obj.LastErrorText
        assert obj.AuthenticatePk(server.user, user_key(keys)), obj.LastErrorText
