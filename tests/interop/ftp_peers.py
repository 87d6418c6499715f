"""FTP peers on loopback: vsftpd instances run as the launching user (anonymous, a writable
root of their own) and a small scripted control-channel server. Each instance lives in one
temporary directory that its fixture removes, also when a test fails."""
import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from peers import free_port, read_text

VSFTPD = shutil.which("vsftpd") or "/usr/sbin/vsftpd"


def wait_port(host, port, proc=None, timeout=10.0):
    end = time.time() + timeout
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("the server exited: %s" % proc.returncode)
        try:
            with socket.socket(fam, socket.SOCK_STREAM) as s:
                s.settimeout(0.5)
                s.connect((host, port))
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the server did not listen on %s:%d" % (host, port))


class Vsftpd:
    """One vsftpd process; `root` is its anonymous root (writable)."""

    def __init__(self, base, host="127.0.0.1", tls=None, implicit=False, extra=None):
        self.base = base
        self.host = host
        self.port = free_port(host)
        self.root = os.path.join(base, "root")
        os.makedirs(self.root)
        empty = os.path.join(base, "empty")
        os.makedirs(empty)
        self.xferlog = os.path.join(base, "xferlog")
        lines = [
            "listen=%s" % ("NO" if ":" in host else "YES"),
            "listen_ipv6=%s" % ("YES" if ":" in host else "NO"),
            "listen_address%s=%s" % ("6" if ":" in host else "", host),
            "listen_port=%d" % self.port,
            "background=NO",
            "run_as_launching_user=YES",
            "anonymous_enable=YES",
            "local_enable=NO",
            "no_anon_password=YES",
            "anon_root=%s" % self.root,
            "write_enable=YES",
            "anon_upload_enable=YES",
            "anon_mkdir_write_enable=YES",
            "anon_other_write_enable=YES",
            "anon_world_readable_only=NO",
            "anon_umask=022",
            "use_localtime=YES",
            "ascii_upload_enable=YES",
            "ascii_download_enable=YES",
            "mdtm_write=YES",
            "pasv_enable=YES",
            "port_enable=YES",
            "connect_from_port_20=NO",
            "seccomp_sandbox=NO",
            "isolate=NO",
            "isolate_network=NO",
            "secure_chroot_dir=%s" % empty,
            "xferlog_enable=YES",
            "xferlog_file=%s" % self.xferlog,
            "vsftpd_log_file=%s" % os.path.join(base, "vsftpd.log"),
            "dual_log_enable=YES",
            "pasv_min_port=0",
            "max_clients=200",
            "max_per_ip=200",
            "idle_session_timeout=120",
            "data_connection_timeout=60",
        ]
        if tls:
            lines += [
                "ssl_enable=YES",
                "allow_anon_ssl=YES",
                "force_anon_data_ssl=NO",
                "force_anon_logins_ssl=NO",
                "require_ssl_reuse=YES",
                "ssl_ciphers=HIGH",
                "rsa_cert_file=%s" % tls[0],
                "rsa_private_key_file=%s" % tls[1],
                "debug_ssl=YES",
            ]
            if implicit:
                lines.append("implicit_ssl=YES")
        lines += extra or []
        self.conf = os.path.join(base, "vsftpd.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = subprocess.Popen([VSFTPD, self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        try:
            wait_port(host, self.port, self.proc)
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        if self.proc.stderr:
            self.proc.stderr.close()

    def log_text(self):
        return read_text(os.path.join(self.base, "vsftpd.log"))


@contextlib.contextmanager
def vsftpd_server(**kw):
    """A vsftpd in a temporary directory, always stopped and removed afterwards."""
    base = tempfile.mkdtemp(prefix="varnok-vsftpd-")
    server = None
    try:
        server = Vsftpd(base, **kw)
        yield server
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)


