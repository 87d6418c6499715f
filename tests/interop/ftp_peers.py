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

VSFTPD = shutil.which("vsftpd") or "/usr/sbin/vsftpd"


def free_port(host="127.0.0.1"):
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(fam, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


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
        try:
            with open(os.path.join(self.base, "vsftpd.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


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

    def __init__(self, script, host="127.0.0.1"):
        self.script = script
        self.lines = []
        self.connections = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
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


@contextlib.contextmanager
def scripted(script, host="127.0.0.1"):
    s = Scripted(script, host)
    try:
        yield s
    finally:
        s.stop()
