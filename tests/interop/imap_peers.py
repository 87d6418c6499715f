"""A Dovecot IMAP server of the tests' own on 127.0.0.1 high ports: its config, mail and state
in a temp dir, maildir with the separator "/", passwd-file users with {PLAIN} passwords, a
STARTTLS and an implicit-TLS listener, the SASL mechanisms the client speaks (XOAUTH2 through an
oauth2 passdb that introspects tokens at a stand-in of the tests), and quota with imap_quota.
The system's own dovecot service is never touched."""
import http.server
import imaplib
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
from peers import free_port, read_text  # noqa: E402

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


def stop_process(proc):
    """Ends a server the tests started: TERM, then KILL after 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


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
mail_fsync = never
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
        return read_text(os.path.join(self.dir, "dovecot.log"))

    def doveadm(self, *argv):
        r = subprocess.run([DOVEADM, "-c", self.conf, *argv], capture_output=True, timeout=30)
        return r.stdout.decode("utf-8", "replace")

    def stop(self):
        stop_process(self.proc)
        self.http.shutdown()
        self.http.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- Cyrus

# Cyrus and Dovecot conflict as Debian packages, so the tests run Cyrus from its packages
# unpacked (not installed) by tools/packages.sh; the libraries it loads are installed.
CYRUS_ROOT = os.path.join(os.environ.get("VARNOK_PEERS_DIR", "/var/cache/varnok"), "cyrus")
CYRUS_BIN = CYRUS_ROOT + "/usr/lib/cyrus/bin"
CYRUS_LIBS = CYRUS_ROOT + "/usr/lib/x86_64-linux-gnu"
SASLPASSWD = shutil.which("saslpasswd2") or "/usr/sbin/saslpasswd2"
CYRUS_ADMIN = "cyrusadmin"
CYRUS_ADMIN_PASSWORD = "admin-pw1"
CYRUS_USER = "cyrususer"
CYRUS_PASSWORD = "cyrus-pw2"
# Cyrus forks an imapd for each connection as it comes (prefork=0), which on a busy machine may
# take many seconds to greet, the first session most. No row times a Cyrus session: the
# time-out only ends one that never answers.
CYRUS_SESSION_S = 60


def cyrus_missing():
    """Why Cyrus cannot be run here, or "" when it can."""
    for path in (CYRUS_BIN + "/master", CYRUS_BIN + "/imapd", SASLPASSWD):
        if not os.path.exists(path):
            return path + " is missing (tools/packages.sh unpacks cyrus-imapd)"
    return ""


class Cyrus:
    """Cyrus imapd of the tests' own: config, partition, SASL users (sasldb) and state in a temp
    dir, the "." hierarchy separator, an admin who may set quotas, one plain listener. Cyrus logs
    to syslog only, so a failed start is reported by the master's exit status."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cyrustest-")
        os.chmod(self.dir, 0o755)
        d = self.dir
        for sub in ("conf", "conf/socket", "spool", "run"):
            os.makedirs(os.path.join(d, sub))
        self.port = free_port()
        # Cyrus refuses to run as root: as root it becomes nobody, who owns the temp dir.
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
        else:
            user = pwd.getpwuid(os.geteuid())
        self.conf = os.path.join(d, "imapd.conf")
        with open(self.conf, "w") as f:
            f.write("""configdirectory: {d}/conf
partition-default: {d}/spool
servername: localhost
cyrus_user: {user}
admins: {admin}
unixhierarchysep: no
altnamespace: yes
allowplaintext: yes
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: {d}/sasldb2
sasl_mech_list: PLAIN LOGIN
lmtpsocket: {d}/conf/socket/lmtp
idlesocket: {d}/conf/socket/idle
notifysocket: {d}/conf/socket/notify
mboxname_lockpath: {d}/conf/lock
proc_path: {d}/run/proc
""".format(d=d, user=user.pw_name, admin=CYRUS_ADMIN))
        with open(os.path.join(d, "cyrus.conf"), "w") as f:
            f.write("""START {{
  recover cmd="{b}/ctl_cyrusdb -C {c} -r"
}}
SERVICES {{
  imap cmd="{b}/imapd -C {c}" listen="127.0.0.1:{port}" prefork=0
}}
EVENTS {{
}}
""".format(b=CYRUS_BIN, c=self.conf, port=self.port))
        for name, pw in ((CYRUS_ADMIN, CYRUS_ADMIN_PASSWORD), (CYRUS_USER, CYRUS_PASSWORD)):
            subprocess.run([SASLPASSWD, "-f", os.path.join(d, "sasldb2"), "-p", "-c", "-u",
                            "localhost", name], input=pw.encode(), check=True, timeout=20,
                           capture_output=True)
        for root, dirs, files in os.walk(d):
            for n in [root] + [os.path.join(root, x) for x in files]:
                os.chown(n, user.pw_uid, user.pw_gid)
        env = dict(os.environ, LD_LIBRARY_PATH=CYRUS_LIBS)
        self.proc = subprocess.Popen(
            [CYRUS_BIN + "/master", "-C", self.conf, "-M", os.path.join(d, "cyrus.conf"),
             "-p", os.path.join(d, "run", "master.pid"), "-D"],
            cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_port(self.port, timeout=20):
            rc = self.proc.poll()
            err = b""
            if rc is not None:
                err = self.proc.stderr.read()
            self.stop()
            raise RuntimeError("cyrus master did not listen (exit status %s) %s"
                               % (rc, err.decode("utf-8", "replace")[-2000:]))
        # The user's INBOX, made by the admin (Cyrus creates no mailbox on login here).
        try:
            m = self.admin()
            typ, data = m.create("user." + CYRUS_USER)
            m.logout()
        except BaseException:
            self.stop()  # a start that failed leaves no master behind
            raise
        if typ != "OK":
            self.stop()
            raise RuntimeError("cyrus refused the user's INBOX: %r" % (data,))

    def admin(self):
        m = imaplib.IMAP4("127.0.0.1", self.port, timeout=CYRUS_SESSION_S)
        m.login(CYRUS_ADMIN, CYRUS_ADMIN_PASSWORD)
        return m

    def stop(self):
        stop_process(self.proc)
        if self.proc.stderr:
            self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
