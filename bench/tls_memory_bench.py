#!/usr/bin/env python3
"""Memory per idle TLS connection, beside Python's ssl module: the growth of
the resident set (VmRSS) over N connections (1000 by default, 200 with
--quick), after one warm-up connection, divided by N. Each side runs in a
child process of its own, so that neither sees the other's memory; the two
alternate, medians of three rounds.

  /usr/bin/python3 bench/tls_memory_bench.py [build-dir] [--conns N] [--quick]

1. Client: N TLS 1.3 connections to nginx (Socket.Connect vs
   SSLContext.wrap_socket), kept open and idle.
2. Server: N TLS 1.2 connections accepted (Socket.AcceptNextConnection on an
   InitSslServer listener vs SSLContext.wrap_socket(server_side=True) of an
   accepted socket), kept open and idle; the clients are Python ssl sockets
   in this process."""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import benchlib

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "net"))
from daemons import Daemon  # noqa: E402
from peers import free_port  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402

CONNS = benchlib.option("--conns", 200 if benchlib.QUICK else 1000)
ROUNDS = 3

NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
worker_rlimit_nofile 8192;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {dir}/cb; proxy_temp_path {dir}/pt; fastcgi_temp_path {dir}/ft;
  uwsgi_temp_path {dir}/ut; scgi_temp_path {dir}/st;
  keepalive_timeout 600s; client_header_timeout 600s;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_protocols TLSv1.3;
    ssl_certificate {certs}/rsa.pem; ssl_certificate_key {certs}/rsa.key;
    location / {{ return 200 "ok\\n"; }}
  }}
}}
"""


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# ---- the child processes: each prints its growth in KB per connection ----

def child_client(side, port, n):
    keep = []
    if side == "ours":
        import varnok2

        def connect():
            s = varnok2.Socket()
            s.RequireSslCertVerify = False
            s.SslProtocol = "TLS 1.3"
            if not s.Connect("localhost", port, True, 5000):
                raise RuntimeError(s.LastErrorText)
            return s
    else:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3

        def connect():
            raw = socket.create_connection(("127.0.0.1", port), timeout=10)
            return ctx.wrap_socket(raw, server_hostname="localhost")
    keep.append(connect())
    before = rss_kb()
    for _ in range(n):
        keep.append(connect())
    print((rss_kb() - before) / n, flush=True)


def child_server(side, certdir, n):
    cert, key = os.path.join(certdir, "rsa.pem"), os.path.join(certdir, "rsa.key")
    keep = []
    if side == "ours":
        import varnok2
        c = varnok2.Cert()
        if not c.LoadFromFile(cert) or not c.SetPrivateKeyPem(open(key).read()):
            raise RuntimeError(c.LastErrorText)
        lst = varnok2.Socket()
        if not lst.InitSslServer(c) or not lst.BindAndListen(0, 128):
            raise RuntimeError(lst.LastErrorText)
        print(lst.ListenPort, flush=True)

        def accept():
            conn = lst.AcceptNextConnection(10000)
            if conn is None:
                raise RuntimeError(lst.LastErrorText)
            return conn
    else:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        lst = socket.create_server(("127.0.0.1", 0), backlog=128)
        print(lst.getsockname()[1], flush=True)

        def accept():
            conn, _ = lst.accept()
            return ctx.wrap_socket(conn, server_side=True)
    keep.append(accept())
    before = rss_kb()
    for _ in range(n):
        keep.append(accept())
    print((rss_kb() - before) / n, flush=True)


# ---- the parent ----

def run_child(*args):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), benchlib.BUILD, "--child", *map(str, args)],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(out.stderr[-2000:])
    return float(out.stdout.split()[-1])


def server_round(side, certdir):
    """One server child and N + 1 Python ssl clients of TLS 1.2 from this process."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), benchlib.BUILD, "--child",
                             "server", side, certdir, str(CONNS)], stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        keep = []
        for _ in range(CONNS + 1):
            raw = socket.create_connection(("127.0.0.1", port), timeout=10)
            keep.append(ctx.wrap_socket(raw, server_hostname="localhost"))
        line = proc.stdout.readline()
        proc.wait(60)
        for s in keep:
            s.close()
        return float(line)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def alternate(ours, anchor):
    o, a = [], []
    for _ in range(ROUNDS):
        o.append(ours())
        a.append(anchor())
    o.sort()
    a.sort()
    return o[len(o) // 2], a[len(a) // 2]


def rows():
    nginx = shutil.which("nginx") or shutil.which("/usr/sbin/nginx")
    work = tempfile.mkdtemp(prefix="varnok-tlsmem-")
    try:
        cs = make_cert_set(work)
        if nginx:
            root = os.path.join(work, "nginx")
            os.mkdir(root)
            port = free_port()
            with open(os.path.join(root, "nginx.conf"), "w") as f:
                f.write(NGINX_CONF.format(dir=root, certs=cs.dir, port=port))
            with Daemon([nginx, "-p", root, "-c", os.path.join(root, "nginx.conf")], port):
                o, a = alternate(lambda: run_child("client", "ours", port, CONNS),
                                 lambda: run_child("client", "py", port, CONNS))
            yield ("RSS per idle TLS 1.3 client (%d to nginx) vs Python ssl" % CONNS, "-", o, a, "KB")
        o, a = alternate(lambda: server_round("ours", str(cs.dir)), lambda: server_round("py", str(cs.dir)))
        yield ("RSS per idle accepted TLS 1.2 connection (%d) vs Python ssl" % CONNS, "-", o, a, "KB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if "--child" in sys.argv:
        args = sys.argv[sys.argv.index("--child") + 1:]
        if args[0] == "client":
            child_client(args[1], int(args[2]), int(args[3]))
        else:
            child_server(args[1], args[2], int(args[3]))
        return
    print(benchlib.HEADER, flush=True)
    for name, size, ours, anchor, unit in rows():
        print(benchlib.format_row("tls", name, size, ours, anchor, unit), flush=True)
    print(benchlib.LEGEND)


if __name__ == "__main__":
    main()
