"""Ssh against two more servers: python3-asyncssh (password change, exec and exit status) and
dropbear (connect, key exchange, authentication methods)."""
import os
import shutil
import signal
import subprocess
import sys

import pytest

import sshd_peer
from sshd_peer import free_port
from daemons import wait_port

varnok2 = pytest.importorskip("varnok2")

HERE = os.path.dirname(os.path.abspath(__file__))
DROPBEAR = shutil.which("dropbear") or "/usr/sbin/dropbear"
DROPBEARKEY = shutil.which("dropbearkey") or "/usr/bin/dropbearkey"


class Peer:
    def __init__(self, argv, **kw):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True, **kw)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(3)


@pytest.fixture(scope="module")
def asyncssh_server():
    pytest.importorskip("asyncssh")
    peer = Peer([sys.executable, os.path.join(HERE, "asyncssh_server.py")])
    try:
        line = peer.proc.stdout.readline().split()
        assert line and line[0] == "PORT", peer.proc.stderr.read()
        yield int(line[1]), line[3]
    finally:
        peer.stop()


def ssh_to(port, fingerprint):
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = fingerprint
    ssh.ConnectTimeoutMs = ssh.IdleTimeoutMs = 5000
    assert ssh.Connect("127.0.0.1", port), ssh.LastErrorText
    return ssh


def test_asyncssh_expired_password_asks_for_a_change(asyncssh_server):
    ssh = ssh_to(*asyncssh_server)
    assert not ssh.AuthenticatePw("alice", "old-pw")
    assert (ssh.AuthFailReason, ssh.PasswordChangeRequested) == (7, True)
    assert "old-pw" not in ssh.LastErrorText
    # a fresh connection with the right password is not left flagged
    ssh = ssh_to(*asyncssh_server)
    assert ssh.AuthenticatePw("alice", "good-pw"), ssh.LastErrorText
    assert (ssh.AuthFailReason, ssh.PasswordChangeRequested) == (0, False)


def test_asyncssh_exec_output_and_exit_status(asyncssh_server):
    ssh = ssh_to(*asyncssh_server)
    assert not ssh.AuthenticatePw("alice", "wrong")
    assert ssh.AuthFailReason == 5
    assert ssh.AuthenticatePw("alice", "good-pw"), ssh.LastErrorText
    ch = ssh.OpenSessionChannel()
    assert ch >= 0, ssh.LastErrorText
    assert ssh.SendReqExec(ch, "some command"), ssh.LastErrorText
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert ssh.GetReceivedText(ch, "utf-8") == "ran some command\n"
    assert ssh.GetChannelExitStatus(ch) == 3


@pytest.fixture(scope="module")
def dropbear(tmp_path_factory):
    if not os.path.exists(DROPBEAR):
        pytest.skip("needs dropbear-bin")
    d = tmp_path_factory.mktemp("dropbear")
    key = str(d / "host_ed25519")
    subprocess.run([DROPBEARKEY, "-t", "ed25519", "-f", key], check=True, capture_output=True)
    pub = subprocess.run([DROPBEARKEY, "-y", "-f", key], check=True, capture_output=True, text=True).stdout
    line = next(l for l in pub.splitlines() if l.startswith("ssh-ed25519 "))
    (d / "host.pub").write_text(line + "\n")
    port = free_port()
    peer = Peer([DROPBEAR, "-F", "-E", "-s", "-p", "127.0.0.1:%d" % port, "-r", key, "-P", str(d / "pid")])
    try:
        wait_port(port, peer.proc)
        yield port, sshd_peer.sha256_fingerprint(str(d / "host.pub")), str(d / "host.pub")
    finally:
        peer.stop()


@pytest.mark.parametrize("cipher", ["", "aes128-ctr", "aes256-ctr", "chacha20-poly1305@openssh.com"])
def test_dropbear_connect_and_key_exchange(dropbear, cipher):
    port, fp, pub = dropbear
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = fp
    ssh.ForceCipher = cipher
    ssh.ConnectTimeoutMs = ssh.IdleTimeoutMs = 5000
    assert ssh.Connect("127.0.0.1", port), ssh.LastErrorText
    assert "dropbear" in ssh.ServerIdentifier.lower()
    info = ssh.LastJsonData()
    assert info.StringOf("keyExchangeAlg") == "curve25519-sha256"
    assert info.StringOf("hostKeyAlg") == "ssh-ed25519"
    if cipher:
        assert info.StringOf("outgoingCryptAlg") == cipher
    assert ssh.HostKeyFingerprint.split()[-1] == sshd_peer.md5_fingerprint(pub)
    # ReKey runs a second exchange with the same host key
    assert ssh.ReKey(), ssh.LastErrorText
    assert ssh.IsConnected


def test_dropbear_auth_methods(dropbear):
    port, fp, _ = dropbear
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = fp
    ssh.ConnectTimeoutMs = ssh.IdleTimeoutMs = 5000
    assert ssh.Connect("127.0.0.1", port), ssh.LastErrorText
    # -s turns password logins off: only keys remain
    assert ssh.GetAuthMethods() == "publickey"
    assert not ssh.IsConnected
