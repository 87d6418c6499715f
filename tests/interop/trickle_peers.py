"""Scripted loopback peers that answer one byte a second: each script sends what opens a
reply at once (a greeting, a record header, a status line) and then trickles bytes that never
complete it, so only a bound on the whole reply ends the client's wait. The idle time-out of
the client never runs out, since a byte comes every second."""
import socket
import ssl
import threading
import time

from peers import Peer

# A peer stops trickling after this long, so a client without a bound ends too.
TRICKLE_S = 20.0

# A TLS record header announcing 16384 bytes of handshake: the client waits for all of it.
TLS_RECORD_HEAD = b"\x16\x03\x03\x40\x00"


def trickle(sock, head, byte=b"a", stop=None):
    """Sends head, then one byte a second until the peer goes or TRICKLE_S has passed."""
    end = time.monotonic() + TRICKLE_S
    if head:
        sock.sendall(head)
    while time.monotonic() < end and not (stop and stop.is_set()):
        time.sleep(1.0)
        sock.sendall(byte)


def _read_some(sock):
    try:
        sock.settimeout(2)
        sock.recv(65536)
    except OSError:
        pass
    sock.settimeout(10)


def _read_until(sock, end):
    """Reads until `end` has arrived or the peer has gone."""
    buf = b""
    while end not in buf:
        d = sock.recv(65536)
        if not d:
            break
        buf += d
    return buf


def _read_head(sock):
    return _read_until(sock, b"\r\n\r\n")


class TricklePeers:
    """One listening peer per script, started together; `port[name]` is where each listens."""

    def __init__(self, certs):
        self.stop_event = threading.Event()
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
        s = self.stop_event
        scripts = {
            # TLS: a record that never completes after the ClientHello.
            "tls": lambda c: (_read_some(c), trickle(c, TLS_RECORD_HEAD, b"\x00", s)),
            # An HTTP status line, then a header field that never ends.
            "http_head": lambda c: (_read_head(c), trickle(c, b"HTTP/1.1 200 OK\r\nX-Slow: ", b"a", s)),
            # The same behind a real TLS handshake.
            "https_head": self._https_head,
            # SSH: an identification line that never ends, or one whole line and then a binary
            # packet of 1024 bytes (length 1020) that never completes.
            "ssh_ident": lambda c: trickle(c, b"SSH-2.0-", b"x", s),
            "ssh_kex": lambda c: trickle(c, b"SSH-2.0-Trickle\r\n\x00\x00\x03\xfc", b"\x00", s),
            # FTP: a greeting, AUTH TLS accepted, then a TLS record that never completes.
            "ftp_auth_tls": self._ftp_auth_tls,
            # Greetings of the mail protocols that never end (bounded before this change).
            "imap_greeting": lambda c: trickle(c, b"* OK ", b"a", s),
            "smtp_greeting": lambda c: trickle(c, b"220 ", b"a", s),
            # SOCKS5: no authentication, then a connect reply with a 255-byte bound name.
            "socks5": self._socks5,
            # An HTTP proxy whose answer to CONNECT never ends.
            "connect_proxy": lambda c: (_read_head(c),
                                        trickle(c, b"HTTP/1.1 200 Connection established\r\nX-Slow: ",
                                                b"a", s)),
        }
        self.peers = {name: Peer(fn) for name, fn in scripts.items()}
        self.port = {name: p.port for name, p in self.peers.items()}

    def _https_head(self, c):
        with self._tls.wrap_socket(c, server_side=True) as t:
            _read_head(t)
            trickle(t, b"HTTP/1.1 200 OK\r\nX-Slow: ", b"a", self.stop_event)

    def _ftp_auth_tls(self, c):
        c.sendall(b"220 trickle\r\n")
        if b"\r\n" not in _read_until(c, b"\r\n"):
            return
        c.sendall(b"234 go ahead\r\n")
        _read_some(c)
        trickle(c, TLS_RECORD_HEAD, b"\x00", self.stop_event)

    def _socks5(self, c):
        c.recv(512)
        c.sendall(b"\x05\x00")
        c.recv(512)
        trickle(c, b"\x05\x00\x00\x03\xff", b"a", self.stop_event)

    def stop(self):
        self.stop_event.set()
        for p in self.peers.values():
            p.stop()


class TrickleClient(threading.Thread):
    """Connects to a TLS server and trickles a ClientHello record that never completes."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.stop_event = threading.Event()

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as c:
                trickle(c, TLS_RECORD_HEAD, b"\x00", self.stop_event)
        except OSError:
            pass
