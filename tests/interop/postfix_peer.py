"""A Postfix instance of the tests' own on 127.0.0.1: its own configuration and queue
directories, smtpd listeners on free high ports (plain, TLS required, PIPELINING discarded),
virtual maildir delivery for example.test, and SASL through a dovecot auth service of its own
on a passwd-file. Started once, stopped by the test module; the system's own Postfix and
dovecot services are never touched."""
import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

from peers import bindable, free_port, read_text

POSTFIX = shutil.which("postfix") or "/usr/sbin/postfix"
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
USER, PASSWORD = "alice@example.test", "pf-Pa55word"


def available():
    return os.geteuid() == 0 and os.path.exists(POSTFIX) and os.path.exists(DOVECOT) and \
        os.path.exists("/usr/share/postfix/master.cf.dist")


def wait_port(port, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Postfix:
    def __init__(self, certs):
        self.dir = tempfile.mkdtemp(prefix="pftest-")
        os.chmod(self.dir, 0o755)
        d = self.dir
        self.conf = os.path.join(d, "conf")
        self.mail = os.path.join(d, "mail")
        for sub in ("conf", "queue", "data", "dovecot", "dovecot/run", "dovecot/state"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        os.makedirs(self.mail, mode=0o777, exist_ok=True)
        os.chmod(self.mail, 0o777)
        nobody = pwd.getpwnam("nobody")
        owner = pwd.getpwnam("postfix")
        os.chown(os.path.join(d, "data"), owner.pw_uid, owner.pw_gid)
        self.port, self.tls_port, self.nopipe_port, self.auth_port = (free_port() for _ in range(4))
        self.log = os.path.join(d, "postfix.log")
        self.dovecot = None
        try:
            self._dovecot(nobody)
            self._postfix(certs, nobody)
        except BaseException:
            self.stop()  # a start that failed leaves no dovecot and no folder behind
            raise

    # ---- dovecot: SASL on a passwd-file, no mail protocols
    def _dovecot(self, nobody):
        d = os.path.join(self.dir, "dovecot")
        with open(os.path.join(d, "passwd"), "w") as f:
            f.write("%s:{PLAIN}%s\n" % (USER, PASSWORD))
        conf = os.path.join(d, "dovecot.conf")
        with open(conf, "w") as f:
            f.write("""base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols =
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5
auth_verbose = yes
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home
}}
service auth {{
  inet_listener {{
    address = 127.0.0.1
    port = {port}
  }}
}}
""".format(d=d, uid=nobody.pw_uid, gid=nobody.pw_gid, port=self.auth_port))
        self.dovecot_conf = conf
        self.dovecot = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not wait_port(self.auth_port):
            raise RuntimeError("dovecot auth did not start: " + read_text(os.path.join(d, "dovecot.log")))

    # ---- postfix
    def _postfix(self, certs, nobody):
        d, c = self.dir, self.conf
        shutil.copy("/etc/postfix/dynamicmaps.cf", c)
        with open(os.path.join(d, "vmailbox"), "w", encoding="utf-8") as f:
            for user in ("alice", "bob", "carol", "dsn"):
                f.write("%s@example.test example.test/%s/\n" % (user, user))
            # Known, so that the SMTPUTF8 rule (not an unknown user) refuses it.
            f.write("jörg@example.test example.test/joerg/\n")
        main = """compatibility_level = 3.6
queue_directory = {d}/queue
data_directory = {d}/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mail.example.test
mydomain = example.test
myorigin = example.test
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
virtual_mailbox_domains = example.test
virtual_mailbox_base = {mail}
virtual_mailbox_maps = texthash:{d}/vmailbox
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_minimum_uid = {uid}
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:{auth}
smtpd_relay_restrictions = permit_sasl_authenticated, permit_mynetworks, reject_unauth_destination
smtpd_forbid_bare_newline = yes
smtputf8_enable = yes
strict_smtputf8 = yes
smtpd_tls_cert_file = {cert}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = may
smtpd_tls_auth_only = no
maillog_file = {log}
maillog_file_prefixes = {d}
delay_warning_time = 0
bounce_queue_lifetime = 0
maximal_queue_lifetime = 1h
""".format(d=d, mail=self.mail, uid=nobody.pw_uid, gid=nobody.pw_gid, auth=self.auth_port,
           cert=certs.path("rsa.pem"), key=certs.path("rsa.key"), log=self.log)
        with open(os.path.join(c, "main.cf"), "w") as f:
            f.write(main)
        with open("/usr/share/postfix/master.cf.dist") as f:
            lines = f.read().splitlines()
        out = []
        for line in lines:
            fields = line.split()
            if line.startswith("#") or not line.strip() or line[0].isspace():
                out.append(line)
                continue
            if fields[0] == "smtp" and fields[1] == "inet":
                continue
            if len(fields) >= 8 and fields[4] == "y":
                fields[4] = "n"
                line = "  ".join(fields)
            out.append(line)
        smtpd = "127.0.0.1:%d inet n - n - - smtpd"
        out.append(smtpd % self.port)
        out.append(smtpd % self.tls_port + "\n  -o smtpd_tls_security_level=encrypt")
        out.append(smtpd % self.nopipe_port + "\n  -o smtpd_discard_ehlo_keywords=pipelining")
        out.append("postlog unix-dgram n - n - 1 postlogd")
        with open(os.path.join(c, "master.cf"), "w") as f:
            f.write("\n".join(out) + "\n")
        # Postfix reports start-up errors on a terminal only: `script` gives it one.
        r = subprocess.run(["script", "-qec", "%s -c %s start" % (POSTFIX, c), "/dev/null"],
                           capture_output=True, text=True)
        ports = (self.port, self.tls_port, self.nopipe_port)
        if r.returncode != 0 or not all(wait_port(p) for p in ports):
            # A master that cannot bind a listener fails with no reason in any log.
            taken = [p for p in ports if r.returncode != 0 and not bindable(p)]
            raise RuntimeError("postfix did not start: %s %s %s%s" % (
                r.stdout, r.stderr, read_text(self.log),
                "".join("\nport %d is held by another process" % p for p in taken)))

    def log_text(self):
        return read_text(self.log)

    def maildir(self, user, n=1, timeout=15):
        """The files delivered to the user, waiting until there are n."""
        pattern = os.path.join(self.mail, "example.test", user, "new", "*")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            files = sorted(glob.glob(pattern), key=os.path.getmtime)
            if len(files) >= n:
                return [open(p, "rb").read() for p in files]
            time.sleep(0.05)
        return [open(p, "rb").read() for p in sorted(glob.glob(pattern), key=os.path.getmtime)]

    def stop(self):
        subprocess.run([POSTFIX, "-c", self.conf, "stop"], capture_output=True)
        if self.dovecot is not None and self.dovecot.poll() is None:
            self.dovecot.terminate()
            try:
                self.dovecot.wait(5)
            except subprocess.TimeoutExpired:
                self.dovecot.kill()
        shutil.rmtree(self.dir, ignore_errors=True)
