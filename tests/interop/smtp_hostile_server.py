"""A scripted SMTP server that misbehaves in one chosen way, on a free loopback port:
"close_after_1mb" closes the connection 1 MB into the message data, "huge_ehlo" answers EHLO
with 100,000 continuation lines, "long_line" with a 1 MB line, "starttls_plaintext" follows
its 220 to STARTTLS with plain text in the same packet, "drip_greeting" and "drip_ehlo" send
that reply a byte every half second (for 8 s); any other mode behaves. `stall_once` cuts one
reply: part of it, a stall, then the rest with a bait line behind it. Everything the client
sent is kept."""
import socket
import socketserver
import threading
import time


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HostileSmtp:
    def __init__(self, mode):
        self.mode = mode
        self.received = bytearray()
        self.connections = 0
        self.closed_by_client = threading.Event()
        self.cut = None
        self.cut_sent = threading.Event()
        peer = self

        class H(socketserver.BaseRequestHandler):
            def handle(self):
                self.request.settimeout(20)
                try:
                    peer._session(self.request)
                except OSError:
                    pass

        self.server = _Server(("127.0.0.1", 0), H)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()

    def _line(self, s, buf):
        while b"\r\n" not in buf:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("closed")
            self.received += chunk
            buf += chunk
        line, _, rest = buf.partition(b"\r\n")
        return line, rest

    def _drip(self, s, data):
        for i in range(len(data)):
            s.sendall(data[i:i + 1])
            time.sleep(0.5)

    def stall_once(self, verb, part, rest, seconds=2.5):
        """The next reply to `verb` (bytes, matched at the command's start): `part`, a stall of
        `seconds`, then `rest`; `cut_sent` is set once the rest went out (or could not)."""
        self.cut = (verb.upper(), part, rest, seconds)
        self.cut_sent.clear()

    def _send_cut(self, s):
        _, part, rest, seconds = self.cut
        self.cut = None
        try:
            s.sendall(part)
            time.sleep(seconds)
            s.sendall(rest)
        finally:
            self.cut_sent.set()

    def _session(self, s):
        self.connections += 1
        if self.mode == "drip_greeting":
            self._drip(s, b"220 hostile dripping greeting\r\n"[:16])
        s.sendall(b"220 hostile ESMTP\r\n")
        buf = b""
        while True:
            try:
                line, buf = self._line(s, buf)
            except OSError:
                self.closed_by_client.set()
                return
            cmd = line.upper()
            if self.cut and cmd.startswith(self.cut[0]):
                self._send_cut(s)
            elif cmd.startswith(b"EHLO"):
                if self.mode == "drip_ehlo":
                    self._drip(s, b"250-hostile dripping\r\n"[:16])
                    s.sendall(b"250-hostile\r\n250 8BITMIME\r\n")
                elif self.mode == "huge_ehlo":
                    s.sendall(b"250-hostile\r\n" * 100000 + b"250 OK\r\n")
                elif self.mode == "long_line":
                    s.sendall(b"250 " + b"x" * (1024 * 1024) + b"\r\n")
                elif self.mode == "starttls_plaintext":
                    s.sendall(b"250-hostile\r\n250 STARTTLS\r\n")
                else:
                    s.sendall(b"250-hostile\r\n250 8BITMIME\r\n")
            elif cmd.startswith(b"STARTTLS"):
                s.sendall(b"220 2.0.0 Ready to start TLS\r\n250-injected\r\n250 AUTH PLAIN\r\n")
            elif cmd.startswith(b"DATA"):
                s.sendall(b"354 go ahead\r\n")
                if self.mode == "close_after_1mb":
                    got = len(buf)
                    while got < 1024 * 1024:
                        chunk = s.recv(65536)
                        if not chunk:
                            return
                        got += len(chunk)
                    s.shutdown(socket.SHUT_RDWR)
                    s.close()
                    return
            elif cmd.startswith(b"QUIT"):
                s.sendall(b"221 bye\r\n")
                return
            else:
                s.sendall(b"250 OK\r\n")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
