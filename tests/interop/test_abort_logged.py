"""AbortCurrent set from another thread while a call reads a peer that sends slowly: the call
ends soon and its log names the abort (not a lost connection or a bare "Failed.")."""
import socket
import threading
import time

import pytest
import varnok2

BIG = 10_000_000


def trickle(conn, head=b""):
    """Sends head, then a few bytes every 50 ms until the client goes away."""
    conn.sendall(head)
    while True:
        conn.sendall(b"x" * 50)
        time.sleep(0.05)


def http(conn, rfile, head):
    rfile.readline()
    while rfile.readline() not in (b"\r\n", b""):
        pass
    trickle(conn, head)


def http_length(conn, rfile):
    http(conn, rfile, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % BIG)


def http_chunked(conn, rfile):
    http(conn, rfile, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n")


def imap(conn, rfile):
    conn.sendall(b"* OK ready\r\n")
    for line in rfile:
        tag, cmd = line.split(b" ", 2)[:2]
        cmd = cmd.strip().upper()
        if cmd in (b"FETCH", b"UID"):
            trickle(conn, b"* 1 FETCH (UID 1 RFC822.SIZE %d BODY[] {%d}\r\n" % (BIG, BIG))
        extra = b"* 1 EXISTS\r\n" if cmd == b"SELECT" else b""
        conn.sendall(extra + tag + b" OK done\r\n")


def pop3(conn, rfile):
    conn.sendall(b"+OK ready\r\n")
    for line in rfile:
        words = line.split()
        if words[0].upper() == b"LIST":
            conn.sendall(b"+OK 1 %d\r\n" % BIG)
        elif words[0].upper() == b"RETR":
            trickle(conn, b"+OK\r\nSubject: slow\r\n\r\n")
        else:
            conn.sendall(b"+OK 1 %d\r\n" % BIG)


def smtp(conn, rfile):
    """Takes the message, then never answers its end."""
    conn.sendall(b"220 ready\r\n")
    for line in rfile:
        word = line[:4].upper()
        if word == b"DATA":
            conn.sendall(b"354 go on\r\n")
            while rfile.readline() not in (b".\r\n", b""):
                pass
            conn.recv(1)  # until the client or the test closes the connection
            return
        conn.sendall(b"250 ok\r\n")


def ftp(conn, rfile):
    """Logs in anyone and sends a RETR's data slowly over a passive data connection."""
    conn.sendall(b"220 ready\r\n")
    data = socket.socket()
    data.bind(("127.0.0.1", 0))
    data.listen(1)
    for line in rfile:
        word = line.split()[0].upper()
        port = data.getsockname()[1]
        replies = {b"USER": b"331 password\r\n", b"PASS": b"230 in\r\n",
                   b"EPSV": b"229 Entering Extended Passive Mode (|||%d|)\r\n" % port,
                   b"PASV": b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n"
                   % (port >> 8, port & 255), b"SIZE": b"213 %d\r\n" % BIG}
        if word == b"RETR":
            conn.sendall(b"150 sending\r\n")
            trickle(data.accept()[0])
        conn.sendall(replies.get(word, b"200 ok\r\n"))


def raw(conn, rfile):
    trickle(conn)


class Peer:
    """A loopback server that runs script(conn, rfile) for each connection."""

    def __init__(self, script):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        threading.Thread(target=self._accept, args=(script,), daemon=True).start()

    def _accept(self, script):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self._run, args=(script, conn), daemon=True).start()

    @staticmethod
    def _run(script, conn):
        try:
            script(conn, conn.makefile("rb"))
        except (OSError, ValueError):
            pass

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()


def http_download(port, tmp):
    h = varnok2.Http()
    return h, lambda: h.Download(f"http://127.0.0.1:{port}/big", str(tmp / "big.bin"))


def http_text(port, tmp):
    h = varnok2.Http()
    return h, lambda: h.QuickGetStr(f"http://127.0.0.1:{port}/big")


def upload(port, tmp):
    (tmp / "up.txt").write_text("upload")
    u = varnok2.Upload()
    u.Hostname, u.Port, u.Path = "127.0.0.1", port, "/up"
    u.AddFileReference("f", str(tmp / "up.txt"))
    return u, u.BlockingUpload


def socket_until_byte(port, tmp):
    s = varnok2.Socket()
    assert s.Connect("127.0.0.1", port, False, 3000)
    return s, lambda: s.ReceiveStringUntilByte(10)


def imap_fetch(port, tmp):
    i = varnok2.Imap()
    i.Port = port
    i.ReadTimeout = 2  # the close after the abort waits this long for the peer's FIN
    assert i.Connect("127.0.0.1") and i.Login("u", "p") and i.SelectMailbox("INBOX")
    return i, lambda: i.FetchSingle(1, False)


def pop3_fetch(port, tmp):
    m = varnok2.MailMan()
    m.MailHost, m.MailPort, m.PopUsername, m.PopPassword = "127.0.0.1", port, "u", "p"
    assert m.Pop3BeginSession(), m.LastErrorText
    return m, lambda: m.FetchByMsgnum(1)


def smtp_send(port, tmp):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "127.0.0.1", port
    e = varnok2.Email()
    e.Subject, e.From, e.Body = "slow", "a@example.org", "hello"
    e.AddTo("B", "b@example.net")
    return m, lambda: m.SendEmail(e)


def ftp_get(port, tmp):
    f = varnok2.Ftp2()
    f.Hostname, f.Port, f.Username, f.Password, f.Passive = "127.0.0.1", port, "u", "p", True
    # After a stopped transfer the engine waits for the control reply and the data
    # connection's close: short waits keep the case short.
    f.ReadTimeout, f.IdleTimeoutMs = 1, 1000
    assert f.Connect(), f.LastErrorText
    return f, lambda: f.GetFile("big.bin", str(tmp / "big.bin"))


CASES = {
    "Http.Download, Content-Length body": (http_length, http_download),
    "Http.QuickGetStr, chunked body": (http_chunked, http_text),
    "Upload.BlockingUpload, response body": (http_length, upload),
    "Socket.ReceiveStringUntilByte": (raw, socket_until_byte),
    "Imap.FetchSingle, literal": (imap, imap_fetch),
    "MailMan.FetchByMsgnum, RETR": (pop3, pop3_fetch),
    "MailMan.SendEmail, end of DATA": (smtp, smtp_send),
    "Ftp2.GetFile, data connection": (ftp, ftp_get),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_an_abort_during_a_slow_read_is_logged_as_an_abort(name, tmp_path):
    script, make = CASES[name]
    peer = Peer(script)
    try:
        obj, call = make(peer.port, tmp_path)
        timer = threading.Timer(0.4, lambda: setattr(obj, "AbortCurrent", True))
        timer.start()
        t0 = time.monotonic()
        call()
        took = time.monotonic() - t0
        timer.cancel()
        text = obj.LastErrorText
        assert not obj.LastMethodSuccess
        assert 0.3 < took < 6.0, (took, text)
        assert "aborted by" in text.lower(), text
        assert "Connection lost" not in text, text
    finally:
        peer.close()
