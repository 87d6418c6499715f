"""The mends' rows against the two other servers: dropbear (RSA signatures by its
server-sig-algs, whole-loop read limits, channel reads that keep up with an echo) and a
python3-paramiko server (read limits, a connection that dies under a reader, SFTP version 3
times). test_ssh_mends.py runs the same mends against OpenSSH's sshd."""
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

import dropbear_peer
import sshd_peer
from daemons import MultiEcho, kill_children

varnok2 = pytest.importorskip("varnok2")
HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scp_hostile_source.py")
try:
    import paramiko
except ImportError:
    paramiko = None
needs_paramiko = pytest.mark.skipif(paramiko is None, reason="needs python3-paramiko")


def read_key(path):
    k = varnok2.SshKey()
    with open(path) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


@pytest.fixture(scope="module")
def echo():
    e = MultiEcho()
    yield e
    e.close()


# ---------------------------------------------------------------- dropbear

@pytest.fixture(scope="module")
def dropbear(tmp_path_factory):
    """Logins with the "forced" key run scp_hostile_source.py with the arguments in the file
    peer["mode"], whatever command the client asks for."""
    d = tmp_path_factory.mktemp("dropbear")
    users = {alg: sshd_peer.keygen(d / ("user_" + alg), alg) for alg in ("rsa", "ed25519")}
    users["forced"] = sshd_peer.keygen(d / "user_forced", "ed25519")
    mode = d / "mode"
    forced = d / "forced.sh"
    forced.write_text('#!/bin/sh\nexec %s %s $(cat %s)\n' % (sys.executable, HOSTILE, mode))
    os.chmod(forced, 0o755)
    pubs = [users["rsa"] + ".pub", users["ed25519"] + ".pub", (str(forced), users["forced"] + ".pub")]
    with dropbear_peer.dropbear(d, pubs) as peer:
        yield dict(peer, keys=users, mode=mode)


def dropbear_ssh(peer, alg="ed25519", **settings):
    """Logs in with the user key of that algorithm ("forced": the hostile scp source)."""
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = peer["fp"]
    ssh.ConnectTimeoutMs = 5000
    ssh.IdleTimeoutMs = 10000
    for name, value in settings.items():
        setattr(ssh, name, value)
    assert ssh.Connect("127.0.0.1", peer["port"]), ssh.LastErrorText
    assert ssh.AuthenticatePk(peer["user"], read_key(peer["keys"][alg])), ssh.LastErrorText
    return ssh


def test_dropbear_rsa_signs_with_the_first_algorithm_it_lists(dropbear):
    """dropbear 2022.83's server-sig-algs names rsa-sha2-256 and ssh-rsa, not -512."""
    ssh = dropbear_ssh(dropbear, "rsa")
    log = ssh.LastErrorText
    assert "rsa-sha2-256" in log and "rsa-sha2-512" not in log.split("serverSigAlgs")[-1], log
    assert ssh.QuickCommand("echo signed", "utf-8") == "signed\n"
    ssh.Disconnect()


# The read time-out of the QuickCommand rows. A command that missed it lasts its whole stall
# (dropbear's 40 s sleep; the paramiko peer's silence, until the client goes), one that waited a
# second time-out twice it; a busy machine makes the one time-out longer, never twice as long.
QUICK_TIMEOUT_S = 3


@pytest.mark.parametrize("command", ["sleep 40", "seq 1 200; sleep 40"])
def test_dropbear_read_timeout_bounds_quick_command(dropbear, command):
    ssh = dropbear_ssh(dropbear, ReadTimeoutMs=QUICK_TIMEOUT_S * 1000,
                       IdleTimeoutMs=QUICK_TIMEOUT_S * 1000)
    t0 = time.monotonic()
    assert ssh.QuickCommand(command, "utf-8") is None or not ssh.LastMethodSuccess
    assert QUICK_TIMEOUT_S - 0.1 < time.monotonic() - t0 < 2 * QUICK_TIMEOUT_S
    ssh.Disconnect()


@pytest.mark.parametrize("reader,poll_ms", [("ChannelReadAndPoll", 50), ("ChannelPoll", 0), ("ChannelPoll", 500)])
def test_dropbear_channel_reads_keep_up_with_an_echo(dropbear, echo, reader, poll_ms):
    ssh = dropbear_ssh(dropbear)
    ch = ssh.OpenDirectTcpIpChannel("127.0.0.1", echo.port)
    assert ch > 0, ssh.LastErrorText
    data = os.urandom(1_000_000)
    start = time.monotonic()
    assert ssh.ChannelSendData(ch, memoryview(data)), ssh.LastErrorText
    while ssh.GetReceivedNumBytes(ch) < len(data) and time.monotonic() - start < 10:
        getattr(ssh, reader)(ch, poll_ms)
    assert time.monotonic() - start < 2.0
    assert ssh.GetReceivedData(ch) == data
    ssh.Disconnect()


