"""An OpenSSH server on 127.0.0.1 with its own configuration, host keys and
authorized keys in a temporary directory, run as the current user. Its sessions run no shell
startup file of this machine (tools/private_sessions.sh)."""
import base64
import functools
import getpass
import os
import shutil
import signal
import socket
import subprocess
import time
from peers import free_port, read_text

SSHD = shutil.which("sshd") or "/usr/sbin/sshd"
KEYGEN = shutil.which("ssh-keygen") or "/usr/bin/ssh-keygen"
PRIVATE_SESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "private_sessions.sh")


def have_sshd():
    return os.path.exists(SSHD) and os.path.exists(KEYGEN)


def private_sessions(argv, home=None):
    """argv run so that the sessions its server starts read no shell startup file of this
    machine; with `home` (made here), that directory stands in for the user's home. Without
    root or unshare argv runs as it is."""
    if home is None:
        return ["sh", PRIVATE_SESSIONS, *argv]
    os.makedirs(home, mode=0o700, exist_ok=True)
    return ["sh", PRIVATE_SESSIONS, "--home", str(home), *argv]


@functools.lru_cache(maxsize=None)
def private_sessions_unavailable():
    """Why no mount namespace can give a server's sessions a home of their own; empty when
    one can."""
    r = subprocess.run(["sh", PRIVATE_SESSIONS, "--check"], capture_output=True, text=True, timeout=10)
    return "" if r.returncode == 0 else r.stderr.strip() or "no mount namespace"


def keygen(path, kind, bits=None, passphrase=""):
    argv = [KEYGEN, "-q", "-t", kind, "-N", passphrase, "-C", "test-" + kind, "-f", str(path)]
    if bits:
        argv[1:1] = ["-b", str(bits)]
    subprocess.run(argv, check=True, timeout=60)
    return str(path)


def key_blob(pub_path):
    with open(pub_path) as f:
        return base64.b64decode(f.read().split()[1])


def md5_fingerprint(pub_path):
    """ssh-keygen -l -E md5: '256 MD5:aa:bb:... comment (ED25519)'."""
    out = subprocess.run([KEYGEN, "-l", "-E", "md5", "-f", pub_path], check=True, capture_output=True,
                         text=True, timeout=10).stdout
    return out.split()[1][4:]


def sha256_fingerprint(pub_path):
    out = subprocess.run([KEYGEN, "-l", "-f", pub_path], check=True, capture_output=True, text=True,
                         timeout=10).stdout
    return out.split()[1]


