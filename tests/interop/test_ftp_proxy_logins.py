"""Ftp2 through a scripted FTP proxy: the command sequence of each of the nine proxy login
methods, DetermineProxyMethod against proxies that accept one method only, and
DetermineSettings against a plain, passive-only server on 127.0.0.3 ports 21 and 990."""
import contextlib
import os
import socket

import pytest
import varnok2

from ftp_peers import pasv_listing, scripted, serve_login
from peers import dead_port, fixed_ports

USER, PASSWORD = "alice", "a-secret"
PROXY_USER, PROXY_PASSWORD = "gate", "g-secret"
HOST = "ftp.example.org"
LOGIN_WORDS = ("USER", "PASS", "ACCT", "SITE", "OPEN")


def expected_lines(method, port):
    """What a proxy sees for `method`, written out from the methods' definitions."""
    opt = "" if port == 21 else ":%d" % port
    always = ":%d" % port
    proxy_login = ["USER " + PROXY_USER, "PASS " + PROXY_PASSWORD]
    server_login = ["USER " + USER, "PASS " + PASSWORD]
    return {
        1: proxy_login + ["SITE " + HOST] + server_login,
        2: ["USER %s@%s%s" % (USER, HOST, opt), "PASS " + PASSWORD],
        3: proxy_login + ["USER %s@%s%s" % (USER, HOST, opt), "PASS " + PASSWORD],
        4: ["USER %s@%s%s %s" % (USER, HOST, opt, PROXY_USER), "PASS " + PASSWORD,
            "ACCT " + PROXY_PASSWORD],
        5: proxy_login + ["OPEN " + HOST] + server_login,
        6: ["USER %s@%s" % (PROXY_USER, HOST), "PASS"] + server_login,
        7: proxy_login + ["SITE %s%s" % (HOST, always)] + server_login,
        8: ["USER %s@%s@%s%s" % (USER, PROXY_USER, HOST, opt),
            "PASS %s@%s" % (PASSWORD, PROXY_PASSWORD)],
        9: proxy_login + server_login,
    }[method]


class Proxy:
    """A proxy that knows one login sequence: each login command that continues it gets the
    reply that asks for the next one, anything else 530 (and 500 for SITE/OPEN). Every
    connection's login commands are kept in `tries`."""

    def __init__(self, accepted):
        self.accepted = accepted
        self.tries = []

    def reply_for(self, got, word):
        want = self.accepted
        if got != want[:len(got)]:
            return "500 not here\r\n" if word in ("SITE", "OPEN") else "530 refused\r\n"
        if word in ("SITE", "OPEN"):
            return "200 connected to server\r\n"
        nxt = want[len(got)].split(" ")[0] if len(got) < len(want) else ""
        if word == "USER":
            return "331 password\r\n" if nxt == "PASS" else "230 in\r\n"
        if word == "PASS":
            return "332 account\r\n" if nxt == "ACCT" else "230 in\r\n"
        return "230 in\r\n"

    def __call__(self, c, server):
        got = []
        self.tries.append(got)

        def extra(c, line, word):
            if word in LOGIN_WORDS:
                got.append(line)
                c.send(self.reply_for(got, word))
            elif word == "FEAT":
                c.send("211-Features:\r\n EPSV\r\n SIZE\r\n211 End\r\n")
            elif word in ("PWD", "NOOP", "OPTS"):
                c.send('257 "/"\r\n' if word == "PWD" else "200 ok\r\n")
            else:
                return False
            return True

        serve_login(c, extra, greeting="220 proxy ready\r\n")


def proxied_client(proxy_port, method=0, port=21):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = HOST, port
    f.Username, f.Password = USER, PASSWORD
    f.ProxyHostname, f.ProxyPort = "127.0.0.1", proxy_port
    f.ProxyUsername, f.ProxyPassword = PROXY_USER, PROXY_PASSWORD
    f.ProxyMethod = method
    f.AutoFix = False
    f.ConnectTimeout = 3
    f.ReadTimeout = 3
    f.IdleTimeoutMs = 3000
    f.KeepSessionLog = True
    return f


@pytest.mark.parametrize("port", [21, 2121])
@pytest.mark.parametrize("method", range(1, 10))
def test_proxy_login_sequences(method, port):
    want = expected_lines(method, port)
    proxy = Proxy(want)
    with scripted(proxy) as srv:
        f = proxied_client(srv.port, method, port)
        assert f.Connect(), f.LastErrorText
        assert f.IsConnected
        f.Disconnect()
    assert proxy.tries == [want]
    # Passwords reach the proxy, never the logs.
    for secret in (PASSWORD, PROXY_PASSWORD):
        assert secret not in f.SessionLog
        assert secret not in f.LastErrorText
    # A proxy login leaves EPSV alone although the FEAT reply lists it.
    assert f.UseEpsv is False


def test_refused_proxy_login_is_301():
    proxy = Proxy(expected_lines(9, 21))
    with scripted(proxy) as srv:
        f = proxied_client(srv.port, 2)
        assert not f.Connect()
        assert f.ConnectFailReason == 301


ORDER = [3, 1, 2, 4, 5, 6, 7, 8]


