"""Ftp2 against vsftpd on loopback (plain and explicit FTPS with require_ssl_reuse), with
ftplib as the oracle for what the server stored and lists."""
import ftplib
import hashlib
import os
import shutil
import ssl
import sys
import time

import pytest
import varnok2

from ftp_listing_check import ENTRIES, build_tree, check_listing, check_nlst
from ftp_peers import VSFTPD, vsftpd_server
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not os.path.exists(VSFTPD), reason="vsftpd is not installed")


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("ftpcerts"))


@pytest.fixture(scope="module")
def plain():
    with vsftpd_server() as s:
        yield s


@pytest.fixture(scope="module")
def ftps(certs):
    with vsftpd_server(tls=(certs.path("rsa.pem"), certs.path("rsa.key"))) as s:
        yield s


def client(server, **settings):
    f = varnok2.Ftp2()
    f.Hostname = server.host
    f.Port = server.port
    f.Username = "anonymous"
    f.Password = "guest"
    f.IdleTimeoutMs = 10000
    f.ReadTimeout = 10
    f.ConnectTimeout = 5
    for k, v in settings.items():
        setattr(f, k, v)
    return f


def oracle(server, tls=False):
    if tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2

        class Reusing(ftplib.FTP_TLS):
            # vsftpd's require_ssl_reuse: the data connection resumes the control session.
            def ntransfercmd(self, cmd, rest=None):
                conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
                if self._prot_p:
                    conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                                    session=self.sock.session)
                return conn, size

        o = Reusing(context=ctx, timeout=10)
        o.connect(server.host, server.port)
        o.login()
        o.prot_p()
        return o
    o = ftplib.FTP(timeout=10)
    o.connect(server.host, server.port)
    o.login()
    return o


def connected(server, **settings):
    f = client(server, **settings)
    assert f.Connect(), f.LastErrorText
    return f


def sha(data):
    return hashlib.sha256(data).hexdigest()


@pytest.mark.parametrize("mode", ["pasv", "epsv", "port"])
def test_binary_roundtrip_each_data_mode(plain, mode):
    settings = {"Passive": mode != "port", "UseEpsv": mode == "epsv"}
    f = connected(plain, **settings)
    data = os.urandom(300000) + b"\r\n\n\r\x00" * 1000
    name = "rt_%s.bin" % mode
    assert f.PutFileFromBinaryData(name, memoryview(data)), f.LastErrorText
    with open(os.path.join(plain.root, name), "rb") as fh:
        assert sha(fh.read()) == sha(data)
    got = f.GetRemoteFileBinaryData(name)
    assert f.LastMethodSuccess, f.LastErrorText
    assert sha(bytes(got)) == sha(data)
    assert f.Disconnect()


def test_object_transfers_read_and_append_to_their_argument(plain):
    """PutFileBd/PutFileSb send what the object holds (the server's file is the oracle);
    GetFileBd/GetFileSb append the file to what the object already holds."""
    f = connected(plain)
    data = os.urandom(70000)
    bd = varnok2.BinData()
    assert bd.AppendEncoded(data.hex(), "hex")
    assert f.PutFileBd(bd, "obj.bin"), f.LastErrorText
    sb = varnok2.StringBuilder()
    assert sb.Append("caf\u00e9 " * 1000)
    assert f.PutFileSb(sb, "utf-8", False, "obj.txt"), f.LastErrorText
    with open(os.path.join(plain.root, "obj.bin"), "rb") as fh:
        assert sha(fh.read()) == sha(data)
    with open(os.path.join(plain.root, "obj.txt"), "rb") as fh:
        assert fh.read() == ("caf\u00e9 " * 1000).encode("utf-8")
    got = varnok2.BinData()
    assert got.AppendEncoded("00ff", "hex")
    assert f.GetFileBd("obj.bin", got), f.LastErrorText
    assert sha(bytes(got.GetBinary())) == sha(b"\x00\xff" + data)
    text = varnok2.StringBuilder()
    assert text.Append("before:")
    assert f.GetFileSb("obj.txt", "utf-8", text), f.LastErrorText
    assert text.GetAsString() == "before:" + "caf\u00e9 " * 1000
    assert f.Disconnect()


