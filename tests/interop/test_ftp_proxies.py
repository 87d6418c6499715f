"""Ftp2 to vsftpd on loopback through proxies: SOCKS5 (microsocks), SOCKS4 (danted), HTTP
CONNECT with Basic (tinyproxy; passive forced) and SshTunnel's dynamic SOCKS5. The three proxy
daemons connect out from 127.0.0.2, so vsftpd's logs show that the control connection and every
transfer came through them (vsftpd also refuses a data connection from another address than the
control peer); the tunnel's connections are sshd's direct-tcpip channels in its log."""
import hashlib
import os
import re

import pytest
import varnok2

from daemons import Daemon
from ftp_peers import VSFTPD, vsftpd_server
from peers import free_port
from test_proxies import DANTE_CONF, TINYPROXY_CONF, need
from test_ssh import keys  # noqa: F401  (the module's key fixture)
from test_ssh_socks import dynamic_tunnel
import sshd_peer

pytestmark = pytest.mark.skipif(not os.path.exists(VSFTPD), reason="vsftpd is not installed")

SIZE = 64 * 1024 * 1024
OUT_ADDR = "127.0.0.2"  # where the proxy daemons connect from


@pytest.fixture(scope="module")
def server():
    with vsftpd_server() as s:
        os.makedirs(os.path.join(s.root, "listed", "sub dir"))
        for name, size in (("a.txt", 5), ("b b.bin", 70000), ("c&<.dat", 0)):
            with open(os.path.join(s.root, "listed", name), "wb") as f:
                f.write(b"x" * size)
        yield s


@pytest.fixture(scope="module")
def payload():
    data = os.urandom(SIZE)
    return data, hashlib.sha256(data).hexdigest()


def microsocks():
    port = free_port()
    d = Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port), "-b", OUT_ADDR], port)
    return d, {"SocksVersion": 5, "SocksHostname": "127.0.0.1", "SocksPort": port}


def danted():
    port = free_port()
    conf = DANTE_CONF.format(port=port).replace("external: 127.0.0.1", "external: " + OUT_ADDR)
    d = Daemon([need("danted"), "-f", "{dir}/danted.conf", "-N", "1"], port,
               files={"danted.conf": conf})
    return d, {"SocksVersion": 4, "SocksHostname": "127.0.0.1", "SocksPort": port}


def tinyproxy():
    port = free_port()
    conf = TINYPROXY_CONF.format(port=port) + "Bind %s\n" % OUT_ADDR
    d = Daemon([need("tinyproxy"), "-d", "-c", "{dir}/tinyproxy.conf"], port,
               files={"tinyproxy.conf": conf})
    # Active mode asked: an HTTP proxy carries only outgoing connections, so passive is forced.
    return d, {"HttpProxyHostname": "127.0.0.1", "HttpProxyPort": port,
               "HttpProxyAuthMethod": "basic", "HttpProxyUsername": "alice",
               "HttpProxyPassword": "pw-right", "Passive": False}


PROXIES = ["microsocks", "danted", "tinyproxy", "sshtunnel"]


@pytest.fixture(scope="module", params=PROXIES)
def proxy(request, tmp_path_factory):
    """(name, Ftp2 settings, peer): each proxy started once for the module."""
    name = request.param
    if name == "sshtunnel":
        if not sshd_peer.have_sshd():
            pytest.skip("needs openssh-server")
        ks = request.getfixturevalue("keys")
        with dynamic_tunnel(tmp_path_factory.mktemp("sshd"), ks) as (t, sshd):
            assert t.BeginAccepting(0), t.LastErrorText
            yield name, {"SocksVersion": 5, "SocksHostname": "127.0.0.1",
                         "SocksPort": t.ListenPort}, sshd
        return
    peer, settings = globals()[name]()
    with peer:
        yield name, settings, peer


def read_from(path, offset):
    try:
        with open(path, errors="replace") as f:
            f.seek(offset)
            return f.read()
    except OSError:
        return ""


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def test_listing_and_64_mib_each_way_through_the_proxy(server, proxy, payload):
    name, settings, peer = proxy
    data, digest = payload
    log_path = os.path.join(server.base, "vsftpd.log")
    log_at, xfer_at = size_of(log_path), size_of(server.xferlog)
    sshd_at = len(peer.log_text()) if name == "sshtunnel" else 0

    f = varnok2.Ftp2()
    f.Hostname, f.Port = "127.0.0.1", server.port
    f.Username, f.Password = "anonymous", "guest"
    f.ConnectTimeout, f.ReadTimeout, f.IdleTimeoutMs = 5, 20, 20000
    for k, v in settings.items():
        setattr(f, k, v)
    assert f.Connect(), f.LastErrorText
    if name == "tinyproxy":
        assert "pw-right" not in f.LastErrorText

    assert f.ChangeRemoteDir("listed"), f.LastErrorText
    f.ListPattern = "*"
    n = f.GetDirCount()
    assert n >= 0, f.LastErrorText
    if name == "tinyproxy":
        assert "Forcing passive mode because an HTTP proxy is used." in f.LastErrorText
    listed = {f.GetFilename(i): (f.GetIsDirectory(i), f.GetSize64(i)) for i in range(n)}
    root = os.path.join(server.root, "listed")
    expected = {e: (os.path.isdir(os.path.join(root, e)),
                    0 if os.path.isdir(os.path.join(root, e))
                    else os.path.getsize(os.path.join(root, e))) for e in os.listdir(root)}
    assert {k: v[0] for k, v in listed.items()} == {k: v[0] for k, v in expected.items()}
    assert {k: v[1] for k, v in listed.items() if not v[0]} == \
        {k: v[1] for k, v in expected.items() if not v[0]}
    assert f.ChangeRemoteDir(".."), f.LastErrorText  # vsftpd does not chroot here

    remote = "via_%s.bin" % name
    assert f.PutFileFromBinaryData(remote, memoryview(data)), f.LastErrorText
    with open(os.path.join(server.root, remote), "rb") as fh:
        assert hashlib.sha256(fh.read()).hexdigest() == digest
    # a different file down, so the download is not the upload echoed back
    down = "down_%s.bin" % name
    with open(os.path.join(server.root, down), "wb") as fh:
        fh.write(data[::-1])
    got = f.GetRemoteFileBinaryData(down)
    assert f.LastMethodSuccess, f.LastErrorText
    assert hashlib.sha256(bytes(got)).hexdigest() == hashlib.sha256(data[::-1]).hexdigest()
    del got
    assert f.Disconnect()
    os.remove(os.path.join(server.root, remote))
    os.remove(os.path.join(server.root, down))

    # Who vsftpd saw: the proxy's outgoing address for the session and both transfers.
    log = read_from(log_path, log_at)
    clients = set(re.findall(r'Client "([^"]+)"', log))
    xfer = read_from(server.xferlog, xfer_at).splitlines()
    xfer_hosts = {ln.split()[6] for ln in xfer if remote in ln or down in ln}
    assert len([ln for ln in xfer if remote in ln or down in ln]) == 2, xfer
    if name == "sshtunnel":
        # sshd opened the control connection and each data connection (listing, upload,
        # download) as direct-tcpip channels of the tunnel.
        channels = re.findall(r"server_request_direct_tcpip: originator \S+ port \d+, "
                              r"target 127\.0\.0\.1 port (\d+)", peer.log_text()[sshd_at:])
        assert channels.count(str(server.port)) == 1, channels
        assert len(channels) - 1 >= 3, channels
    else:
        assert clients == {OUT_ADDR}, log
        assert xfer_hosts == {OUT_ADDR}, xfer
