"""Ftp2 against proftpd (unpacked from its Debian packages by tools/packages.sh, run as
nobody with logins of its own): passwords with quotes, backslashes and non-ASCII letters,
MLSD listings, MODE Z, XCRC and TLS session reuse on data connections, which mod_tls
requires and records in its TLSLog."""
import ftplib
import os

import pytest
import varnok2

from ftp_listing_check import ENTRIES, build_tree, check_listing, check_nlst
from ftp_peers import proftpd_server, proftpd_tree
from tls_certs import make_cert_set

pytestmark = [
    pytest.mark.skipif(proftpd_tree() is None, reason="the proftpd packages are not unpacked"),
    pytest.mark.skipif(os.geteuid() != 0, reason="proftpd switches to nobody: needs root"),
]

USER = "alice"
PASSWORD = 'pw"\\\u00e4x'


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    d = tmp_path_factory.mktemp("proftpd-certs")
    os.chmod(d, 0o755)
    certs = make_cert_set(d)
    for n in os.listdir(d):
        os.chmod(os.path.join(d, n), 0o644)
    with proftpd_server({USER: PASSWORD}, (certs.path("rsa.pem"), certs.path("rsa.key"))) as s:
        yield s


def client(s, **settings):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = s.host, s.port
    f.Username, f.Password = USER, PASSWORD
    f.CommandCharset = "utf-8"
    f.IdleTimeoutMs = 10000
    f.ReadTimeout = 10
    for k, v in settings.items():
        setattr(f, k, v)
    return f


def test_login_with_quotes_backslash_and_umlaut(server):
    f = client(server)
    assert f.Connect(), f.LastErrorText
    assert f.LoginVerified
    bad = client(server, Password="wrong")
    assert not bad.Connect()
    assert bad.ConnectFailReason == 301


def test_mlsd_listing_against_ftplib(server):
    f = client(server)
    assert f.Connect(), f.LastErrorText
    for i in range(30):
        assert f.PutFileFromBinaryData("m %02d&<.bin" % i, memoryview(b"z" * i)), f.LastErrorText
    assert f.CreateRemoteDir("adir")
    f.ClearDirCache()
    n = f.GetDirCount()
    got = {f.GetFilename(i): (f.GetSize64(i), f.GetIsDirectory(i)) for i in range(n)}
    o = ftplib.FTP(encoding="utf-8", timeout=10)
    o.connect(server.host, server.port)
    o.login(USER, PASSWORD)
    facts = dict(o.mlsd())
    o.quit()
    for name, fact in facts.items():
        if fact["type"] in ("cdir", "pdir"):
            assert name not in got
            continue
        size, is_dir = got[name]
        assert is_dir == (fact["type"] == "dir")
        if not is_dir:
            assert size == int(fact["size"])
        assert f.GetPermType(list(got).index(name)) == "mlsd"


def test_mode_z_and_xcrc(server):
    f = client(server, AutoXcrc=True)
    assert f.Connect(), f.LastErrorText
    assert f.HasModeZ
    text = b"".join(b"line %d of a compressible text\n" % i for i in range(200000))
    assert f.PutFileFromBinaryData("plain.bin", memoryview(text)), f.LastErrorText
    assert "XCRC" in f.LastErrorText
    assert f.SetModeZ(), f.LastErrorText
    # proftpd 1.3.8's MODE Z uploads lose compressible data (Python's zlib gets 451 too) and
    # answer late: MODE Z is checked on downloads and listings here.
    assert bytes(f.GetRemoteFileBinaryData("plain.bin")) == text, f.LastErrorText
    # The listing over MODE Z names what the home holds (other rows on this server may have
    # added entries, or not yet, whatever order a worker runs them in).
    n = f.GetDirCount()
    assert n >= 1 and n == len(os.listdir(server.home)), f.LastErrorText


@pytest.mark.parametrize("protocol", ["default", "TLS 1.2"])
def test_tls_data_connections_reuse_the_session(server, protocol):
    f = client(server, AuthTls=True, RequireSslCertVerify=False, SslProtocol=protocol)
    assert f.Connect(), f.LastErrorText
    blob = os.urandom(5000)
    before = server.tls_log_text().count("client reused TLS session for data connection")
    for i in range(12):
        f.Passive = i % 3 != 2
        assert f.PutFileFromBinaryData("t%d.bin" % (i % 3), memoryview(blob)), f.LastErrorText
        assert bytes(f.GetRemoteFileBinaryData("t%d.bin" % (i % 3))) == blob, f.LastErrorText
    f.Disconnect()
    after = server.tls_log_text().count("client reused TLS session for data connection")
    assert after - before == 24


@pytest.fixture(scope="module")
def many(server):
    """One large directory for the listing rows, removed after them."""
    import shutil
    import time
    now = time.time()
    d = os.path.join(server.home, "many")
    build_tree(d, now=now)
    yield d, now
    shutil.rmtree(d)


@pytest.mark.parametrize("command", ["MLSD", "LIST"])
def test_listing_of_many_entries_matches_the_file_system(server, many, command):
    import time
    d, now = many
    f = client(server, DirListingCharset="utf-8", AllowMlsd=command == "MLSD")
    assert f.Connect(), f.LastErrorText
    assert f.ChangeRemoteDir("many"), f.LastErrorText
    started = time.monotonic()
    check_listing(f, d, command, now)
    print("proftpd %s of %d entries checked in %.1f s" % (command, ENTRIES, time.monotonic() - started))


def test_nlst_of_many_entries_matches_ftplib(server, many):
    d, _ = many
    f = client(server, DirListingCharset="utf-8")
    assert f.Connect(), f.LastErrorText
    assert f.ChangeRemoteDir("many"), f.LastErrorText
    o = ftplib.FTP(encoding="utf-8", timeout=30)
    o.connect(server.host, server.port)
    o.login(USER, PASSWORD)
    o.cwd("many")
    check_nlst(f, o, d)
    o.quit()


# RestartNext against proftpd, whose 150 reply after a REST announces what is left rather than
# the whole file: GetFile and a tree download append exactly the rest to the part at the name.
@pytest.mark.parametrize("how", ["GetFile", "DownloadTree"])
def test_restart_next_appends_exactly_the_rest(server, tmp_path, how):
    whole = os.urandom(300000)
    f = client(server)
    assert f.Connect(), f.LastErrorText
    folder = "restart-" + how
    assert f.CreateRemoteDir(folder) and f.ChangeRemoteDir(folder), f.LastErrorText
    assert f.PutFileFromBinaryData("r.bin", memoryview(whole)), f.LastErrorText
    local = tmp_path / "r.bin"
    local.write_bytes(whole[:70000])
    f.RestartNext = True
    ok = f.GetFile("r.bin", str(local)) if how == "GetFile" else f.DownloadTree(str(tmp_path))
    assert ok, f.LastErrorText
    assert not f.RestartNext
    assert "RestartPosition: 70000" in f.LastErrorText
    assert local.read_bytes() == whole
    assert os.listdir(tmp_path) == ["r.bin"]