class Scripted:
    """A control-channel server that answers each accepted connection from a script: a
    function taking (conn, server) that talks on the socket. Records every line received."""

    def __init__(self, script, host="127.0.0.1", port=0):
        self.script = script
        self.lines = []
        self.connections = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.host = host
        self._stop = False
        self.errors = []
        self.active = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            self.active.append(conn)
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.settimeout(10)
            try:
                self.script(Conn(conn, self), self)
            except Exception as e:  # the test reads the errors
                self.errors.append(repr(e))
            finally:
                with contextlib.suppress(OSError):
                    conn.close()

    def stop(self):
        self._stop = True
        with contextlib.suppress(OSError):
            self.sock.close()
        for c in self.active:
            with contextlib.suppress(OSError):
                c.shutdown(socket.SHUT_RDWR)
        self.thread.join(5)


class Conn:
    def __init__(self, s, server):
        self.s = s
        self.server = server
        self.buf = b""

    def send(self, text):
        self.s.sendall(text.encode("latin-1") if isinstance(text, str) else text)

    def line(self):
        while b"\n" not in self.buf:
            d = self.s.recv(65536)
            if not d:
                return None
            self.buf += d
        ln, self.buf = self.buf.split(b"\n", 1)
        text = ln.rstrip(b"\r").decode("latin-1")
        self.server.lines.append(text)
        return text


def serve_login(c, extra=None, greeting="220 scripted ready\r\n"):
    """Greets, takes any USER/PASS, answers SYST and FEAT, then hands other commands to
    `extra` (a function of the command line returning True when it answered)."""
    c.send(greeting)
    while True:
        line = c.line()
        if line is None:
            return
        word = line.split(" ")[0].upper()
        if extra and extra(c, line, word):
            continue
        if word == "USER":
            c.send("331 password please\r\n")
        elif word == "PASS":
            c.send("230 logged in\r\n")
        elif word == "SYST":
            c.send("215 UNIX Type: L8\r\n")
        elif word == "FEAT":
            c.send("211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n")
        elif word == "TYPE":
            c.send("200 ok\r\n")
        elif word == "QUIT":
            c.send("221 bye\r\n")
            return
        else:
            c.send("500 unknown\r\n")


def open_pasv(c, host="127.0.0.1"):
    """Answers PASV: a listening socket on `host`, announced in the 227 reply."""
    ls = socket.socket()
    ls.bind((host, 0))
    ls.listen(1)
    ls.settimeout(5)
    p = ls.getsockname()[1]
    c.send("227 Entering Passive Mode (%s,%d,%d)\r\n" % (host.replace(".", ","), p >> 8, p & 255))
    return ls


def serve_files(retr, size=None):
    """An `extra` for serve_login that serves files over passive connections: PWD, PASV, REST
    (its offset handed to the next RETR), SIZE through `size(name)` (a number, or None for
    550), and RETR through `retr(c, name, offset, data)`, called once the data connection is
    accepted and 150 sent: it sends on `data` and answers the RETR itself. EPSV, MDTM and OPTS
    are refused."""
    def extra(c, line, word):
        arg = line.partition(" ")[2]
        if word == "PWD":
            c.send('257 "/"\r\n')
        elif word == "PASV":
            c.pasv = open_pasv(c)
        elif word == "REST":
            c.rest = int(arg)
            c.send("350 restarting\r\n")
        elif word == "SIZE":
            n = size(arg) if size else None
            c.send("550 no\r\n" if n is None else "213 %d\r\n" % n)
        elif word == "RETR" and getattr(c, "pasv", None):
            offset, c.rest = getattr(c, "rest", 0), 0
            data, _ = c.pasv.accept()
            c.pasv.close()
            c.pasv = None
            c.send("150 sending\r\n")
            retr(c, arg, offset, data)
        elif word in ("EPSV", "MDTM", "OPTS"):
            c.send("502 no\r\n")
        else:
            return False
        return True

    return extra


def send_listing(c, listing, replies_first=False):
    """Answers a LIST (MLSD, NLST) on the passive connection serve_files opened: `listing`
    (bytes) over it, with 150 and 226 around it, or both before it (`replies_first`), as a
    server that writes its replies ahead of the data does."""
    data, _ = c.pasv.accept()
    c.pasv.close()
    c.pasv = None
    c.send("150 listing\r\n226 done\r\n" if replies_first else "150 listing\r\n")
    data.sendall(listing)
    data.close()
    if not replies_first:
        c.send("226 done\r\n")


