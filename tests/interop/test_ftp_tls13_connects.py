"""200 explicit-TLS (AUTH TLS) connects with TLS 1.3 each to proftpd and vsftpd: none stalls.
The servers' session tickets arrive after the handshake, while the client prepares its PBSZ
command; they must not read as a reply that it then waits for. Such a wait lasts the whole
reply time-out (REPLY_S), so a connect that takes all of it is the stall; a busy machine makes
a connect slower than usual, never that slow."""
import os
import time

import pytest
import varnok2

from ftp_peers import VSFTPD, proftpd_server, proftpd_tree, vsftpd_server
from peers import stalled
from tls_certs import make_cert_set

CONNECTS = 200
USER, PASSWORD = "alice", "tls13-pw"
# The reply time-out of each connect: the length of the stall the test guards against.
REPLY_S = 60


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    d = tmp_path_factory.mktemp("tls13certs")
    os.chmod(d, 0o755)
    cs = make_cert_set(d)
    for n in os.listdir(d):
        os.chmod(os.path.join(d, n), 0o644)
    return cs


@pytest.fixture(scope="module", params=["proftpd", "vsftpd"])
def server(request, certs):
    tls = (certs.path("rsa.pem"), certs.path("rsa.key"))
    if request.param == "proftpd":
        if proftpd_tree() is None or os.geteuid() != 0:
            pytest.skip("proftpd needs its unpacked packages and root")
        with proftpd_server({USER: PASSWORD}, tls) as s:
            yield s, USER, PASSWORD
    else:
        if not os.path.exists(VSFTPD):
            pytest.skip("vsftpd is not installed")
        with vsftpd_server(tls=tls) as s:
            yield s, "anonymous", "guest"


def ended_by_server(f):
    """A connect that the server ended with a clean close of the control connection: no
    alert, no time-out. That is the server's own decision (a session process that exits under
    a loaded machine), not a stall of the client."""
    text = f.LastErrorText
    return ("Socket connection closed" in text and "alert" not in text
            and "timeout" not in text.lower())


def test_tls13_auth_tls_connects_never_stall(server):
    s, user, password = server
    times, ended = [], False
    while len(times) < CONNECTS:
        f = varnok2.Ftp2()
        f.Hostname, f.Port = s.host, s.port
        f.Username, f.Password = user, password
        f.AuthTls, f.RequireSslCertVerify, f.SslProtocol = True, False, "TLS 1.3"
        f.IdleTimeoutMs, f.ReadTimeout = REPLY_S * 1000, REPLY_S
        started = time.monotonic()
        ok = f.Connect()
        elapsed = time.monotonic() - started
        if not ok and ended_by_server(f) and not ended:
            # Once in a long run the server has ended a session at once after its login; the
            # connect is made again, and a second such end fails the test.
            ended = True
            print("the server ended a session:\n%s\n%s" % (f.LastErrorText, s.log_text()[-4000:]))
            continue
        assert ok, f.LastErrorText + "\nserver log:\n" + s.log_text()[-4000:]
        times.append(elapsed)
        # At the first stall: a fault that stalls every connect would take CONNECTS reply
        # time-outs to tell at the end.
        assert not stalled([elapsed], REPLY_S), (len(times), elapsed)
        if len(times) == 1:
            assert f.TlsVersion == "TLS 1.3"
        f.Disconnect()
    times.sort()
    print("%d connects: median %.3f s, slowest %.3f s" % (CONNECTS, times[CONNECTS // 2], times[-1]))
    assert not stalled(times, REPLY_S), stalled(times, REPLY_S)
