"""Ftp2 against pure-ftpd (unpacked from its Debian package by tools/packages.sh; virtual
users, sessions chrooted and run as nobody), with ftplib as the oracle: login, passive (PASV,
EPSV) and active data connections, MLSD and LIST listings, uploads and downloads, plain and
over explicit TLS."""
import ftplib
import hashlib
import io
import os
import ssl

import pytest
import varnok2

from ftp_peers import pureftpd_server, pureftpd_tree
from tls_certs import make_cert_set

pytestmark = [
    pytest.mark.skipif(pureftpd_tree() is None, reason="the pure-ftpd package is not unpacked"),
    # Started as nobody, pure-ftpd answers every login "421 Sorry, but I can't trust you"
    # (setgroups fails): it starts as root and runs each session as nobody.
    pytest.mark.skipif(os.geteuid() != 0, reason="pure-ftpd cannot log users in unprivileged"),
]

USER = "carol"
PASSWORD = 'pw"\\x'


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    certs = make_cert_set(tmp_path_factory.mktemp("pureftpd-certs"))
    with pureftpd_server({USER: PASSWORD}, (certs.path("rsa.pem"), certs.path("rsa.key"))) as s:
        yield s


def client(s, **settings):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = s.host, s.port
    f.Username, f.Password = USER, PASSWORD
    f.IdleTimeoutMs = 10000
    f.ReadTimeout = 10
    f.ConnectTimeout = 5
    f.KeepSessionLog = True
    for k, v in settings.items():
        setattr(f, k, v)
    return f


def oracle(s, tls):
    if not tls:
        o = ftplib.FTP(timeout=10)
    else:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        o = ftplib.FTP_TLS(context=ctx, timeout=10)
    o.connect(s.host, s.port)
    o.login(USER, PASSWORD)
    if tls:
        o.prot_p()
    return o


def test_login(server):
    # A wrong password is not tried here: pure-ftpd answers it only after seconds (proftpd's
    # module checks the 301).
    f = client(server)
    assert f.Connect(), f.LastErrorText
    assert f.LoginVerified
    assert "pure-ftpd" in f.Greeting.lower()
    assert PASSWORD not in f.SessionLog
    f.Disconnect()


ROWS = [
    # id, settings, data commands of which one must appear in the session log, TLS
    ("PASV", dict(Passive=True, UseEpsv=False), ("PASV",), False),
    ("EPSV", dict(Passive=True, UseEpsv=True), ("EPSV",), False),
    ("PORT", dict(Passive=False), ("PORT", "EPRT"), False),
    ("TLS PASV", dict(AuthTls=True, Passive=True, UseEpsv=False), ("PASV",), True),
    ("TLS EPSV", dict(AuthTls=True, Passive=True, UseEpsv=True), ("EPSV",), True),
    ("TLS 1.2 PORT", dict(AuthTls=True, SslProtocol="TLS 1.2", Passive=False),
     ("PORT", "EPRT"), True),
]


@pytest.mark.parametrize("settings,commands,tls", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_transfers_and_listings(server, tmp_path, settings, commands, tls):
    tag = hashlib.sha1(repr(sorted(settings.items())).encode()).hexdigest()[:8]
    up = os.urandom(300000) + b"\r\n\n\r"
    f = client(server, RequireSslCertVerify=False, **settings)
    assert f.Connect(), f.LastErrorText
    assert f.CreateRemoteDir("d-" + tag), f.LastErrorText
    assert f.PutFileFromBinaryData("mem-%s.bin" % tag, memoryview(up)), f.LastErrorText
    local = tmp_path / "up.bin"
    local.write_bytes(up[:1000])
    assert f.PutFile(str(local), "file %s.bin" % tag), f.LastErrorText

    o = oracle(server, tls)
    got = []
    o.retrbinary("RETR mem-%s.bin" % tag, got.append)
    assert b"".join(got) == up
    back = os.urandom(200001)
    o.storbinary("STOR ora-%s.bin" % tag, io.BytesIO(back))
    facts = {name: fact for name, fact in o.mlsd() if fact["type"] not in ("cdir", "pdir")}
    o.quit()

    assert bytes(f.GetRemoteFileBinaryData("ora-%s.bin" % tag)) == back, f.LastErrorText
    target = tmp_path / "down.bin"
    assert f.GetFile("ora-%s.bin" % tag, str(target)), f.LastErrorText
    assert target.read_bytes() == back

    for mlsd in (True, False):
        f.AllowMlsd = mlsd
        f.ClearDirCache()
        n = f.GetDirCount()
        assert n >= 0, f.LastErrorText
        listed = {f.GetFilename(i): (f.GetSize64(i), f.GetIsDirectory(i)) for i in range(n)}
        for name in ("mem-%s.bin" % tag, "file %s.bin" % tag, "d-" + tag):
            assert name in facts and name in listed, (mlsd, name, sorted(listed))
        for name, (size, is_dir) in listed.items():
            assert is_dir == (facts[name]["type"] == "dir"), name
            if not is_dir:
                assert size == int(facts[name]["size"]), name
        assert set(listed) == set(facts), mlsd
    log = f.SessionLog
    assert any(c in log for c in commands), log
    assert "MLSD" in log and "LIST" in log
    assert ("\r\n234 " in log) is tls  # AUTH TLS accepted
    assert PASSWORD not in log
    f.Disconnect()
