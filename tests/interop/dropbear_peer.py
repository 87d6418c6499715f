"""dropbear on a free port of 127.0.0.1, with its own home for the user it logs in.

dropbear reads authorized_keys only from the user's home and has no option to look
elsewhere: it runs in a mount namespace of its own where a temporary directory stands in for
that home (tools/private_sessions.sh), so the machine's home is neither read nor written and
its sessions run no shell startup file of this machine. Its SFTP subsystem is the sftp-server
program it was built to start (/usr/lib/sftp-server on Debian)."""
import contextlib
import os
import pwd
import shutil
import signal
import subprocess

import pytest

import sshd_peer
from daemons import wait_port
from sshd_peer import free_port

DROPBEAR = shutil.which("dropbear") or "/usr/sbin/dropbear"
DROPBEARKEY = shutil.which("dropbearkey") or "/usr/bin/dropbearkey"


@contextlib.contextmanager
def dropbear(workdir, authorized_pubs):
    """Yields {"port", "fp" (host key's SHA-256 fingerprint), "user", "pid"}; skips the test
    where dropbear, unshare or root is missing. An authorized key is a public key's path, or
    (command, path) for a key whose logins run that command whatever the client asks."""
    if not os.path.exists(DROPBEAR):
        pytest.skip("needs dropbear-bin")
    unavailable = sshd_peer.private_sessions_unavailable()
    if unavailable:
        pytest.skip("dropbear needs a home of its own: " + unavailable)
    d = workdir
    home = d / "home"
    (home / ".ssh").mkdir(parents=True, mode=0o700)
    os.chmod(home, 0o700)
    with open(home / ".ssh" / "authorized_keys", "w") as f:
        for entry in authorized_pubs:
            command, path = entry if isinstance(entry, tuple) else (None, entry)
            with open(path) as pub:
                if command:
                    assert '"' not in command, command
                    f.write('command="%s" ' % command)
                f.write(pub.read())
    os.chmod(home / ".ssh" / "authorized_keys", 0o600)
    key = str(d / "host_ed25519")
    subprocess.run([DROPBEARKEY, "-t", "ed25519", "-f", key], check=True, capture_output=True)
    pub = subprocess.run([DROPBEARKEY, "-y", "-f", key], check=True, capture_output=True, text=True).stdout
    (d / "host.pub").write_text(next(l for l in pub.splitlines() if l.startswith("ssh-ed25519 ")) + "\n")
    port = free_port()
    user = pwd.getpwuid(os.geteuid())
    argv = sshd_peer.private_sessions([DROPBEAR, "-F", "-E", "-s", "-p", "127.0.0.1:%d" % port, "-r", key,
                                       "-P", str(d / "pid")], home=home)
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        try:
            wait_port(port, proc)
        except RuntimeError as e:
            pytest.skip("dropbear in its own mount namespace did not start: %s" % e)
        yield {"port": port, "fp": sshd_peer.sha256_fingerprint(str(d / "host.pub")), "user": user.pw_name,
               "pid": proc.pid}
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(3)
