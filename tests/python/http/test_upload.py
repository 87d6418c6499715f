"""Upload: the multipart request it composes (read back with the email
package), uploads to loopback handlers that do and do not answer the
100-continue expectation, the background upload and its progress, and the
TLS default of verifying the server."""
import email.parser
import email.policy
import gzip
import http.server
import os
import socket
import ssl
import subprocess
import threading
import time

import pytest

import varnok2


def parse_multipart(content_type, body):
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    assert msg.is_multipart()
    out = []
    for part in msg.iter_parts():
        out.append((part.get_param("name", header="content-disposition"), part.get_filename(),
                    part.get("Content-Type") if "Content-Type" in part else None,
                    part.get_payload(decode=True)))
    return out


def split_request(raw):
    head, body = raw.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = [tuple(x.strip() for x in ln.split(":", 1)) for ln in lines[1:]]
    return lines[0], fields, body


def field(fields, name):
    vals = [v for n, v in fields if n.lower() == name.lower()]
    return vals[0] if vals else None


class RawServer:
    """One request per connection. `mode`: "continue" answers the expectation
    with 100 first, "silent" never does, "reject" answers 417 before any
    body, "final200" answers 200 before any body; `reply` is the final answer."""

    def __init__(self, mode="continue", reply=None, slow=0.0):
        self.mode, self.slow = mode, slow
        self.reply = reply or b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
        self.requests, self.bodies, self.gaps = [], [], []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.one, args=(c,), daemon=True).start()

    def one(self, c):
        c.settimeout(10)
        buf = b""
        try:
            while b"\r\n\r\n" not in buf:
                d = c.recv(65536)
                if not d:
                    return
                buf += d
            head, rest = buf.split(b"\r\n\r\n", 1)
            self.requests.append(head + b"\r\n\r\n")
            _, fields, _ = split_request(head + b"\r\n\r\n")
            if self.mode in ("reject", "final200"):
                c.settimeout(0.5)
                try:
                    rest += c.recv(65536)
                except OSError:
                    pass
                self.bodies.append(rest)
                status = b"417 Expectation Failed" if self.mode == "reject" else b"200 OK"
                c.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope")
                return
            t0 = time.monotonic()
            if self.mode == "continue":
                c.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            want = int(field(fields, "Content-Length"))
            while len(rest) < want:
                d = c.recv(65536)
                if not d:
                    break
                if not rest:
                    self.gaps.append(time.monotonic() - t0)
                rest += d
                if self.slow:
                    time.sleep(self.slow)
            if rest and not self.gaps:
                self.gaps.append(0.0)
            self.bodies.append(rest)
            c.sendall(self.reply)
        finally:
            c.close()

    def close(self):
        self.sock.close()


@pytest.fixture
def server(request):
    srv = RawServer(*getattr(request, "param", ("continue",)))
    yield srv
    srv.close()


def wait_until(cond, seconds=20, each=None):
    deadline = time.monotonic() + seconds
    while not cond() and time.monotonic() < deadline:
        if each:
            each()
        time.sleep(0.005)


def upload(port, **kw):
    u = varnok2.Upload()
    u.Hostname = "127.0.0.1"
    u.Port = port
    u.Path = "/up"
    u.IdleTimeoutMs = 5000
    for k, v in kw.items():
        setattr(u, k, v)
    return u


def test_defaults_and_setters():
    u = varnok2.Upload()
    defaults = {"Port": 80, "ProxyPort": 80, "IdleTimeoutMs": 30000, "ChunkSize": 65535,
                "Expect100Continue": True, "Ssl": False, "PercentUploaded": 0, "ResponseStatus": 0,
                "NumBytesSent": 0, "TotalUploadSize": 0, "UploadInProgress": False,
                "UploadSuccess": False, "Hostname": "", "Path": "", "Login": "", "ProxyDomain": ""}
    assert {k: getattr(u, k) for k in defaults} == defaults
    for given, kept in [(0, 65535), (-5, 65535), (10, 300), (299, 300), (300, 300),
                        (5000000, 3000000), (4096, 4096)]:
        u.ChunkSize = given
        assert u.ChunkSize == kept, given
    for given, kept in [("HTTPS://Upload.Example.COM/some/Path", "upload.example.com"),
                        ("http://h.test", "h.test"), ("plain.host", "plain.host")]:
        u.Hostname = given
        assert u.Hostname == kept
    u.AbortUpload()  # nothing under way: nothing changes
    assert not u.UploadInProgress and u.PercentUploaded == 0


