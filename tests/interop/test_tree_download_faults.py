"""A tree download or upload by SFtp, Scp and Ftp2 with a system call of its local side
failing: strace, attached to a child once it is connected, makes the n-th call of one kind
fail, for every n that reaches the local tree. The call then fails with the error named in its
log, or it succeeds with the whole tree written; it never says success with a file missing or
wrong."""
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import sshd_peer
from ftp_peers import VSFTPD, vsftpd_server
from sshd_peer import Sshd

pytestmark = pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")

varnok2 = pytest.importorskip("varnok2")

CHILD = r"""
import json, os, resource, sys
import varnok2
kind, host, port, fp, key, user, remote, local, mode, room, way = sys.argv[1:12]
if kind == "Ftp2":
    s = varnok2.Ftp2()
    s.Hostname, s.Port, s.Username, s.Password = host, int(port), "anonymous", "guest"
    s.IdleTimeoutMs, s.ReadTimeout, s.ConnectTimeout = 10000, 10, 5
    assert s.Connect(), s.LastErrorText
    assert s.ChangeRemoteDir(remote), s.LastErrorText
else:
    k = varnok2.SshKey()
    assert k.FromOpenSshPrivateKey(open(key).read()), k.LastErrorText
    conn = varnok2.SFtp() if kind == "SFtp" else varnok2.Ssh()
    conn.HostKeyFingerprint = fp
    conn.ConnectTimeoutMs = 5000
    conn.IdleTimeoutMs = 10000
    assert conn.Connect(host, int(port)), conn.LastErrorText
    assert conn.AuthenticatePk(user, k), conn.LastErrorText
    if kind == "SFtp":
        s = conn
        assert s.InitializeSftp(), s.LastErrorText
        s.SyncDirectives = os.environ.get("TREE_FAULTS_DIRECTIVES", "")
    else:
        s = varnok2.Scp()
        assert s.UseSsh(conn)
if room != "-":
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + int(room), hard))
print("ready", flush=True)
sys.stdin.readline()
if way == "up":
    ok = s.SyncRemoteTree(local, int(mode)) if kind == "Ftp2" else \
        s.SyncTreeUpload(local, remote, int(mode), True)
elif kind == "Ftp2":
    ok = s.SyncLocalTree(local, int(mode))
else:
    ok = s.SyncTreeDownload(remote, local, int(mode), True)
print(json.dumps([bool(ok), s.LastErrorText]), flush=True)
"""

# remote/top, remote/a/f, remote/a/c/h, remote/b/g: files at three depths
TREE = {"top": b"top's bytes", "a/f": b"a/f's bytes", "a/c/h": b"a/c/h's bytes",
        "b/g": b"b/g's bytes"}
OLD = 1500000000


@pytest.fixture(scope="module")
def ssh_peer(tmp_path_factory):
    if not sshd_peer.have_sshd():
        pytest.skip("needs openssh-server")
    d = tmp_path_factory.mktemp("treefaults")
    host = Sshd.make_host_keys(str(d))
    key = sshd_peer.keygen(d / "user_ed25519", "ed25519")
    with Sshd(d / "sshd", extra="Subsystem sftp internal-sftp", host_keys=host) as s:
        s.authorize(key + ".pub")
        yield s, sshd_peer.sha256_fingerprint(host["ed25519"] + ".pub"), key


@pytest.fixture(scope="module")
def ftp_peer():
    if not os.path.exists(VSFTPD):
        pytest.skip("needs vsftpd")
    with vsftpd_server() as s:
        yield s


@pytest.fixture
def peer(request, kind):
    """(the argv the child takes for its server, where the remote tree is laid down, the remote
    path the child names)."""
    if kind == "Ftp2":
        server = request.getfixturevalue("ftp_peer")
        return [server.host, str(server.port), "-", "-", "-"], server.root
    server, fp, key = request.getfixturevalue("ssh_peer")
    return ["127.0.0.1", str(server.port), fp, key, server.user], None


def tree_files(top):
    return {k: v for k, v in sshd_peer.tree_snapshot(top).items() if v != "folder"}


