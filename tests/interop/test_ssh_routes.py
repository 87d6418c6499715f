"""Byte-exact (SHA-256) transfers over the connection routes of Ssh, SFtp and SshTunnel, against
OpenSSH's sshd: through a SOCKS5 proxy (microsocks) and an HTTP CONNECT proxy (tinyproxy), 64 MiB
each way; 20 parallel 10 MB downloads by curl through the tunnel's SOCKS5 server; an Ssh
connection inside an Ssh connection inside a third, 100 MiB sent through exec. Each peer runs
once for the module."""
import concurrent.futures
import hashlib
import http.server
import os
import shutil
import socket
import subprocess
import threading

import pytest

import sshd_peer
from daemons import Daemon, MultiEcho
from sshd_peer import Sshd
from test_ssh_proxies import TINYPROXY_CONF, need
from test_ssh_socks import TOOLS_ENV

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd() or not shutil.which("curl"),
                                reason="needs openssh-server and curl")
varnok2 = pytest.importorskip("varnok2")

PIECE = 1 << 20
PROXIED_MIB = 64
NESTED_MIB = 100


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("routekeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture(scope="module")
def sshd(tmp_path_factory, keys):
    d = tmp_path_factory.mktemp("routesshd")
    with Sshd(d / "sshd", extra="Subsystem sftp internal-sftp", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def proxies():
    """Settings that route an object through each proxy, the proxies running for the module."""
    socks_port, http_port = sshd_peer.free_port(), sshd_peer.free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(socks_port)], socks_port), \
            Daemon([need("tinyproxy"), "-d", "-c", "{dir}/tinyproxy.conf"], http_port,
                   files={"tinyproxy.conf": TINYPROXY_CONF.format(port=http_port)}):
        yield {
            "microsocks": ({"SocksVersion": 5, "SocksHostname": "127.0.0.1", "SocksPort": socks_port},
                           "socks5"),
            "tinyproxy": ({"HttpProxyHostname": "127.0.0.1", "HttpProxyPort": http_port,
                           "HttpProxyAuthMethod": "basic", "HttpProxyUsername": "alice",
                           "HttpProxyPassword": "pw-right"}, "httpProxyConnect"),
        }


def random_file(path, mib):
    h = hashlib.sha256()
    with open(path, "wb") as f:
        for _ in range(mib):
            piece = os.urandom(PIECE)
            h.update(piece)
            f.write(piece)
    return str(path), h.hexdigest()


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    path, digest = random_file(tmp_path_factory.mktemp("routesrc") / "source.bin", PROXIED_MIB)
    yield path, digest
    os.unlink(path)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(PIECE), b""):
            h.update(piece)
    return h.hexdigest()


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def new_object(cls, keys, **settings):
    obj = getattr(varnok2, cls)()
    obj.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 30000
    for name, value in settings.items():
        setattr(obj, name, value)
    return obj


def login(obj, sshd, keys, through=None):
    if through is None:
        assert obj.Connect("127.0.0.1", sshd.port), obj.LastErrorText
    else:
        assert obj.ConnectThroughSsh(through, "127.0.0.1", sshd.port), obj.LastErrorText
    log = obj.LastErrorText
    assert obj.AuthenticatePk(sshd.user, user_key(keys)), obj.LastErrorText
    return log


def exec_upload_digest(ssh, path):
    """Sends the file into the server's sha256sum through exec; returns the digest it printed."""
    ch = ssh.OpenSessionChannel()
    assert ch > 0, ssh.LastErrorText
    assert ssh.SendReqExec(ch, "sha256sum"), ssh.LastErrorText
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(PIECE), b""):
            assert ssh.ChannelSendData(ch, memoryview(piece)), ssh.LastErrorText
    assert ssh.ChannelSendEof(ch) and ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert ssh.ChannelReceivedExitStatus(ch) and ssh.GetChannelExitStatus(ch) == 0
    digest = ssh.GetReceivedText(ch, "utf-8").split()[0]
    ssh.ChannelRelease(ch)
    return digest


def exec_download_digest(ssh, path):
    """Reads `cat path` by a ChannelRead loop; returns the byte count and SHA-256 of what came."""
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "cat " + path), ssh.LastErrorText
    h, got = hashlib.sha256(), 0
    while True:
        n = ssh.ChannelRead(ch)
        if n > 0:
            d = ssh.GetReceivedData(ch)
            h.update(d)
            got += len(d)
        elif n == 0 and not ssh.ChannelReceivedEof(ch):
            continue  # an exit status can come before the last data
        elif n in (0, -1):
            break
        else:
            raise AssertionError(ssh.LastErrorText)
    ssh.ChannelRelease(ch)
    return got, h.hexdigest()


def ssh_each_way(obj, source, tmp_path):
    path, digest = source
    assert exec_upload_digest(obj, path) == digest
    assert exec_download_digest(obj, path) == (PROXIED_MIB * PIECE, digest)
    obj.Disconnect()


