"""Two Socket connects to nginx (TLS 1.2, ssl_session_cache): the second resumes the
session, as nginx's $ssl_session_reused shows."""
import os
import shutil

import pytest
import varnok2

from daemons import Daemon
from peers import free_port
from tls_certs import make_cert_set

CONF = """
daemon off;
master_process off;
worker_processes 1;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 16; }}
http {{
  access_log off;
  client_body_temp_path {dir}/cb; proxy_temp_path {dir}/pt; fastcgi_temp_path {dir}/ft;
  uwsgi_temp_path {dir}/ut; scgi_temp_path {dir}/st;
  ssl_session_cache shared:VNTLS:1m; ssl_session_tickets off;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_protocols TLSv1.2;
    ssl_certificate {certs}/rsa.pem; ssl_certificate_key {certs}/rsa.key;
    location / {{ default_type text/plain; return 200 "reused=$ssl_session_reused\\n"; }}
  }}
}}
"""


def test_second_connect_resumes_at_nginx(tmp_path):
    nginx = shutil.which("nginx") or shutil.which("/usr/sbin/nginx")
    if not nginx:
        pytest.skip("nginx is missing (tools/packages/http.txt installs nginx-light)")
    (tmp_path / "certs").mkdir()
    certs = make_cert_set(tmp_path / "certs")
    root = tmp_path / "nginx"
    root.mkdir()
    port = free_port()
    (root / "nginx.conf").write_text(CONF.format(dir=root, certs=certs.dir, port=port))
    roots = varnok2.TrustedRoots()
    ca = varnok2.Cert()
    assert ca.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(ca) and roots.Activate()
    try:
        with Daemon([nginx, "-p", str(root), "-c", str(root / "nginx.conf")], port):
            s = varnok2.Socket()
            seen = []
            for _ in range(2):
                assert s.Connect("localhost", port, True, 5000), s.LastErrorText
                assert s.SendString("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")
                head = s.ReceiveUntilMatch("reused=")
                assert head and head.startswith("HTTP/1.1 200"), s.LastErrorText
                seen.append(s.ReceiveStringUntilByte(10))
                s.Close(100)
            assert seen == [".", "r"]
    finally:
        roots.Deactivate()