def make_trees(top, remote, stale, way="down"):
    """TREE where the call reads it (`remote`, or top/local for an upload); where it writes
    empty, or (stale) the same names with old bytes of an old time, which a mode 2 sync
    replaces. Returns top/local."""
    local = top / "local"
    source, written = (local, remote) if way == "up" else (remote, local)
    for d in (remote, local):
        shutil.rmtree(d, ignore_errors=True)
    for name, data in TREE.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(data)
        if stale:
            (written / name).parent.mkdir(parents=True, exist_ok=True)
            (written / name).write_bytes(b"old")
            os.utime(written / name, (OLD, OLD))
    written.mkdir(exist_ok=True)
    return local


def attached(pid):
    """Every thread of pid is traced."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                if re.search(r"TracerPid:\s+0\b", f.read()):
                    return False
        except OSError:
            continue
    return True


def run(peer, kind, top, mode, stale, room, strace_args, way="down", directives=""):
    """The child's tree download (or upload, or an Ftp2 sync deleting remote files: `way`) with
    strace (strace_args) attached once it is connected; returns (ok, log, the files of the tree
    written: local, or remote for an upload or a delete)."""
    server_args, ftp_root = peer
    if ftp_root:  # the FTP server's root holds the tree; the child enters it by its name
        remote = Path(ftp_root) / top.name
        named = top.name
    else:
        remote = top / "remote"
        named = str(remote)
    local = make_trees(top, remote, stale, way)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               TREE_FAULTS_DIRECTIVES=directives)
    child = subprocess.Popen([sys.executable, "-c", CHILD, kind, *server_args, named,
                              str(local), str(mode), room, way],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()[-2000:]
        tracer = subprocess.Popen(["strace", "-f", "-qq", *strace_args, "-p", str(child.pid)],
                                  stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not attached(child.pid):
            if tracer.poll() is not None:
                pytest.skip("strace may not attach here: " + tracer.stderr.read().strip())
            assert time.monotonic() < deadline, "strace did not attach"
            time.sleep(0.01)
        child.stdin.write("go\n")
        child.stdin.flush()
        out, err = child.communicate(timeout=120)
        tracer.wait(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err[-2000:]
    ok, log = json.loads(out.strip().splitlines()[-1])
    return ok, log, tree_files(remote if way in ("up", "delete") else local)


def local_calls(trace, call, local, passed_over):
    """The numbers (from 1, in the calling thread's order, as strace's inject counts them) of
    the traced `call`s that reach the local tree, by the paths strace -y shows, but for those
    whose line holds `passed_over`."""
    with open(trace) as f:
        lines = [ln for ln in f if re.match(r"\d+\s+%s\(" % call, ln)]
    if not lines:
        return []
    tid = lines[0].split()[0]
    mine = [ln for ln in lines if ln.split()[0] == tid]
    return [n for n, ln in enumerate(mine, 1)
            if str(local) in ln and not (passed_over and passed_over in ln)]


# (call, errno, calls passed over): the opens and the duplicates of held folders run out of
# descriptors, a write meets a full disk, the rest an I/O error. The looks at a descriptor
# the call holds (fstat, AT_EMPTY_PATH) are passed over: such a look failing is taken for a
# node that changed, a failure that names no errno.
FAULTS = [("openat", "EMFILE", None), ("openat", "EIO", None), ("fcntl", "EMFILE", None),
          ("mkdirat", "EIO", None), ("renameat2", "EIO", None), ("renameat", "EIO", None),
          ("write", "ENOSPC", None), ("close", "EIO", None),
          ("fchmod", "EIO", None), ("utimensat", "EIO", None),
          ("newfstatat", "EIO", "AT_EMPTY_PATH"), ("syncfs", "EIO", None)]
# (mode, stale local tree, room): a fresh download; a download with as few descriptors as it
# needs, where the commit reaches folders again by its walk; a replacement of older files.
# An injected close leaves its descriptor open: with the least room the run's next open then
# fails for want of one, honestly but naming no EIO, so close meets only the full room.
RUNS = [(0, False, "-"), (0, False, "least"), (2, True, "-")]
CELLS = [(call, err, passed_over, mode, stale, room) for call, err, passed_over in FAULTS
         for mode, stale, room in RUNS if not (call == "close" and room != "-")]
# The least room each completes with: SFtp and Scp the walk's folder, the file, a folder of
# the commit and a duplicate for the sync; Ftp2 a data connection's sockets besides.
LEAST_ROOM = {"SFtp": "4", "Scp": "4", "Ftp2": "8"}


def check_each_local_call_failing(peer, tmp_path, kind, call, errno_name, passed_over, mode,
                                  stale, room, way, directives="", onwards=False):
    """Each traced call reaching the local tree made to fail in turn (onwards: it and every
    later one of its kind, as a descriptor limit reached stays reached)."""
    trace = str(tmp_path / "trace")
    ok, log, files = run(peer, kind, tmp_path, mode, stale, room,
                         ["-y", "-o", trace, "-e", "trace=" + call], way, directives)
    assert ok and files == TREE, log
    wrong = []
    for n in local_calls(trace, call, tmp_path / "local", passed_over):
        ok, log, files = run(peer, kind, tmp_path, mode, stale, room,
                             ["-o", "/dev/null", "-e", "trace=" + call, "-e",
                              "inject=%s:error=%s:when=%d%s"
                              % (call, errno_name, n, "+" if onwards else "")], way,
                             directives)
        if ok and files != TREE:
            wrong.append("call %d: success with %s\n%s" % (n, sorted(files), log[-1500:]))
        elif not ok and errno_name not in log:
            wrong.append("call %d: failure without the reason\n%s" % (n, log[-1500:]))
    assert not wrong, "\n\n".join(wrong)


@pytest.mark.parametrize("kind", ["SFtp", "Scp", "Ftp2"])
@pytest.mark.parametrize("call,errno_name,passed_over,mode,stale,room", CELLS)
def test_a_failed_step_of_a_tree_download_fails_the_call_or_the_tree_is_whole(
        peer, tmp_path, kind, call, errno_name, passed_over, mode, stale, room):
    check_each_local_call_failing(peer, tmp_path, kind, call, errno_name, passed_over, mode,
                                  stale, LEAST_ROOM[kind] if room == "least" else room, "down")


# An upload's local side: the listing of a folder (its open, its reads), the look at each
# name, the open of each file. A folder refused or a name gone is passed over, as before; a
# listing or look cut short by a missing descriptor or an I/O error is no empty folder or
# missing name. read is left out: the calling thread's reads of its socket come between
# those of the files as the peer's packets arrive, so the n-th read is not the same call
# from run to run.
UPLOAD_FAULTS = [("openat", "EMFILE"), ("openat", "EIO"), ("getdents64", "EIO"),
                 ("newfstatat", "EIO"), ("statx", "EIO")]
UPLOAD_CELLS = [(call, err, mode, stale) for call, err in UPLOAD_FAULTS
                for mode, stale in [(0, False), (2, True)]]


@pytest.mark.parametrize("kind", ["SFtp", "Scp", "Ftp2"])
@pytest.mark.parametrize("call,errno_name,mode,stale", UPLOAD_CELLS)
def test_a_failed_step_of_a_tree_upload_fails_the_call_or_the_tree_is_whole(
        peer, tmp_path, kind, call, errno_name, mode, stale):
    check_each_local_call_failing(peer, tmp_path, kind, call, errno_name, None, mode, stale,
                                  "-", "up")


@pytest.mark.parametrize("kind", ["SFtp"])
@pytest.mark.parametrize("call,errno_name", [("openat", "EMFILE"), ("openat", "EIO")])
def test_an_upload_passing_over_unreadable_files_still_fails_when_an_open_fails_otherwise(
        peer, tmp_path, kind, call, errno_name):
    # UploadIgnoreLocalOpenFailures passes over a file refused; a file that could not be
    # opened for want of a descriptor, or by an I/O error, is no unreadable file. The error
    # lasts, as a reached limit does: the check whether the file is readable meets it too.
    check_each_local_call_failing(peer, tmp_path, kind, call, errno_name, None, 0, False, "-",
                                  "up", "UploadIgnoreLocalOpenFailures", onwards=True)


# Ftp2's SyncLocalTree mode 99 deletes a remote file only where no local file stands at its
# name: a look at the local name that fails (an I/O error, no descriptor left) says nothing
# is missing there, so the call fails naming it, and no remote file whose local copy stands
# is deleted.
@pytest.mark.parametrize("kind", ["Ftp2"])
@pytest.mark.parametrize("call,errno_name,passed_over", [("newfstatat", "EIO", "AT_EMPTY_PATH"),
                                                         ("statx", "EIO", None)])
def test_a_failed_look_at_a_local_name_deletes_no_remote_file(peer, tmp_path, kind, call,
                                                              errno_name, passed_over):
    check_each_local_call_failing(peer, tmp_path, kind, call, errno_name, passed_over, 99, True,
                                  "-", "delete")