def test_request_in_memory_reads_back_with_the_email_package(tmp_path):
    pdf = tmp_path / "report.PDF"
    pdf.write_bytes(b"%PDF-1.4\r\n\x00\xff binary \r\n--not-a-boundary")
    noext = tmp_path / "README"
    noext.write_bytes(b"no extension")
    odd = tmp_path / "x.qqqzzz"
    odd.write_bytes(b"")
    u = upload(8080, Hostname="files.test", Login="user", Password="pass:word")
    u.AddParam("title", "caf\u00e9 menu")
    u.AddParam("empty", "")
    u.AddFileReference("doc", str(pdf))
    u.AddFileReference("readme", str(noext))
    u.AddFileReference("odd", str(odd))
    u.AddCustomHeader("X-Trace", "abc")
    u.AddCustomHeader("Content-Length", "1")      # ignored
    u.AddCustomHeader("Authorization", "Bearer")  # ignored
    u.AddCustomHeader("Expect", "other")          # left out while Expect100Continue is on
    u.AddCustomHeader("X-Bad", "a\r\nInjected: 1")  # refused
    u.AddCustomHeader("User-Agent", "uploader/1")
    raw = bytes(u.UploadToMemory())
    assert u.LastMethodSuccess and u.TotalUploadSize == len(raw) == u.NumBytesSent
    line, fields, body = split_request(raw)
    assert line == "POST /up HTTP/1.1"
    names = [n for n, _ in fields]
    assert names == ["Host", "Accept", "Connection", "Expect", "Authorization", "X-Trace",
                     "User-Agent", "Content-Type", "Content-Length"]
    assert field(fields, "Host") == "files.test" and field(fields, "Expect") == "100-continue"
    import base64
    assert base64.b64decode(field(fields, "Authorization").split()[1]) == b"user:pass:word"
    assert b"Injected" not in raw
    ctype = field(fields, "Content-Type")
    boundary = ctype.split("boundary=")[1]
    assert len(boundary) == 43 and boundary.startswith("-" * 27)
    assert int(field(fields, "Content-Length")) == len(body)
    parts = parse_multipart(ctype, body)
    assert parts == [
        ("title", None, None, "café menu".encode()),
        ("empty", None, None, b""),
        ("doc", "report.PDF", "application/pdf", pdf.read_bytes()),
        ("readme", "README", None, b"no extension"),
        ("odd", "x.qqqzzz", "application/octet-stream", b""),
    ]
    # A second request carries the same fields and files until they are cleared.
    u.ClearParams()
    u.ClearFileReferences()
    raw = bytes(u.UploadToMemory())
    _, fields, body = split_request(raw)
    b = field(fields, "Content-Type").split("boundary=")[1]
    assert body == b"--" + b.encode() + b"--\r\n" and field(fields, "Content-Length") == "49"


def test_missing_file_fails_before_anything_is_written(tmp_path, server):
    u = upload(server.port)
    u.AddFileReference("f", str(tmp_path / "absent.bin"))
    assert bytes(u.UploadToMemory()) == b"" and not u.LastMethodSuccess
    assert "Failed to get file size information" in u.LastErrorText and "currentDir" in u.LastErrorText
    assert not u.BlockingUpload() and not u.UploadSuccess
    time.sleep(0.2)
    assert server.requests == []


def test_proxy_request_line_and_connection(tmp_path, server):
    u = upload(1, Hostname="origin.test", Path="form", ProxyDomain="127.0.0.1",
               ProxyPort=server.port, ProxyLogin="p", ProxyPassword="q", Expect100Continue=False,
               VerboseLogging=True)
    assert u.BlockingUpload(), u.LastErrorText
    assert "requestHeader" in u.LastErrorText and "cDpx" not in u.LastErrorText
    line, fields, _ = split_request(server.requests[0])
    assert line == "POST http://origin.test/form HTTP/1.1"
    assert field(fields, "Proxy-Authorization") == "Basic cDpx" and field(fields, "Expect") is None
    u.Ssl = True
    assert bytes(u.UploadToMemory()).startswith(b"POST https://origin.test/form HTTP/1.1\r\n")


def big_files(tmp_path):
    a = tmp_path / "a.bin"
    a.write_bytes(os.urandom(300_000))
    b = tmp_path / "notes.txt"
    b.write_bytes(b"line\r\n" * 1000)
    return a, b


@pytest.mark.parametrize("server", [("continue",), ("silent",)], indirect=True)
def test_blocking_upload_delivers_files_byte_for_byte(tmp_path, server):
    a, b = big_files(tmp_path)
    u = upload(server.port, ChunkSize=1000)
    u.AddParam("k", "v")
    u.AddFileReference("a", str(a))
    u.AddFileReference("b", str(b))
    assert u.BlockingUpload(), u.LastErrorText
    assert u.UploadSuccess and u.ResponseStatus == 200 and u.ResponseBodyStr == "ok"
    assert u.PercentUploaded == 100 and u.NumBytesSent == u.TotalUploadSize
    _, fields, _ = split_request(server.requests[0])
    parts = parse_multipart(field(fields, "Content-Type"), server.bodies[0])
    assert parts == [("k", None, None, b"v"), ("a", "a.bin", "application/octet-stream", a.read_bytes()),
                     ("b", "notes.txt", "text/plain", b.read_bytes())]
    if server.mode == "silent":
        # Without an interim answer the body follows after about a second.
        assert server.gaps[0] >= 0.8


