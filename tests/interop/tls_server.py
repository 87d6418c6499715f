"""openssl s_server on a free loopback port, bounded in time."""
import shutil
import subprocess

from daemons import Daemon
from peers import free_port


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
