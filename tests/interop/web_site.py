"""The archive builder's test site (tests/python/web/mht_site.py) served by nginx on
127.0.0.1: a plain and a TLS port (the test CA's certificate), each on a free port, an access
log of every request, and the generated routes of the Python site: /moved/<path> answers 301
to /<path>, /gen/frame/... a page whose frame is its own path plus "/x" and /gen/import/... a
sheet importing its own path plus "/x" (both endless). Started once per module; its
directory is removed when it stops."""
import os
import shutil
import sys
import tempfile
import time

from daemons import Daemon
from peers import free_port
from web_nginx import need

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "python", "web"))
from mht_site import site_files  # noqa: E402

CONF = """
daemon off;
master_process off;
worker_processes 1;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  log_format vn '$server_port "$request_uri"';
  access_log {dir}/access.log vn;
  client_body_temp_path {dir}/cb; proxy_temp_path {dir}/pt; fastcgi_temp_path {dir}/ft;
  uwsgi_temp_path {dir}/ut; scgi_temp_path {dir}/st;
  types {{ text/html html; text/css css; application/javascript js; image/gif gif;
          image/jpeg jpg; image/png png; image/bmp bmp; }}
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    listen 127.0.0.1:{tls} ssl;
    ssl_certificate {certs}/rsa.pem; ssl_certificate_key {certs}/rsa.key;
    root {dir}/www;
    location /moved/ {{ rewrite ^/moved(/.*)$ $1 permanent; }}
    location ~ ^/gen/frame(?:.*/)?([^/]*)$ {{
      default_type text/html;
      return 200 '<html><body><frameset><frame src="$1/x"></frameset></body></html>';
    }}
    location ~ ^/gen/import(?:.*/)?([^/]*)$ {{
      default_type text/css;
      return 200 '@import "$1/x";\\nbody {{ color: red }}';
    }}
  }}
}}
"""


class WebSite:
    def __init__(self, certs):
        self.dir = tempfile.mkdtemp(prefix="varnok-web-site-")
        self.port, self.tls_port = free_port(), free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.tls_url = "https://localhost:%d" % self.tls_port
        self.page = self.url + "/sub/page.html"
        self.files = site_files(self.url, self.port)
        for name, data in self.files.items():
            path = os.path.join(self.dir, "www", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(dir=self.dir, certs=certs.dir, port=self.port, tls=self.tls_port))
        try:
            self.daemon = Daemon([need("nginx"), "-p", self.dir, "-c", conf], self.port)
        except Exception:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def requests(self, port=None):
        """The request URIs nginx logged (on one port, or all), in order."""
        time.sleep(0.15)  # nginx writes the line after the response
        out = []
        with open(os.path.join(self.dir, "access.log")) as f:
            for line in f.read().splitlines():
                p, uri = line.split(" ", 1)
                if port is None or int(p) == port:
                    out.append(uri.strip('"'))
        return out

    def clear_log(self):
        time.sleep(0.15)
        open(os.path.join(self.dir, "access.log"), "w").close()

    def stop(self):
        self.daemon.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.stop()
