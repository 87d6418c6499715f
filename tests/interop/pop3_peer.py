"""A dovecot POP3 server of the tests' own on 127.0.0.1: its own configuration, maildirs and
run directories in a temporary directory, POP3 with STLS and POP3S on free high ports with the
test CA's leaf, a passwd-file of plain passwords, the mechanisms PLAIN, LOGIN, APOP and
XOAUTH2, the last checked by an oauth2 passdb against a local introspection stand-in (Debian's
dovecot has no NTLM; the scripted server of pop3_hostile_server.py answers AUTH NTLM). Started
once per test module and stopped by it; the system's own dovecot service is never touched."""
import http.server
import json
import mailbox
import os
import pwd
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

from peers import free_port, read_text
from postfix_peer import wait_port

DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
PASSWORD = "pop-Pa55word"
TOKEN = "tok-7e0c1d2f"


def available():
    return (os.geteuid() == 0 and os.path.exists(DOVECOT)
            and os.path.exists("/usr/lib/dovecot/pop3-login"))


class _Introspect(http.server.BaseHTTPRequestHandler):
    """RFC 7662 token introspection: the one known token is active for its user."""

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        form = urllib.parse.parse_qs(self.rfile.read(n).decode())
        token = (form.get("token") or [""])[0]
        user = self.server.users.get(token)
        body = json.dumps({"active": True, "username": user} if user else {"active": False})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())

    def log_message(self, *args):
        pass


class Dovecot:
    USERS = ("alice", "bob", "carol", "dave", "erin", "bench")

    def __init__(self, certs):
        self.dir = tempfile.mkdtemp(prefix="pop3test-")
        os.chmod(self.dir, 0o755)
        d = self.dir
        for sub in ("run", "state", "home"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        self.owner = pwd.getpwnam("nobody")
        self.port, self.ssl_port = free_port(), free_port()
        self.log = os.path.join(d, "dovecot.log")
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Introspect)
        self.http.users = {TOKEN: "alice@example.test"}
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        with open(os.path.join(d, "passwd"), "w") as f:
            for u in self.USERS:
                f.write("%s@example.test:{PLAIN}%s\n" % (u, PASSWORD))
        with open(os.path.join(d, "oauth2.conf"), "w") as f:
            f.write("introspection_url = http://127.0.0.1:%d/introspect\n"
                    "introspection_mode = post\nusername_attribute = username\n"
                    "active_attribute = active\nactive_value = true\n" % self.http.server_address[1])
        conf = os.path.join(d, "dovecot.conf")
        with open(conf, "w") as f:
            f.write("""base_dir = {d}/run
state_dir = {d}/state
log_path = {log}
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain login apop xoauth2
auth_verbose = yes
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = oauth2
  mechanisms = xoauth2
  args = {d}/oauth2.conf
}}
passdb {{
  driver = passwd-file
  mechanisms = plain login apop
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home/%n
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {sport}
    ssl = yes
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
""".format(d=d, log=self.log, cert=certs.path("rsa.pem"), key=certs.path("rsa.key"),
           uid=self.owner.pw_uid, gid=self.owner.pw_gid, port=self.port, sport=self.ssl_port))
        self.conf = conf
        self.proc = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not (wait_port(self.port) and wait_port(self.ssl_port)):
            self.stop()
            raise RuntimeError("dovecot did not start: " + self.log_text())

    def maildir_path(self, user):
        return os.path.join(self.dir, "home", user, "Maildir")

    def fill(self, user, messages):
        """Replaces the user's mailbox by the messages (bytes), in order."""
        path = self.maildir_path(user)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        box = mailbox.Maildir(path, create=True)
        for i, m in enumerate(messages):
            key = box.add(mailbox.MaildirMessage(m))
            # Increasing modification times keep the delivery order.
            t = 1700000000 + i
            os.utime(os.path.join(path, "new", key), (t, t))
        box.close()
        for root, dirs, files in os.walk(os.path.join(self.dir, "home", user)):
            os.chown(root, self.owner.pw_uid, self.owner.pw_gid)
            for name in files:
                os.chown(os.path.join(root, name), self.owner.pw_uid, self.owner.pw_gid)

    def count(self, user):
        path = self.maildir_path(user)
        return sum(len(os.listdir(os.path.join(path, s))) for s in ("new", "cur"))

    def log_text(self):
        return read_text(self.log)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.http.shutdown()
        self.http.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)