class Sshd:
    """sshd -D on a free port; extra is added to the configuration."""

    def __init__(self, workdir, extra="", host_keys=None):
        self.dir = str(workdir)
        self.user = getpass.getuser()
        os.makedirs(self.dir, exist_ok=True)
        self.host_keys = host_keys or self.make_host_keys(self.dir)
        self.authorized = os.path.join(self.dir, "authorized_keys")
        if not os.path.exists(self.authorized):
            open(self.authorized, "w").close()
        self.log = os.path.join(self.dir, "sshd.log")
        self.home = os.path.join(self.dir, "home")
        self.port = free_port()
        config = "\n".join([
            "Port %d" % self.port,
            "ListenAddress 127.0.0.1",
            *["HostKey " + p for p in self.host_keys.values()],
            "PidFile " + os.path.join(self.dir, "sshd.pid"),
            "AuthorizedKeysFile " + self.authorized,
            "StrictModes no",
            "UsePAM no",
            "PermitRootLogin yes",
            "PasswordAuthentication yes",
            "KbdInteractiveAuthentication no",
            "LogLevel DEBUG2",
            "MaxStartups 100",
            "MaxSessions 100",
            # The sessions' home is the test's own, also where no namespace can stand it in
            # for the user's: their shells read no rc file of the user's.
            "SetEnv HOME=" + self.home,
            extra,
        ]) + "\n"
        self.config = os.path.join(self.dir, "sshd_config")
        with open(self.config, "w") as f:
            f.write(config)
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        os.makedirs(self.home, mode=0o700, exist_ok=True)
        argv = private_sessions([SSHD, "-D", "-e", "-f", self.config, "-E", self.log])
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self._wait()

    @staticmethod
    def make_host_keys(d):
        keys = {}
        for kind, bits in (("ed25519", None), ("ecdsa", 256), ("rsa", 2048)):
            path = os.path.join(d, "host_" + kind)
            if not os.path.exists(path):
                keygen(path, kind, bits)
            keys[kind] = path
        return keys

    def _wait(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("sshd exited: " + self.log_text())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("sshd did not start listening")

    def authorize(self, pub_path):
        with open(pub_path) as f, open(self.authorized, "a") as out:
            out.write(f.read())

    def log_text(self):
        return read_text(self.log)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(3)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.stop()


def tree_snapshot(top):
    """Every name below `top` with what it holds: a file's bytes, a link's target, a folder."""
    out = {}
    for d, dirs, files in os.walk(top):
        for name in dirs + files:
            p = os.path.join(d, name)
            out[os.path.relpath(p, top)] = (os.readlink(p) if os.path.islink(p) else
                                            "folder" if os.path.isdir(p) else open(p, "rb").read())
    return out


# A tree sync over a link at a file's local name: the file the link names is the local file that
# decides (a link leading nowhere is a missing file); a download replaces the link itself and
# never writes the file it names. Rows: (what the link names, the mode, whether "f" is taken).
LINK_AT_NAME_ROWS = [("nowhere", 1, True), ("an equal copy", 1, False), ("an equal copy", 2, False),
                     ("an equal copy", 5, False), ("a shorter file", 5, True)]
LINK_REMOTE_BYTES = b"the remote's bytes"


def sync_over_a_link_at_a_name(syncer, top, names, mode, taken):
    """SyncTreeDownload by `syncer` (an SFtp or an Scp) of remote/f (LINK_REMOTE_BYTES, an old
    time) into local/, whose f is a link to what `names` says in elsewhere/."""
    remote, local, elsewhere = top / "remote", top / "local", top / "elsewhere"
    for d in (remote, local, elsewhere):
        d.mkdir()
    (remote / "f").write_bytes(LINK_REMOTE_BYTES)
    os.utime(remote / "f", (1500000000, 1500000000))
    named = elsewhere / {"nowhere": "gone", "an equal copy": "copy", "a shorter file": "short"}[names]
    if names != "nowhere":
        named.write_bytes(LINK_REMOTE_BYTES if names == "an equal copy" else b"x")
        os.utime(named, (1500000000, 1500000000))
    os.symlink(named, local / "f")
    before = tree_snapshot(elsewhere)
    assert syncer.SyncTreeDownload(str(remote), str(local), mode, True), syncer.LastErrorText
    log = syncer.LastErrorText
    assert [n for n in syncer.SyncedFiles.split("\r\n") if n] == (["f"] if taken else []), log
    assert tree_snapshot(elsewhere) == before, log
    if taken:
        assert not os.path.islink(local / "f"), log
        assert (local / "f").read_bytes() == LINK_REMOTE_BYTES, log
    else:
        assert os.readlink(local / "f") == str(named), log


def low_limit(room):
    """RLIMIT_NOFILE's soft limit set to `room` descriptors past those the process holds now
    (counted afresh here, just before the call it is for); returns the limits to put back."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # listdir's own descriptor is counted: the room is at least `room`
    resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + room, hard))
    return soft, hard


def many_folders(remote, folders, depth):
    """remote/d<i>/f (bytes "<i>") for `folders` folders, and remote/x/x/.../leaf `depth` deep;
    returns the leaf's path below remote."""
    for i in range(folders):
        (remote / ("d%d" % i)).mkdir(parents=True)
        (remote / ("d%d" % i) / "f").write_bytes(b"%d" % i)
    deep = remote.joinpath(*["x"] * depth)
    deep.mkdir(parents=True)
    (deep / "leaf").write_bytes(b"leaf")
    return deep.relative_to(remote) / "leaf"


def many_folders_whole(local, folders, leaf):
    return all((local / ("d%d" % i) / "f").read_bytes() == b"%d" % i for i in range(folders)) and \
        (local / leaf).read_bytes() == b"leaf"


# The room a tree download of any size needs past what the process holds: it completes with
# 4 (the walk's folder, the file, a folder of the commit and a duplicate for the sync); 40 is
# ten times that, for what a sanitizer's runtime or the interpreter opens meanwhile.
ROOM = 40


def sync_many_folders_within_a_low_limit(syncer, top):
    """SyncTreeDownload by `syncer` of 300 folders of one file each, and a folder 90 deep,
    with room for only ROOM more descriptors than the process holds: a tree download holds no
    descriptor per folder it has written in, so it completes, and again with nothing to do."""
    import resource
    remote, local = top / "remote", top / "local"
    leaf = many_folders(remote, 300, 90)
    results = []
    for mode in (0, 1):
        limits = low_limit(ROOM)
        try:
            results.append((syncer.SyncTreeDownload(str(remote), str(local), mode, True),
                            syncer.LastErrorText))
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, limits)
    for ok, log in results:
        assert ok, log
    assert many_folders_whole(local, 300, leaf)


def sync_short_of_descriptors(syncer, top, room):
    """SyncTreeDownload by `syncer` of 20 folders of one file each and a folder 10 deep with
    room for only `room` more descriptors: it fails naming EMFILE, or writes the whole tree;
    never success with files missing."""
    import resource
    remote, local = top / "remote", top / "local"
    leaf = many_folders(remote, 20, 10)
    limits = low_limit(room)
    try:
        ok = syncer.SyncTreeDownload(str(remote), str(local), 0, True)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, limits)
    log = syncer.LastErrorText
    if ok:
        assert many_folders_whole(local, 20, leaf), log
    else:
        assert "EMFILE" in log, log
