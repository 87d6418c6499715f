"""Ftp2's proxy logins against a real FTP forward proxy: proftpd's mod_proxy (unpacked with
proftpd by tools/packages.sh) in front of a second proftpd. The proxy answers on two ports,
one per forward method: "user@host" (login method 2: USER user@host:port) on its main server
and "proxyuser,user@host" (method 3: the proxy's own USER/PASS first) on a virtual host.
Each logs in, lists through the proxy, and `DetermineProxyMethod` finds the method. The
packaged mod_proxy closes "proxyuser,user@host" sessions right after the backend's 230 (see
`proxy_session_fault`): there the login exchange is checked and the rest is an expected
failure naming the proxy's own log line."""
import os
import re

import pytest
import varnok2

from ftp_peers import PROFTPD_TREE, _crypt, free_port, proftpd_server, proftpd_tree
from peers import read_text
from tls_certs import make_cert_set

MOD_PROXY = os.path.join(PROFTPD_TREE, "usr", "lib", "proftpd", "mod_proxy.so")

pytestmark = [
    pytest.mark.skipif(proftpd_tree() is None, reason="the proftpd packages are not unpacked"),
    pytest.mark.skipif(not os.path.exists(MOD_PROXY),
                       reason="proftpd's mod_proxy is not unpacked (tools/packages.sh)"),
    pytest.mark.skipif(os.geteuid() != 0, reason="proftpd switches to nobody: needs root"),
]

USER, PASSWORD = "alice", "server-pw"
PROXY_USER, PROXY_PASSWORD = "carol", "proxy-pw"
FILES = {"one.txt": b"first\n", "two.bin": bytes(range(256)) * 40}


def proxy_conf(backend_port, vhost_port):
    """mod_proxy as a forward proxy allowed only to the backend, for loopback clients."""
    target = r"^127\.0\.0\.1:%d$" % backend_port

    def lines(base):
        tables = os.path.join(base, "proxy-tables")
        os.makedirs(tables)
        os.chown(tables, 65534, 65534)
        accounts = os.path.join(base, "proxy-passwd")
        with open(accounts, "w") as f:
            f.write("%s:%s:65534:65534::%s:/bin/sh\n"
                    % (PROXY_USER, _crypt(PROXY_PASSWORD), tables))
        os.chmod(accounts, 0o600)
        # Plain to the backend: the proxy does not trust the test CA.
        common = ["ProxyEngine on", "ProxyRole forward", "ProxyForwardTo %s" % target,
                  "ProxyTimeoutConnect 3sec", "ProxyTLSEngine off"]
        return [
            "LoadModule mod_proxy.c", "ProxyTables %s" % tables,
            "ProxyLog %s/proxy.log" % base,
            "<Class loopback>", "From 127.0.0.0/8", "ProxyForwardEnabled on", "</Class>",
        ] + common + ["ProxyForwardMethod user@host",
                      "<VirtualHost 127.0.0.1>", "Port %d" % vhost_port,
                      "AuthOrder mod_auth_file.c",
                      "AuthUserFile %s" % accounts, "AuthGroupFile %s/group" % base,
                      "RequireValidShell off", "User nobody", "Group nogroup",
                      "ProxyLog %s/proxy-vhost.log" % base] + common + [
                      "ProxyForwardMethod proxyuser,user@host", "</VirtualHost>"]
    return lines