def pasv_listing(listing, host="127.0.0.1"):
    """An `extra` for serve_login that answers PWD, PASV and LIST (MLSD and NLST too), the
    listing being `listing` (bytes) sent over the passive data connection."""
    pending = []

    def extra(c, line, word):
        if word == "PWD":
            c.send('257 "/"\r\n')
        elif word == "PASV":
            s = socket.socket()
            s.bind((host, 0))
            s.listen(1)
            s.settimeout(5)
            pending.append(s)
            p = s.getsockname()[1]
            c.send("227 Entering Passive Mode (%s,%d,%d)\r\n"
                   % (host.replace(".", ","), p >> 8, p & 255))
        elif word in ("LIST", "MLSD", "NLST") and pending:
            s = pending.pop()
            conn, _ = s.accept()
            c.send("150 listing\r\n")
            conn.sendall(listing)
            conn.close()
            s.close()
            c.send("226 done\r\n")
        else:
            return False
        return True

    return extra


@contextlib.contextmanager
def scripted(script, host="127.0.0.1", port=0):
    s = Scripted(script, host, port)
    try:
        yield s
    finally:
        s.stop()


class FakeTree:
    """A scripted FTP server over an in-memory tree: {name: bytes or dict}. It serves PASV,
    LIST (Unix lines, names as given, hostile ones included), REST (its offsets in `rests`),
    RETR, DELE, RMD, CWD and PWD, and records every command. `pwd_override` maps a directory
    path to the text PWD reports there."""

    def __init__(self, tree, pwd_override=None):
        self.tree = tree
        self.pwd_override = pwd_override or {}
        self.deleted = []
        self.removed = []
        self.rests = []

    def _node(self, path):
        node = self.tree
        for part in [p for p in path.split("/") if p]:
            if not isinstance(node, dict) or part not in node:
                return None
            node = node[part]
        return node

    @staticmethod
    def _line(name, value):
        if isinstance(value, dict):
            return "drwxr-xr-x    2 ftp      ftp          4096 Jan 01  2020 %s\r\n" % name
        return "-rw-r--r--    1 ftp      ftp      %8d Jan 01  2020 %s\r\n" % (len(value), name)

    def __call__(self, c, server):
        cwd = "/"
        pasv = None
        rest = 0
        c.send("220 fake tree\r\n")
        while True:
            line = c.line()
            if line is None:
                return
            word, _, arg = line.partition(" ")
            word = word.upper()
            if word in ("USER", "PASS"):
                c.send("331 ok\r\n" if word == "USER" else "230 ok\r\n")
            elif word in ("SYST",):
                c.send("215 UNIX Type: L8\r\n")
            elif word in ("TYPE", "NOOP"):
                c.send("200 ok\r\n")
            elif word == "REST":
                rest = int(arg)
                self.rests.append(rest)
                c.send("350 restarting\r\n")
            elif word == "FEAT":
                c.send("211-x\r\n SIZE\r\n211 end\r\n")
            elif word == "PWD":
                shown = self.pwd_override.get(cwd, cwd)
                c.send('257 "%s"\r\n' % shown)
            elif word == "CWD":
                if arg == "..":
                    target = "/".join(cwd.rstrip("/").split("/")[:-1]) or "/"
                elif arg.startswith("/"):
                    target = arg
                else:
                    target = cwd.rstrip("/") + "/" + arg
                if isinstance(self._node(target), dict):
                    cwd = target
                    c.send("250 ok\r\n")
                else:
                    c.send("550 no such dir\r\n")
            elif word == "PASV":
                pasv = socket.socket()
                pasv.bind(("127.0.0.1", 0))
                pasv.listen(1)
                p = pasv.getsockname()[1]
                c.send("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (p // 256, p % 256))
            elif word in ("LIST", "RETR", "NLST"):
                if pasv is None:
                    c.send("425 no data connection\r\n")
                    continue
                pasv.settimeout(5)
                d, _ = pasv.accept()
                pasv.close()
                pasv = None
                node = self._node(cwd)
                if word == "RETR":
                    v = node.get(arg) if isinstance(node, dict) else None
                    if not isinstance(v, bytes):
                        d.close()
                        c.send("550 no file\r\n")
                        continue
                    # the whole file's size, as vsftpd announces it after a REST too
                    c.send("150 sending (%d bytes)\r\n" % len(v))
                    v, rest = v[rest:], 0
                    d.sendall(v)
                else:
                    c.send("150 listing\r\n")
                    d.sendall("".join(self._line(n, v) for n, v in node.items()).encode())
                d.close()
                c.send("226 done\r\n")
            elif word == "DELE":
                self.deleted.append(cwd.rstrip("/") + "/" + arg)
                c.send("250 deleted\r\n")
            elif word == "RMD":
                self.removed.append(cwd.rstrip("/") + "/" + arg)
                c.send("250 removed\r\n")
            elif word == "QUIT":
                c.send("221 bye\r\n")
                return
            else:
                c.send("502 not here\r\n")


PEERS_DIR = os.environ.get("VARNOK_PEERS_DIR", "/var/cache/varnok")
PROFTPD_TREE = os.environ.get("VARNOK_PROFTPD_TREE", os.path.join(PEERS_DIR, "proftpd"))


def proftpd_tree():
    """The unpacked proftpd packages (tools/packages.sh unpacks them; they conflict with
    vsftpd as Debian packages). None when they are not there."""
    exe = os.path.join(PROFTPD_TREE, "usr", "sbin", "proftpd")
    return exe if os.path.exists(exe) else None


def _crypt(password):
    out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(),
                         capture_output=True, check=True, timeout=10)
    return out.stdout.decode().strip()