def test_file_upload_and_download_against_ftplib(plain, tmp_path):
    f = connected(plain)
    src = tmp_path / "src.bin"
    src.write_bytes(os.urandom(5 * 1024 * 1024 + 17))
    assert f.PutFile(str(src), "big.bin"), f.LastErrorText
    o = oracle(plain)
    chunks = []
    o.retrbinary("RETR big.bin", chunks.append)
    assert sha(b"".join(chunks)) == sha(src.read_bytes())
    stored = os.urandom(3 * 1024 * 1024 + 5)
    import io
    o.storbinary("STOR from_ftplib.bin", io.BytesIO(stored))
    o.quit()
    dst = tmp_path / "dst.bin"
    dst.write_bytes(b"old contents")
    assert f.GetFile("from_ftplib.bin", str(dst)), f.LastErrorText
    assert sha(dst.read_bytes()) == sha(stored)
    # A failed download keeps the old file.
    assert not f.GetFile("missing.bin", str(dst))
    assert sha(dst.read_bytes()) == sha(stored)
    assert not [p for p in os.listdir(tmp_path) if ".part-" in p]


def test_listing_agrees_with_ftplib(plain):
    d = os.path.join(plain.root, "list")
    os.makedirs(os.path.join(d, "sub dir"))
    names = {"a.txt": b"abc", "with blank.txt": b"12345", "amp&lt<.bin": b"x" * 1000}
    for n, b in names.items():
        with open(os.path.join(d, n), "wb") as fh:
            fh.write(b)
    os.symlink("a.txt", os.path.join(d, "link"))
    f = connected(plain)
    assert f.ChangeRemoteDir("list")
    n = f.GetDirCount()
    assert n >= 0, f.LastErrorText
    got = {}
    for i in range(n):
        got[f.GetFilename(i)] = (f.GetSize(i), f.GetIsDirectory(i), f.GetIsSymbolicLink(i))
    for name, body in names.items():
        assert got[name] == (len(body), False, False)
    assert got["sub dir"][1] is True
    assert got["link"][2] is True
    o = oracle(plain)
    o.cwd("list")
    assert set(o.nlst()) >= set(names) | {"sub dir", "link"}
    o.quit()
    xml = f.GetXmlDirListing("*")
    doc = varnok2.Xml()
    assert doc.LoadXml(xml), xml
    assert "amp&amp;lt&lt;.bin" in xml
    assert f.GetSizeByName("with blank.txt") == 5
    nl = f.NlstXml("*")
    assert "<e>a.txt</e>" in nl


def test_explicit_tls_resumes_session_on_data_connections(ftps):
    f = connected(ftps, AuthTls=True, RequireSslCertVerify=False, SslProtocol="TLS 1.2")
    for i in range(6):
        f.Passive = i % 2 == 0
        data = os.urandom(50000 + i)
        name = "tls%d.bin" % i
        assert f.PutFileFromBinaryData(name, memoryview(data)), f.LastErrorText
        assert bytes(f.GetRemoteFileBinaryData(name)) == data, f.LastErrorText
        assert f.GetDirCount() > 0, f.LastErrorText
    o = oracle(ftps, tls=True)
    chunks = []
    o.retrbinary("RETR tls0.bin", chunks.append)
    o.quit()
    assert len(b"".join(chunks)) == 50000


def test_tls_verification_fails_without_trust(ftps):
    f = client(ftps, AuthTls=True, SslProtocol="TLS 1.2")
    assert not f.Connect()
    assert f.ConnectFailReason == 201


