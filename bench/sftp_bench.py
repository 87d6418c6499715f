#!/usr/bin/env python3
"""SFTP and SCP transfers against OpenSSH's sshd (internal-sftp) on loopback,
files on tmpfs, aes128-ctr with hmac-sha2-256-etm on every side, alternating
ours and the anchor in one run, medians of three rounds.

  /usr/bin/python3 bench/sftp_bench.py [build-dir] [--mib N] [--files N] [--quick]

1. One file of N MiB (1024 by default, 64 with --quick) up and down:
   SFtp.UploadFileByName / DownloadFileByName against paramiko's
   SFTPClient.put / get (python3-paramiko), against `sftp -b` with a put or
   get line, and Scp.UploadFile / DownloadFile against `scp -O`.
2. N files of 4 KiB (10000 by default, 500 with --quick) in a tree of 100
   directories: SFtp.SyncTreeUpload / SyncTreeDownload (mode 0) against
   `sftp -r` put / get and a paramiko loop of put / get.
The anchors' process start is counted, our connect and login are not
timed (each side's login is set up before its clock starts where it can be)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "interop"))
import sshd_peer  # noqa: E402

MIB = benchlib.option("--mib", 64 if benchlib.QUICK else 1024)
FILES = benchlib.option("--files", 500 if benchlib.QUICK else 10000)
CIPHER = "aes128-ctr"
MAC = "hmac-sha2-256-etm@openssh.com"
TMP = "/dev/shm" if os.path.isdir("/dev/shm") else None


class Setup:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="varnok-sftpbench-", dir=TMP)
        self.key = sshd_peer.keygen(os.path.join(self.dir, "user"), "ed25519")
        self.server = sshd_peer.Sshd(os.path.join(self.dir, "sshd"),
                                     "Subsystem sftp internal-sftp\nMACs %s\nCiphers %s" % (MAC, CIPHER))
        self.server.authorize(self.key + ".pub")
        self.fp = sshd_peer.sha256_fingerprint(self.server.host_keys["ed25519"] + ".pub")
        k = varnok2.SshKey()
        with open(self.key) as f:
            assert k.FromOpenSshPrivateKey(f.read())
        self.sshkey = k
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def sftp(self):
        sf = varnok2.SFtp()
        sf.HostKeyFingerprint = self.fp
        sf.ForceCipher = CIPHER
        if not (sf.Connect("127.0.0.1", self.server.port) and sf.AuthenticatePk(self.server.user, self.sshkey)
                and sf.InitializeSftp()):
            raise RuntimeError(sf.LastErrorText)
        return sf

    def scp(self):
        ssh = varnok2.Ssh()
        ssh.HostKeyFingerprint = self.fp
        ssh.ForceCipher = CIPHER
        if not ssh.Connect("127.0.0.1", self.server.port) or not ssh.AuthenticatePk(self.server.user, self.sshkey):
            raise RuntimeError(ssh.LastErrorText)
        s = varnok2.Scp()
        s.UseSsh(ssh)
        return ssh, s

    def opts(self):
        return ["-i", self.key, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                "UserKnownHostsFile=/dev/null", "-o", "MACs=" + MAC, "-c", CIPHER, "-q"]

    def paramiko(self):
        import paramiko
        t = paramiko.Transport(("127.0.0.1", self.server.port))
        t.get_security_options().ciphers = (CIPHER,)
        t.get_security_options().digests = (MAC,) if MAC in t.get_security_options().digests else ("hmac-sha2-256",)
        t.connect(username=self.server.user, pkey=paramiko.Ed25519Key.from_private_key_file(self.key))
        return t, paramiko.SFTPClient.from_transport(t)


def run(argv, stdin=None):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    subprocess.run(argv, input=stdin, check=True, env=env, stdout=subprocess.DEVNULL, timeout=3600)


def run_timed(argv, stdin=None):
    t0 = time.perf_counter()
    run(argv, stdin)
    return time.perf_counter() - t0


def timed_session(make, work, close):
    obj = make()
    t0 = time.perf_counter()
    work(obj)
    t = time.perf_counter() - t0
    close(obj)
    return t


def rows():
    st = Setup()
    try:
        src = st.path("big")
        with open(src, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(MIB):
                f.write(block)
        size = MIB << 20
        remote, back = st.path("big.remote"), st.path("big.back")

        def ours_up(sf):
            assert sf.UploadFileByName(remote, src), sf.LastErrorText

        def ours_down(sf):
            assert sf.DownloadFileByName(remote, back), sf.LastErrorText

        # one check that both sides move the same bytes
        sf = st.sftp()
        ours_up(sf)
        ours_down(sf)
        sf.Disconnect()
        assert open(back, "rb").read(1 << 20) == block and os.path.getsize(back) == size
        target = "%s@127.0.0.1" % st.server.user
        sftp_argv = ["sftp", "-P", str(st.server.port), *st.opts(), "-b", "-", target]
        have_paramiko = True
        try:
            import paramiko  # noqa: F401
        except ImportError:
            have_paramiko = False
        close_sf = lambda sf: sf.Disconnect()  # noqa: E731
        if have_paramiko:
            def pm_close(p):
                p[1].close()
                p[0].close()
            o, a = benchlib.pairs(lambda: timed_session(st.sftp, ours_up, close_sf),
                                  lambda: timed_session(st.paramiko, lambda p: p[1].put(src, remote), pm_close),
                                  3, benchlib.self_timed)
            yield "upload vs paramiko SFTPClient.put", size, o, a
            o, a = benchlib.pairs(lambda: timed_session(st.sftp, ours_down, close_sf),
                                  lambda: timed_session(st.paramiko, lambda p: p[1].get(remote, back), pm_close),
                                  3, benchlib.self_timed)
            yield "download vs paramiko SFTPClient.get", size, o, a
        o, a = benchlib.pairs(lambda: timed_session(st.sftp, ours_up, close_sf),
                              lambda: run_timed(sftp_argv, ("put %s %s\n" % (src, remote)).encode()), 3,
                              benchlib.self_timed)
        yield "upload vs sftp -b put", size, o, a
        o, a = benchlib.pairs(lambda: timed_session(st.sftp, ours_down, close_sf),
                              lambda: run_timed(sftp_argv, ("get %s %s\n" % (remote, back)).encode()), 3,
                              benchlib.self_timed)
        yield "download vs sftp -b get", size, o, a
        scp_argv = ["scp", "-O", "-P", str(st.server.port), *st.opts()]

        def scp_close(p):
            p[0].Disconnect()
        o, a = benchlib.pairs(
            lambda: timed_session(st.scp, lambda p: p[1].UploadFile(src, remote) or (_ for _ in ()).throw(
                RuntimeError(p[1].LastErrorText)), scp_close),
            lambda: run_timed(scp_argv + [src, "%s:%s" % (target, remote)]), 3, benchlib.self_timed)
        yield "Scp upload vs scp -O", size, o, a
        o, a = benchlib.pairs(
            lambda: timed_session(st.scp, lambda p: p[1].DownloadFile(remote, back) or (_ for _ in ()).throw(
                RuntimeError(p[1].LastErrorText)), scp_close),
            lambda: run_timed(scp_argv + ["%s:%s" % (target, remote), back]), 3, benchlib.self_timed)
        yield "Scp download vs scp -O", size, o, a
        for p in (src, remote, back):
            os.unlink(p)

        tree = st.path("tree")
        payload = os.urandom(4096)
        for i in range(FILES):
            d = os.path.join(tree, "d%02d" % (i % 100))
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "f%05d" % i), "wb") as f:
                f.write(payload)
        rtree, btree = st.path("rtree"), st.path("btree")

        def fresh(path):
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)

        def ours_tree_up(sf):
            assert sf.SyncTreeUpload(tree, rtree, 0, True), sf.LastErrorText

        def ours_tree_down(sf):
            assert sf.SyncTreeDownload(rtree, btree, 0, True), sf.LastErrorText

        def session(work, before):
            def go():
                before()
                return timed_session(st.sftp, work, close_sf)
            return go

        def anchor(argv_input, before):
            def go():
                before()
                t0 = time.perf_counter()
                run(sftp_argv, argv_input)
                return time.perf_counter() - t0
            return go
        label = "%d files of 4 KiB" % FILES
        o, a = benchlib.pairs(session(ours_tree_up, lambda: fresh(rtree)),
                              anchor(("put -r %s/. %s\n" % (tree, rtree)).encode(), lambda: fresh(rtree)), 3,
                              benchlib.self_timed)
        yield "tree upload (SyncTreeUpload) vs sftp -r put", label, o, a
        o, a = benchlib.pairs(session(ours_tree_down, lambda: fresh(btree)),
                              anchor(("get -r %s/. %s\n" % (rtree, btree)).encode(), lambda: fresh(btree)), 3,
                              benchlib.self_timed)
        yield "tree download (SyncTreeDownload) vs sftp -r get", label, o, a
        if have_paramiko:
            def pm_up(p):
                for d in sorted(os.listdir(tree)):
                    p[1].mkdir(os.path.join(rtree, d))
                    for f in sorted(os.listdir(os.path.join(tree, d))):
                        p[1].put(os.path.join(tree, d, f), os.path.join(rtree, d, f))

            def pm_down(p):
                for d in p[1].listdir(rtree):
                    os.makedirs(os.path.join(btree, d), exist_ok=True)
                    for f in p[1].listdir(os.path.join(rtree, d)):
                        p[1].get(os.path.join(rtree, d, f), os.path.join(btree, d, f))

            def pm_session(work, before):
                def go():
                    before()
                    return timed_session(st.paramiko, work, pm_close)
                return go
            o, a = benchlib.pairs(session(ours_tree_up, lambda: fresh(rtree)),
                                  pm_session(pm_up, lambda: fresh(rtree)), 3, benchlib.self_timed)
            yield "tree upload (SyncTreeUpload) vs paramiko put loop", label, o, a
            o, a = benchlib.pairs(session(ours_tree_down, lambda: fresh(btree)),
                                  pm_session(pm_down, lambda: fresh(btree)), 3, benchlib.self_timed)
            yield "tree download (SyncTreeDownload) vs paramiko get loop", label, o, a
    finally:
        st.server.stop()
        shutil.rmtree(st.dir, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("sftp", rows)
