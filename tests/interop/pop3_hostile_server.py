"""A scripted POP3 server on 127.0.0.1 for the faults a real server does not make: huge
listings and lines, lying sizes, bodies that outgrow their listing, replies that desynchronise
a careless reader (dot lines after bare LFs), plaintext after STLS, planted X-UIDL fields, a
reply cut by a stall with a bait behind it, a QUIT that commits and then answers late, in
pieces or not at all.
Each connection runs in a thread of its own; the commands it received are kept in
`commands`."""
import re
import socket
import ssl
import struct
import threading
import time


def mailman(server, **props):
    """A MailMan set up for the server's user "user"; props set further properties."""
    import varnok2
    m = varnok2.MailMan()
    m.MailHost, m.MailPort = "127.0.0.1", server.port
    m.PopUsername, m.PopPassword = "user", "pw"
    m.ReadTimeout = 5
    for k, v in props.items():
        setattr(m, k, v)
    return m


def uidl_list(*uidls):
    """A StringArray of the UIDLs, for the UIDL-list methods."""
    import varnok2
    sa = varnok2.StringArray()
    for u in uidls:
        sa.Append(u)
    return sa


class Pop3Script:
    """The behaviour of one server: messages (bytes), their UIDLs, the sizes LIST gives
    (None: the real size) and hooks that replace a reply."""

    def __init__(self, messages=(), uidls=None, sizes=None, greeting=b"+OK ready\r\n"):
        self.messages = list(messages)
        self.uidls = uidls if uidls is not None else ["u%d" % (i + 1) for i in range(len(self.messages))]
        self.sizes = sizes
        self.greeting = greeting
        self.uidl_error = False        # UIDL answers -ERR
        self.uidl_lines = None         # an iterable of byte chunks replacing the UIDL listing
        self.retr_body = {}            # msgnum -> iterable of chunks sent as the RETR reply body
        self.pass_reply = b"+OK logged in\r\n"
        self.capa = b"+OK\r\nUSER\r\nUIDL\r\nSTLS\r\n.\r\n"
        self.stls_junk = b""           # bytes sent right after STLS's +OK
        self.tls_context = None        # ssl.SSLContext for STLS
        self.requires_ssl_plain = False  # USER on a plain connection: -ERR requires SSL
        self.stat_reply = None
        self.ntlm_user = "user"
        # The server keeps bare LFs in stored mail: only a line after CRLF is a line to it,
        # so a dot after a bare LF goes out unstuffed.
        self.bare_lf = False
        # (command, part, rest, seconds): the next reply to that command is cut: `part`, a
        # stall, then `rest` (the rest of the reply and a bait behind it). The command is a verb
        # ("RETR") or a verb and its first argument ("TOP 3"); `cut_times` replies are cut so.
        self.cut = None
        self.cut_times = 1
        # What QUIT does once it has removed the marked messages: None answers "+OK bye" at
        # once; else steps in order, each bytes (sent), seconds (slept), a callable (called) or
        # "reset" (the connection is reset at once); then the connection closes.
        self.quit_answer = None
        self.lock = threading.Lock()

    def mailbox(self):
        """The messages as a session that begins now numbers them: (message, uidl, size)."""
        with self.lock:
            return [(m, self.uidls[i], self.sizes[i] if self.sizes else None)
                    for i, m in enumerate(self.messages)]

    def expunge(self, uidls):
        """QUIT: the messages with these UIDLs leave the mailbox."""
        with self.lock:
            keep = [i for i, u in enumerate(self.uidls) if u not in uidls]
            self.messages = [self.messages[i] for i in keep]
            self.uidls = [self.uidls[i] for i in keep]
            if self.sizes:
                self.sizes = [self.sizes[i] for i in keep]


def dot_stuffed(body, bare_lf=False):
    """The body as a RETR reply sends it, before its terminating line."""
    lines = re.split(rb"(?<=\r\n)", body) if bare_lf else body.splitlines(keepends=True)
    return b"".join(b"." + l if l.startswith(b".") else l for l in lines)