def test_ascii_upload_stores_as_storlines(plain):
    f = connected(plain)
    assert f.SetTypeAscii()
    text = b"one\ntwo\r\nthree\rfour"
    assert f.PutFileFromBinaryData("ascii.txt", memoryview(text)), f.LastErrorText
    with open(os.path.join(plain.root, "ascii.txt"), "rb") as fh:
        stored = fh.read()
    # vsftpd strips CR of CR LF on ASCII uploads: the net form was CR LF everywhere.
    assert stored == b"one\ntwo\nthree\nfour"


def test_restart_next_appends_the_rest(plain, tmp_path):
    f = connected(plain)
    whole = os.urandom(200000)
    with open(os.path.join(plain.root, "part.bin"), "wb") as fh:
        fh.write(whole[:80000])
    src = tmp_path / "whole.bin"
    src.write_bytes(whole)
    f.RestartNext = True
    assert f.PutFile(str(src), "part.bin"), f.LastErrorText
    assert not f.RestartNext
    with open(os.path.join(plain.root, "part.bin"), "rb") as fh:
        assert fh.read() == whole
    local = tmp_path / "local.bin"
    local.write_bytes(whole[:50000])
    f.RestartNext = True
    assert f.GetFile("part.bin", str(local)), f.LastErrorText
    assert local.read_bytes() == whole
    assert f.SendCommand("NextDownloadStartLoc 1000") == "OK"
    assert bytes(f.GetRemoteFileBinaryData("part.bin")) == whole[1000:]


@pytest.mark.parametrize("bad", ["a\r\nDELE x", "a\nb", "a\rb"])
def test_line_breaks_in_arguments_send_nothing(plain, bad):
    f = connected(plain, KeepSessionLog=True)
    before = f.SessionLog
    assert not f.DeleteRemoteFile(bad)
    assert not f.ChangeRemoteDir(bad)
    assert not f.PutFileFromBinaryData(bad, memoryview(b"x"))
    assert not f.Quote("NOOP" + bad)
    assert not f.SendCommand("NOOP" + bad)
    assert not f.RenameRemoteFile(bad, "y")
    assert not f.Site("CHMOD 644 " + bad)
    assert not f.GetFile(bad, os.path.join(plain.base, "never"))
    assert f.SessionLog == before


def test_nul_never_reaches_the_library(plain):
    # A str with NUL is refused by the argument conversion itself.
    f = connected(plain, KeepSessionLog=True)
    before = f.SessionLog
    with pytest.raises(ValueError):
        f.DeleteRemoteFile("a\x00b")
    assert f.SessionLog == before


def test_passwords_never_reach_logs(plain, tmp_path):
    secret = "S3cr\u00e4tPass"
    dbg = tmp_path / "debug.log"
    f = client(plain, KeepSessionLog=True, VerboseLogging=True, DebugLogFilePath=str(dbg))
    f.Password = secret
    f.Account = "acct-secret"
    assert f.Connect(), f.LastErrorText
    f.SendCommand("pass " + secret)
    f.Quote("PASS " + secret)
    texts = [f.SessionLog, f.LastErrorText, f.LastErrorXml, dbg.read_text(errors="replace")]
    for t in texts:
        assert secret not in t
        assert "S3cr" not in t
    assert "PASS ****" in f.SessionLog


def test_remote_commands(plain):
    f = connected(plain)
    assert f.CreateRemoteDir("cmds")
    assert f.ChangeRemoteDir("cmds")
    assert f.GetCurrentRemoteDir().endswith("/cmds")
    assert f.PutFileFromBinaryData("x.txt", memoryview(b"hello"))
    assert f.RenameRemoteFile("x.txt", "y.txt")
    assert f.GetSizeByName("y.txt") == 5
    assert f.DeleteRemoteFile("y.txt")
    assert f.ChangeRemoteDir("..")
    assert f.RemoveRemoteDir("cmds")
    assert "UNIX" in f.Syst()
    assert f.Noop()
    assert "211" in f.Feat() or f.LastMethodSuccess


