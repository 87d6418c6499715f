"""nginx on loopback for the REST and HTTP engine tests: plain, TLS 1.2 and
TLS 1.3 ports with a certificate signed by the test CA, gzip of text and
JSON, gzip_static, the echo module for request bodies, a server whose
keep-alive time is one second, one on 127.0.0.2, and an access log of the
connection number, its request count, the status, the bytes sent, the TLS
protocol and the request's Accept-Encoding."""
import os
import shutil
import subprocess
import time

from daemons import Daemon
from peers import free_port

ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"

CONF = """
load_module {echo};
daemon off;
master_process off;
worker_processes 1;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  log_format vn '$remote_addr $connection $connection_requests $status $bytes_sent $ssl_protocol "$request" "$http_accept_encoding"';
  access_log {dir}/access.log vn;
  client_body_temp_path {dir}/cb; proxy_temp_path {dir}/pt; fastcgi_temp_path {dir}/ft;
  uwsgi_temp_path {dir}/ut; scgi_temp_path {dir}/st;
  types {{ text/plain txt; application/json json; application/octet-stream bin; }}
  keepalive_requests 100000;
  gzip on; gzip_types text/plain application/json; gzip_min_length 100;
  ssl_certificate {certs}/rsa.pem; ssl_certificate_key {certs}/rsa.key;
  ssl_session_cache shared:VNW:1m; ssl_session_tickets off;
  server {{
    listen 127.0.0.1:{port};
    listen 127.0.0.2:{port};
    listen 127.0.0.1:{tls12} ssl;
    ssl_protocols TLSv1.2;
    root {dir}/www;
    location /echo {{ client_max_body_size 0; default_type application/json;
                      echo_read_request_body; echo_request_body; }}
    location /ok {{ default_type application/json; return 200 '{{"ok":true}}'; }}
    location /static/ {{ gzip_static on; }}
    location /private/ {{ auth_basic "vn"; auth_basic_user_file {dir}/htpasswd; }}
    location /moved-rel {{ return 302 /target; }}
    location /moved-scheme {{ return 302 //localhost:{tls12}/target; }}
  }}
  server {{
    listen 127.0.0.1:{tls13} ssl;
    ssl_protocols TLSv1.2 TLSv1.3;
    root {dir}/www;
    location /echo {{ client_max_body_size 0; default_type application/json;
                      echo_read_request_body; echo_request_body; }}
    location /ok {{ default_type application/json; return 200 '{{"ok":true}}'; }}
    location /private/ {{ auth_basic "vn"; auth_basic_user_file {dir}/htpasswd; }}
  }}
  server {{
    listen 127.0.0.1:{short};
    keepalive_timeout 1s;
    root {dir}/www;
  }}
}}
"""


def need(prog):
    path = shutil.which(prog) or shutil.which("/usr/sbin/" + prog)
    assert path, prog + " is missing (tools/packages/http.txt installs it)"
    return path


class WebNginx:
    def __init__(self, root, certs):
        self.port, self.tls12, self.tls13, self.short = free_port(), free_port(), free_port(), free_port()
        self.root = root
        self.www = os.path.join(root, "www")
        for d in ("www", "www/static", "www/private"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, "nginx.conf"), "w") as f:
            f.write(CONF.format(echo=ECHO_MODULE, dir=root, certs=certs.dir, port=self.port,
                                tls12=self.tls12, tls13=self.tls13, short=self.short))
        pw = subprocess.run(["openssl", "passwd", "-apr1", "pw-right"], capture_output=True, text=True,
                            check=True, timeout=10).stdout.strip()
        with open(os.path.join(root, "htpasswd"), "w") as f:
            f.write("alice:%s\n" % pw)
        self.write("private/p.txt", b"private page")
        self.daemon = Daemon([need("nginx"), "-p", root, "-c", os.path.join(root, "nginx.conf")], self.port)

    def write(self, name, data):
        with open(os.path.join(self.www, name), "wb") as f:
            f.write(data)

    def log(self):
        time.sleep(0.15)  # nginx writes the line after the response
        rows = []
        with open(os.path.join(self.root, "access.log")) as f:
            for line in f.read().splitlines():
                parts = line.split('"')
                head, request, accept = parts[0], parts[1], parts[3]
                addr, conn, n, status, sent, proto = head.split()[:6]
                rows.append({"addr": addr, "conn": conn, "n": int(n), "status": int(status),
                             "sent": int(sent), "proto": proto, "request": request,
                             "accept_encoding": accept})
        return rows

    def port_of(self, tls):
        return {None: self.port, 12: self.tls12, 13: self.tls13}[tls]

    def stop(self):
        self.daemon.stop()