@pytest.mark.parametrize("server", [("reject",), ("final200",)], indirect=True)
def test_a_final_status_in_place_of_100_ends_the_send(tmp_path, server):
    a, _ = big_files(tmp_path)
    u = upload(server.port)
    u.AddFileReference("a", str(a))
    assert not u.BlockingUpload() and not u.UploadSuccess
    assert "Server responded with a failed status for the Continue response." in u.LastErrorText
    assert server.bodies == [b""]
    assert u.ResponseStatus == (417 if server.mode == "reject" else 200)
    assert bytes(u.ResponseBody) == b"nope"


@pytest.mark.parametrize("reply, status, body, ok", [
    (b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
     % len(gzip.compress(b"unzipped " * 50)) + gzip.compress(b"unzipped " * 50), 200, b"unzipped " * 50, True),
    (b"HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: %d\r\n\r\n"
     % len(gzip.compress(b"keep me zipped")) + gzip.compress(b"keep me zipped"), 200,
     gzip.compress(b"keep me zipped"), True),
    (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", 200, b"abcde", True),
    (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nnew", 201, b"new", False),
    (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9 until close", 200,
     b"caf\xe9 until close", True),
], ids=["gzip", "gzip-content-type-kept", "chunked", "not-200", "until-close"])
def test_response_framings(tmp_path, reply, status, body, ok):
    srv = RawServer("continue", reply)
    try:
        u = upload(srv.port)
        u.AddParam("a", "b")
        assert u.BlockingUpload() == ok, u.LastErrorText
        assert u.ResponseStatus == status and bytes(u.ResponseBody) == body
        assert u.ResponseHeader.startswith("HTTP/1.")
        if not ok:
            assert "Failed because response status code is not 200" in u.LastErrorText
        if b"iso-8859-1" in reply:
            assert u.ResponseBodyStr == "café until close"
    finally:
        srv.close()


def test_background_upload_polls_to_success_and_outlives_its_python_object(tmp_path):
    a, b = big_files(tmp_path)
    srv = RawServer("continue")
    try:
        u = upload(srv.port, ChunkSize=4096, BandwidthThrottleUp=300_000)
        u.AddFileReference("a", str(a))
        u.AddFileReference("b", str(b))
        assert u.BeginUpload(), u.LastErrorText
        seen = set()
        wait_until(lambda: not u.UploadInProgress, each=lambda: seen.add(u.PercentUploaded))
        assert not u.UploadInProgress and u.UploadSuccess and u.PercentUploaded == 100
        assert u.ResponseStatus == 200 and len(seen) > 1
        _, fields, _ = split_request(srv.requests[0])
        parts = parse_multipart(field(fields, "Content-Type"), srv.bodies[0])
        assert [p[3] for p in parts] == [a.read_bytes(), b.read_bytes()]
        # The thread holds its own reference: dropping the object mid-upload is safe.
        u2 = upload(srv.port, ChunkSize=4096)
        u2.AddFileReference("a", str(a))
        assert u2.BeginUpload()
        del u2
        wait_until(lambda: len(srv.bodies) == 2)
        assert len(srv.bodies) == 2 and a.read_bytes() in srv.bodies[1]
    finally:
        srv.close()


def test_abort_stops_a_background_upload(tmp_path):
    a, _ = big_files(tmp_path)
    srv = RawServer("continue")
    try:
        u = upload(srv.port, ChunkSize=1000, BandwidthThrottleUp=50_000)
        u.AddFileReference("a", str(a))
        assert u.BeginUpload()
        wait_until(lambda: u.NumBytesSent >= 5000, 10)
        u.AbortUpload()
        wait_until(lambda: not u.UploadInProgress)
        assert not u.UploadInProgress and not u.UploadSuccess
        assert u.NumBytesSent < u.TotalUploadSize
    finally:
        srv.close()


def test_begin_upload_without_a_host_fails_at_once():
    u = varnok2.Upload()
    assert not u.BeginUpload() and not u.UploadInProgress
    assert "Hostname is empty" in u.LastErrorText


def test_tls_verifies_the_server_by_default(tmp_path):
    key, crt = tmp_path / "k.pem", tmp_path / "c.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                    "-out", str(crt), "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(2)
    handshakes = []

    def serve():
        try:
            c, _ = lsock.accept()
        except OSError:
            return
        c.settimeout(5)
        try:
            ctx.wrap_socket(c, server_side=True)
            handshakes.append("ok")
        except (ssl.SSLError, OSError) as e:
            handshakes.append(str(e))
        finally:
            c.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    try:
        u = upload(lsock.getsockname()[1], Ssl=True)
        u.AddParam("a", "b")
        assert not u.BlockingUpload() and not u.UploadSuccess
        t.join(5)
        assert handshakes and handshakes[0] != "ok"
    finally:
        lsock.close()