@pytest.mark.parametrize("reader", ["ChannelReadAndPoll", "ChannelRead", "ChannelPoll"])
def test_dropbear_dead_connection_reads_buffered_bytes_then_fails(dropbear, reader):
    # A call that misses the dead connection waits out this 10 s time-out, twice the bound
    # below: the fault is well past it, a busy machine's honest calls well within it.
    ssh = dropbear_ssh(dropbear, ReadTimeoutMs=10000)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "echo early; sleep 60"), ssh.LastErrorText
    deadline = time.monotonic() + 5
    while ssh.GetReceivedNumBytes(ch) < 6 and time.monotonic() < deadline:
        ssh.ChannelPoll(ch, 100)
    # unshare and sh exec into dropbear: the connection's processes are its children
    kill_children(dropbear["pid"])
    time.sleep(0.2)
    call = {"ChannelReadAndPoll": lambda: ssh.ChannelReadAndPoll(ch, 10000), "ChannelRead": lambda: ssh.ChannelRead(ch),
            "ChannelPoll": lambda: ssh.ChannelPoll(ch, 10000)}[reader]
    t0 = time.monotonic()
    assert call() == 6
    assert ssh.GetReceivedText(ch, "utf-8") == "early\n"
    assert call() == -1
    assert time.monotonic() - t0 < 5
    assert not ssh.IsConnected


# ---------------------------------------------------------------- python3-paramiko

class StallingServer(paramiko.ServerInterface if paramiko else object):
    """Password logins; exec "stall N" sends the lines 1..N and then nothing, "die N" sends them
    and drops the connection, "scp ..." runs scp_hostile_source.py with the arguments in
    forced["mode"]; SFTP on the real file system."""

    def __init__(self, transport, forced):
        self.transport = transport
        self.forced = forced

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL if (username, password) == ("alice", "pw 1") else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_exec_request(self, channel, command):
        verb, _, count = command.decode().partition(" ")
        if verb == "scp":
            argv = [sys.executable, HOSTILE] + self.forced["mode"].split()
            threading.Thread(target=run_on_channel, args=(channel, argv), daemon=True).start()
            return True

        def run():
            threading.Event().wait(0.1)
            channel.sendall("".join("%d\n" % i for i in range(1, int(count or 0) + 1)).encode())
            if verb == "die":
                threading.Event().wait(0.3)
                self.transport.sock.shutdown(socket.SHUT_RDWR)
                self.transport.close()
        threading.Thread(target=run, daemon=True).start()
        return True


