"""openssl s_server on a free loopback port, bounded in time; a Python ssl peer;
the test CA made trusted for a test."""
import contextlib
import os
import shutil
import socket
import ssl
import subprocess
import threading

from daemons import Daemon
from peers import free_port

# The sanitizer run preloads its runtime into the tests and every child: bounds of time and
# memory widen by this factor there, and tools not built with it run without it.
UNDER_SANITIZER = "asan" in os.environ.get("LD_PRELOAD", "")
SLOWDOWN = 5 if UNDER_SANITIZER else 1
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def s_server(args, tries=3):
    """A running `openssl s_server -rev` with the given extra arguments."""
    assert shutil.which("openssl"), "openssl is missing (tools/packages/tls.txt installs it)"
    last = None
    for _ in range(tries):
        port = free_port()
        try:
            return Daemon(["timeout", "60", "openssl", "s_server", "-accept", "127.0.0.1:%d" % port,
                           "-rev", "-quiet", *args], port)
        except RuntimeError as e:  # the port was taken meanwhile
            last = e
    raise last


def stdname(openssl_name):
    """The standard name openssl gives a cipher."""
    out = subprocess.run(["openssl", "ciphers", "-stdname", openssl_name], capture_output=True, text=True,
                         check=True, timeout=10).stdout
    for line in out.splitlines():
        std, _, rest = line.partition(" - ")
        if rest.split()[0] == openssl_name:
            return std.strip()
    raise AssertionError("openssl does not know " + openssl_name)


def openssl_verifies(cs, cert, host=None, ip=None):
    argv = ["openssl", "verify", "-CAfile", cs.path("ca.pem")]
    if host:
        argv += ["-verify_hostname", host]
    if ip:
        argv += ["-verify_ip", ip]
    argv += ["-purpose", "sslserver", cs.path(cert)]
    return subprocess.run(argv, capture_output=True, timeout=10).returncode == 0


class PyTlsPeer:
    """A Python ssl peer on a free port running handler(plain_socket, context)."""

    def __init__(self, certs, handler):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.error = None
        self.result = None

        def run():
            try:
                conn, _ = self.listener.accept()
                conn.settimeout(10)
                with conn:
                    self.result = handler(conn, self.ctx)
            except Exception as e:  # reported by join()
                self.error = e

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(20)
        self.listener.close()
        if self.error:
            raise self.error
        return self.result


def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(min(65536, n - len(buf)))
        if not chunk:
            break
        buf += chunk
    return bytes(buf)


@contextlib.contextmanager
def ca_trusted(varnok2, certs, name="ca.pem"):
    """The set's CA (or the named certificate) as a trusted root while the block runs."""
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path(name))
    assert roots.AddCert(cert)
    assert roots.Activate()
    try:
        yield
    finally:
        roots.Deactivate()


@contextlib.contextmanager
def hostile_tls_server():
    """The scripted hostile server (tls_hostile_server.py): its port, and a function that reads
    the outcome of the next connection it served."""
    import json
    import os
    import sys
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls_hostile_server.py")
    proc = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        yield port, lambda: json.loads(proc.stdout.readline())
    finally:
        proc.kill()
        proc.wait()
