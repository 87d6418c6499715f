"""A Dovecot IMAP server of the tests' own on 127.0.0.1 high ports: its config, mail and state
in a temp dir, maildir with the separator "/", passwd-file users with {PLAIN} passwords, a
STARTTLS and an implicit-TLS listener, the SASL mechanisms the client speaks (XOAUTH2 through an
oauth2 passdb that introspects tokens at a stand-in of the tests), and quota with imap_quota.
The system's own dovecot service is never touched."""
import http.server
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "python", "net"))
from peers import free_port  # noqa: E402

DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
DOVEADM = shutil.which("doveadm") or "/usr/bin/doveadm"
IMAP_BIN = "/usr/lib/dovecot/imap"

USER = "imapuser"
PASSWORD = 'p"w\\ä1'
USER2 = "plainuser"
PASSWORD2 = "secret2"
TOKEN = "tok-" + "a1b2c3d4e5f6"
REFRESH_TOKEN = "refresh-" + "0f9e8d7c"


def available():
    return os.path.exists(DOVECOT) and os.path.exists(IMAP_BIN) and os.geteuid() == 0


def wait_port(port, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


class _Introspect(http.server.BaseHTTPRequestHandler):
    token = TOKEN

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n).decode("latin-1")
        from urllib.parse import parse_qs
        form = parse_qs(body)
        if self.path == "/token":
            # The token endpoint: a refresh token of the tests buys the access token.
            ok = (form.get("refresh_token") or [""])[0] == REFRESH_TOKEN
            data = json.dumps({"access_token": self.token, "token_type": "Bearer",
                               "expires_in": 3600} if ok else {"error": "invalid_grant"}).encode()
            self.send_response(200 if ok else 400)
        else:
            tok = (form.get("token") or [""])[0]
            ok = tok == self.token
            data = json.dumps({"active": ok, "username": USER if ok else ""}).encode()
            self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


class Dovecot:
    def __init__(self, certs, cert="rsa"):
        self.dir = tempfile.mkdtemp(prefix="imaptest-")
        os.chmod(self.dir, 0o755)
        d = self.dir
        for sub in ("run", "state", "mail", "home"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        nobody = pwd.getpwnam("nobody")
        for sub in ("mail", "home"):
            os.chown(os.path.join(d, sub), nobody.pw_uid, nobody.pw_gid)
        self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
        self.port, self.tls_port = free_port(), free_port()
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Introspect)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.token_url = "http://127.0.0.1:%d/introspect" % self.http.server_address[1]
        self.token_endpoint = "http://127.0.0.1:%d/token" % self.http.server_address[1]
        with open(os.path.join(d, "passwd"), "w") as f:
            f.write("%s:{PLAIN}%s\n%s:{PLAIN}%s\n" % (USER, PASSWORD, USER2, PASSWORD2))
        with open(os.path.join(d, "oauth2.conf"), "w") as f:
            f.write("introspection_mode = post\nintrospection_url = %s\n"
                    "username_attribute = username\nactive_attribute = active\nactive_value = true\n"
                    % self.token_url)
        self.conf = os.path.join(d, "dovecot.conf")
        self.write_conf(certs.path(cert + ".pem"), certs.path(cert + ".key"))
        self.proc = subprocess.Popen([DOVECOT, "-F", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not (wait_port(self.port) and wait_port(self.tls_port)):
            log = self.log_text()
            self.stop()
            raise RuntimeError("dovecot did not start: " + log[-3000:])

    def write_conf(self, cert, key):
        d = self.dir
        with open(self.conf, "w") as f:
            f.write("""base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 digest-md5 xoauth2
auth_verbose = yes
auth_failure_delay = 0
auth_realms =
mail_location = maildir:{d}/mail/%u:LAYOUT=fs
mail_plugins = quota
mail_full_filesystem_access = yes
namespace inbox {{
  inbox = yes
  separator = /
}}
protocol imap {{
  mail_plugins = $mail_plugins imap_quota
  mail_max_userip_connections = 200
}}
plugin {{
  quota = maildir:User quota
  quota_rule = *:storage=1G
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
passdb {{
  driver = oauth2
  mechanisms = xoauth2
  args = {d}/oauth2.conf
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls_port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service imap-login {{
  chroot =
}}
""".format(d=d, cert=cert, key=key, uid=self.uid, gid=self.gid, port=self.port,
           tls_port=self.tls_port))

    def reload_cert(self, cert, key):
        self.write_conf(cert, key)
        subprocess.run([DOVEADM, "-c", self.conf, "reload"], capture_output=True, timeout=20)
        time.sleep(1.0)

    def log_text(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def doveadm(self, *argv):
        r = subprocess.run([DOVEADM, "-c", self.conf, *argv], capture_output=True, timeout=30)
        return r.stdout.decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.http.shutdown()
        self.http.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)