@pytest.mark.parametrize("accepted", ORDER)
def test_determine_proxy_method_finds_the_one_that_works(accepted):
    proxy = Proxy(expected_lines(accepted, 21))
    with scripted(proxy) as srv:
        f = proxied_client(srv.port)
        assert f.DetermineProxyMethod() == accepted, f.LastErrorText
        assert f.ProxyMethod == accepted
        assert not f.IsConnected
        assert srv.connections == ORDER.index(accepted) + 1
        assert "ProxyMethod_3" in f.LastErrorText
    assert proxy.tries[-1] == expected_lines(accepted, 21)


def test_determine_proxy_method_none_and_unreachable():
    proxy = Proxy(expected_lines(9, 21))  # method 9 is never tried
    with scripted(proxy) as srv:
        f = proxied_client(srv.port)
        assert f.DetermineProxyMethod() == 0
        assert f.ProxyMethod == 8
        assert srv.connections == 8
    # A port held bound and never listened on refuses whatever else starts on the machine.
    with contextlib.closing(dead_port()) as s:
        f = proxied_client(s.getsockname()[1])
        assert f.DetermineProxyMethod() == -1


# ---------------------------------------------------------------- DetermineSettings

def plain_passive_only(c, server):
    """Plain FTP with PASV listings; AUTH, PORT, EPRT and EPSV get serve_login's 500."""
    listing = b"-rw-r--r--    1 ftp      ftp             5 Jan 01  2020 a.txt\r\n"
    serve_login(c, pasv_listing(listing, server.host), greeting="220 plain only\r\n")


TRIALS = [
    ('<result port="21" mode="passive" connectType="nonsecure">', "Success"),
    ('<result port="21" mode="active" connectType="nonsecure">', "Failed"),
    ('<result port="21" mode="passive" connectType="auth tls" ccc="false">', "Failed"),
    ('<result port="21" mode="active" connectType="auth tls" ccc="false">', "Failed"),
    ('<result port="990" mode="passive" connectType="implicit ssl">', "Failed"),
    ('<result port="990" mode="active" connectType="implicit ssl">', "Failed"),
    ('<result port="21" mode="passive" connectType="auth ssl">', "Failed"),
    ('<result port="21" mode="active" connectType="auth ssl">', "Failed"),
    ('<result port="21" mode="active" connectType="auth tls" ccc="true">', "Failed"),
    ('<result port="21" mode="active" connectType="auth ssl" ccc="true">', "Failed"),
    ('<result port="21" mode="passive" connectType="implicit ssl">', "Failed"),
    ('<result port="21" mode="active" connectType="implicit ssl">', "Failed"),
]
NO_EPSV = '<result port="990" mode="passive" connectType="implicit ssl" useEpsv="0">'
USE_HOST = '<result port="21" mode="passive" connectType="nonsecure" useHostAddr="true">'


def report(lines):
    return ('<?xml version="1.0" encoding="utf-8"?>\r\n<FtpSettingsReport>\r\n'
            + "".join("%s%s</result>\r\n" % pair for pair in lines)
            + "</FtpSettingsReport>\r\n")


def free_on_127_0_0_3(port):
    with contextlib.closing(socket.socket()) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the scripted server
        try:
            s.bind(("127.0.0.3", port))
            return True
        except OSError:
            return False


needs_low_ports = pytest.mark.skipif(
    os.geteuid() != 0, reason="DetermineSettings tries ports 21 and 990: needs root")


@pytest.fixture
def low_ports():
    """Ports 21 and 990 are the machine's: the same rows in another process (the run's other
    stage, another run) would listen where this one must find nothing, or the reverse. They are
    checked once held."""
    with fixed_ports(21, 990):
        if not (free_on_127_0_0_3(21) and free_on_127_0_0_3(990)):
            pytest.skip("a service of the machine holds port 21 or 990 on 127.0.0.3")
        yield


def settings_client():
    f = varnok2.Ftp2()
    f.Hostname = "127.0.0.3"
    f.Username, f.Password = USER, PASSWORD
    f.Port, f.Passive, f.PassiveUseHostAddr = 4021, False, True
    f.ConnectTimeout, f.ReadTimeout, f.IdleTimeoutMs = 7, 9, 7000
    f.KeepSessionLog, f.AutoFix = False, True
    return f


def saved_settings(f):
    names = ("Port", "Passive", "AuthTls", "AuthSsl", "Ssl", "PassiveUseHostAddr",
             "ConnectTimeout", "ReadTimeout", "IdleTimeoutMs", "KeepSessionLog", "AutoFix",
             "SessionLog")
    return {n: getattr(f, n) for n in names}


@needs_low_ports
def test_determine_settings_plain_passive_server(low_ports):
    with scripted(plain_passive_only, "127.0.0.3", 21):
        f = settings_client()
        before = saved_settings(f)
        got = f.DetermineSettings()
        assert got == report(TRIALS), got
        assert saved_settings(f) == before
        assert not f.IsConnected
        # The trials' inner calls nest in the method's own log instead of clearing it.
        log = f.LastErrorText
        assert log.splitlines()[1].strip() == "DetermineSettings:"
        for inner in ("NonSecure_Passive:", "GetTextDirListing:", "ImplicitSSL_Active_Port21:"):
            assert inner in log
        assert USE_HOST not in got and NO_EPSV not in got


@needs_low_ports
def test_determine_settings_nothing_listening(low_ports):
    f = settings_client()
    got = f.DetermineSettings()
    tags = [TRIALS[0][0], USE_HOST] + [t for t, _ in TRIALS[1:]] + [NO_EPSV]
    want = [(t, "Failed") for t in tags]
    assert got == report(want), got
    assert got.count("<result ") == 14
    assert f.UseEpsv is False