def run_on_channel(channel, argv):
    """Runs argv with the channel as its stdin and stdout, then sends its exit status and closes."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def inbound():
        try:
            for data in iter(lambda: channel.recv(32768), b""):
                proc.stdin.write(data)
                proc.stdin.flush()
        except OSError:
            pass
        finally:
            try:
                proc.stdin.close()
            except OSError:
                pass
    threading.Thread(target=inbound, daemon=True).start()
    try:
        for data in iter(lambda: proc.stdout.read1(32768), b""):
            channel.sendall(data)
        channel.send_exit_status(proc.wait(10))
    except (OSError, EOFError, subprocess.TimeoutExpired):
        proc.kill()
        proc.wait()
    channel.close()


class FileSystemSftp(paramiko.SFTPServerInterface if paramiko else object):
    """What SetLastModifiedTimeStr needs of a server: the attributes of a path and setting them."""

    def stat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(path))
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)

    lstat = stat

    def chattr(self, path, attr):
        try:
            if attr._flags & attr.FLAG_AMTIME:
                os.utime(path, (attr.st_atime, attr.st_mtime))
            if attr._flags & attr.FLAG_PERMISSIONS:
                os.chmod(path, attr.st_mode & 0o7777)
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)
        return paramiko.SFTP_OK

    def canonicalize(self, path):
        return os.path.realpath(path)


@pytest.fixture(scope="module")
def paramiko_server(tmp_path_factory):
    """A paramiko server for the module: every accepted connection gets its own transport."""
    if paramiko is None:
        pytest.skip("needs python3-paramiko")
    d = tmp_path_factory.mktemp("pmends")
    host = sshd_peer.keygen(d / "host_ed25519", "ed25519")
    host_key = paramiko.Ed25519Key.from_private_key_file(host)
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(8)
    transports = []
    forced = {"mode": "good"}

    def accept():
        while True:
            try:
                conn, _ = lsock.accept()
            except OSError:
                return
            t = paramiko.Transport(conn)
            t.add_server_key(host_key)
            t.set_subsystem_handler("sftp", paramiko.SFTPServer, FileSystemSftp)
            transports.append(t)
            try:
                t.start_server(server=StallingServer(t, forced))
            except Exception:  # noqa: BLE001  (a client that went away)
                t.close()

    threading.Thread(target=accept, daemon=True).start()
    yield {"port": lsock.getsockname()[1], "fp": sshd_peer.sha256_fingerprint(host + ".pub"), "forced": forced}
    lsock.close()
    for t in transports:
        t.close()


def paramiko_login(peer, cls="Ssh", **settings):
    obj = getattr(varnok2, cls)()
    obj.HostKeyFingerprint = peer["fp"]
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 10000
    for name, value in settings.items():
        setattr(obj, name, value)
    assert obj.Connect("127.0.0.1", peer["port"]), obj.LastErrorText
    assert obj.AuthenticatePw("alice", "pw 1"), obj.LastErrorText
    return obj


@pytest.mark.parametrize("command", ["stall 0", "stall 200", "stall 10000"])
def test_paramiko_read_timeout_bounds_quick_command(paramiko_server, command):
    ssh = paramiko_login(paramiko_server, ReadTimeoutMs=QUICK_TIMEOUT_S * 1000,
                         IdleTimeoutMs=QUICK_TIMEOUT_S * 1000)
    t0 = time.monotonic()
    assert ssh.QuickCommand(command, "utf-8") is None or not ssh.LastMethodSuccess
    assert QUICK_TIMEOUT_S - 0.1 < time.monotonic() - t0 < 2 * QUICK_TIMEOUT_S
    ssh.Disconnect()


@pytest.mark.parametrize("reader", ["ChannelReadAndPoll", "ChannelRead", "ChannelPoll"])
def test_paramiko_dead_connection_reads_buffered_bytes_then_fails(paramiko_server, reader):
    # A call that misses the dropped connection waits out a 10 s time-out, twice the bound below.
    ssh = paramiko_login(paramiko_server, ReadTimeoutMs=10000)
    ch = ssh.OpenSessionChannel()
    assert ch >= 0 and ssh.SendReqExec(ch, "die 100"), ssh.LastErrorText
    args = {"ChannelReadAndPoll": (ch, 10000), "ChannelRead": (ch,), "ChannelPoll": (ch, 10000)}[reader]
    got, results = "", []
    t0 = time.monotonic()
    while time.monotonic() - t0 < 25:
        n = getattr(ssh, reader)(*args)
        results.append(n)
        if n > 0:
            got += ssh.GetReceivedText(ch, "utf-8")
        elif n == -1:
            break
    # the lines that came before the connection died, then -1 (not -2 for ever), in time
    assert results[-1] == -1, results
    assert time.monotonic() - t0 < 5
    assert got == "".join("%d\n" % i for i in range(1, 101))
    assert not ssh.IsConnected


@pytest.mark.parametrize("when,ok", [("Mon, 01 Jan 2200 00:00:00 GMT", False), ("Sat, 01 Jan 1966 00:00:00 GMT", False),
                                     ("Sun, 07 Feb 2106 06:28:15 GMT", True)])
def test_paramiko_sftp_v3_times_outside_32_bits_fail_before_sending(paramiko_server, tmp_path, when, ok):
    f = tmp_path / "t.txt"
    f.write_text("x")
    before = os.stat(f).st_mtime
    sf = paramiko_login(paramiko_server, "SFtp")
    assert sf.InitializeSftp(), sf.LastErrorText
    assert sf.ProtocolVersion == 3
    assert sf.SetLastModifiedTimeStr(str(f), False, when) is ok, sf.LastErrorText
    if ok:
        assert int(os.stat(f).st_mtime) == 2**32 - 1
    else:
        assert "outside the range of SFTP version 3" in sf.LastErrorText
        assert os.stat(f).st_mtime == before
    sf.Disconnect()


# ---------------------------------------------------------------- SCP from a hostile source, both peers

def hostile_scp(request, peer_name, mode):
    """An Scp whose remote scp is scp_hostile_source.py with these arguments, on that peer."""
    if peer_name == "dropbear":
        peer = request.getfixturevalue("dropbear")
        peer["mode"].write_text(mode)
        ssh = dropbear_ssh(peer, "forced")
    else:
        peer = request.getfixturevalue("paramiko_server")
        peer["forced"]["mode"] = mode
        ssh = paramiko_login(peer)
    ssh.IdleTimeoutMs = 3000
    sc = varnok2.Scp()
    assert sc.UseSsh(ssh), sc.LastErrorText
    return sc


# The local root is held from the call's start, and the folders below it are made in it: a root
# moved away and swapped for a link to another folder between two files sends nothing, not even
# an empty folder, to that folder. The sync's missing/newer decisions are made in the held root
# too: files of the same names in the other folder decide nothing.
@pytest.mark.parametrize("mode", [0, 1, 2])
@pytest.mark.parametrize("other_holds_the_names", [False, True])
@pytest.mark.parametrize("made_by_the_run", [False, True])
@pytest.mark.parametrize("peer_name", ["dropbear", "paramiko"])
def test_scp_a_root_swapped_for_a_link_mid_tree_is_not_followed(request, tmp_path, peer_name,
                                                               made_by_the_run,
                                                               other_holds_the_names, mode):
    target, moved, other = tmp_path / "tree", tmp_path / "moved", tmp_path / "other"
    other.mkdir()
    if other_holds_the_names:
        (other / "sub").mkdir()
        (other / "a").write_bytes(b"old")
        (other / "sub" / "c").write_bytes(b"old")
    before = sshd_peer.tree_snapshot(other)
    if not made_by_the_run:
        target.mkdir()
    sc = hostile_scp(request, peer_name, "swap %s %s %s" % (target, moved, other))
    ok = sc.SyncTreeDownload("root", str(target), mode, True)
    assert moved.is_dir(), "the swap never ran: " + sc.LastErrorText
    assert sshd_peer.tree_snapshot(other) == before, sc.LastErrorText
    assert ok, sc.LastErrorText
    assert (moved / "a").read_bytes() == b"aa" and (moved / "sub" / "c").read_bytes() == b"cc", \
        sc.LastErrorText


# What the sync decides and writes comes from the local tree as it stood when the call began, as
# open(2) then would have met it: another user's 0644 file put at "b" (free then, or root's 0600
# file) before its header comes is never given root's bytes under his owner. A free name gets
# root's file whatever the mode; root's file is replaced by root's file (mode 0; its mode, as
# every file's, from the header) or, having stood, not written.
@pytest.mark.skipif(os.geteuid() != 0, reason="a file of another owner needs root")
@pytest.mark.parametrize("mode", [0, 1, 2])
@pytest.mark.parametrize("at_start", ["free", "root's file"])
@pytest.mark.parametrize("peer_name", ["dropbear", "paramiko"])
def test_scp_a_file_put_at_a_name_before_its_header_decides_nothing(request, tmp_path, peer_name,
                                                                    at_start, mode):
    target = tmp_path / "tree"
    target.mkdir()
    if at_start != "free":
        (target / "b").write_bytes(b"root's own")
        os.chmod(target / "b", 0o600)
    sc = hostile_scp(request, peer_name, "plant %s 1234 5000" % target)
    ok = sc.SyncTreeDownload("root", str(target), mode, True)
    assert ok, sc.LastErrorText
    st = os.stat(target / "b")
    if at_start == "free" or mode == 0:
        assert (target / "b").read_bytes() == b"bb", sc.LastErrorText
        assert (st.st_uid, st.st_gid) == (0, 0), sc.LastErrorText
    else:
        assert (target / "b").read_bytes() == b"his own", sc.LastErrorText
    assert (target / "a").read_bytes() == b"aa"


@pytest.mark.parametrize("how", ["size", "letters", "error", "minus", "good"])
@pytest.mark.parametrize("peer_name", ["dropbear", "paramiko"])
def test_scp_a_bad_header_fails_tree_and_single_downloads(request, tmp_path, peer_name, how):
    """Only a clean end of the remote's data ends a tree; a header that does not parse fails a
    tree and a single download, whichever server carries it."""
    target = tmp_path / "tree"
    keep = tmp_path / "keep"
    keep.write_bytes(b"old")
    mode = "good" if how == "good" else "bad:" + how
    sc = hostile_scp(request, peer_name, mode)
    ok = sc.SyncTreeDownload("root", str(target), 0, True)
    single = hostile_scp(request, peer_name, mode + " single")
    single_ok = single.DownloadFile("big", str(keep))
    if how == "good":
        assert ok, sc.LastErrorText
        assert single_ok, single.LastErrorText
        assert sorted(os.listdir(target)) == ["after", "before"] and keep.read_bytes() == b"cd"
    else:
        assert not ok and "errReturnLoc" in sc.LastErrorText
        assert not single_ok
        assert sorted(os.listdir(target)) == ["before"] and keep.read_bytes() == b"old"