@pytest.fixture(scope="module")
def peers(tmp_path_factory):
    d = tmp_path_factory.mktemp("modproxy-certs")
    os.chmod(d, 0o755)
    certs = make_cert_set(d)
    for n in os.listdir(d):
        os.chmod(os.path.join(d, n), 0o644)
    tls = (certs.path("rsa.pem"), certs.path("rsa.key"))
    with proftpd_server({USER: PASSWORD}, tls) as backend:
        for name, data in FILES.items():
            path = os.path.join(backend.home, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chown(path, 65534, 65534)
        vhost_port = free_port()
        with proftpd_server({}, tls,
                            proxy_conf(backend.port, vhost_port)) as proxy:
            yield backend, proxy, {2: proxy.port, 3: vhost_port}


def client(backend, proxy_port, method):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = backend.host, backend.port
    f.Username, f.Password = USER, PASSWORD
    f.ProxyHostname, f.ProxyPort = "127.0.0.1", proxy_port
    f.ProxyUsername, f.ProxyPassword = PROXY_USER, PROXY_PASSWORD
    f.ProxyMethod = method
    f.ConnectTimeout = 5
    f.ReadTimeout = 10
    f.IdleTimeoutMs = 10000
    f.KeepSessionLog = True
    return f


def check_listing(f, backend):
    f.ClearDirCache()
    n = f.GetDirCount()
    assert n >= 0, f.LastErrorText
    got = {f.GetFilename(i): f.GetSize64(i) for i in range(n)}
    assert got == {name: len(data) for name, data in FILES.items()}
    assert f.GetRemoteFileBinaryData("two.bin") == FILES["two.bin"]
    assert f.Disconnect()
    # The backend served the real user, reached through the proxy.
    assert re.search(r"\btwo\.bin\b.* %s " % USER, read_text(os.path.join(backend.base, "xferlog")))


def proxy_session_fault(proxy):
    """mod_proxy fixes the session's ids at the proxy login of "proxyuser,user@host"; its
    chroot into the tables directory after the backend's login then fails and it closes the
    session (seen with the packaged module as root here)."""
    if "unable to chroot" in read_text(os.path.join(proxy.base, "proxy-vhost.log")):
        pytest.xfail("mod_proxy closes proxy-authenticated sessions after the backend "
                     "login: its chroot into ProxyTables fails (proxy-vhost.log)")


def test_method_2_lists_through_the_proxy(peers):
    backend, proxy, ports = peers
    f = client(backend, ports[2], 2)
    assert f.Connect(), f.LastErrorText
    assert f.LoginVerified
    log = f.SessionLog
    assert "USER %s@%s:%d" % (USER, backend.host, backend.port) in log
    assert "USER %s\r\n" % PROXY_USER not in log
    check_listing(f, backend)


def test_method_3_logs_in_to_proxy_then_backend(peers):
    backend, proxy, ports = peers
    f = client(backend, ports[3], 3)
    ok = f.Connect()
    # The proxy account's login, then the real user's at the backend: the proxy's own
    # accounts hold only the proxy user, so the second 230 is the backend's, relayed.
    log = f.SessionLog
    seq = ["USER %s" % PROXY_USER, "230 User %s logged in" % PROXY_USER,
           "USER %s@%s:%d" % (USER, backend.host, backend.port),
           "230 User %s logged in" % USER]
    at = 0
    for part in seq:
        at = log.find(part, at)
        assert at >= 0, (part, log)
    if not ok:
        proxy_session_fault(proxy)
    assert ok, f.LastErrorText
    assert f.LoginVerified
    check_listing(f, backend)


@pytest.mark.parametrize("method", [2, 3])
def test_determine_proxy_method_finds_it(peers, method):
    backend, proxy, ports = peers
    f = client(backend, ports[method], 0)
    found = f.DetermineProxyMethod()
    if found != method and method == 3:
        proxy_session_fault(proxy)
    assert found == method, f.LastErrorText
    assert f.ProxyMethod == method
    assert f.Connect(), f.LastErrorText
    assert f.LoginVerified
    f.Disconnect()


def test_wrong_passwords_are_refused(peers):
    backend, proxy, ports = peers
    f = client(backend, ports[2], 2)
    f.Password = "wrong"
    assert not f.Connect()
    assert f.ConnectFailReason == 301
    f = client(backend, ports[3], 3)
    f.ProxyPassword = "wrong"
    assert not f.Connect()
    assert f.ConnectFailReason == 301
