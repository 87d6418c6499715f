"""A scripted IMAP server on 127.0.0.1 for what no real server sends: each accepted connection
runs the test's function with a small line-level API, and every byte the client sent is kept
(`received`) so a test can show what went out and when."""
import re
import socket
import threading
import time


class HangUp(Exception):
    """Raised by a script to close the connection."""


class Conn:
    def __init__(self, sock, record):
        self.sock = sock
        self.buf = b""
        self.record = record

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.sock.sendall(data)

    def send_cut(self, part, rest, seconds, sent=None):
        """`part`, a stall of `seconds`, then `rest`; the event `sent` (when given) is set once
        the rest went out or could not."""
        try:
            self.send(part)
            time.sleep(seconds)
            self.send(rest)
        finally:
            if sent is not None:
                sent.set()

    def _fill(self, timeout):
        self.sock.settimeout(timeout)
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.record.append(chunk)
        self.buf += chunk

    def line(self, timeout=10):
        """The next line the client sent (bytes, without CRLF)."""
        while b"\r\n" not in self.buf:
            self._fill(timeout)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def command(self, timeout=10):
        """(tag, rest) of the next command line."""
        line = self.line(timeout)
        tag, _, rest = line.partition(b" ")
        return tag.decode(), rest

    def read_n(self, n, timeout=10):
        while len(self.buf) < n:
            self._fill(timeout)
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def quiet_for(self, seconds):
        """True when the client sends nothing for that long."""
        if self.buf:
            return False
        try:
            self._fill(seconds)
        except socket.timeout:
            return True
        except EOFError:
            return True
        return False


class HostileImap:
    def __init__(self, script):
        self.script = script
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.errors = []
        self.results = {}
        self._stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self._stop:
            try:
                s, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._run, args=(s,), daemon=True).start()

    def _run(self, s):
        try:
            self.script(Conn(s, self.received), self)
        except (EOFError, OSError, socket.timeout, HangUp):
            pass
        except Exception as e:  # surfaced by the test
            self.errors.append(repr(e))
        finally:
            try:
                s.close()
            except OSError:
                pass

    def sent_bytes(self):
        return b"".join(self.received)

    def close(self):
        self._stop = True
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()


def _literal(data):
    return b"{%d}\r\n" % len(data) + data


def _set_members(text, top):
    out = set()
    for piece in text.split(","):
        lo, _, hi = piece.partition(":")
        lo = top if lo == "*" else int(lo)
        hi = lo if not hi else (top if hi == "*" else int(hi))
        out.update(range(min(lo, hi), max(lo, hi) + 1))
    return out


class Mailbox:
    """Answers SELECT, FETCH and UID FETCH from `messages` (a list of (UID, bytes); sequence
    number n is the n-th), with the items asked for (UID, FLAGS, INTERNALDATE, RFC822.SIZE,
    BODYSTRUCTURE, BODY[HEADER], BODY[]; PEEK answered as without it), the messages of a set in
    mailbox order. At message `cut_at` (a sequence number) of every FETCH that asks for message
    text (`BODY[`), `cut` is what happens:
    - "close": the first half of that message's response, then the connection is closed;
    - "stall": the same start, then nothing until the client hangs up (it waits for longer
      than its ReadTimeout) or `stall` seconds pass;
    - "refuse": the message is left out of a reply for several messages and answered NO when
      asked for alone; the connection stays up.
    Use `handlers()` as the handlers of a line-level script."""

    def __init__(self, messages, cut_at=None, cut="close", stall=8.0):
        self.messages = messages
        self.cut_at = cut_at
        self.cut = cut
        self.stall = stall
        self.cuts = 0

    def handlers(self):
        return {"SELECT": self.select, "EXAMINE": self.select, "FETCH": self.fetch,
                "UID": self.fetch}

    def select(self, c, tag, rest):
        c.send("* %d EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n* OK [UIDNEXT %d] x\r\n"
               % (len(self.messages), max(u for u, _ in self.messages) + 1))
        c.send(tag + " OK [READ-WRITE] done\r\n")

    def response(self, seq, items):
        uid, body = self.messages[seq - 1]
        head = body.split(b"\r\n\r\n")[0] + b"\r\n\r\n"
        parts = [b"UID %d" % uid, b"FLAGS (\\Seen)"]
        if b"INTERNALDATE" in items:
            parts.append(b'INTERNALDATE "1-Jan-2020 00:00:00 +0000"')
        if b"RFC822.SIZE" in items:
            parts.append(b"RFC822.SIZE %d" % len(body))
        if b"BODYSTRUCTURE" in items:
            parts.append(b'BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" '
                         b"%d 1 NIL NIL NIL NIL)" % len(body))
        if re.search(rb"BODY(\.PEEK)?\[HEADER\]", items):
            parts.append(b"BODY[HEADER] " + _literal(head))
        if re.search(rb"BODY(\.PEEK)?\[\]", items):
            parts.append(b"BODY[] " + _literal(body))
        return b"* %d FETCH (" % seq + b" ".join(parts) + b")\r\n"

    def fetch(self, c, tag, rest):
        uid = rest[:4].upper() == b"UID "
        set_text, items = rest.split(b" ", 3 if uid else 2)[-2:]
        if uid:
            by_uid = {u: i + 1 for i, (u, _) in enumerate(self.messages)}
            members = _set_members(set_text.decode(), max(by_uid))
            seqs = sorted(by_uid[u] for u in members if u in by_uid)
        else:
            members = _set_members(set_text.decode(), len(self.messages))
            seqs = sorted(n for n in members if 1 <= n <= len(self.messages))
        text = b"BODY[" in items or b"BODY.PEEK[" in items
        out = b""
        for seq in seqs:
            if not (text and seq == self.cut_at):
                out += self.response(seq, items)
                continue
            if self.cut == "refuse":
                if len(seqs) == 1:
                    c.send(out + tag.encode() + b" NO [NONEXISTENT] that message is gone\r\n")
                    return
                continue
            self.cuts += 1
            whole = self.response(seq, items)
            c.send(out + whole[:len(whole) // 2])
            if self.cut == "stall":
                c.quiet_for(self.stall)
            raise HangUp()
        c.send(out + tag.encode() + b" OK FETCH done\r\n")
