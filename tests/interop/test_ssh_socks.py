"""SshTunnel's dynamic forwarding: its SOCKS4, SOCKS4a and SOCKS5 server, with curl as the client."""
import contextlib
import http.server
import os
import shutil
import subprocess
import threading

import pytest

import sshd_peer
from sshd_peer import Sshd
from test_ssh import keys, load_key  # noqa: F401  (the module's key fixture)

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd() or not shutil.which("curl"),
                                reason="needs openssh-server and curl")
varnok2 = pytest.importorskip("varnok2")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        body = b"hello through socks " + self.path.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture
def web():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    yield srv.server_address[1]
    srv.shutdown()


@contextlib.contextmanager
def dynamic_tunnel(workdir, keys):  # noqa: F811
    """An sshd in `workdir` and an SshTunnel logged in to it with dynamic forwarding on (not yet
    accepting); yields (tunnel, sshd)."""
    with Sshd(workdir, host_keys=keys["host"]) as server:
        server.authorize(keys["user"]["ed25519"] + ".pub")
        t = varnok2.SshTunnel()
        t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
        assert t.Connect("127.0.0.1", server.port), t.LastErrorText
        assert t.AuthenticatePk(server.user, load_key(keys["user"]["ed25519"])), t.LastErrorText
        t.DynamicPortForwarding = True
        try:
            yield t, server
        finally:
            t.CloseTunnel(True)


@pytest.fixture
def tunnel(tmp_path, keys):  # noqa: F811
    with dynamic_tunnel(tmp_path / "sshd", keys) as (t, _):
        yield t


# curl is not built with the sanitizers: a sanitizer runtime preloaded for the module's tests
# stalls it, so it runs without one.
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def curl(proxy, url):
    return subprocess.run(["curl", "-s", "--max-time", "10", "-x", proxy, url], capture_output=True, text=True,
                          timeout=20, env=TOOLS_ENV, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("scheme", ["socks5h", "socks5", "socks4a", "socks4"])
def test_dynamic_forwarding(tunnel, web, scheme):
    assert tunnel.BeginAccepting(0), tunnel.LastErrorText
    host = "localhost" if scheme.endswith(("h", "a")) else "127.0.0.1"
    out = curl("%s://127.0.0.1:%d" % (scheme, tunnel.ListenPort), "http://%s:%d/x" % (host, web))
    assert out.stdout == "hello through socks /x", out.stderr


def test_socks_credentials(tunnel, web):
    tunnel.InboundSocksUsername = "user"
    tunnel.InboundSocksPassword = "secret"
    assert tunnel.BeginAccepting(0), tunnel.LastErrorText
    port = tunnel.ListenPort
    url = "http://127.0.0.1:%d/y" % web
    assert curl("socks5h://user:secret@127.0.0.1:%d" % port, url).stdout == "hello through socks /y"
    assert curl("socks5h://user:wrong@127.0.0.1:%d" % port, url).stdout == ""
    assert curl("socks5h://127.0.0.1:%d" % port, url).stdout == ""
    # SOCKS4 has no password: refused while credentials are set
    assert curl("socks4://user@127.0.0.1:%d" % port, url).stdout == ""
