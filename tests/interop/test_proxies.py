"""SOCKS5 through microsocks (with and without credentials), SOCKS4 through
dante's danted, HTTP CONNECT with Basic through tinyproxy, all on loopback."""
import shutil

import pytest
import varnok2

from daemons import Daemon
from peers import Peer, echo, free_port


def need(prog):
    path = shutil.which(prog) or shutil.which("/usr/sbin/" + prog)
    assert path, prog + " is missing (tools/packages/net.txt installs it)"
    return path


@pytest.fixture
def echo_peer():
    with Peer(echo) as p:
        yield p


def roundtrip(s, port, host="127.0.0.1"):
    """Connects, echoes one line, closes; returns the Connect log."""
    assert s.Connect(host, port, 0, 5000), s.LastErrorText
    log = s.LastErrorText
    assert s.SendString("through the proxy\n")
    assert s.ReceiveStringUntilByte(10) == "through the proxy"
    s.Close(100)
    return log


def test_socks5_without_credentials(echo_peer):
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port)], port):
        s = varnok2.Socket()
        s.SocksVersion, s.SocksHostname, s.SocksPort = 5, "127.0.0.1", port
        assert "requesting No-Authentication" in roundtrip(s, echo_peer.port)


@pytest.mark.parametrize("password,ok", [("pw-right", True), ("pw-wrong", False)])
def test_socks5_with_credentials(echo_peer, password, ok):
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port), "-u", "alice",
                 "-P", "pw-right"], port):
        s = varnok2.Socket()
        s.SocksVersion, s.SocksHostname, s.SocksPort = 5, "127.0.0.1", port
        s.SocksUsername, s.SocksPassword = "alice", password
        if ok:
            roundtrip(s, echo_peer.port)
        else:
            assert not s.Connect("127.0.0.1", echo_peer.port, 0, 5000)
            assert "SOCKS5 server rejected username/password" in s.LastErrorText
        assert password not in s.LastErrorText


DANTE_CONF = """
logoutput: stderr
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{ from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }}
"""


def test_socks4_through_dante(echo_peer):
    port = free_port()
    with Daemon([need("danted"), "-f", "{dir}/danted.conf", "-N", "1"], port,
                files={"danted.conf": DANTE_CONF.format(port=port)}):
        s = varnok2.Socket()
        s.SocksVersion, s.SocksHostname, s.SocksPort = 4, "127.0.0.1", port
        # a host name goes to a SOCKS4 server as its IPv4 address
        roundtrip(s, echo_peer.port, host="localhost")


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


@pytest.mark.parametrize("method,password,ok", [
    ("basic", "pw-right", True),   # Basic from the start
    ("", "pw-right", True),        # 407 first, then the Basic retry succeeds
    ("basic", "pw-wrong", False),  # wrong password: 407 again, fails
])
def test_http_connect_through_tinyproxy(echo_peer, method, password, ok):
    port = free_port()
    with Daemon([need("tinyproxy"), "-d", "-c", "{dir}/tinyproxy.conf"], port,
                files={"tinyproxy.conf": TINYPROXY_CONF.format(port=port)}):
        s = varnok2.Socket()
        s.HttpProxyHostname, s.HttpProxyPort = "127.0.0.1", port
        s.HttpProxyForHttp = False  # a plain target through CONNECT
        s.HttpProxyAuthMethod = method
        s.HttpProxyUsername, s.HttpProxyPassword = "alice", password
        if ok:
            log = roundtrip(s, echo_peer.port)
            if not method:
                assert "Proxy authentication is required." in log
                assert "Re-sending with Basic Authorization header..." in log
        else:
            # tinyproxy answers wrong credentials with 401
            assert not s.Connect("127.0.0.1", echo_peer.port, 0, 5000)
            log = s.LastErrorText
            assert "Non-success CONNECT response." in log and not s.IsConnected
        assert password not in log
        assert "Proxy-Authorization: ****" in log
        assert "YWxpY2U" not in log  # base64 of the credentials


def test_system_proxy_from_environment(echo_peer, monkeypatch):
    port = free_port()
    with Daemon([need("tinyproxy"), "-d", "-c", "{dir}/tinyproxy.conf"], port,
                files={"tinyproxy.conf": TINYPROXY_CONF.format(port=port).replace(
                    "BasicAuth alice pw-right\n", "")}):
        monkeypatch.setenv("https_proxy", "http://127.0.0.1:%d/" % port)
        monkeypatch.setenv("http_proxy", "http://127.0.0.1:%d/" % port)
        monkeypatch.delenv("no_proxy", raising=False)
        monkeypatch.delenv("NO_PROXY", raising=False)
        # The Socket type has no UseIEProxy switch: the environment is read
        # only by types that ask for the system proxy.
        s = varnok2.Socket()
        assert "httpProxyConnect" not in roundtrip(s, echo_peer.port)
