"""Test sites served by nginx on 127.0.0.1 from a temporary directory: `NginxSite` writes a
table of files, starts nginx on a free port (and a TLS one with the test CA's certificate when
given), logs every request (port, method, URI) and answers /moved/<path> with a 301 to
/<path>; missing files are nginx's own 404. `WebSite` is the archive builder's site
(tests/python/web/mht_site.py) with the generated routes of the Python site: /gen/frame/... a
page whose frame is its own path plus "/x" and /gen/import/... a sheet importing its own path
plus "/x" (both endless). Started once per module; the directory is removed when it stops."""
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
  log_format vn '$server_port $request_method "$request_uri"';
  access_log {dir}/access.log vn;
  client_body_temp_path {dir}/cb; proxy_temp_path {dir}/pt; fastcgi_temp_path {dir}/ft;
  uwsgi_temp_path {dir}/ut; scgi_temp_path {dir}/st;
  types {{ text/html html; text/css css; application/javascript js; image/gif gif;
          image/jpeg jpg; image/png png; image/bmp bmp; }}
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
{tls}    root {dir}/www;
    location /moved/ {{ rewrite ^/moved(/.*)$ $1 permanent; }}
{locations}  }}
}}
"""
TLS = """    listen 127.0.0.1:{port} ssl;
    ssl_certificate {certs}/rsa.pem; ssl_certificate_key {certs}/rsa.key;
"""
# The archive site's endless generators.
GENERATORS = """    location ~ ^/gen/frame(?:.*/)?([^/]*)$ {
      default_type text/html;
      return 200 '<html><body><frameset><frame src="$1/x"></frameset></body></html>';
    }
    location ~ ^/gen/import(?:.*/)?([^/]*)$ {
      default_type text/css;
      return 200 '@import "$1/x";\\nbody { color: red }';
    }
"""


class NginxSite:
    """`files` maps paths below the root to bytes, or is called with (url, port) for them;
    `locations` is more of the server block."""

    def __init__(self, files, locations="", certs=None):
        self.dir = tempfile.mkdtemp(prefix="varnok-web-site-")
        self.port = free_port()
        self.tls_port = free_port() if certs else None
        self.url = "http://127.0.0.1:%d" % self.port
        self.tls_url = "https://localhost:%d" % self.tls_port if certs else None
        self.files = files(self.url, self.port) if callable(files) else files
        try:
            for name, data in self.files.items():
                path = os.path.join(self.dir, "www", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            conf = os.path.join(self.dir, "nginx.conf")
            tls = TLS.format(port=self.tls_port, certs=certs.dir) if certs else ""
            with open(conf, "w") as f:
                f.write(CONF.format(dir=self.dir, port=self.port, tls=tls, locations=locations))
            self.daemon = Daemon([need("nginx"), "-p", self.dir, "-c", conf], self.port)
        except Exception:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def log(self, port=None):
        """(method, URI) of each request nginx logged (on one port, or all), in order."""
        time.sleep(0.15)  # nginx writes the line after the response
        out = []
        with open(os.path.join(self.dir, "access.log")) as f:
            for line in f.read().splitlines():
                p, method, uri = line.split(" ", 2)
                if port is None or int(p) == port:
                    out.append((method, uri.strip('"')))
        return out

    def requests(self, port=None):
        """The request URIs nginx logged (on one port, or all), in order."""
        return [uri for _, uri in self.log(port)]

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


class WebSite(NginxSite):
    def __init__(self, certs):
        super().__init__(site_files, GENERATORS, certs)
        self.page = self.url + "/sub/page.html"