def sftp_each_way(obj, source, tmp_path):
    path, digest = source
    assert obj.InitializeSftp(), obj.LastErrorText
    up, down = str(tmp_path / "up.bin"), str(tmp_path / "down.bin")
    try:
        assert obj.UploadFileByName(up, path), obj.LastErrorText
        assert sha256_file(up) == digest
        assert obj.DownloadFileByName(up, down), obj.LastErrorText
        assert sha256_file(down) == digest
    finally:
        obj.Disconnect()
        for p in (up, down):
            if os.path.exists(p):
                os.unlink(p)


def echo_through(port, path):
    """Streams the file to the port while reading what comes back; returns count and SHA-256."""
    c = socket.create_connection(("127.0.0.1", port), timeout=30)

    def send():
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(PIECE), b""):
                c.sendall(piece)
        c.shutdown(socket.SHUT_WR)

    sender = threading.Thread(target=send)
    sender.start()
    h, got = hashlib.sha256(), 0
    while True:
        d = c.recv(PIECE)
        if not d:
            break
        h.update(d)
        got += len(d)
    sender.join()
    c.close()
    return got, h.hexdigest()


def tunnel_each_way(obj, source, tmp_path):
    path, digest = source
    echo = MultiEcho()
    try:
        obj.DestHostname, obj.DestPort = "127.0.0.1", echo.port
        assert obj.BeginAccepting(0), obj.LastErrorText
        assert echo_through(obj.ListenPort, path) == (PROXIED_MIB * PIECE, digest)
    finally:
        obj.CloseTunnel(True)
        echo.close()


EACH_WAY = {"Ssh": ssh_each_way, "SFtp": sftp_each_way, "SshTunnel": tunnel_each_way}


@pytest.mark.parametrize("cls", sorted(EACH_WAY))
@pytest.mark.parametrize("proxy", ["microsocks", "tinyproxy"])
def test_64_mib_each_way_through_a_proxy(sshd, keys, proxies, source, tmp_path, proxy, cls):
    settings, marker = proxies[proxy]
    obj = new_object(cls, keys, **settings)
    log = login(obj, sshd, keys)
    # the connection went through the proxy, which never sees the password in the log
    assert marker.lower() in log.lower(), log
    assert "pw-right" not in log
    EACH_WAY[cls](obj, source, tmp_path)


TEN_MB = 10 * 1000 * 1000


@pytest.fixture(scope="module")
def web():
    """Serves /<n>: 10 MB of random bytes, a different body for each n."""
    bodies = {}
    lock = threading.Lock()

    def body(n):
        with lock:
            if n not in bodies:
                bodies[n] = os.urandom(TEN_MB)
            return bodies[n]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            data = body(self.path)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    yield srv.server_address[1], body
    srv.shutdown()
    srv.server_close()


def test_20_parallel_10_mb_downloads_through_dynamic_forwarding(sshd, keys, web, tmp_path):
    port, body = web
    t = new_object("SshTunnel", keys)
    login(t, sshd, keys)
    t.DynamicPortForwarding = True
    try:
        assert t.BeginAccepting(0), t.LastErrorText
        proxy = "socks5h://127.0.0.1:%d" % t.ListenPort
        expected = {i: hashlib.sha256(body("/%d" % i)).hexdigest() for i in range(20)}

        def fetch(i):
            out = subprocess.run(["curl", "-sS", "--max-time", "60", "-x", proxy,
                                  "http://localhost:%d/%d" % (port, i)], capture_output=True, timeout=90,
                                 env=TOOLS_ENV, stdin=subprocess.DEVNULL)
            return out.returncode, len(out.stdout), hashlib.sha256(out.stdout).hexdigest(), out.stderr

        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            got = dict(zip(range(20), pool.map(fetch, range(20))))
        for i, (rc, n, digest, err) in got.items():
            assert (rc, n, digest) == (0, TEN_MB, expected[i]), err
    finally:
        t.CloseTunnel(True)


def test_ssh_two_deep_sends_exact_bytes(sshd, keys, tmp_path):
    path, digest = random_file(tmp_path / "nested.bin", NESTED_MIB)
    outer = new_object("Ssh", keys)
    login(outer, sshd, keys)
    middle = new_object("Ssh", keys)
    login(middle, sshd, keys, through=outer)
    inner = new_object("Ssh", keys)
    login(inner, sshd, keys, through=middle)
    try:
        assert exec_upload_digest(inner, path) == digest
        # each level stays usable beside the one inside it
        for ssh in (inner, middle, outer):
            assert ssh.QuickCommand("echo still-$((40+2))", "utf-8") == "still-42\n", ssh.LastErrorText
    finally:
        inner.Disconnect()
        middle.Disconnect()
        outer.Disconnect()
        os.unlink(path)
