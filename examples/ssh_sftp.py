"""Starts a private OpenSSH server on loopback, checks its host key by the fingerprint that
ssh-keygen prints, uploads a file over SFTP and has the server's sha256sum confirm it
through an SSH command. The server's sessions get a home of their own, so no shell startup
file of this machine (~/.bashrc, /etc/profile, ...) runs in them.

    venv/bin/python examples/ssh_sftp.py
"""
import getpass
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

SSHD = shutil.which("sshd") or "/usr/sbin/sshd"
# Runs a server in a mount namespace where the user's and the machine's shell startup files
# are empty (as root; otherwise the server runs as it is, and only the HOME that sshd gives its
# sessions keeps the user's own files away).
PRIVATE_SESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                                "private_sessions.sh")


def keygen(path: str) -> str:
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True,
                   timeout=60)
    return path


def start_sshd(d: str) -> "tuple[subprocess.Popen[bytes], int, str]":
    host_key = keygen(os.path.join(d, "host_ed25519"))
    user_key = keygen(os.path.join(d, "user_ed25519"))
    shutil.copy(user_key + ".pub", os.path.join(d, "authorized_keys"))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    home = os.path.join(d, "home")
    os.mkdir(home, 0o700)
    config = os.path.join(d, "sshd_config")
    with open(config, "w") as f:
        f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {host_key}\n"
                f"PidFile {d}/sshd.pid\nAuthorizedKeysFile {d}/authorized_keys\n"
                "StrictModes no\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                f"Subsystem sftp internal-sftp\nSetEnv HOME={home}\n")
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    proc = subprocess.Popen(["sh", PRIVATE_SESSIONS, SSHD, "-D", "-e", "-f", config],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("sshd did not start")
            time.sleep(0.05)
    return proc, port, user_key


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        proc, port, user_key_path = start_sshd(d)
        try:
            fingerprint = subprocess.run(
                ["ssh-keygen", "-l", "-f", os.path.join(d, "host_ed25519.pub")], check=True,
                capture_output=True, text=True, timeout=10).stdout.split()[1]
            key = varnok2.SshKey()
            with open(user_key_path) as f:
                assert key.FromOpenSshPrivateKey(f.read()), key.LastErrorText
            user = getpass.getuser()

            sftp = varnok2.SFtp()
            sftp.HostKeyFingerprint = fingerprint  # refuse any other server
            sftp.ConnectTimeoutMs = 5000
            sftp.IdleTimeoutMs = 10000
            assert sftp.Connect("127.0.0.1", port), sftp.LastErrorText
            assert sftp.AuthenticatePk(user, key), sftp.LastErrorText
            assert sftp.InitializeSftp(), sftp.LastErrorText
            local = os.path.join(d, "upload.bin")
            data = os.urandom(500_000)
            with open(local, "wb") as f:
                f.write(data)
            remote = os.path.join(d, "arrived.bin")
            assert sftp.UploadFileByName(remote, local), sftp.LastErrorText
            sftp.Disconnect()

            ssh = varnok2.Ssh()
            ssh.HostKeyFingerprint = fingerprint
            ssh.ConnectTimeoutMs = 5000
            ssh.IdleTimeoutMs = 10000
            assert ssh.Connect("127.0.0.1", port), ssh.LastErrorText
            assert ssh.AuthenticatePk(user, key), ssh.LastErrorText
            out = ssh.QuickCommand(f"sha256sum {remote}", "utf-8")
            assert ssh.LastMethodSuccess, ssh.LastErrorText
            ssh.Disconnect()
            assert out.split()[0] == hashlib.sha256(data).hexdigest(), out
            print(f"host key {fingerprint} matched; the server's sha256sum agrees: {out.split()[0]}")
        finally:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(5)


if __name__ == "__main__":
    main()
