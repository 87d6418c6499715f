#!/usr/bin/env python3
"""FTP transfers and listings: Ftp2 beside Python's ftplib, alternating in one run, both
against one vsftpd on loopback (plain, and explicit FTPS with TLS 1.2 where the ftplib side is
FTP_TLS with the control session passed to its data connections): a large file down to memory
and to a file and up from a file, a 10,000-entry listing fetched and parsed (LIST beside
retrlines + split), and 1,000 small files by MPutFiles beside a storbinary loop.

Run:  /usr/bin/python3 bench/ftp_bench.py [build-dir] [--quick] [--mib N]
"""
import ftplib
import io
import os
import shutil
import ssl
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
from ftp_peers import VSFTPD, vsftpd_server  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402

MIB = benchlib.option("--mib", 64 if benchlib.QUICK else 1024)
ENTRIES = 2000 if benchlib.QUICK else 10000
SMALL = 200 if benchlib.QUICK else 1000
ROUNDS = 3


class ReusingTls(ftplib.FTP_TLS):
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


def ours(server, tls):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = server.host, server.port
    f.Password = "guest"
    if tls:
        f.AuthTls = True
        f.RequireSslCertVerify = False
        f.SslProtocol = "TLS 1.2"
    assert f.Connect(), f.LastErrorText
    return f


def theirs(server, tls):
    if tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        o = ReusingTls(context=ctx)
        o.connect(server.host, server.port)
        o.login()
        o.prot_p()
    else:
        o = ftplib.FTP()
        o.connect(server.host, server.port)
        o.login()
    return o


def transfer_rows(server, tls, work):
    label = "FTPS 1.2" if tls else "plain"
    big = os.path.join(server.root, "big.bin")
    with open(big, "wb") as fh:
        block = os.urandom(1 << 20)
        for _ in range(MIB):
            fh.write(block)
    size = MIB << 20
    f, o = ours(server, tls), theirs(server, tls)

    def ours_mem():
        data = f.GetRemoteFileBinaryData("big.bin")
        assert len(data) == size, f.LastErrorText

    def theirs_mem():
        buf = bytearray()
        o.retrbinary("RETR big.bin", buf.extend, blocksize=1 << 18)
        assert len(buf) == size

    yield ("%d MiB down to memory, %s" % (MIB, label), size) + benchlib.pairs(
        ours_mem, theirs_mem, ROUNDS)
    dst = os.path.join(work, "down.bin")

    def ours_file():
        assert f.GetFile("big.bin", dst), f.LastErrorText

    def theirs_file():
        with open(dst, "wb") as fh:
            o.retrbinary("RETR big.bin", fh.write, blocksize=1 << 18)

    yield ("%d MiB down to a file, %s" % (MIB, label), size) + benchlib.pairs(
        ours_file, theirs_file, ROUNDS)

    def ours_up():
        assert f.PutFile(dst, "up.bin"), f.LastErrorText

    def theirs_up():
        with open(dst, "rb") as fh:
            o.storbinary("STOR up.bin", fh, blocksize=1 << 18)

    yield ("%d MiB up from a file, %s" % (MIB, label), size) + benchlib.pairs(
        ours_up, theirs_up, ROUNDS)
    os.remove(big)
    os.remove(os.path.join(server.root, "up.bin"))
    f.Disconnect()
    o.quit()


def listing_rows(server):
    d = os.path.join(server.root, "many")
    os.makedirs(d)
    for i in range(ENTRIES):
        with open(os.path.join(d, "file %05d.txt" % i), "wb") as fh:
            fh.write(b"x" * (i % 97))
    f, o = ours(server, False), theirs(server, False)
    f.ChangeRemoteDir("many")
    o.cwd("many")

    def ours_list():
        f.ClearDirCache()
        assert f.GetDirCount() == ENTRIES, f.LastErrorText

    def theirs_list():
        lines = []
        o.retrlines("LIST", lines.append)
        parsed = [ln.split(None, 8) for ln in lines]
        assert len(parsed) == ENTRIES

    yield ("%d-entry LIST fetched and parsed, vsftpd" % ENTRIES, ENTRIES) + benchlib.pairs(
        ours_list, theirs_list, ROUNDS)
    f.Disconnect()
    o.quit()
    shutil.rmtree(d)


def small_rows(server, work):
    src = os.path.join(work, "small")
    os.makedirs(src)
    for i in range(SMALL):
        with open(os.path.join(src, "s%04d.bin" % i), "wb") as fh:
            fh.write(os.urandom(2048))
    names = sorted(os.listdir(src))
    f, o = ours(server, False), theirs(server, False)
    f.CreateRemoteDir("small")
    f.ChangeRemoteDir("small")
    o.cwd("small")

    def ours_put():
        assert f.MPutFiles(os.path.join(src, "*")) == SMALL, f.LastErrorText

    def theirs_put():
        for n in names:
            with open(os.path.join(src, n), "rb") as fh:
                o.storbinary("STOR " + n, fh)

    yield ("%d files of 2 KB up: MPutFiles vs a storbinary loop" % SMALL, SMALL * 2048) + \
        benchlib.pairs(ours_put, theirs_put, ROUNDS)
    f.Disconnect()
    o.quit()


def rows():
    if not os.path.exists(VSFTPD):
        raise RuntimeError("vsftpd is not installed")
    work = tempfile.mkdtemp(prefix="varnok-ftpbench-")
    try:
        certs = make_cert_set(os.path.join(work, "certs") if os.makedirs(
            os.path.join(work, "certs")) is None else None)
        with vsftpd_server(tls=(certs.path("rsa.pem"), certs.path("rsa.key"))) as server:
            yield from transfer_rows(server, False, work)
            yield from transfer_rows(server, True, work)
            yield from listing_rows(server)
            yield from small_rows(server, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("ftp", rows)
