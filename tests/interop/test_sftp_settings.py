"""SFtp's attribute cache, connection settings (proxies, local address, socket buffers, rate
limits) and task members against OpenSSH's sshd on loopback."""
import hashlib
import os
import shutil

import pytest

import sshd_peer
from daemons import Daemon
from sshd_peer import Sshd, free_port

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("sftpsetkeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture(scope="module")
def server(tmp_path_factory, keys):
    d = tmp_path_factory.mktemp("sftpsetd")
    with Sshd(d / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def new_sftp(keys, **settings):
    sf = varnok2.SFtp()
    sf.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    sf.ConnectTimeoutMs = 5000
    sf.IdleTimeoutMs = 10000
    for name, value in settings.items():
        setattr(sf, name, value)
    return sf


def open_sftp(server, keys, **settings):
    sf = new_sftp(keys, **settings)
    assert sf.Connect("127.0.0.1", server.port), sf.LastErrorText
    assert sf.AuthenticatePk(server.user, user_key(keys)), sf.LastErrorText
    assert sf.InitializeSftp(), sf.LastErrorText
    return sf


def test_attribute_cache_answers_repeated_queries(server, keys, tmp_path):
    sf = open_sftp(server, keys, EnableCache=True)
    f = tmp_path / "a.bin"
    f.write_bytes(b"x" * 100)
    assert sf.GetFileSize64(str(f), True, False) == 100
    f.write_bytes(b"x" * 250)
    # the second query of the same path is answered from the cache
    assert sf.GetFileSize64(str(f), True, False) == 100
    assert "Using cached file information." in sf.LastErrorText
    # the path is the key: another spelling asks the server
    assert sf.GetFileSize64(str(tmp_path) + "//a.bin", True, False) == 250
    # a link's own record is kept apart from its target's
    os.symlink("a.bin", tmp_path / "link")
    assert sf.GetFileSize64(str(tmp_path / "link"), True, False) == 250
    assert sf.GetFileSize64(str(tmp_path / "link"), False, False) == len("a.bin")
    sf.ClearCache()
    assert sf.GetFileSize64(str(f), True, False) == 250
    # twenty more paths push the first one out
    for i in range(20):
        (tmp_path / ("f%d" % i)).write_bytes(b"y" * i)
        assert sf.GetFileSize64(str(tmp_path / ("f%d" % i)), True, False) == i
    f.write_bytes(b"x" * 7)
    assert sf.GetFileSize64(str(f), True, False) == 7
    assert "Using cached file information." not in sf.LastErrorText
    # an upload empties it
    assert sf.GetFileSize64(str(tmp_path / "f3"), True, False) == 3
    assert sf.UploadSb(sb_of("0123456789"), str(tmp_path / "f3"), "utf-8", False), sf.LastErrorText
    assert sf.GetFileSize64(str(tmp_path / "f3"), True, False) == 10
    # switched off, every query asks the server
    sf.EnableCache = False
    f.write_bytes(b"x" * 8)
    assert sf.GetFileSize64(str(f), True, False) == 8


def sb_of(text):
    sb = varnok2.StringBuilder()
    sb.Append(text)
    return sb


def test_task_members_give_none_for_a_task_of_another_type():
    task = varnok2.Task()
    assert varnok2.SFtp().LoadTaskCaller(task) is None
    assert varnok2.Scp().LoadTaskCaller(task) is None
    d = varnok2.SFtpDir()
    assert d.LoadTaskResult(task) is None
    # A light-weight type: only LastMethodSuccess tells the failure.
    assert d.LastMethodSuccess is False


def need(prog):
    path = shutil.which(prog) or shutil.which("/usr/sbin/" + prog)
    assert path, prog + " is missing (tools/packages/net.txt installs it)"
    return path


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


def transfer_round_trip(sf, tmp_path):
    data = os.urandom(300000)
    (tmp_path / "up.bin").write_bytes(data)
    assert sf.UploadFileByName(str(tmp_path / "remote.bin"), str(tmp_path / "up.bin")), sf.LastErrorText
    assert sf.DownloadFileByName(str(tmp_path / "remote.bin"), str(tmp_path / "down.bin")), sf.LastErrorText
    assert hashlib.sha256((tmp_path / "down.bin").read_bytes()).digest() == hashlib.sha256(data).digest()


@pytest.mark.parametrize("route", ["socks5", "socks5-wrong", "http-connect", "local-bind"])
def test_sftp_connection_routes(server, keys, tmp_path, route):
    port = free_port()
    if route.startswith("socks5"):
        peer = Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port), "-u", "alice", "-P", "pw-right"],
                      port)
    elif route == "http-connect":
        peer = Daemon([need("tinyproxy"), "-d", "-c", "{dir}/tinyproxy.conf"], port,
                      files={"tinyproxy.conf": TINYPROXY_CONF.format(port=port)})
    else:
        peer = None
    try:
        sf = new_sftp(keys)
        if route.startswith("socks5"):
            sf.SocksVersion, sf.SocksHostname, sf.SocksPort = 5, "127.0.0.1", port
            sf.SocksUsername = "alice"
            sf.SocksPassword = "pw-wrong" if route == "socks5-wrong" else "pw-right"
        elif route == "http-connect":
            sf.HttpProxyHostname, sf.HttpProxyPort = "127.0.0.1", port
            sf.HttpProxyAuthMethod = "basic"
            sf.HttpProxyUsername, sf.HttpProxyPassword = "alice", "pw-right"
        else:
            sf.ClientIpAddress = "127.0.0.1"
            sf.SoRcvBuf, sf.SoSndBuf = 262144, 131072
        if route == "socks5-wrong":
            assert not sf.Connect("127.0.0.1", server.port)
            assert "SOCKS5 server rejected username/password" in sf.LastErrorText
            return
        assert sf.Connect("127.0.0.1", server.port), sf.LastErrorText
        log = sf.LastErrorText
        assert "pw-right" not in log
        assert {"socks5": "socks5", "http-connect": "httpProxyConnect", "local-bind": "bindIpAddr"}[route].lower() \
            in log.lower()
        assert sf.AuthenticatePk(server.user, user_key(keys)), sf.LastErrorText
        assert sf.InitializeSftp(), sf.LastErrorText
        transfer_round_trip(sf, tmp_path)
    finally:
        if peer:
            peer.stop()


def test_rate_limits_and_live_socket_settings(server, keys, tmp_path):
    sf = open_sftp(server, keys, BandwidthThrottleUp=2000000, BandwidthThrottleDown=2000000)
    transfer_round_trip(sf, tmp_path)
    sf.BandwidthThrottleDown = -1
    assert sf.BandwidthThrottleDown == 0
    sf.SoRcvBuf = 65536
    assert "SO_RCVBUF" in sf.LastErrorText
    sf.TcpNoDelay = True
    assert "TCP_NODELAY" in sf.LastErrorText
    transfer_round_trip(sf, tmp_path)