class Proftpd:
    """One proftpd running as nobody on loopback, logins from an AuthUserFile of its own,
    with mod_tls (session reuse required on data connections), mod_deflate and mod_digest;
    `extra` lines end the configuration (more modules, virtual hosts)."""

    def __init__(self, base, users, tls, extra=()):
        self.base = base
        self.host = "127.0.0.1"
        self.port = free_port()
        self.home = os.path.join(base, "home")
        os.makedirs(self.home)
        os.chown(self.home, 65534, 65534)
        run = os.path.join(base, "run")
        os.makedirs(run)
        os.chmod(run, 0o755)
        pw = os.path.join(base, "passwd")
        with open(pw, "w") as f:
            for user, password in users.items():
                f.write("%s:%s:65534:65534::%s:/bin/sh\n" % (user, _crypt(password), self.home))
        os.chmod(pw, 0o600)
        grp = os.path.join(base, "group")
        with open(grp, "w") as f:
            f.write("nogroup:x:65534:\n")
        os.chmod(grp, 0o600)
        self.tls_log = os.path.join(base, "tls.log")
        mods = os.path.join(PROFTPD_TREE, "usr", "lib", "proftpd")
        conf = [
            "ServerType standalone", "DefaultServer on", "Port %d" % self.port,
            "DefaultAddress 127.0.0.1", "SocketBindTight on", "UseIPv6 off",
            "User nobody", "Group nogroup", "PidFile %s/proftpd.pid" % run,
            "ScoreboardFile %s/scoreboard" % run, "DelayTable none", "ControlsEngine off",
            "WtmpLog off", "UseReverseDNS off", "RequireValidShell off",
            "AuthOrder mod_auth_file.c", "AuthUserFile %s" % pw, "AuthGroupFile %s" % grp,
            "ModulePath %s" % mods, "LoadModule mod_tls.c", "LoadModule mod_deflate.c",
            "LoadModule mod_digest.c", "LoadModule mod_site_misc.c",
            "SystemLog %s/system.log" % base, "TransferLog %s/xferlog" % base,
            "AllowOverwrite on", "Umask 022", "MaxInstances 50",
            "<IfModule mod_tls.c>", "TLSEngine on", "TLSLog %s" % self.tls_log,
            "TLSProtocol TLSv1.2 TLSv1.3", "TLSRSACertificateFile %s" % tls[0],
            "TLSRSACertificateKeyFile %s" % tls[1], "TLSVerifyClient off", "TLSRequired off",
            "</IfModule>",
            "<IfModule mod_deflate.c>", "DeflateEngine on", "</IfModule>",
            "<IfModule mod_digest.c>", "DigestEngine on", "DigestAlgorithms crc32 md5 sha1",
            "</IfModule>",
        ] + list(extra)
        self.conf = os.path.join(base, "proftpd.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(conf) + "\n")
        self.proc = subprocess.Popen([proftpd_tree(), "-n", "-q", "-c", self.conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_port(self.host, self.port, self.proc)
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        if self.proc.stderr:
            self.proc.stderr.close()

    def tls_log_text(self):
        return read_text(self.tls_log)

    def log_text(self):
        """The system log and the TLS log, for a failure message."""
        return read_text(os.path.join(self.base, "system.log")) + self.tls_log_text()


@contextlib.contextmanager
def proftpd_server(users, tls, extra=()):
    base = tempfile.mkdtemp(prefix="varnok-proftpd-")
    os.chmod(base, 0o755)
    server = None
    try:
        server = Proftpd(base, users, tls, extra(base) if callable(extra) else extra)
        yield server
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)


PUREFTPD_TREE = os.environ.get("VARNOK_PUREFTPD_TREE", os.path.join(PEERS_DIR, "pure-ftpd"))


def pureftpd_tree():
    """The unpacked pure-ftpd package (tools/packages.sh unpacks it; it conflicts with vsftpd
    as a Debian package). None when it is not there."""
    exe = os.path.join(PUREFTPD_TREE, "usr", "sbin", "pure-ftpd")
    return exe if os.path.exists(exe) else None


class Pureftpd:
    """One pure-ftpd on loopback: virtual users of its own password database, each session
    chrooted into a home owned by nobody and run as nobody; TLS optional (AUTH TLS) with
    `tls` = (certificate, key). Started as nobody it refuses every login (it cannot set the
    session's groups), so it starts as root and its sessions drop to nobody."""

    def __init__(self, base, users, tls):
        self.base = base
        self.host = "127.0.0.1"
        self.port = free_port()
        self.home = os.path.join(base, "home")
        os.makedirs(self.home)
        os.chown(self.home, 65534, 65534)
        # The password file holds SHA-512 crypt hashes: pure-pw's own (argon2id) take seconds
        # per login on a loaded machine.
        pw = os.path.join(base, "passwd")
        with open(pw, "w") as fh:
            for user, password in users.items():
                fh.write("%s:%s:65534:65534::%s/./::::::::::::\n" % (user, _crypt(password),
                                                                    self.home))
        os.chmod(pw, 0o600)
        db = os.path.join(base, "passwd.pdb")
        subprocess.run([os.path.join(PUREFTPD_TREE, "usr", "bin", "pure-pw"), "mkdb", db,
                        "-f", pw], capture_output=True, check=True, timeout=10)
        pem = os.path.join(base, "tls.pem")
        with open(pem, "wb") as out:
            for part in tls:
                with open(part, "rb") as fh:
                    out.write(fh.read())
        os.chmod(pem, 0o600)
        self.proc = subprocess.Popen(
            [pureftpd_tree(), "-S", "%s,%d" % (self.host, self.port), "-4", "-H", "-E", "-A",
             "-l", "puredb:%s" % db, "-Y", "1", "-2", pem,
             "-g", os.path.join(base, "pure-ftpd.pid"), "-f", "none"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_port(self.host, self.port, self.proc)
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        if self.proc.stderr:
            self.proc.stderr.close()


@contextlib.contextmanager
def pureftpd_server(users, tls):
    base = tempfile.mkdtemp(prefix="varnok-pureftpd-")
    os.chmod(base, 0o755)
    server = None
    try:
        server = Pureftpd(base, users, tls)
        yield server
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)
