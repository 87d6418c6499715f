"""The session logs of Ssh and SFtp against sshd, and the connect retries against a scripted
server that records what the client offers on each connection."""
import hashlib
import os

import pytest

import sshd_peer
from ssh_fake_server import FakeSshServer
from sshd_peer import Sshd

varnok2 = pytest.importorskip("varnok2")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("sshlogkeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture
def sshd(tmp_path, keys):
    if not sshd_peer.have_sshd():
        pytest.skip("needs openssh-server")
    with Sshd(tmp_path / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def logged_in(cls, sshd, keys, **settings):
    obj = cls()
    obj.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 10000
    for k, v in settings.items():
        setattr(obj, k, v)
    assert obj.Connect("127.0.0.1", sshd.port), obj.LastErrorText
    assert obj.AuthenticatePk(sshd.user, user_key(keys)), obj.LastErrorText
    return obj


def test_ssh_session_log_records_the_dialogue_in_order(sshd, keys):
    ssh = logged_in(varnok2.Ssh, sshd, keys, KeepSessionLog=True)
    # plenty of output: its CHANNEL_DATA messages fold into one line
    out = ssh.QuickCommand("head -c 3000000 /dev/zero | tr '\\0' x", "utf-8")
    assert len(out) == 3000000
    ssh.Disconnect()
    log = ssh.SessionLog
    lines = log.split("\r\n")
    assert lines[0] == "TRAN* Established TCP/IP connection with SSH server"
    assert lines[1].startswith("TRAN> SSH-2.0-") and lines[2].startswith("TRAN< SSH-2.0-OpenSSH")
    expected = ["TRAN> KEXINIT", "TRAN< KEXINIT", "TRAN* Key Algorithms: ", "TRAN* In Compress: ",
                "TRAN* SSH Key Exchange Success.", "TRAN> USERAUTH_REQUEST", "TRAN< USERAUTH_SUCCESS",
                "TRAN> CHANNEL_OPEN", "TRAN< CHANNEL_OPEN_CONFIRMATION", "TRAN> CHANNEL_REQUEST",
                "TRAN< CHANNEL_DATA...", "TRAN< CHANNEL_EOF", "TRAN< CHANNEL_CLOSE"]
    pos = 0
    for item in expected:
        found = next((i for i in range(pos, len(lines)) if lines[i].startswith(item)), None)
        assert found is not None, (item, log)
        pos = found
    assert "curve25519-sha256" in next(l for l in lines if l.startswith("TRAN* Key Algorithms: "))
    assert "CHANNEL_DATA\r\nTRAN< CHANNEL_DATA" not in log
    assert log.count("CHANNEL_DATA") < 40
    # kept after the connection is gone; a new connection starts it afresh
    assert ssh.SessionLog == log
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    assert "USERAUTH" not in ssh.SessionLog and "KEXINIT" in ssh.SessionLog


def test_session_log_is_empty_unless_kept_and_never_holds_a_password(sshd, keys):
    ssh = logged_in(varnok2.Ssh, sshd, keys)
    assert ssh.QuickCommand("true", "utf-8") == ""
    assert ssh.SessionLog == ""
    # the setting is live: lines start once it is on
    ssh.KeepSessionLog = True
    assert ssh.QuickCommand("true", "utf-8") == ""
    assert ssh.SessionLog.startswith("TRAN> CHANNEL_OPEN")
    other = varnok2.Ssh()
    other.HostKeyFingerprint = ssh.HostKeyFingerprint
    other.KeepSessionLog = True
    assert other.Connect("127.0.0.1", sshd.port), other.LastErrorText
    assert not other.AuthenticatePw(sshd.user, "Secret-pw-123")
    assert "TRAN* Auth list: " in other.SessionLog
    assert "Secret-pw-123" not in other.SessionLog


def test_sftp_session_log_names_the_sftp_packets(sshd, keys, tmp_path):
    sf = logged_in(varnok2.SFtp, sshd, keys, KeepSessionLog=True)
    assert sf.InitializeSftp(), sf.LastErrorText
    data = os.urandom(200000)
    (tmp_path / "src.bin").write_bytes(data)
    remote = str(tmp_path / "remote.bin")
    assert sf.UploadFileByName(remote, str(tmp_path / "src.bin")), sf.LastErrorText
    assert sf.DownloadFileByName(remote, str(tmp_path / "back.bin")), sf.LastErrorText
    assert hashlib.sha256((tmp_path / "back.bin").read_bytes()).digest() == hashlib.sha256(data).digest()
    log = sf.SessionLog
    for item in ("SFTP> Sending SSH_FXP_INIT", "SFTP< Received SSH_FXP_VERSION", "SFTP> Sending SSH_FXP_OPEN",
                 "SFTP< Received SSH_FXP_HANDLE", "SFTP> Sending SSH_FXP_WRITE", "SFTP< Received SSH_FXP_DATA",
                 "SFTP> Sending SSH_FXP_CLOSE", "TRAN< CHANNEL_DATA"):
        assert item in log, item
    # reads are not logged one by one
    assert "SFTP> Sending SSH_FXP_READ" not in log
    sf.Disconnect()
    assert sf.SessionLog == log + "TRAN> DISCONNECT\r\n"
    sf.ClearSessionLog()
    assert sf.SessionLog == ""


# ---------------------------------------------------------------- connect retries

def test_transport_retries_with_compression_then_the_old_group_request():
    """A server that takes only zlib and hangs up after the group request: the client connects
    again offering compression, then once more with the one-number group request."""
    with FakeSshServer(kex="diffie-hellman-group-exchange-sha256", comp="zlib") as srv:
        ssh = varnok2.Ssh()
        ssh.ConnectTimeoutMs = ssh.IdleTimeoutMs = 3000
        assert not ssh.Connect("127.0.0.1", srv.port)
        log = ssh.LastErrorText
    got = [(r["kexinit"][6], r["next"]) for r in srv.records]
    assert got == [("none", None), ("zlib@openssh.com,zlib,none", 34), ("zlib@openssh.com,zlib,none", 30)], got
    assert "retryWithCompression" in log and "retryToggleGex" in log
    # the transport's retries do not change the object's setting
    assert ssh.EnableCompression is False


@pytest.mark.parametrize("cls,dss,after", [("Ssh", "ssh-dss", "rsa-sha2-512"), ("SFtp", "DSS", "RSA")])
def test_a_server_hanging_up_in_the_exchange_gets_an_rsa_host_key_for_good(cls, dss, after):
    with FakeSshServer() as srv:
        obj = getattr(varnok2, cls)()
        obj.ConnectTimeoutMs = obj.IdleTimeoutMs = 3000
        obj.HostKeyAlg = dss
        assert not obj.Connect("127.0.0.1", srv.port)
        log = obj.LastErrorText
    firsts = [r["kexinit"][1].split(",")[0] for r in srv.records]
    # each attempt also tries the other group request once (two connections per attempt)
    assert len(firsts) == 4, firsts
    assert firsts[2:] == ["rsa-sha2-512", "rsa-sha2-512"]
    assert all(f != "rsa-sha2-512" for f in firsts[:2])
    assert all(r["next"] == 30 for r in srv.records)
    assert "retrying with an RSA host key" in log
    assert obj.HostKeyAlg == after


def test_no_host_key_retry_while_rsa_is_preferred():
    with FakeSshServer() as srv:
        ssh = varnok2.Ssh()
        ssh.ConnectTimeoutMs = ssh.IdleTimeoutMs = 3000
        ssh.HostKeyAlg = "rsa-sha2-256"
        assert not ssh.Connect("127.0.0.1", srv.port)
    assert len(srv.records) == 2
    assert ssh.HostKeyAlg == "rsa-sha2-256"


@pytest.mark.parametrize("cls", ["Ssh", "SFtp", "SshTunnel"])
def test_connect_through_an_unconnected_ssh_object_connects_directly(sshd, keys, cls):
    obj = getattr(varnok2, cls)()
    obj.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert obj.ConnectThroughSsh(varnok2.Ssh(), "127.0.0.1", sshd.port), obj.LastErrorText
    assert "connecting directly" in obj.LastErrorText
    assert obj.AuthenticatePk(sshd.user, user_key(keys)), obj.LastErrorText
    # the host key is checked as for any connect
    other = getattr(varnok2, cls)()
    other.HostKeyFingerprint = "SHA256:" + "A" * 43
    assert not other.ConnectThroughSsh(varnok2.Ssh(), "127.0.0.1", sshd.port)