def test_tree_upload_and_download_match(plain, tmp_path):
    src = tmp_path / "tree"
    (src / "a" / "b").mkdir(parents=True)
    (src / "top.txt").write_bytes(b"top")
    (src / "a" / "mid.bin").write_bytes(os.urandom(1000))
    (src / "a" / "b" / "deep.txt").write_bytes(b"deep")
    outside = tmp_path / "canary"
    outside.mkdir()
    (outside / "secret.txt").write_bytes(b"no")
    os.symlink(str(outside), str(src / "linkdir"))
    f = connected(plain)
    assert f.CreateRemoteDir("tree")
    assert f.ChangeRemoteDir("tree")
    assert f.PutTree(str(src)), f.LastErrorText
    synced = set(f.SyncedFiles.split("\r\n"))
    assert synced == {"top.txt", "a/mid.bin", "a/b/deep.txt"}
    assert not os.path.exists(os.path.join(plain.root, "tree", "linkdir"))
    dst = tmp_path / "down"
    assert f.DownloadTree(str(dst)), f.LastErrorText
    for rel in ["top.txt", "a/mid.bin", "a/b/deep.txt"]:
        assert (dst / rel).read_bytes() == (src / rel).read_bytes()
    xml = f.DirTreeXml()
    assert f.LastMethodSuccess, f.LastErrorText
    assert "deep.txt" in xml
    assert f.DeleteTree(), f.LastErrorText
    assert os.listdir(os.path.join(plain.root, "tree")) == []


@pytest.fixture(scope="module")
def implicit(certs):
    with vsftpd_server(tls=(certs.path("rsa.pem"), certs.path("rsa.key")), implicit=True) as s:
        yield s


@pytest.fixture(scope="module")
def ipv6():
    try:
        with vsftpd_server(host="::1") as s:
            yield s
    except RuntimeError as e:
        pytest.skip("no IPv6 loopback: %s" % e)


def test_implicit_tls_verified_with_trusted_ca(implicit, certs):
    from smtp_peers import trusting
    with trusting(certs.path("ca.pem")):
        f = connected(implicit, Ssl=True, SslProtocol="TLS 1.2")
        assert f.SslServerCertVerified
        data = os.urandom(70000)
        assert f.PutFileFromBinaryData("imp.bin", memoryview(data)), f.LastErrorText
        f.Passive = False
        assert bytes(f.GetRemoteFileBinaryData("imp.bin")) == data, f.LastErrorText
        cert = f.GetSslServerCert()
        assert cert is not None and "localhost" in cert.SubjectCN


@pytest.mark.parametrize("leaf", ["otherhost", "expired", "bynonca"])
def test_bad_leaves_fail_connect(certs, leaf):
    from smtp_peers import trusting
    from tls_certs import make_faulty_set
    if not os.path.exists(certs.path("otherhost.pem")):
        make_faulty_set(certs)
    with vsftpd_server(tls=(certs.path(leaf + ".pem"), certs.path(leaf + ".key"))) as s:
        with trusting(certs.path("ca.pem")):
            f = client(s, AuthTls=True, SslProtocol="TLS 1.2")
            assert not f.Connect()
            assert f.ConnectFailReason == 201


@pytest.mark.parametrize("mode", ["epsv", "eprt"])
def test_ipv6_loopback(ipv6, mode):
    f = connected(ipv6, Passive=mode == "epsv", UseEpsv=True)
    data = os.urandom(100000)
    assert f.PutFileFromBinaryData("v6.bin", memoryview(data)), f.LastErrorText
    assert bytes(f.GetRemoteFileBinaryData("v6.bin")) == data, f.LastErrorText
    assert f.GetDirCount() >= 1


