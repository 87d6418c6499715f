"""Http against nginx on loopback (plain and TLS with an openssl-made CA),
and through tinyproxy and microsocks. nginx's access log shows what it saw:
the connection number and its request count, the status, session reuse and
the client address."""
import hashlib
import os
import shutil
import subprocess
import time

import pytest
import varnok2

from daemons import Daemon
from peers import free_port
from tls_certs import make_cert_set

NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  log_format vn '$remote_addr $connection $connection_requests $status $ssl_session_reused "$request"';
  access_log {dir}/access.log vn;
  client_body_temp_path {dir}/cb; proxy_temp_path {dir}/pt; fastcgi_temp_path {dir}/ft;
  uwsgi_temp_path {dir}/ut; scgi_temp_path {dir}/st;
  types {{ text/plain txt; application/octet-stream bin; }}
  keepalive_requests 1000;
  gzip on; gzip_types text/plain; gzip_min_length 100;
  ssl_certificate {certs}/rsa.pem; ssl_certificate_key {certs}/rsa.key;
  ssl_session_cache shared:VN:1m; ssl_session_tickets off;
  server {{
    listen 127.0.0.1:{port};
    listen 127.0.0.1:{tls12} ssl;
    ssl_protocols TLSv1.2;
    root {dir}/www;
    location /private/ {{ auth_basic "vn"; auth_basic_user_file {dir}/htpasswd; }}
    location /revalidate/ {{ add_header Cache-Control no-cache; }}
    location /sink {{ client_max_body_size 0; default_type text/plain; return 200 "ok"; }}
  }}
  server {{ listen 127.0.0.1:{tls13} ssl; ssl_protocols TLSv1.3; root {dir}/www; }}
}}
"""


def need(prog):
    path = shutil.which(prog) or shutil.which("/usr/sbin/" + prog)
    assert path, prog + " is missing (tools/packages/http.txt installs it)"
    return path


class Nginx:
    def __init__(self, root, certs):
        self.port, self.tls12, self.tls13 = free_port(), free_port(), free_port()
        conf = NGINX_CONF.format(dir=root, certs=certs.dir, port=self.port, tls12=self.tls12, tls13=self.tls13)
        os.makedirs(os.path.join(root, "www", "private"))
        os.makedirs(os.path.join(root, "www", "revalidate"))
        with open(os.path.join(root, "nginx.conf"), "w") as f:
            f.write(conf)
        pw = subprocess.run(["openssl", "passwd", "-apr1", "pw-right"], capture_output=True, text=True,
                            check=True, timeout=10).stdout.strip()
        with open(os.path.join(root, "htpasswd"), "w") as f:
            f.write("alice:%s\n" % pw)
        self.root = root
        self.www = os.path.join(root, "www")
        self.daemon = Daemon([need("nginx"), "-p", root, "-c", os.path.join(root, "nginx.conf")], self.port)

    def write(self, name, data):
        with open(os.path.join(self.www, name), "wb") as f:
            f.write(data)

    def log(self):
        time.sleep(0.1)  # nginx writes the line after the response
        with open(os.path.join(self.root, "access.log")) as f:
            return [line.split(" ", 5) for line in f.read().splitlines()]

    def url(self, path, tls=None, host="127.0.0.1"):
        if tls is None:
            return "http://%s:%d%s" % (host, self.port, path)
        return "https://%s:%d%s" % (host, self.tls12 if tls == 12 else self.tls13, path)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def nginx(tmp_path_factory, certs):
    n = Nginx(str(tmp_path_factory.mktemp("nginx")), certs)
    n.write("small.txt", b"x" * 100)
    yield n
    n.daemon.stop()


@pytest.fixture
def trusted_ca(certs):
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert)
    assert roots.Activate()
    yield
    roots.Deactivate()


def entries_after(nginx, before):
    return nginx.log()[before:]


@pytest.mark.parametrize("tls", [None, 12, 13])
def test_three_gets_share_one_connection_and_404(nginx, trusted_ca, tls):
    before = len(nginx.log())
    h = varnok2.Http()
    for _ in range(3):
        assert h.QuickGetStr(nginx.url("/small.txt", tls, host="localhost")) == "x" * 100, h.LastErrorText
    page = h.QuickGetStr(nginx.url("/nothing-here", tls, host="localhost"))
    assert "404 Not Found" in page and not h.LastMethodSuccess and h.LastStatus == 404
    rows = entries_after(nginx, before)
    assert len({r[1] for r in rows}) == 1
    assert [r[2] for r in rows] == ["1", "2", "3", "4"] and rows[3][3] == "404"
    if tls:
        assert h.TlsVersion == ("TLS 1.2" if tls == 12 else "TLS 1.3")


def test_reopened_tls_connection_reuses_the_session(nginx, trusted_ca):
    before = len(nginx.log())
    h = varnok2.Http()
    assert h.QuickGetStr(nginx.url("/small.txt", 12, host="localhost"))
    h.CloseAllConnections()
    assert h.QuickGetStr(nginx.url("/small.txt", 12, host="localhost"))
    rows = entries_after(nginx, before)
    assert [r[4] for r in rows] == [".", "r"]


def test_gzip_text_of_a_megabyte(nginx):
    text = "".join("line %d of the gzip test\n" % i for i in range(45000)).encode()[:1 << 20]
    nginx.write("big.txt", text)
    h = varnok2.Http()
    h.SetRequestHeader("Accept-Encoding", "gzip")
    assert h.QuickGetStr(nginx.url("/big.txt")).encode() == text
    assert "Content-Encoding: gzip" in h.LastResponseHeader


def test_basic_auth_against_auth_basic(nginx):
    h = varnok2.Http()
    nginx.write("private/p.txt", b"secret page")
    assert h.QuickGetStr(nginx.url("/private/p.txt")) != "secret page" and h.LastStatus == 401
    h.Login, h.Password, h.BasicAuth = "alice", "pw-right", True
    assert h.QuickGetStr(nginx.url("/private/p.txt")) == "secret page", h.LastErrorText
    h.Password = "pw-wrong"
    h.QuickGetStr(nginx.url("/private/p.txt"))
    assert h.LastStatus == 401 and "pw-wrong" not in h.LastErrorText


def test_download_resume_and_error_pages(nginx, tmp_path):
    data = os.urandom(50 * 1024 * 1024)
    nginx.write("big.bin", data)
    digest = hashlib.sha256(data).hexdigest()
    h = varnok2.Http()
    path = tmp_path / "big.bin"
    assert h.Download(nginx.url("/big.bin"), str(path)), h.LastErrorText
    assert hashlib.sha256(path.read_bytes()).hexdigest() == digest
    path.write_bytes(data[:len(data) // 2])
    before = len(nginx.log())
    assert h.ResumeDownload(nginx.url("/big.bin"), str(path)), h.LastErrorText
    assert hashlib.sha256(path.read_bytes()).hexdigest() == digest
    assert entries_after(nginx, before)[0][3] == "206"
    path.write_bytes(b"unchanged")
    assert not h.Download(nginx.url("/no.bin"), str(path)) and path.read_bytes() == b"unchanged"


def test_cache_revalidates_with_the_etag(nginx, tmp_path):
    nginx.write("revalidate/r.txt", b"revalidated body")
    h = varnok2.Http()
    h.AddCacheRoot(str(tmp_path))
    h.UpdateCache = h.FetchFromCache = True
    before = len(nginx.log())
    for _ in range(2):
        assert h.QuickGetStr(nginx.url("/revalidate/r.txt")) == "revalidated body", h.LastErrorText
    assert [r[3] for r in entries_after(nginx, before)] == ["200", "304"]
    files = [f for _, _, fs in os.walk(str(tmp_path)) for f in fs]
    assert len(files) == 1 and files[0].endswith(".dat") and len(files[0]) == 36


TINYPROXY_CONF = """
Port {port}
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
LogLevel Connect
MaxClients 20
User nobody
Group nogroup
"""


def test_gets_through_tinyproxy_plain_and_connect(nginx, trusted_ca):
    port = free_port()
    # In the foreground tinyproxy logs to its standard output.
    with Daemon(["sh", "-c", "exec %s -d -c {dir}/tinyproxy.conf > {dir}/log" % need("tinyproxy")], port,
                files={"tinyproxy.conf": TINYPROXY_CONF.format(port=port)}) as proxy:
        h = varnok2.Http()
        h.ProxyDomain, h.ProxyPort = "127.0.0.1", port
        assert h.QuickGetStr(nginx.url("/small.txt")) == "x" * 100, h.LastErrorText
        assert h.QuickGetStr(nginx.url("/small.txt", 13, host="localhost")) == "x" * 100, h.LastErrorText
        time.sleep(0.2)
        log = open(os.path.join(proxy.dir, "log")).read()
        assert "GET http://127.0.0.1:%d/small.txt" % nginx.port in log
        assert "CONNECT localhost:%d" % nginx.tls13 in log


def test_get_through_microsocks_bound_to_another_address(nginx):
    port = free_port()
    with Daemon([need("microsocks"), "-i", "127.0.0.1", "-p", str(port), "-b", "127.0.0.2"], port):
        h = varnok2.Http()
        h.SocksVersion, h.SocksHostname, h.SocksPort = 5, "127.0.0.1", port
        before = len(nginx.log())
        assert h.QuickGetStr(nginx.url("/small.txt")) == "x" * 100, h.LastErrorText
        assert entries_after(nginx, before)[0][0] == "127.0.0.2"


@pytest.mark.parametrize("password, ok", [("pw-right", True), ("pw-wrong", False)])
def test_proxy_basic_through_tinyproxy(nginx, trusted_ca, password, ok):
    port = free_port()
    conf = TINYPROXY_CONF.format(port=port) + "BasicAuth alice pw-right\n"
    with Daemon(["sh", "-c", "exec %s -d -c {dir}/tinyproxy.conf > {dir}/log" % need("tinyproxy")], port,
                files={"tinyproxy.conf": conf}):
        h = varnok2.Http()
        h.ProxyDomain, h.ProxyPort = "127.0.0.1", port
        h.ProxyLogin, h.ProxyPassword = "alice", password
        for url in [nginx.url("/small.txt"), nginx.url("/small.txt", 12, host="localhost")]:
            text = h.QuickGetStr(url)
            assert h.LastMethodSuccess == ok, h.LastErrorText
            assert (text == "x" * 100) == ok
            assert password not in h.LastErrorText


def test_system_proxy_from_the_environment(nginx, monkeypatch):
    port = free_port()
    with Daemon(["sh", "-c", "exec %s -d -c {dir}/tinyproxy.conf > {dir}/log" % need("tinyproxy")], port,
                files={"tinyproxy.conf": TINYPROXY_CONF.format(port=port)}) as proxy:
        monkeypatch.setenv("http_proxy", "http://127.0.0.1:%d/" % port)
        monkeypatch.setenv("no_proxy", "localhost")
        h = varnok2.Http()
        assert h.QuickGetStr(nginx.url("/small.txt")) == "x" * 100
        h.UseIEProxy = True
        assert h.QuickGetStr(nginx.url("/small.txt")) == "x" * 100
        assert h.QuickGetStr(nginx.url("/small.txt", host="localhost")) == "x" * 100
        time.sleep(0.2)
        log = open(os.path.join(proxy.dir, "log")).read()
        assert log.count("GET http://") == 1