class HostilePop3:
    def __init__(self, script):
        self.script = script
        self.commands = []
        self.cut_sent = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self._stop = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._stop = True
        try:
            socket.create_connection(("127.0.0.1", self.port), 1).close()
        except OSError:
            pass
        self.sock.close()

    def _accept(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self._stop:
                conn.close()
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(60)
        try:
            self._session(conn)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _ntlm(self, conn, f):
        """Type-1 answered with a Type-2 of the module's own Ntlm; the Type-3 is kept and
        accepted when it names the script's user."""
        import varnok2
        conn.sendall(b"+ \r\n")
        type1 = f.readline().strip().decode()
        ntlm = varnok2.Ntlm()
        ntlm.TargetName = ntlm.NetBiosDomainName = "EXAMPLE"
        ntlm.NetBiosComputerName, ntlm.DnsComputerName = "SERVER", "server.example.test"
        ntlm.DnsDomainName = "example.test"
        conn.sendall(b"+ " + ntlm.GenType2(type1).encode() + b"\r\n")
        self.type3 = f.readline().strip().decode()
        parsed = varnok2.Ntlm().ParseType3(self.type3)
        self.ntlm_ok = ">%s<" % self.script.ntlm_user in parsed
        conn.sendall(b"+OK NTLM accepted\r\n" if self.ntlm_ok else b"-ERR NTLM refused\r\n")

    def _cuts(self, verb, arg):
        c = self.script.cut
        return c is not None and c[0] in (verb, "%s %s" % (verb, arg.split(" ")[0]))

    def _send_cut(self, conn):
        _, part, rest, seconds = self.script.cut
        self.script.cut_times -= 1
        if self.script.cut_times <= 0:
            self.script.cut = None
        try:
            conn.sendall(part)
            time.sleep(seconds)
            conn.sendall(rest)
        finally:
            self.cut_sent.set()

    def _session(self, conn):
        s = self.script
        f = conn.makefile("rb")
        conn.sendall(s.greeting)
        if not s.greeting.upper().startswith(b"+OK"):
            return
        tls = False
        box = s.mailbox()
        deleted = set()

        def message(arg):
            """The message a number names in this session, or None (answered -ERR)."""
            try:
                n = int(arg.split()[0])
            except (ValueError, IndexError):
                n = 0
            if not 1 <= n <= len(box) or n in deleted:
                conn.sendall(b"-ERR no such message\r\n")
                return None
            return n

        def size(n):
            m, _, listed = box[n - 1]
            return len(m) if listed is None else listed

        live = lambda: [n for n in range(1, len(box) + 1) if n not in deleted]
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.rstrip(b"\r\n").decode("latin-1")
            self.commands.append(cmd)
            verb, _, arg = cmd.partition(" ")
            verb = verb.upper()
            if self._cuts(verb, arg):
                self._send_cut(conn)
            elif verb == "CAPA":
                conn.sendall(s.capa)
            elif verb == "STLS":
                conn.sendall(b"+OK begin TLS\r\n" + s.stls_junk)
                if s.stls_junk or not s.tls_context:
                    continue
                conn = s.tls_context.wrap_socket(conn, server_side=True)
                f = conn.makefile("rb")
                tls = True
            elif verb == "USER":
                if s.requires_ssl_plain and not tls:
                    conn.sendall(b"-ERR [AUTH] Plaintext authentication disallowed: requires SSL\r\n")
                else:
                    conn.sendall(b"+OK\r\n")
            elif verb == "AUTH" and arg.upper() == "NTLM":
                self._ntlm(conn, f)
            elif verb == "PASS":
                conn.sendall(s.pass_reply)
            elif verb == "STAT":
                conn.sendall(s.stat_reply or b"+OK %d %d\r\n" % (
                    len(live()), sum(len(box[n - 1][0]) for n in live())))
            elif verb == "LIST" and not arg:
                conn.sendall(b"+OK\r\n")
                for n in live():
                    conn.sendall(b"%d %s\r\n" % (n, str(size(n)).encode()))
                conn.sendall(b".\r\n")
            elif verb == "LIST":
                n = message(arg)
                if n:
                    conn.sendall(b"+OK %d %s\r\n" % (n, str(size(n)).encode()))
            elif verb == "UIDL" and s.uidl_error:
                conn.sendall(b"-ERR UIDL not supported\r\n")
            elif verb == "UIDL" and not arg:
                conn.sendall(b"+OK\r\n")
                if s.uidl_lines is not None:
                    for chunk in s.uidl_lines:
                        conn.sendall(chunk)
                else:
                    for n in live():
                        conn.sendall(b"%d %s\r\n" % (n, box[n - 1][1].encode()))
                conn.sendall(b".\r\n")
            elif verb == "UIDL":
                n = message(arg)
                if n:
                    conn.sendall(b"+OK %d %s\r\n" % (n, box[n - 1][1].encode()))
            elif verb in ("RETR", "TOP"):
                n = message(arg)
                if not n:
                    continue
                conn.sendall(b"+OK message follows\r\n")
                if n in s.retr_body:
                    for chunk in s.retr_body[n]:
                        conn.sendall(chunk)
                    continue
                body = box[n - 1][0]
                if verb == "TOP":
                    body = body.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
                conn.sendall(dot_stuffed(body, s.bare_lf) + b".\r\n")
            elif verb == "DELE":
                n = message(arg)
                if n:
                    deleted.add(n)
                    conn.sendall(b"+OK marked\r\n")
            elif verb == "RSET":
                deleted.clear()
                conn.sendall(b"+OK\r\n")
            elif verb == "QUIT":
                self.deleted = sorted(deleted)
                s.expunge({box[n - 1][1] for n in deleted})
                for step in s.quit_answer if s.quit_answer is not None else [b"+OK bye\r\n"]:
                    if step == "reset":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        return
                    if isinstance(step, bytes):
                        conn.sendall(step)
                    elif callable(step):
                        step()
                    else:
                        time.sleep(step)
                return
            else:
                conn.sendall(b"+OK\r\n")