def test_tls_data_connections_many_on_one_control(ftps):
    f = connected(ftps, AuthTls=True, RequireSslCertVerify=False, SslProtocol="TLS 1.2")
    blob = os.urandom(4096)
    for i in range(40):
        f.Passive = i % 3 != 0
        f.UseEpsv = i % 2 == 0
        assert f.PutFileFromBinaryData("m%d.bin" % (i % 4), memoryview(blob)), f.LastErrorText
        if i % 4 == 3:
            assert f.AppendFileFromBinaryData("m0.bin", memoryview(blob)), f.LastErrorText
        assert bytes(f.GetRemoteFileBinaryData("m%d.bin" % (i % 4)))[:4096] == blob
    assert f.GetDirCount() >= 4


def test_listing_of_many_entries_matches_the_file_system(plain):
    now = time.time()
    d = os.path.join(plain.root, "many")
    build_tree(d, now=now)
    f = connected(plain, DirListingCharset="utf-8", CommandCharset="utf-8")
    assert f.ChangeRemoteDir("many")
    started = time.monotonic()
    check_listing(f, d, "LIST", now)
    o = oracle(plain)
    o.cwd("many")
    check_nlst(f, o, d)
    o.quit()
    print("vsftpd LIST of %d entries checked in %.1f s" % (ENTRIES, time.monotonic() - started))
    shutil.rmtree(d)


LARGE_MIB = int(os.environ.get("VARNOK_FTP_LARGE_MIB", "64"))
PIECE = 1 << 20


def seeded(seed, mib):
    """mib MiB of reproducible bytes, one MiB at a time."""
    import random
    r = random.Random(seed)
    for _ in range(mib):
        yield r.randbytes(PIECE)


class SeededReader:
    """A file-like reader of seeded bytes, hashed as ftplib reads them."""

    def __init__(self, seed, mib):
        self.chunks = seeded(seed, mib)
        self.left = b""
        self.hash = hashlib.sha256()

    def read(self, n):
        while len(self.left) < n:
            more = next(self.chunks, None)
            if more is None:
                break
            self.left += more
        out, self.left = self.left[:n], self.left[n:]
        self.hash.update(out)
        return out


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as fh:
        while True:
            b = fh.read(PIECE)
            if not b:
                return h.hexdigest()
            h.update(b)


def test_large_seeded_transfer_against_ftplib(plain, tmp_path):
    src = tmp_path / "large-src.bin"
    h = hashlib.sha256()
    with open(src, "wb") as fh:
        for chunk in seeded(67, LARGE_MIB):
            h.update(chunk)
            fh.write(chunk)
    f = connected(plain)
    started = time.monotonic()
    assert f.PutFile(str(src), "large-up.bin"), f.LastErrorText
    os.remove(src)
    o = oracle(plain)
    got = hashlib.sha256()
    o.retrbinary("RETR large-up.bin", got.update, blocksize=1 << 18)
    assert got.hexdigest() == h.hexdigest()
    os.remove(os.path.join(plain.root, "large-up.bin"))
    reader = SeededReader(68, LARGE_MIB)
    o.storbinary("STOR large-down.bin", reader, blocksize=1 << 18)
    o.quit()
    dst = tmp_path / "large-dst.bin"
    assert f.GetFile("large-down.bin", str(dst)), f.LastErrorText
    os.remove(os.path.join(plain.root, "large-down.bin"))
    assert os.path.getsize(dst) == LARGE_MIB * PIECE
    assert file_sha(dst) == reader.hash.hexdigest()
    os.remove(dst)
    print("%d MiB each way in %.1f s" % (LARGE_MIB, time.monotonic() - started))


def test_size_mdtm_and_setting_the_remote_time(plain):
    import time
    p = os.path.join(plain.root, "timed.bin")
    with open(p, "wb") as fh:
        fh.write(b"y" * 12345)
    f = connected(plain)
    assert f.GetSizeByName("timed.bin") == 12345
    assert f.GetSizeByName64("timed.bin") == 12345
    dt = varnok2.VnDateTime()
    assert dt.SetFromUnixTime64(False, 1500000000)
    assert f.SetRemoteFileDt(dt, "timed.bin"), f.LastErrorText
    assert int(os.stat(p).st_mtime) == 1500000000
    got = f.GetLastModDtByName("timed.bin")
    assert got.GetAsUnixTime64(False) == 1500000000
    o = oracle(plain)
    assert o.sendcmd("MDTM timed.bin") == "213 " + time.strftime("%Y%m%d%H%M%S", time.localtime(1500000000))
    o.quit()


