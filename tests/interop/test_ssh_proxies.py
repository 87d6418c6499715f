"""Ssh and Socket's SSH tunnel reaching sshd through a SOCKS5 proxy (microsocks) and an HTTP
CONNECT proxy (tinyproxy), and the socket settings of the SSH connection."""
import shutil

import pytest

import sshd_peer
from daemons import Daemon
from peers import free_port
from sshd_peer import Sshd

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")


def need(prog):
    path = shutil.which(prog) or shutil.which("/usr/sbin/" + prog)
    assert path, prog + " is missing (tools/packages/net.txt installs it)"
    return path


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("sshproxykeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture
def sshd(tmp_path, keys):
    with Sshd(tmp_path / "sshd", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def new_ssh(keys):
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    ssh.ConnectTimeoutMs = 5000
    ssh.IdleTimeoutMs = 10000
    return ssh


def run_command(ssh, sshd, keys):
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    log = ssh.LastErrorText
    assert ssh.AuthenticatePk(sshd.user, user_key(keys)), ssh.LastErrorText
    assert ssh.QuickCommand("echo via-$((40+2))", "utf-8") == "via-42\n"
    ssh.Disconnect()
    return log


TINYPROXY_CONF = """
Port {port}
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
BasicAuth alice pw-right
LogLevel Info
MaxClients 20
User nobody
Group nogroup
"""


@pytest.mark.parametrize("password,ok", [("pw-right", True), ("pw-wrong", False)])
def test_ssh_through_socks5(sshd, keys, password, ok):
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port), "-u", "alice", "-P", "pw-right"],
                port):
        ssh = new_ssh(keys)
        ssh.SocksVersion, ssh.SocksHostname, ssh.SocksPort = 5, "127.0.0.1", port
        ssh.SocksUsername, ssh.SocksPassword = "alice", password
        if ok:
            assert "socks5" in run_command(ssh, sshd, keys).lower()
        else:
            assert not ssh.Connect("127.0.0.1", sshd.port)
            assert "SOCKS5 server rejected username/password" in ssh.LastErrorText
        assert password not in ssh.LastErrorText


def test_ssh_through_http_connect(sshd, keys):
    port = free_port()
    with Daemon([need("tinyproxy"), "-d", "-c", "{dir}/tinyproxy.conf"], port,
                files={"tinyproxy.conf": TINYPROXY_CONF.format(port=port)}):
        ssh = new_ssh(keys)
        ssh.HttpProxyHostname, ssh.HttpProxyPort = "127.0.0.1", port
        ssh.HttpProxyAuthMethod = "basic"
        ssh.HttpProxyUsername, ssh.HttpProxyPassword = "alice", "pw-right"
        log = run_command(ssh, sshd, keys)
        assert "httpProxyConnect" in log
        assert "pw-right" not in log
        # the setting of the caller's object is left as it was
        assert ssh.ConnectTimeoutMs == 5000


def test_socket_tunnel_through_socks5(sshd, keys, tmp_path, monkeypatch):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    with open(keys["host"]["ed25519"] + ".pub") as f:
        kind, blob = f.read().split()[:2]
    (home / ".ssh" / "known_hosts").write_text("[127.0.0.1]:%d %s %s\n" % (sshd.port, kind, blob))
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port)], port):
        s = varnok2.Socket()
        s.SocksVersion, s.SocksHostname, s.SocksPort = 5, "127.0.0.1", port
        assert s.SshOpenTunnel("127.0.0.1", sshd.port), s.LastErrorText
        assert "socks5" in s.LastErrorText.lower()
        assert s.SshAuthenticatePk(sshd.user, user_key(keys)), s.LastErrorText
        assert s.SshCloseTunnel()


def test_local_bind_and_socket_buffers(sshd, keys):
    ssh = new_ssh(keys)
    assert (ssh.SoRcvBuf, ssh.SoSndBuf, ssh.PreferIpv6, ssh.TcpNoDelay) == (0, 0, False, True)
    ssh.ClientIpAddress = "127.0.0.1"
    ssh.SoRcvBuf = 262144
    ssh.SoSndBuf = 131072
    run_command(ssh, sshd, keys)
    # set on a live connection, the size reaches its socket
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    ssh.SoRcvBuf = 65536
    assert "SO_RCVBUF" in ssh.LastErrorText
    ssh.SoRcvBuf = 0
    assert ssh.SoRcvBuf == 0


def test_tunnel_reaches_its_server_through_socks5(sshd, keys):
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port)], port):
        t = varnok2.SshTunnel()
        t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
        t.SocksVersion, t.SocksHostname, t.SocksPort = 5, "127.0.0.1", port
        assert t.Connect("127.0.0.1", sshd.port), t.LastErrorText
        assert "socks5" in t.LastErrorText.lower()
        assert t.AuthenticatePk(sshd.user, user_key(keys)), t.LastErrorText
        assert t.IsSshConnected()
        t.CloseTunnel(True)