def test_sparse_file_beyond_32_bits(plain):
    p = os.path.join(plain.root, "sparse.bin")
    with open(p, "wb") as fh:
        fh.truncate(3 * 1000 * 1000 * 1000)
    f = connected(plain)
    f.ListPattern = "sparse.bin"
    assert f.GetSize(0) == -1
    assert f.GetSize64(0) == 3 * 1000 * 1000 * 1000
    os.remove(p)


def test_plans_and_file_sets(plain, tmp_path):
    src = tmp_path / "plan"
    (src / "A").mkdir(parents=True)
    (src / "B").mkdir()
    (src / "f1").write_bytes(b"one")
    (src / "g,2").write_bytes(b"two")
    (src / "A" / "a1").write_bytes(b"three")
    f = connected(plain)
    assert f.CreateRemoteDir("planned")
    assert f.ChangeRemoteDir("planned")
    base = f.GetCurrentRemoteDir()
    plan = f.CreatePlan(str(src))
    s = str(src)
    assert plan.split("\r\n")[:-1] == [
        "c," + base, "p,%s/f1,f1" % s, "p,%s/g\\,2,g\\,2" % s, "d,%s/A" % base,
        "d,%s/B" % base, "c,%s/B" % base, "c,%s/A" % base, "p,%s/A/a1,a1" % s]
    done = tmp_path / "done.txt"
    assert f.PutPlan(plan, str(done)), f.LastErrorText
    root = os.path.join(plain.root, "planned")
    assert open(os.path.join(root, "g,2"), "rb").read() == b"two"
    os.remove(os.path.join(root, "f1"))
    assert f.PutPlan(plan, str(done)), f.LastErrorText
    assert not os.path.exists(os.path.join(root, "f1"))
    assert f.ChangeRemoteDir(base)
    assert f.MPutFiles(str(src / "*")) == 2
    got = tmp_path / "got"
    got.mkdir()
    assert f.MGetFiles("*", str(got)) == 2
    assert (got / "g,2").read_bytes() == b"two"
    assert f.DeleteMatching("f*") == 1
    assert not os.path.exists(os.path.join(root, "f1"))


@pytest.mark.parametrize("mode,expected", [
    (0, {"new.txt", "same.txt", "older.txt", "bigger.txt"}),
    (1, {"new.txt"}),
    (3, {"older.txt"}),
    (4, {"new.txt", "bigger.txt"}),
])
def test_sync_remote_tree_modes(plain, tmp_path, mode, expected):
    src = tmp_path / "sync"
    src.mkdir()
    remote = os.path.join(plain.root, "sync%d" % mode)
    os.makedirs(remote)
    for name, body in [("same.txt", b"s"), ("older.txt", b"o"), ("bigger.txt", b"b")]:
        with open(os.path.join(remote, name), "wb") as fh:
            fh.write(body)
        os.utime(os.path.join(remote, name), (1500000000, 1500000000))
    (src / "new.txt").write_bytes(b"n")
    (src / "same.txt").write_bytes(b"s")
    os.utime(src / "same.txt", (1400000000, 1400000000))
    (src / "older.txt").write_bytes(b"o")
    (src / "bigger.txt").write_bytes(b"bbbb")
    os.utime(src / "bigger.txt", (1400000000, 1400000000))
    f = connected(plain)
    assert f.ChangeRemoteDir("sync%d" % mode)
    assert f.SyncRemoteTree(str(src), mode), f.LastErrorText
    synced = set(x for x in f.SyncedFiles.split("\r\n") if x)
    assert synced == expected


@pytest.mark.parametrize("protocol", ["default", "TLS 1.2"])
def test_tls_sessions_resumed_on_120_mixed_data_connections(ftps, protocol):
    f = connected(ftps, AuthTls=True, RequireSslCertVerify=False, SslProtocol=protocol)
    assert f.TlsVersion == ("TLS 1.3" if protocol == "default" else "TLS 1.2")
    blob = os.urandom(3000)
    for i in range(120):
        f.Passive = i % 4 != 3
        f.UseEpsv = i % 2 == 0
        kind = i % 4
        name = "mix%d.bin" % (i % 5)
        if kind == 0:
            assert f.PutFileFromBinaryData(name, memoryview(blob)), f.LastErrorText
        elif kind == 1:
            assert bytes(f.GetRemoteFileBinaryData("mix0.bin"))[:3000] == blob, f.LastErrorText
        elif kind == 2:
            f.ClearDirCache()
            assert f.GetDirCount() > 0, f.LastErrorText
        else:
            assert f.AppendFileFromBinaryData(name, memoryview(blob)), f.LastErrorText
    log = ftps.log_text()
    assert "reused" in log
    assert "session reuse required" not in f.SessionLog


def test_local_sync_modes_and_sync_delete_remote(plain, tmp_path):
    remote = os.path.join(plain.root, "lsync")
    os.makedirs(os.path.join(remote, "sub"))
    for rel, body in [("a.txt", b"aaa"), ("b.txt", b"bb"), ("sub/c.txt", b"c")]:
        with open(os.path.join(remote, rel), "wb") as fh:
            fh.write(body)
    local = tmp_path / "local"
    (local / "sub").mkdir(parents=True)
    (local / "a.txt").write_bytes(b"aaa")  # same size
    f = connected(plain)
    assert f.ChangeRemoteDir("lsync")
    assert f.SyncLocalTree(str(local), 1), f.LastErrorText
    assert set(x for x in f.SyncedFiles.split("\r\n") if x) == {"b.txt", "sub/c.txt"}
    assert (local / "sub" / "c.txt").read_bytes() == b"c"
    (local / "b.txt").write_bytes(b"changed!")
    assert f.SyncLocalDir(str(local), 5), f.LastErrorText
    assert set(x for x in f.SyncedFiles.split("\r\n") if x) == {"b.txt"}
    assert (local / "b.txt").read_bytes() == b"bb"
    os.remove(local / "b.txt")
    assert f.SyncDeleteRemote(str(local)), f.LastErrorText
    assert not os.path.exists(os.path.join(remote, "b.txt"))
    assert os.path.exists(os.path.join(remote, "a.txt"))
    assert os.path.isdir(os.path.join(remote, "sub"))


def test_power_cut_after_a_tree_download_leaves_old_or_new(plain, tmp_path):
    # Over an old tree on a loop-mounted ext4 (noauto_da_alloc): the download's renames reach
    # the journal only after the new bytes, so every name holds its old bytes or its new.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python", "fileio"))
    import loop_ext4
    if loop_ext4.why_not():
        pytest.skip(loop_ext4.why_not())
    remote = os.path.join(plain.root, "cuttree")
    new = {"d%d/f%02d.bin" % (i % 3, i): os.urandom(1 + i * 997) for i in range(40)}
    old = {n: b"old" * (i + 1) for i, n in enumerate(list(new)[:30])}
    for n, data in new.items():
        os.makedirs(os.path.dirname(os.path.join(remote, n)), exist_ok=True)
        with open(os.path.join(remote, n), "wb") as fh:
            fh.write(data)
    f = connected(plain)
    assert f.ChangeRemoteDir("cuttree"), f.LastErrorText

    def download(dest):
        assert f.DownloadTree(dest), f.LastErrorText

    for commit in (False, True):
        counts, bad = loop_ext4.cut_after_writing(str(tmp_path), "noauto_da_alloc", commit, old,
                                                  new, download)
        assert not bad, (commit, counts, bad[:5])
        assert not commit or counts["new"] == len(new), counts
