"""Every whole-file writer and every Stream sink file writer against each kind of thing at its
target path: a new name and an existing regular file get the content (the replaced file's mode
kept), a symbolic link keeps being a link and the file it names is replaced, a FIFO is written
in place (a reader thread gets the bytes), a character device made with mknod in the test's own
folder stays a device (a /dev/null-like one takes the bytes, a /dev/full-like one fails with
ENOSPC in the log), and a directory is refused by name (Ftp2.GetFile refuses a link by name
too, leaving it as it was). A fault part way (the peer resets, the server dies, the disk is
full) keeps an existing file byte for byte and leaves nothing beside it. The content is read
back with Python's own parsers (zipfile, tarfile, gzip, bz2, email, ElementTree).

A copy has its source's mode (as shutil.copy2 gives it) and keeps setuid and setgid only with
their owner and group; the file beside a file is private while a download is held half way,
and a name swapped meanwhile never leaves a setuid file of another owner.

The tree writers (archive extraction, SFTP and SCP tree downloads against sshd) never walk
through a directory link planted in their destination; a download whose closing reply is lost
after all its data arrived fails and keeps the file that stood at its target."""
import base64
import bz2
import contextlib
import email
import gzip
import http.server
import io
import os
import quopri
import random
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

import pytest

import varnok2

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "interop"))
import ftp_peers  # noqa: E402
from writer_helpers import (TEST_ACL, as_nobody, fifo_reader, fill_disk,  # noqa: E402
                            held_bytes, kernel_settings, loopback_http)

ROOT = os.geteuid() == 0
SMALL = random.Random(81).randbytes(200 << 10)  # more than a pipe holds
BIG = random.Random(82).randbytes(6 << 20)  # more than the 5 MiB tmpfs holds
OLD = random.Random(83).randbytes(100_000)
PAYLOADS = {"small": SMALL, "big": BIG, "cut": BIG, "lost": SMALL, "hold-cut": SMALL,
            "hold-ok": SMALL, "cut-late": BIG, "hold-cut-big": BIG, "hold-first": SMALL}
# A "hold-" download sends half its bytes, waits for this, then sends the rest ("hold-ok") or
# breaks off ("hold-cut"); "hold-first" waits before its first byte of body, then sends it all.
HOLD = threading.Event()
HELD = threading.Event()  # set once a "hold-" download is held


# ---- peers


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        which = self.path.strip("/")
        body = PAYLOADS[which]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if which == "hold-first":
            self.wfile.flush()
            HELD.set()
            HOLD.wait(10)
        elif which.startswith("hold"):
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            HELD.set()
            HOLD.wait(10)
            body = body[len(body) // 2:] if which == "hold-ok" else b""
        if which == "cut-late":
            # More than a download holds back before it writes, then the end: every byte sent
            # arrives, short of the length.
            self.wfile.write(body[:3 << 20])
            self.close_connection = True
            return
        if which in ("cut", "hold-cut", "hold-cut-big"):
            # Part of the body, then a reset.
            self.wfile.write(body[:512 << 10])
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        self.wfile.write(body)

    def log_message(self, *a):
        pass


@pytest.fixture(scope="module")
def http_port():
    with loopback_http(_Handler) as port:
        yield port


def _reset(s):
    with contextlib.suppress(OSError):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()


def _ftp_files(c, line, word):
    """RETR of "small" and "big" over a passive connection; "cut" sends part of its bytes and
    then both connections drop at once, as when the server process is killed; "lost" sends
    all its bytes and never the 226."""
    arg = line.partition(" ")[2]
    if word == "PWD":
        c.send('257 "/"\r\n')
    elif word == "EPSV":
        c.send("502 no\r\n")
    elif word == "PASV":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        s.settimeout(10)
        c.pasv = s
        p = s.getsockname()[1]
        c.send("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (p >> 8, p & 255))
    elif word == "SIZE":
        c.send("213 %d\r\n" % len(PAYLOADS[arg]) if arg in PAYLOADS else "550 no\r\n")
    elif word == "RETR" and arg in PAYLOADS and getattr(c, "pasv", None):
        d, _ = c.pasv.accept()
        c.pasv.close()
        c.pasv = None
        c.send("150 sending\r\n")
        body = PAYLOADS[arg]
        if arg == "hold-first":
            HELD.set()
            HOLD.wait(10)
        elif arg.startswith("hold"):
            d.sendall(body[:len(body) // 2])
            HOLD.wait(10)
            body = body[len(body) // 2:] if arg == "hold-ok" else b""
        if arg in ("cut", "hold-cut"):
            d.sendall(body[:512 << 10])
            _reset(d)
            _reset(c.s)
            raise ConnectionAbortedError("killed")
        d.sendall(body)
        d.close()
        if arg != "lost":  # "lost": every byte is sent, the 226 never comes
            c.send("226 done\r\n")
    elif word in ("MDTM", "REST", "OPTS"):
        c.send("502 no\r\n")
    else:
        return False
    return True


@pytest.fixture(scope="module")
def ftp_port():
    with ftp_peers.scripted(lambda c, server: ftp_peers.serve_login(c, _ftp_files)) as s:
        yield s.port


@pytest.fixture(scope="module")
def small_disk(tmp_path_factory):
    """A 5 MiB tmpfs of the test's own (mounting needs root)."""
    if not ROOT:
        pytest.skip("mounting a tmpfs needs root")
    d = tmp_path_factory.mktemp("small_disk")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=5m", "tmpfs", str(d)], check=True)
    try:
        yield d
    finally:
        subprocess.run(["umount", "-l", str(d)], check=False)


# ---- the writers: each writes the payload (through its own format) to a path


class Env:
    def __init__(self, http_port, ftp_port, src, request=None, timeout_s=10):
        self.http_port, self.ftp_port, self.src = http_port, ftp_port, src
        self.request = request  # for the peers only some writers need
        self.timeout_s = timeout_s  # the writer objects' own time-outs
        self.objects = []  # what the writers made, for AbortCurrent from another thread

    def made(self, obj):
        self.objects.append(obj)
        return obj

    def source_file(self, which):
        path = os.path.join(self.src, which + ".bin")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(PAYLOADS[which])
        return path


def b64(data):
    return base64.b64encode(data).decode()


def body_of(data):
    return email.message_from_bytes(data).get_payload(decode=True)


def jpeg_scan(data):
    """Scan bytes with no 0xFF in them, of the payload's length."""
    return data.translate(bytes(range(255)) + b"\xfe")


def jpeg_of(data):
    return (b"\xff\xd8\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" + jpeg_scan(data) + b"\xff\xd9")


def w_file_access(env, path, which):
    o = env.made(varnok2.FileAccess())
    return o.WriteEntireFile(path, memoryview(PAYLOADS[which])), o


def w_xml(env, path, which):
    o = env.made(varnok2.Xml())
    o.Tag = "root"
    o.Content = b64(PAYLOADS[which])
    return o.SaveXml(path), o


def w_email(env, path, which):
    o = env.made(varnok2.Email())
    o.Subject = "writer targets"
    o.Body = b64(PAYLOADS[which])
    return o.SaveEml(path), o


def w_mime(env, path, which):
    o = env.made(varnok2.Mime())
    o.SetBody(b64(PAYLOADS[which]))
    return o.SaveMime(path), o


def w_bundle(env, path, which):
    e = env.made(varnok2.Email())
    e.Subject = "writer targets"
    e.Body = b64(PAYLOADS[which])
    o = env.made(varnok2.EmailBundle())
    assert o.AddEmail(e), o.LastErrorText
    return o.SaveXml(path), o


def w_xmp(env, path, which):
    o = env.made(varnok2.Xmp())
    assert o.LoadFromBuffer(memoryview(jpeg_of(PAYLOADS[which])), "jpg"), o.LastErrorText
    doc = o.NewXmp()
    assert o.AddSimpleStr(doc, "xmp:Label", "writer targets") and o.Append(doc), o.LastErrorText
    return o.SaveAppFile(path), o


def w_mht(env, path, which):
    o = env.made(varnok2.Mht())
    o.ReadTimeout = env.timeout_s
    html = "<html><body><p>%s</p></body></html>" % b64(PAYLOADS[which])
    return o.HtmlToMHTFile(html, path), o


def w_zip(env, path, which):
    o = env.made(varnok2.Zip())
    o.NewZip(path)
    o.AppendData("p.bin", memoryview(PAYLOADS[which]))
    return o.WriteZipAndClose(), o


def w_tar(env, path, which):
    o = env.made(varnok2.Tar())
    assert o.AddFile(env.source_file(which)), o.LastErrorText
    return o.WriteTar(path), o


def w_gzip(env, path, which):
    o = env.made(varnok2.Gzip())
    return o.CompressFile(env.source_file(which), path), o


def w_gzip_write(env, path, which):
    o = env.made(varnok2.Gzip())
    return o.WriteFile(path, memoryview(PAYLOADS[which])), o


def w_bz2(env, path, which):
    o = env.made(varnok2.Bz2())
    return o.CompressFile(env.source_file(which), path), o


def w_http(env, path, which):
    o = env.made(varnok2.Http())
    o.ReadTimeout = env.timeout_s
    return o.Download("http://127.0.0.1:%d/%s" % (env.http_port, which), path), o


def rest(env):
    o = varnok2.Rest()
    o.IdleTimeoutMs = 10000
    assert o.Connect("127.0.0.1", env.http_port, False, False), o.LastErrorText
    return env.made(o)


def sink_stream(env, path):
    s = env.made(varnok2.Stream())
    s.SinkFile = path
    s.WriteTimeoutMs = env.timeout_s * 1000
    return s


def w_rest_read(env, path, which):
    o, s = rest(env), sink_stream(env, path)
    assert o.SendReqNoBody("GET", "/" + which), o.LastErrorText
    assert o.ReadResponseHeader() == 200, o.LastErrorText
    return o.ReadRespBodyStream(s, False), o


def w_rest_full(env, path, which):
    o, s = rest(env), sink_stream(env, path)
    assert o.SetResponseBodyStream(200, False, s), o.LastErrorText
    o.FullRequestNoBody("GET", "/" + which)
    return o.LastMethodSuccess, o


def ftp(env, port=None):
    o = varnok2.Ftp2()
    o.Hostname, o.Port, o.Username, o.Password = "127.0.0.1", port or env.ftp_port, "u", "p"
    o.Passive = True
    o.ReadTimeout = env.timeout_s
    assert o.Connect(), o.LastErrorText
    return env.made(o)  # made known once connected: an abort is meant for the transfer


def w_ftp_get(env, path, which):
    o = ftp(env)
    return o.GetFile(which, path), o


def w_ftp_stream(env, path, which):
    o, s = ftp(env), sink_stream(env, path)
    ok = o.GetFileToStream(which, s)
    s.WriteClose()  # the sink file is finished when the stream's writing ends
    return ok, o


def same(data):
    return data


def from_zip(data):
    return zipfile.ZipFile(io.BytesIO(data)).read("p.bin")


def from_tar(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        return t.extractfile(t.getmembers()[0]).read()


def from_text(text):
    return base64.b64decode("".join(text.split()))


def from_xml(data):
    return from_text(ET.fromstring(data).text)


def from_bundle(data):
    # The bundle holds the e-mail as XML: its body, in the header's transfer encoding, is the
    # payload's base64 text.
    msg = ET.fromstring(data).find("mime_message")
    body = msg.find("body").text
    if msg.find("header/content-transfer-encoding").text == "quoted-printable":
        body = quopri.decodestring(body.encode()).decode()
    return from_text(body)


def from_xmp(data):
    assert data.startswith(b"\xff\xd8") and b"writer targets" in data
    assert data.endswith(jpeg_scan(SMALL) + b"\xff\xd9")
    return data


def from_mht(data):
    msg = email.message_from_bytes(data)
    html = next(p for p in msg.walk() if p.get_content_type() == "text/html")
    text = html.get_payload(decode=True).decode()
    return from_text(text.split("<p>")[1].split("</p>")[0])


# writer: (write, read back, expected from the payload)
WRITERS = {
    "FileAccess.WriteEntireFile": (w_file_access, same, same),
    "Xml.SaveXml": (w_xml, from_xml, same),
    "Email.SaveEml": (w_email, lambda d: from_text(body_of(d).decode()), same),
    "Mime.SaveMime": (w_mime, lambda d: from_text(body_of(d).decode()), same),
    "EmailBundle.SaveXml": (w_bundle, from_bundle, same),
    "Xmp.SaveAppFile": (w_xmp, from_xmp, None),
    "Mht.HtmlToMHTFile": (w_mht, from_mht, same),
    "Zip.WriteZipAndClose": (w_zip, from_zip, same),
    "Tar.WriteTar": (w_tar, from_tar, same),
    "Gzip.CompressFile": (w_gzip, gzip.decompress, same),
    "Gzip.WriteFile": (w_gzip_write, same, same),
    "Bz2.CompressFile": (w_bz2, bz2.decompress, same),
    "Http.Download": (w_http, same, same),
    "Rest.ReadRespBodyStream": (w_rest_read, same, same),
    "Rest.FullRequestNoBody": (w_rest_full, same, same),
    "Ftp2.GetFileToStream": (w_ftp_stream, same, same),
    "Ftp2.GetFile": (w_ftp_get, same, same),
}
# ---- writers only the FIFO rows run: they choose the name they write under (an archive's
# entry, a listed file: the FIFO rows' target.out) or need a peer of their own


def w_ftp_restart(env, path, which):
    o = ftp(env)
    o.RestartNext = True
    return o.GetFile(which, path), o


def w_ftp_tree(env, path, which):
    assert os.path.basename(path) == "target.out" and which == "small"
    o = ftp(env, env.request.getfixturevalue("tree_port"))
    return o.DownloadTree(os.path.dirname(path)), o


def w_unzip(env, path, which):
    zpath = os.path.join(env.src, "entry.zip")
    with zipfile.ZipFile(zpath, "w") as z:
        z.writestr(os.path.basename(path), PAYLOADS[which])
    o = env.made(varnok2.Zip())
    assert o.OpenZip(zpath), o.LastErrorText
    return o.Unzip(os.path.dirname(path)) == 1, o


def w_untar_memory(env, path, which):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as t:
        info = tarfile.TarInfo(os.path.basename(path))
        info.size = len(PAYLOADS[which])
        t.addfile(info, io.BytesIO(PAYLOADS[which]))
    o = env.made(varnok2.Tar())
    o.UntarFromDir = os.path.dirname(path)
    return o.UntarFromMemory(memoryview(buf.getvalue())) == 1, o


def w_sftp(env, path, which):
    server = env.request.getfixturevalue("sshd")
    o = varnok2.SFtp()
    o.HostKeyFingerprint = server.fingerprint
    o.ConnectTimeoutMs = 5000
    o.IdleTimeoutMs = env.timeout_s * 1000
    assert o.Connect("127.0.0.1", server.port), o.LastErrorText
    assert o.AuthenticatePk(server.user, server.key) and o.InitializeSftp(), o.LastErrorText
    return env.made(o).DownloadFileByName(env.source_file(which), path), o


def w_file_copy(env, path, which):
    o = env.made(varnok2.FileAccess())
    return o.FileCopy(env.source_file(which), path, False), o


def w_http_append(env, path, which):
    o = env.made(varnok2.Http())
    o.ReadTimeout = env.timeout_s
    return o.DownloadAppend("http://127.0.0.1:%d/%s" % (env.http_port, which), path), o


FIFO_WRITERS = dict(WRITERS, **{
    "Ftp2.GetFile (RestartNext)": (w_ftp_restart, same, same),
    "Ftp2.DownloadTree": (w_ftp_tree, same, same),
    "Zip.Unzip": (w_unzip, same, same),
    "Tar.UntarFromMemory": (w_untar_memory, same, same),
    "SFtp.DownloadFileByName": (w_sftp, same, same),
    "FileAccess.FileCopy": (w_file_copy, same, same),
    "Http.DownloadAppend": (w_http_append, same, same),
})


# Writers that take a directory as the folder to write into (under the source file's name).
INTO_DIR = {"Gzip.CompressFile": "small.bin.gz"}
NETWORK = {"Http.Download": "reset", "Rest.ReadRespBodyStream": "reset",
           "Rest.FullRequestNoBody": "reset", "Ftp2.GetFileToStream": "killed",
           "Ftp2.GetFile": "killed"}
# Writers that refuse a symbolic link at the path by name and leave it as it was (an FTP
# download never writes through a link planted in its local folder).
REFUSE_LINK = {"Ftp2.GetFile"}


@pytest.fixture
def env(http_port, ftp_port, tmp_path, request):
    src = tmp_path / "src"
    src.mkdir()
    return Env(http_port, ftp_port, str(src), request)


def check_content(name, data):
    _, read_back, expected = FIFO_WRITERS.get(name) or WRITERS[name]
    got = read_back(data)
    if expected is not None:
        assert got == SMALL, name


def leftovers(folder, *keep):
    return sorted(set(os.listdir(folder)) - set(keep))


# ---- target kinds


def device(path, minor):
    if not ROOT:
        pytest.skip("mknod of a character device needs root")
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))


KINDS = ["new", "file", "link", "fifo", "null", "full", "dir"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", sorted(WRITERS))
def test_writer_on_target_kind(name, kind, env, tmp_path):
    write = WRITERS[name][0]
    folder = tmp_path / "out"
    folder.mkdir()
    path = str(folder / "target.out")
    real = str(folder / "real.bin")
    finish = None
    if kind == "file":
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o640)
    elif kind == "link":
        with open(real, "wb") as f:
            f.write(OLD)
        os.symlink("real.bin", path)
    elif kind == "fifo":
        os.mkfifo(path)
        finish = fifo_reader(path)
    elif kind == "null":
        device(path, 3)
    elif kind == "full":
        device(path, 7)
    elif kind == "dir":
        os.mkdir(path)
    ok, obj = write(env, path, "small")
    log = obj.LastErrorText
    st = os.lstat(path)
    if kind == "link" and name in REFUSE_LINK:
        assert not ok
        assert "not a regular file" in log, log
        assert os.readlink(path) == "real.bin" and open(real, "rb").read() == OLD
        assert leftovers(folder) == ["real.bin", "target.out"]
    elif kind in ("new", "file"):
        assert ok, log
        assert stat.S_ISREG(st.st_mode)
        check_content(name, open(path, "rb").read())
        if kind == "file":
            assert st.st_mode & 0o777 == 0o640
        assert leftovers(folder) == ["target.out"]
    elif kind == "link":
        assert ok, log
        assert stat.S_ISLNK(st.st_mode) and os.readlink(path) == "real.bin"
        check_content(name, open(real, "rb").read())
        assert leftovers(folder) == ["real.bin", "target.out"]
    elif kind == "fifo":
        data = finish()
        assert ok, log
        assert stat.S_ISFIFO(st.st_mode)
        check_content(name, data)
        assert leftovers(folder) == ["target.out"]
    elif kind in ("null", "full"):
        assert stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3 if kind == "null" else 7)
        if kind == "null":
            assert ok, log
        else:
            assert not ok
            assert "ENOSPC" in log, log
        assert leftovers(folder) == ["target.out"]
    elif name in INTO_DIR:
        assert ok, log
        check_content(name, open(os.path.join(path, INTO_DIR[name]), "rb").read())
        assert os.listdir(path) == [INTO_DIR[name]]
    else:
        assert not ok
        assert "The output path is a directory." in log, log
        assert stat.S_ISDIR(st.st_mode) and os.listdir(path) == []
        assert leftovers(folder) == ["target.out"]


# ---- faults part way


FAULTS = [(n, "full disk") for n in sorted(WRITERS)] + sorted(NETWORK.items())


@pytest.mark.parametrize("name,fault", FAULTS)
def test_fault_part_way_keeps_the_existing_file(name, fault, env, request):
    write = WRITERS[name][0]
    if fault == "full disk":
        folder = request.getfixturevalue("small_disk")
        for entry in os.listdir(folder):
            os.remove(os.path.join(folder, entry))
        which = "big"
    else:
        folder = env.src + "/../out"
        os.makedirs(folder)
        which = "cut"
    path = os.path.join(folder, "target.out")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o640)
    ok, obj = write(env, path, which)
    log = obj.LastErrorText
    assert not ok, log
    assert open(path, "rb").read() == OLD
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert leftovers(folder) == ["target.out"]
    if fault == "full disk":
        assert "ENOSPC" in log, log


# ---- tree writers and a directory link planted in the destination

TREE = {"top.txt": b"top", "sub/x.txt": b"in sub", "sub/deep/y.txt": b"deep",
        "other/z.txt": b"other"}
TREE_DIRS = ["sub/", "sub/deep/", "other/"]
LINK_TEXT = "is a symbolic link; it is not followed"
KEEP = b"outside, untouched"


@pytest.fixture(scope="module")
def ssh_keys(tmp_path_factory):
    import sshd_peer
    if not sshd_peer.have_sshd():
        pytest.skip("needs openssh-server")
    d = tmp_path_factory.mktemp("writer_sshkeys")
    return {"host": sshd_peer.Sshd.make_host_keys(str(d)),
            "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


def start_sshd(tmp_path_factory, ssh_keys, name, extra):
    import sshd_peer
    s = sshd_peer.Sshd(tmp_path_factory.mktemp(name), extra=extra, host_keys=ssh_keys["host"])
    s.authorize(ssh_keys["user"] + ".pub")
    return s


@pytest.fixture(scope="module")
def sshd_plain(tmp_path_factory, ssh_keys):
    with start_sshd(tmp_path_factory, ssh_keys, "writer_sshd", "Subsystem sftp internal-sftp") as s:
        yield s


INTEROP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "interop")


@pytest.fixture(scope="module")
def sshd_close_lost(tmp_path_factory, ssh_keys):
    """The scripted SFTP server that never answers the CLOSE of a file it served."""
    root = tmp_path_factory.mktemp("close_lost_root")
    (root / "data.bin").write_bytes(SMALL)
    extra = "Subsystem sftp %s %s closelost %s" % (
        sys.executable, os.path.join(INTEROP, "sftp_hostile_server.py"), root)
    with start_sshd(tmp_path_factory, ssh_keys, "close_lost_sshd", extra) as s:
        yield s


@pytest.fixture(scope="module")
def slow_open_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("slow_open_root")
    (root / "data.bin").write_bytes(SMALL)
    return str(root)


@pytest.fixture(scope="module")
def sshd_slow_open(tmp_path_factory, ssh_keys, slow_open_root):
    """The scripted SFTP server that answers an OPEN only once the file "go" is in its
    folder, and makes "opened" there when the OPEN comes."""
    extra = "Subsystem sftp %s %s slowopen %s" % (
        sys.executable, os.path.join(INTEROP, "sftp_hostile_server.py"), slow_open_root)
    with start_sshd(tmp_path_factory, ssh_keys, "slow_open_sshd", extra) as s:
        yield s


@pytest.fixture(scope="module")
def sshd_scp_no_close(tmp_path_factory, ssh_keys):
    """A remote scp that sends a whole file and then never closes its channel."""
    extra = "ForceCommand %s %s noclose" % (
        sys.executable, os.path.join(INTEROP, "scp_hostile_source.py"))
    with start_sshd(tmp_path_factory, ssh_keys, "scp_no_close_sshd", extra) as s:
        yield s


def ssh_login(obj, server, keys, idle_ms):
    import sshd_peer
    obj.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = idle_ms
    assert obj.Connect("127.0.0.1", server.port), obj.LastErrorText
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    assert obj.AuthenticatePk(server.user, k), obj.LastErrorText
    return obj


def sftp_to(request, server_fixture, idle_ms=10000):
    sf = ssh_login(varnok2.SFtp(), request.getfixturevalue(server_fixture),
                   request.getfixturevalue("ssh_keys"), idle_ms)
    assert sf.InitializeSftp(), sf.LastErrorText
    request.addfinalizer(sf.Disconnect)
    return sf


def scp_to(request, server_fixture, idle_ms=10000):
    ssh = ssh_login(varnok2.Ssh(), request.getfixturevalue(server_fixture),
                    request.getfixturevalue("ssh_keys"), idle_ms)
    request.addfinalizer(ssh.Disconnect)
    sc = varnok2.Scp()
    assert sc.UseSsh(ssh), sc.LastErrorText
    return sc


def tree_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        for name in TREE_DIRS[:1] + sorted(TREE) + TREE_DIRS[1:]:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, TREE[name])
    return path


def opened_zip(src):
    z = varnok2.Zip()
    assert z.OpenZip(tree_zip(os.path.join(src, "tree.zip"))), z.LastErrorText
    return z


def t_tar(request, src, dest):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as t:
        for name in TREE_DIRS[:1] + sorted(TREE) + TREE_DIRS[1:]:
            info = tarfile.TarInfo(name)
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(TREE[name])
                t.addfile(info, io.BytesIO(TREE[name]))
    o = varnok2.Tar()
    o.UntarFromDir = dest
    return o.UntarFromMemory(memoryview(buf.getvalue())) >= 0, o


def t_unzip(method, *args):
    def write(request, src, dest):
        o = opened_zip(src)
        result = getattr(o, method)(dest, *args)
        return (result >= 0 if isinstance(result, int) and not isinstance(result, bool)
                else result), o
    return write


class Logs:
    """The logs of several calls, for a writer made of one call per entry."""

    def __init__(self):
        self.LastErrorText = ""


def each_entry(extract):
    def write(request, src, dest):
        z, logs, ok = opened_zip(src), Logs(), True
        for i in range(z.NumEntries):
            done, obj = extract(z, z.GetEntryByIndex(i), dest)
            ok = ok and done
            logs.LastErrorText += obj.LastErrorText
        return ok, logs
    return write


def entry_extract(z, entry, dest):
    return entry.Extract(dest), entry


def zip_extract_one(z, entry, dest):
    return z.ExtractOne(entry, dest), z


def t_extract_exe(request, src, dest):
    z = opened_zip(src)
    exe = os.path.join(src, "tree.exe")
    assert z.WriteExe(exe), z.LastErrorText
    o = varnok2.Zip()
    return o.ExtractExe(exe, dest), o


def remote_tree(src):
    root = os.path.join(src, "remote")
    for name, data in TREE.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return root


def t_sftp_sync(request, src, dest):
    sf = sftp_to(request, "sshd_plain")
    return sf.SyncTreeDownload(remote_tree(src), dest, 0, True), sf


def t_scp_sync(request, src, dest):
    sc = scp_to(request, "sshd_plain")
    return sc.SyncTreeDownload(remote_tree(src), dest, 0, True), sc


TREE_WRITERS = {
    "Tar.UntarFromMemory": t_tar,
    "Zip.Unzip": t_unzip("Unzip"),
    "Zip.UnzipNewer": t_unzip("UnzipNewer"),
    "Zip.UnzipMatching": t_unzip("UnzipMatching", "*.txt", False),
    "Zip.Extract": t_unzip("Extract"),
    "Zip.ExtractNewer": t_unzip("ExtractNewer"),
    "Zip.ExtractMatching": t_unzip("ExtractMatching", "*.txt"),
    "Zip.ExtractOne": each_entry(zip_extract_one),
    "ZipEntry.Extract": each_entry(entry_extract),
    "Zip.ExtractExe": t_extract_exe,
    "SFtp.SyncTreeDownload": t_sftp_sync,
    "Scp.SyncTreeDownload": t_scp_sync,
}
# Tar skips the refused entry with its reason logged and counts the files it wrote.
SKIP_WITHOUT_FAILURE = {"Tar.UntarFromMemory"}


@pytest.mark.parametrize("name", sorted(TREE_WRITERS))
def test_tree_writer_never_walks_a_directory_link(name, request, tmp_path):
    """dest/sub is a link to a folder outside: the entries below sub are refused by name,
    nothing lands outside, the link stays, the rest of the tree is written, and the call
    fails."""
    src, dest, outside = tmp_path / "src", tmp_path / "dest", tmp_path / "outside"
    for d in (src, dest, outside):
        d.mkdir()
    (outside / "keep.txt").write_bytes(KEEP)
    os.symlink("../outside", dest / "sub")
    ok, obj = TREE_WRITERS[name](request, str(src), str(dest))
    log = obj.LastErrorText
    assert os.listdir(outside) == ["keep.txt"] and (outside / "keep.txt").read_bytes() == KEEP
    assert os.path.islink(dest / "sub") and os.readlink(dest / "sub") == "../outside"
    assert (dest / "top.txt").read_bytes() == b"top", log
    assert (dest / "other" / "z.txt").read_bytes() == b"other", log
    assert sorted(os.listdir(dest)) == ["other", "sub", "top.txt"]
    assert LINK_TEXT in log, log
    assert ok == (name in SKIP_WITHOUT_FAILURE), log


def swap_for_link(folder, target):
    """Puts a link to `target` at `folder` at once (the folder moves beside it), so that a
    writer meets the folder or the link, never a missing name."""
    import ctypes
    aside = folder + ".moved"
    os.symlink(target, aside)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(-100, os.fsencode(aside), -100, os.fsencode(folder), 2) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


MANY = {"sub/%04d.txt" % i: b"x" * 3000 for i in range(400)}
REMOTE_TREE_WRITERS = {"SFtp.SyncTreeDownload": t_sftp_sync, "Scp.SyncTreeDownload": t_scp_sync}


@pytest.mark.parametrize("name", sorted(REMOTE_TREE_WRITERS))
def test_a_tree_download_never_writes_through_a_folder_made_a_link_during_it(
        name, request, tmp_path, monkeypatch):
    """dest/sub becomes a link to a folder outside once the download has begun in it: no
    file lands outside, and the call fails."""
    src, dest, outside = tmp_path / "src", tmp_path / "dest", tmp_path / "outside"
    for d in (src, dest, outside):
        d.mkdir()
    (dest / "sub").mkdir()
    monkeypatch.setattr(sys.modules[__name__], "TREE", MANY)
    swapped = threading.Event()

    def watch():
        deadline = time.time() + 30
        while time.time() < deadline and not swapped.is_set():
            if len(os.listdir(dest / "sub")) > 20:
                swap_for_link(str(dest / "sub"), str(outside))
                swapped.set()
            time.sleep(0.001)

    t = threading.Thread(target=watch)
    t.start()
    ok, obj = REMOTE_TREE_WRITERS[name](request, str(src), str(dest))
    swapped.set()
    t.join(30)
    if not os.path.islink(dest / "sub"):
        pytest.skip("the download ended before the folder could be swapped")
    assert os.listdir(outside) == [], obj.LastErrorText[-2000:]
    assert not ok


# ---- the last reply of a download lost after all its data arrived


def l_sftp_by_name(request, path):
    sf = sftp_to(request, "sshd_close_lost", idle_ms=2000)
    return sf.DownloadFileByName("served.bin", path), sf


def l_sftp_sync(request, path):
    sf = sftp_to(request, "sshd_close_lost", idle_ms=2000)
    return sf.SyncTreeDownload("dir", os.path.dirname(path), 0, False), sf


def l_scp(request, path):
    sc = scp_to(request, "sshd_scp_no_close", idle_ms=2000)
    return sc.DownloadFile("f", path), sc


def l_ftp(request, path):
    o = ftp(Env(None, request.getfixturevalue("ftp_port"), None))
    o.IdleTimeoutMs = 2000  # the wait for the final reply
    return o.GetFile("lost", path), o


LOST_REPLY = {
    "SFtp.DownloadFileByName": l_sftp_by_name,
    "SFtp.SyncTreeDownload": l_sftp_sync,
    "Scp.DownloadFile": l_scp,
    "Ftp2.GetFile": l_ftp,
}


@pytest.mark.parametrize("name", sorted(LOST_REPLY))
def test_a_lost_last_reply_keeps_the_existing_file(name, request, tmp_path):
    """Every byte arrives, then the transfer's closing reply (FXP_CLOSE's status, the SCP
    channel close, FTP's 226) never comes: the call fails within its short idle time-out and
    the file at the target is the old one, byte for byte, with its mode."""
    folder = tmp_path / "out"
    folder.mkdir()
    path = folder / "ok.txt"
    path.write_bytes(OLD)
    os.chmod(path, 0o640)
    t0 = time.monotonic()
    ok, obj = LOST_REPLY[name](request, str(path))
    took = time.monotonic() - t0
    log = obj.LastErrorText
    assert not ok, log
    assert path.read_bytes() == OLD, log
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert leftovers(folder) == ["ok.txt"]
    assert took < 8, took


# ---- a FIFO with no reader at the target: the call waits for a reader within its time-out
# (the object's own, set short here, or the 30 s of a call without one) and AbortCurrent, then
# fails naming the FIFO; a reader that comes meanwhile gets the bytes


@pytest.fixture(scope="module")
def tree_port():
    """An FTP server whose tree holds target.out, the name the FIFO rows use."""
    with ftp_peers.scripted(ftp_peers.FakeTree({"target.out": SMALL})) as s:
        yield s.port


@pytest.fixture(scope="module")
def sshd(tmp_path_factory):
    import sshd_peer
    if not sshd_peer.have_sshd():
        pytest.skip("needs openssh-server")
    d = tmp_path_factory.mktemp("fifo_sshd")
    user_key = sshd_peer.keygen(d / "user", "ed25519")
    with sshd_peer.Sshd(d / "sshd", extra="Subsystem sftp internal-sftp") as s:
        s.authorize(user_key + ".pub")
        s.fingerprint = sshd_peer.sha256_fingerprint(s.host_keys["ed25519"] + ".pub")
        s.key = varnok2.SshKey()
        with open(user_key) as f:
            assert s.key.FromOpenSshPrivateKey(f.read()), s.key.LastErrorText
        yield s


SHORT_S = 2  # the time-out the rows give objects that have one
DEFAULT_WAIT_S = 30  # the wait of a call without a time-out of its own
# Writers whose object has a time-out (read, idle, or a stream's write time-out) that the
# wait for a reader keeps to.
TIMED = {"Http.Download", "Http.DownloadAppend", "Rest.ReadRespBodyStream",
         "Rest.FullRequestNoBody", "Ftp2.GetFileToStream", "Ftp2.GetFile",
         "Ftp2.GetFile (RestartNext)", "Ftp2.DownloadTree", "SFtp.DownloadFileByName",
         "Mht.HtmlToMHTFile"}
UNTIMED = sorted(set(FIFO_WRITERS) - TIMED)
ABORTABLE = sorted(n for n in FIFO_WRITERS if hasattr(getattr(varnok2, n.split(".")[0]),
                                                      "AbortCurrent"))
# One writer per way of opening a target: whole files, each download's sink, archive
# extraction, a stream sink, a copy and an append.
LATE_READER = ["FileAccess.WriteEntireFile", "Http.Download", "Http.DownloadAppend",
               "Ftp2.GetFile", "Ftp2.GetFileToStream", "SFtp.DownloadFileByName", "Zip.Unzip",
               "Tar.UntarFromMemory", "FileAccess.FileCopy"]


def fifo_target(folder):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "target.out")
    os.mkfifo(path)
    return path


def expect_fifo_failure(ok, log, folder, path):
    assert not ok, log
    assert "FIFO" in log and "fifo: " + path in log, log
    assert stat.S_ISFIFO(os.lstat(path).st_mode)
    assert leftovers(folder) == ["target.out"]


def start(name, env, path, which="small"):
    """The writer on a thread; the returned dict gets "ok" and "obj" when it returns."""
    result = {}

    def call():
        result["ok"], result["obj"] = FIFO_WRITERS[name][0](env, path, which)

    t = threading.Thread(target=call, daemon=True)
    t.start()
    return t, result


@pytest.mark.parametrize("name", sorted(TIMED))
def test_fifo_without_reader_fails_at_the_time_out(name, env, tmp_path):
    env.timeout_s = SHORT_S
    folder = str(tmp_path / "out")
    path = fifo_target(folder)
    began = time.monotonic()
    ok, obj = FIFO_WRITERS[name][0](env, path, "small")
    took = time.monotonic() - began
    expect_fifo_failure(ok, obj.LastErrorText, folder, path)
    assert "No reader opened the FIFO within the time-out." in obj.LastErrorText
    assert SHORT_S - 0.2 <= took <= SHORT_S + 5, took


@pytest.fixture(scope="module")
def untimed_runs(http_port, ftp_port, tmp_path_factory, request):
    """Every writer without a time-out of its own, each against a FIFO of its own, all at
    once (each waits the default 30 s): name -> (ok, seconds, log, folder, path)."""
    base = tmp_path_factory.mktemp("fifo_untimed")
    runs = {}

    def run(i, name):
        src = base / str(i) / "src"
        src.mkdir(parents=True)
        env = Env(http_port, ftp_port, str(src), request)
        folder = str(base / str(i) / "out")
        path = fifo_target(folder)
        began = time.monotonic()
        try:
            ok, obj = FIFO_WRITERS[name][0](env, path, "small")
            runs[name] = (ok, time.monotonic() - began, obj.LastErrorText, folder, path)
        except Exception as e:  # the row reports it
            runs[name] = e

    threads = [threading.Thread(target=run, args=(i, n), daemon=True)
               for i, n in enumerate(UNTIMED)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEFAULT_WAIT_S + 30)
    return runs


@pytest.mark.parametrize("name", UNTIMED)
def test_fifo_without_reader_fails_after_the_default_wait(name, untimed_runs):
    run = untimed_runs.get(name)
    if isinstance(run, Exception):
        raise run
    assert run is not None, "the writer did not return"
    ok, took, log, folder, path = run
    expect_fifo_failure(ok, log, folder, path)
    assert "No reader opened the FIFO within the time-out." in log
    assert DEFAULT_WAIT_S - 0.2 <= took <= DEFAULT_WAIT_S + 5, took


@pytest.mark.parametrize("name", ABORTABLE)
def test_abort_current_ends_the_wait_for_a_fifo_reader(name, env, tmp_path):
    env.timeout_s = 20  # longer than the row waits: only the abort ends the call in time
    folder = str(tmp_path / "out")
    path = fifo_target(folder)
    t, result = start(name, env, path)
    time.sleep(0.5)
    # Objects are made known once connected, so the abort meets the transfer. It is asked for
    # until the call ends: one asked between two of the writer's calls is cleared by the next.
    first = None
    limit = time.monotonic() + 15
    while t.is_alive() and time.monotonic() < limit:
        objects = [o for o in env.objects if hasattr(o, "AbortCurrent")]
        for o in objects:
            o.AbortCurrent = True
        if objects and first is None:
            first = time.monotonic()
        t.join(0.1)
    took = time.monotonic() - (first or limit)
    assert not t.is_alive()
    log = result["obj"].LastErrorText
    expect_fifo_failure(result["ok"], log, folder, path)
    assert "The wait for a reader of the FIFO was aborted." in log
    assert took <= 2, took


@pytest.mark.parametrize("name", LATE_READER)
def test_a_reader_that_comes_late_gets_the_bytes(name, env, tmp_path):
    folder = str(tmp_path / "out")
    path = fifo_target(folder)
    t, result = start(name, env, path)
    # The reader comes once the writer has its object (a connected one for a transfer, whose
    # peer may still be starting) and has had time to reach the FIFO.
    limit = time.monotonic() + 20
    while not env.objects and t.is_alive() and time.monotonic() < limit:
        time.sleep(0.02)
    time.sleep(0.5)
    finish = fifo_reader(path)
    t.join(30)
    data = finish()
    assert not t.is_alive() and result["ok"], result["obj"].LastErrorText
    assert "Waiting for a reader to open the FIFO." in result["obj"].LastErrorText
    check_content(name, data)
    assert stat.S_ISFIFO(os.lstat(path).st_mode) and leftovers(folder) == ["target.out"]


# ---- the target's folder moved away and a link put in its place while a download runs: the
# temporary file is renamed or removed in the folder it was made in, nothing goes through the
# link, and nothing hidden is left anywhere


def all_names(top):
    out = []
    for folder, dirs, files in os.walk(top):
        out += dirs + files
    return out


@pytest.mark.parametrize("outcome", ["hold-ok", "hold-cut"])
@pytest.mark.parametrize("name", ["Ftp2.GetFile", "Http.Download"])
def test_folder_swapped_for_a_link_during_a_download(name, outcome, env, tmp_path):
    folder, moved, elsewhere = tmp_path / "out", tmp_path / "moved", tmp_path / "elsewhere"
    folder.mkdir()
    elsewhere.mkdir()
    HOLD.clear()
    t, result = start(name, env, str(folder / "target.out"), outcome)
    # The temporary file is there from the start; the server holds half the bytes back.
    limit = time.monotonic() + 10
    while not any(n.endswith(".part") for n in os.listdir(folder)):
        assert time.monotonic() < limit and t.is_alive(), "no temporary file appeared"
        time.sleep(0.02)
    os.rename(folder, moved)
    os.symlink("elsewhere", folder)
    HOLD.set()
    t.join(20)
    assert not t.is_alive()
    log = result["obj"].LastErrorText
    assert not [n for n in all_names(tmp_path) if n.endswith(".part")], all_names(tmp_path)
    assert os.listdir(elsewhere) == []
    if outcome == "hold-ok":
        assert result["ok"], log
        assert os.listdir(moved) == ["target.out"]
        assert (moved / "target.out").read_bytes() == SMALL
    elif name == "Ftp2.GetFile":
        # A failed GetFile keeps what arrived under the free name, for a resume.
        assert not result["ok"], log
        assert os.listdir(moved) == ["target.out"]
        kept = (moved / "target.out").read_bytes()
        assert kept and SMALL.startswith(kept)
    else:
        assert not result["ok"], log
        assert os.listdir(moved) == []


# ---- appends, key texts and the upload plan's done file when the disk fills: a tmpfs filled
# to its last page, or a file-size limit (RLIMIT_FSIZE) just past what stands there. True only
# with every byte on disk; otherwise the old file byte for byte and nothing under a new name.

OLD_PAGES = random.Random(84).randbytes(2 * 4096)  # whole pages: any byte more needs a new one
FILLER = "zz.filler"


def fill_to_last_page(folder):
    fill_disk(os.path.join(folder, FILLER))


@contextlib.contextmanager
def file_size_limit(limit):
    """RLIMIT_FSIZE for this process while the block runs (Python ignores SIGXFSZ, so a write
    past the limit fails with EFBIG)."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))


class DiskFault:
    """Where a row writes and what holds it back: "full" (the small tmpfs filled to its last
    page once the old file stands), "room8k" (the same with 8 KiB left free), "fsize" (a
    file-size limit `room` bytes past the old file's length) or "none" (room enough, the
    control)."""
    CAUSE = {"full": "ENOSPC", "room8k": "ENOSPC", "fsize": "EFBIG"}

    def __init__(self, kind, request, tmp_path):
        self.kind = kind
        if kind in ("full", "room8k"):
            self.folder = str(request.getfixturevalue("small_disk"))
            for entry in os.listdir(self.folder):
                path = os.path.join(self.folder, entry)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        else:
            self.folder = str(tmp_path / "out")
            os.makedirs(self.folder)

    def path(self, name, old=None):
        path = os.path.join(self.folder, name)
        if old is not None:
            with open(path, "wb") as f:
                f.write(old)
            os.chmod(path, 0o640)
        return path

    @contextlib.contextmanager
    def holding(self, room):
        if self.kind in ("full", "room8k"):
            fill_to_last_page(self.folder)
        if self.kind == "room8k":
            filler = os.path.join(self.folder, FILLER)
            os.truncate(filler, os.path.getsize(filler) - (8 << 10))
        if self.kind == "fsize":
            with file_size_limit(room):
                yield
        else:
            yield

    def names(self):
        return leftovers(self.folder, FILLER)

    def expect_kept(self, ok, log, path, old):
        """The call failed naming the cause, and the file is as it was (or absent)."""
        assert not ok, log
        assert self.CAUSE[self.kind] in log, log
        if old is None:
            assert not os.path.lexists(path)
            assert self.names() == []
        else:
            assert open(path, "rb").read() == old
            assert os.stat(path).st_mode & 0o777 == 0o640
            assert self.names() == [os.path.basename(path)]


FAULT_KINDS = ["full", "fsize", "none"]


@pytest.mark.parametrize("old", [OLD_PAGES, None], ids=["existing", "new"])
@pytest.mark.parametrize("size", [1000, 4000, 5000])
@pytest.mark.parametrize("fault", FAULT_KINDS)
def test_socket_receive_bytes_to_file_on_a_full_disk(fault, size, old, request, tmp_path):
    disk = DiskFault(fault, request, tmp_path)
    path = disk.path("received.bin", old)
    payload = random.Random(size).randbytes(size)
    with socket.create_server(("127.0.0.1", 0)) as listener:
        s = varnok2.Socket()
        s.ReceivePacketSize = 65536
        assert s.Connect("127.0.0.1", listener.getsockname()[1], 0, 2000), s.LastErrorText
        peer, _ = listener.accept()
        with peer:
            peer.sendall(payload)
            time.sleep(0.2)  # all of it waits in the socket: one receive takes it whole
            with disk.holding(len(old or b"") + 512):
                ok = s.ReceiveBytesToFile(path)
            log = s.LastErrorText
            s.Close(100)
    if fault == "none":
        assert ok, log
        assert open(path, "rb").read() == (old or b"") + payload
        return
    disk.expect_kept(ok, log, path, old)
    assert "Failed to write complete file (2)" in log and "filename: " + path in log, log


def public_key_line():
    return "ssh-ed25519 " + base64.b64encode(b"\0\0\0\x0bssh-ed25519\0\0\0\x20" +
                                             random.Random(85).randbytes(32)).decode() + " me"


KEY_TEXTS = {
    "short": public_key_line(),
    "long": "-----BEGIN OPENSSH PRIVATE KEY-----\r\n" + "\r\n".join(
        base64.b64encode(random.Random(86).randbytes(4400)).decode()[i:i + 70]
        for i in range(0, 5868, 70)) + "\r\n-----END OPENSSH PRIVATE KEY-----\r\n",
}


@pytest.mark.parametrize("old", [OLD_PAGES, None], ids=["existing", "new"])
@pytest.mark.parametrize("text", sorted(KEY_TEXTS))
@pytest.mark.parametrize("fault", FAULT_KINDS)
def test_ssh_key_save_text_on_a_full_disk(fault, text, old, request, tmp_path):
    disk = DiskFault(fault, request, tmp_path)
    path = disk.path("key.txt", old)
    body = KEY_TEXTS[text]
    k = varnok2.SshKey()
    with disk.holding(len(body) // 2):  # the text is written beside, from its first byte
        ok = k.SaveText(body, path)
    log = k.LastErrorText
    if fault == "none":
        assert ok, log
        assert open(path, "rb").read() == body.encode()
        assert disk.names() == ["key.txt"]
        if old is not None:
            assert os.stat(path).st_mode & 0o777 == 0o640
        return
    disk.expect_kept(ok, log, path, old)


@pytest.fixture(scope="module")
def vsftpd():
    if not os.path.exists(ftp_peers.VSFTPD):
        pytest.skip("vsftpd is not installed")
    with ftp_peers.vsftpd_server() as s:
        yield s


def plan_client(server):
    f = varnok2.Ftp2()
    f.Hostname, f.Port, f.Username, f.Password = server.host, server.port, "anonymous", "guest"
    f.IdleTimeoutMs, f.ReadTimeout, f.ConnectTimeout = 5000, 5, 5
    assert f.Connect(), f.LastErrorText
    return f


@pytest.fixture
def upload_plan(vsftpd, tmp_path, request):
    """A local tree of four files, an empty remote folder of the test's own, and the plan
    that uploads the tree there: (client, plan lines, remote folder, file names)."""
    src = tmp_path / "tree"
    src.mkdir()
    names = ["a.bin", "b,2.bin", "c.bin", "d.bin"]
    for i, name in enumerate(names):
        (src / name).write_bytes(random.Random(90 + i).randbytes(3000))
    f = plan_client(vsftpd)
    request.addfinalizer(f.Disconnect)
    remote = "plan_%d" % len(os.listdir(vsftpd.root))
    assert f.CreateRemoteDir(remote) and f.ChangeRemoteDir(remote), f.LastErrorText
    plan = f.CreatePlan(str(src))
    assert f.LastMethodSuccess, f.LastErrorText
    return f, plan, os.path.join(vsftpd.root, remote), names


def uploaded(remote, names):
    """The names the server holds now, each removed so that a later run shows its own."""
    got = sorted(n for n in names if os.path.exists(os.path.join(remote, n)))
    for n in got:
        os.remove(os.path.join(remote, n))
    return got


def done_lines(path):
    """The lines of a done file, which records each line with '\\' turned into '/'."""
    data = open(path, "rb").read()
    assert data.endswith(b"\r\n"), data[-80:]
    return data.decode().split("\r\n")[:-1]


def file_of(line, names):
    return next(n for n in names if line.endswith("," + n.replace(",", "/,")))


# A done file of a whole page: a line more needs a page more.
OLD_DONE = "c,/" + "e" * (4096 - 5) + "\r\n"


@pytest.mark.parametrize("old", [None, OLD_DONE], ids=["new", "existing"])
@pytest.mark.parametrize("fault", ["full", "fsize"])
def test_ftp_put_plan_done_file_on_a_full_disk(fault, old, upload_plan, request, tmp_path):
    """A line that cannot be recorded whole fails the call naming the done file; the resume
    with room uploads what is not recorded, and every line of the done file is a whole plan
    line, so a third run uploads nothing."""
    f, plan, remote, names = upload_plan
    lines = [l.replace("\\", "/") for l in plan.split("\r\n")[:-1]]
    disk = DiskFault(fault, request, tmp_path)
    done = disk.path("done.txt", old and old.encode())
    with disk.holding(len(old or "") + 5):
        ok = f.PutPlan(plan, done)
    log = f.LastErrorText
    assert not ok, log
    assert DiskFault.CAUSE[fault] in log and "alreadyDonePath: " + done in log, log
    first = uploaded(remote, names)
    assert len(first) <= 1, first  # the run stops at the first line it cannot record
    if old is None:
        assert not os.path.lexists(done)
    else:
        assert open(done, "rb").read() == old.encode()
    for entry in os.listdir(disk.folder):  # room again
        if entry == FILLER:
            os.remove(os.path.join(disk.folder, entry))
    assert f.PutPlan(plan, done), f.LastErrorText
    assert uploaded(remote, names) == names
    assert done_lines(done) == ([old.strip()] if old else []) + lines
    assert f.PutPlan(plan, done), f.LastErrorText
    assert uploaded(remote, names) == []


@pytest.mark.parametrize("fault", ["full", "fsize"])
def test_ftp_put_plan_done_file_filling_midway(fault, request, tmp_path):
    """Room for two records and part of a third: the call fails at the third, the two before
    it stay whole and the third is taken back alone; the resume with room records the rest
    after them, every line once."""
    lines = ["d,%d" % i for i in range(6)]
    plan = "".join(l + "\n" for l in lines)
    old = ("c,/" + "e" * (4096 - 12 - 5) + "\r\n").encode()  # 12 bytes short of a page
    disk = DiskFault(fault, request, tmp_path)
    done = disk.path("done.txt", old)
    f = varnok2.Ftp2()
    with disk.holding(len(old) + 12):
        ok = f.PutPlan(plan, done)
    log = f.LastErrorText
    assert not ok, log
    assert DiskFault.CAUSE[fault] in log and "alreadyDonePath: " + done in log, log
    assert open(done, "rb").read() == old + b"d,0\r\nd,1\r\n"
    for entry in os.listdir(disk.folder):  # room again
        if entry == FILLER:
            os.remove(os.path.join(disk.folder, entry))
    assert f.PutPlan(plan, done), f.LastErrorText
    assert done_lines(done) == [old.decode().strip()] + lines


def test_ftp_put_plan_resume_ignores_a_cut_last_line(upload_plan, tmp_path):
    """A done file whose last line was cut as it was written (its first half, no line end):
    the resume takes it for no record, uploads that file again, and the next line starts on
    a line of its own."""
    f, plan, remote, names = upload_plan
    lines = [l.replace("\\", "/") for l in plan.split("\r\n")[:-1]]
    assert lines[0].startswith("c,") and all(l.startswith("p,") for l in lines[1:])
    done = tmp_path / "done.txt"
    cut = lines[2][:len(lines[2]) // 2]
    done.write_bytes(("\r\n".join(lines[:2]) + "\r\n" + cut).encode())
    assert f.PutPlan(plan, str(done)), f.LastErrorText
    assert uploaded(remote, names) == sorted(file_of(l, names) for l in lines[2:])
    # "c," lines are carried out (and recorded) on every run.
    assert done_lines(str(done)) == lines[:2] + lines[:1] + lines[2:]
    assert f.PutPlan(plan, str(done)), f.LastErrorText
    assert uploaded(remote, names) == []


# ---- copies and appends on a full disk (0 or 8 KiB free) or past a file-size limit: a copy is
# made beside its target like every other writer, and a failed append takes back its own
# bytes. True only with every byte there; otherwise the old file byte for byte, its mode,
# nothing beside it, and the cause named.

COPY_NAME = "target.bin"  # the copied file's name, which an archive entry made from it keeps


def copy_source(env):
    """The file the copies read (made before the disk is held back)."""
    path = os.path.join(env.src, COPY_NAME)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(SMALL)
    return path


def c_file_copy(env, path):
    o = varnok2.FileAccess()
    return o.FileCopy(copy_source(env), path, False), o


def c_compress_none(method):
    def write(env, path):
        o = varnok2.Compression()
        o.Algorithm = "none"
        return getattr(o, method)(copy_source(env), path), o
    return write


def c_unzip_file_entry(env, path):
    o = varnok2.Zip()
    o.NewZip(os.path.join(env.src, "made.zip"))
    copy_source(env)
    o.AppendFromDir = env.src
    assert o.AppendOneFileOrDir(COPY_NAME, False), o.LastErrorText
    return o.Unzip(os.path.dirname(path)) == 1, o


def a_http_append(env, path):
    o = varnok2.Http()
    o.ReadTimeout = SHORT_S
    return o.DownloadAppend("http://127.0.0.1:%d/small" % env.http_port, path), o


def a_stream_append(env, path):
    s = varnok2.Stream()
    s.SinkFile = path
    s.SinkFileAppend = True
    ok, logs = s.WriteBytes(memoryview(SMALL)), Logs()
    logs.LastErrorText = s.LastErrorText  # the write's log: closing starts a new one
    s.WriteClose()
    return ok, logs


def a_stream_append_pieces(env, path):
    """4 KiB at a time: the pieces written before the one that fails are taken back too."""
    s = varnok2.Stream()
    s.SinkFile = path
    s.SinkFileAppend = True
    ok, logs = True, Logs()
    for at in range(0, len(SMALL), 4096):
        ok = s.WriteBytes(memoryview(SMALL[at:at + 4096]))
        if not ok:
            logs.LastErrorText = s.LastErrorText
            break
    s.WriteClose()
    return ok, logs


COPIES = {"FileAccess.FileCopy": c_file_copy,
          "Compression.CompressFile none": c_compress_none("CompressFile"),
          "Compression.DecompressFile none": c_compress_none("DecompressFile"),
          "Zip.Unzip of a file entry": c_unzip_file_entry}
APPENDS = {"Http.DownloadAppend": a_http_append, "Stream.SinkFileAppend": a_stream_append,
           "Stream.SinkFileAppend in pieces": a_stream_append_pieces}


@pytest.mark.parametrize("old", [OLD_PAGES, None], ids=["existing", "new"])
@pytest.mark.parametrize("name", sorted(COPIES) + sorted(APPENDS))
@pytest.mark.parametrize("fault", ["full", "room8k", "fsize", "none"])
def test_copies_and_appends_on_a_full_disk(fault, name, old, env, request, tmp_path):
    disk = DiskFault(fault, request, tmp_path)
    path = disk.path(COPY_NAME, old)
    copy_source(env)
    with disk.holding(len(old or b"") + (8 << 10)):
        ok, obj = (COPIES.get(name) or APPENDS[name])(env, path)
    log = obj.LastErrorText
    if fault == "none":
        assert ok, log
        assert open(path, "rb").read() == ((old or b"") if name in APPENDS else b"") + SMALL
        assert disk.names() == [COPY_NAME]
        return
    disk.expect_kept(ok, log, path, old)


@contextlib.contextmanager
def umask(mask):
    old = os.umask(mask)
    try:
        yield
    finally:
        os.umask(old)


@pytest.mark.parametrize("over", [None, 0o644, 0o666], ids=["new", "over 0644", "over 0666"])
@pytest.mark.parametrize("name", sorted(COPIES))
def test_a_copy_has_its_sources_mode(name, over, env, tmp_path):
    """A private source copied under umask 022 stays private, at a new name and over a wider
    file, as shutil.copy2 copies it; the copy's bytes are the source's."""
    src = copy_source(env)
    os.chmod(src, 0o600)
    got = {}
    with umask(0o022):
        for by in ("ours", "shutil.copy2"):
            folder = tmp_path / by.replace(".", "_")
            folder.mkdir()
            path = str(folder / COPY_NAME)
            if over is not None:
                with open(path, "wb") as f:
                    f.write(OLD)
                os.chmod(path, over)
            if by == "ours":
                ok, obj = COPIES[name](env, path)
                assert ok, obj.LastErrorText
            else:
                shutil.copy2(src, path)
            got[by] = (oct(stat.S_IMODE(os.stat(path).st_mode)), open(path, "rb").read() == SMALL)
            assert leftovers(str(folder)) == [COPY_NAME]
    assert got["ours"] == got["shutil.copy2"] == (oct(0o600), True)


# source owner, source mode, what stands at the target (None, or its owner), the copy's mode:
# the setuid and setgid bits stay only where the copy keeps the owner and group they were
# the source's for (the copy is root's own, or keeps the replaced file's owner and group).
SETUID_COPIES = [
    ((0, 0), 0o4755, None, 0o4755),
    ((1234, 2345), 0o6755, None, 0o0755),
    ((1234, 2345), 0o6755, (1234, 2345), 0o6755),
    ((1234, 2345), 0o6755, (1234, 0), 0o4755),
    ((1234, 2345), 0o4755, (3000, 2345), 0o0755),
]


@pytest.mark.skipif(not ROOT, reason="giving files other owners needs root")
@pytest.mark.parametrize("source_owner,source_mode,target_owner,expected", SETUID_COPIES)
@pytest.mark.parametrize("name", sorted(COPIES))
def test_a_copy_keeps_setuid_only_with_its_owner(name, source_owner, source_mode, target_owner,
                                                  expected, env, tmp_path):
    src = copy_source(env)
    os.chown(src, *source_owner)
    os.chmod(src, source_mode)
    folder = tmp_path / "out"
    folder.mkdir()
    path = str(folder / COPY_NAME)
    if target_owner is not None:
        with open(path, "wb") as f:
            f.write(OLD)
        os.chown(path, *target_owner)
        os.chmod(path, 0o644)
    ok, obj = COPIES[name](env, path)
    assert ok, obj.LastErrorText
    st = os.stat(path)
    assert (st.st_uid, st.st_gid) == (target_owner or (0, 0))
    assert oct(stat.S_IMODE(st.st_mode)) == oct(expected)
    assert open(path, "rb").read() == SMALL


# ---- a download held half way: the file beside a file is private while it is written, and
# what the download replaces is looked at once, at its end

NOBODY = 65534


@pytest.fixture
def shared_folder():
    """A folder another user can reach (pytest's own are the owner's only)."""
    base = tempfile.mkdtemp(prefix="vn_shared_")
    os.chmod(base, 0o755)
    yield base
    shutil.rmtree(base, ignore_errors=True)


def wait_for_temp(folder, t):
    limit = time.monotonic() + 10
    while True:
        names = [n for n in os.listdir(folder) if n.endswith(".part")]
        if names:
            return os.path.join(folder, names[0])
        assert time.monotonic() < limit and t.is_alive(), "no temporary file appeared"
        time.sleep(0.02)


def opened_as_nobody(path):
    """What another user's open of the path for reading gives: "read" or the errno's name."""
    r = subprocess.run([sys.executable, "-c", "import errno, sys\ntry:\n open(sys.argv[1], 'rb')"
                        "\n print('read')\nexcept OSError as e:\n print(errno.errorcode[e.errno])",
                        path], user=NOBODY, group=NOBODY, extra_groups=[], capture_output=True,
                       text=True, timeout=30, cwd="/")
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


# the mode of the file the download replaces (None: a new name), the temporary file's mode
# while the download is held, and what another user's open of it gives
HELD_TEMPS = [(0o600, 0o600, "EACCES"), (0o644, 0o600, "EACCES"), (None, 0o644, "read")]


@pytest.mark.skipif(not ROOT, reason="opening a file as another user needs root")
@pytest.mark.parametrize("old_mode,temp_mode,other_user", HELD_TEMPS)
def test_the_file_beside_a_file_is_private_while_it_is_written(old_mode, temp_mode, other_user,
                                                               env, shared_folder):
    """An existing file's replacement is the owner's only until it gets that file's mode, just
    before the rename; at a new name the file is created as an open creates it, with the mode
    it keeps."""
    path = os.path.join(shared_folder, "target.out")
    if old_mode is not None:
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, old_mode)
    HOLD.clear()
    with umask(0o022):
        t, result = start("Http.Download", env, path, "hold-ok")
        try:
            temp = wait_for_temp(shared_folder, t)
            held = (oct(stat.S_IMODE(os.stat(temp).st_mode)), opened_as_nobody(temp))
        finally:
            HOLD.set()
            t.join(20)
    assert held == (oct(temp_mode), other_user)
    assert result["ok"], result["obj"].LastErrorText
    assert open(path, "rb").read() == SMALL
    assert stat.S_IMODE(os.stat(path).st_mode) == (old_mode or 0o644)
    assert leftovers(shared_folder) == ["target.out"]


A, V = (1234, 2345), (3000, 3000)  # the folder's owner, and a third user


def swap_hard_link(path, elsewhere):
    """The name becomes a hard link to the third user's 0666 file."""
    victim = os.path.join(elsewhere, "victims")
    with open(victim, "wb") as f:
        f.write(OLD)
    os.chown(victim, *V)
    os.chmod(victim, 0o666)
    os.link(victim, path + ".new")
    os.rename(path + ".new", path)


def swap_new_file(path, elsewhere):
    """The folder's owner puts a new private file at the name."""
    with open(path + ".new", "wb") as f:
        f.write(OLD)
    os.chown(path + ".new", *A)
    os.chmod(path + ".new", 0o600)
    os.rename(path + ".new", path)


# what is done to the name while the download is held, and the result's owner, group and
# mode: the file the download began with gives them; a later file of its owner, its newer mode;
# a hard link to another user's file gives nothing, and a name left empty is written as free
SWAPS = {
    "nothing": (None, (A, 0o4755)),
    "hard link to a third user's 0666 file": (swap_hard_link, (A, 0o4755)),
    "new private file of the folder's owner": (swap_new_file, (A, 0o600)),
    "removed": (lambda path, elsewhere: os.remove(path), (A, 0o4755)),
}


@pytest.mark.skipif(not ROOT, reason="giving files other owners needs root")
@pytest.mark.parametrize("swap", sorted(SWAPS))
def test_a_name_swapped_during_a_download_never_gives_setuid_to_another_owner(swap, env,
                                                                             tmp_path):
    """Root downloads over a user's 4755 file in that user's folder while the user swaps the
    name: setuid stays only with the owner it belonged to."""
    change, expected = SWAPS[swap]
    folder, elsewhere = tmp_path / "users", tmp_path / "elsewhere"
    folder.mkdir()
    elsewhere.mkdir()
    os.chown(folder, *A)
    path = str(folder / "target.out")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chown(path, *A)
    os.chmod(path, 0o4755)
    HOLD.clear()
    t, result = start("Http.Download", env, path, "hold-ok")
    try:
        wait_for_temp(str(folder), t)
        if change:
            change(path, str(elsewhere))
    finally:
        HOLD.set()
        t.join(20)
    log = result["obj"].LastErrorText
    assert result["ok"], log
    st = os.stat(path)
    assert ((st.st_uid, st.st_gid), oct(stat.S_IMODE(st.st_mode))) == (expected[0],
                                                                        oct(expected[1]))
    assert open(path, "rb").read() == SMALL
    assert leftovers(str(folder)) == ["target.out"]
    if change is swap_hard_link:  # the third user's file is as it was
        victim = os.path.join(str(elsewhere), "victims")
        assert open(victim, "rb").read() == OLD
        assert stat.S_IMODE(os.stat(victim).st_mode) == 0o666


# ---- a call that opens its file only once the server has answered (SFtp: the remote file's
# open; Mht and Imap: the whole page or attachment; a Stream's sink file: its first bytes) takes the owner, group and mode of the file
# at the name when it began: while the server holds its answer, user 1234, a member of the
# folder's group, renames his own 0644 file over root's 0600 one, and gets none of root's bytes

def late_sftp(env, path, request, method="DownloadFileByName"):
    root = request.getfixturevalue("slow_open_root")
    for name in ("opened", "go"):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(root, name))
    o = sftp_to(request, "sshd_slow_open")
    return ((lambda: (getattr(o, method)("data.bin", path), o)),
            lambda: os.path.exists(os.path.join(root, "opened")),
            lambda: open(os.path.join(root, "go"), "w").close(), SMALL)


def late_sftp_sync(env, path, request, first=None, mode=0, hold_list=False):
    """SyncTreeDownload of one file, the name of `path`, into its folder (the sync's root):
    the decision is made, and the file's start looked at, before the held OPEN. With `first`,
    the listing names that file before it: the OPEN held is the first one's. With `hold_list`,
    the server holds the listing itself, before the sync has seen any name."""
    root = request.getfixturevalue("slow_open_root")
    for name in ("opened", "go", "listed", "holdlist"):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(root, name))
    with open(os.path.join(root, "listed"), "w") as f:
        f.write("\n".join(([first] if first else []) + [os.path.basename(path)]))
    request.addfinalizer(lambda: os.remove(os.path.join(root, "listed")))
    if hold_list:
        open(os.path.join(root, "holdlist"), "w").close()
        request.addfinalizer(lambda: os.remove(os.path.join(root, "holdlist")))
    o = sftp_to(request, "sshd_slow_open")
    return ((lambda: (o.SyncTreeDownload("dir", os.path.dirname(path), mode, False), o)),
            lambda: os.path.exists(os.path.join(root, "opened")),
            lambda: open(os.path.join(root, "go"), "w").close(), SMALL)


def late_mht(env, path, request):
    HOLD.clear()
    HELD.clear()
    o = varnok2.Mht()
    url = "http://127.0.0.1:%d/hold-ok" % env.http_port
    return (lambda: (o.GetAndSaveMHT(url, path), o)), HELD.is_set, HOLD.set, b"Content-Type"


def late_imap(env, path, request):
    """FetchAttachment of an e-mail's attachment (its fields, no content) from a scripted
    server that holds the UID FETCH."""
    if INTEROP not in sys.path:
        sys.path.insert(0, INTEROP)
    from imap_hostile_server import HostileImap
    held, go = threading.Event(), threading.Event()

    def script(c, srv):
        c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        while True:
            tag, rest = c.command(timeout=20)
            word = rest.split(b" ", 1)[0].upper()
            if word == b"UID":
                held.set()
                go.wait(10)
                c.send(b"* 1 FETCH (UID 7 BODY[2] {%d}\r\n" % len(SMALL) + SMALL + b")\r\n" +
                       tag.encode() + b" OK done\r\n")
            elif word == b"SELECT":
                c.send("* 1 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n" + tag + " OK [READ-WRITE] x\r\n")
            else:
                c.send(tag + " OK done\r\n")

    srv = HostileImap(script)
    request.addfinalizer(srv.close)
    o = varnok2.Imap()
    o.Port, o.ReadTimeout = srv.port, 10
    assert o.Connect("127.0.0.1") and o.Login("u", "p") and o.SelectMailbox("INBOX"), \
        o.LastErrorText
    e = varnok2.Email()
    assert e.SetFromMimeText("vnx-imap-uid: 7\r\nvnx-imap-isUid: YES\r\n"
                             "vnx-imap-attach-pt-1: 2\r\nvnx-imap-attach-nm-1: a.bin\r\n"
                             "vnx-imap-attach-enc-1: 8bit\r\nvnx-imap-attach-sz-1: %d\r\n"
                             "Subject: x\r\n\r\nbody\r\n" % len(SMALL))
    return (lambda: (o.FetchAttachment(e, 0, path), o)), held.is_set, go.set, SMALL


def late_stream(run):
    """A Stream with SinkFile that run(env, stream) feeds from a server holding back its body."""
    def make(env, path, request):
        HOLD.clear()
        HELD.clear()
        s = sink_stream(env, path)

        def call():
            ok, o = run(env, s)
            return s.WriteClose() and ok, o
        return call, HELD.is_set, HOLD.set, SMALL
    return make


def rest_full_held(env, s):
    o = rest(env)
    assert o.SetResponseBodyStream(200, False, s), o.LastErrorText
    return o.FullRequestNoBody("GET", "/hold-first") == "OK", o


LATE_OPENERS = {"SFtp.DownloadFileByName": late_sftp, "SFtp.SyncTreeDownload": late_sftp_sync,
                "Mht.GetAndSaveMHT": late_mht,
                "Imap.FetchAttachment": late_imap,
                "Ftp2.GetFileToStream": late_stream(
                    lambda env, s: (lambda o: (o.GetFileToStream("hold-first", s), o))(ftp(env))),
                "Rest.FullRequestNoBody to a body stream": late_stream(rest_full_held)}


def group_folder(shared_folder):
    """shared_folder/group, root's, 0775 to user 1234's group."""
    folder = os.path.join(shared_folder, "group")
    os.mkdir(folder)
    os.chown(folder, 0, A[1])
    os.chmod(folder, 0o775)
    return folder


# ---- a link user 1234 puts at a free name while the server holds its answer is never
# followed: open(2) at the call's start made (or would have made) root's own file there, so
# root's private file the link names stays as it was, and the name holds root's new file or
# his link (an appender's file, made at the start, was renamed over by him).

@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("name", sorted(LATE_OPENERS) + ["SFtp.ResumeDownloadFileByName"])
def test_a_link_put_at_a_free_name_during_the_call_is_not_followed(name, env, shared_folder,
                                                                  request):
    folder = group_folder(shared_folder)
    roots, path = os.path.join(folder, "roots"), os.path.join(folder, "target.out")
    with open(roots, "wb") as f:
        f.write(OLD)
    os.chmod(roots, 0o600)
    if name == "SFtp.ResumeDownloadFileByName":
        opener = late_sftp(env, path, request, "ResumeDownloadFileByName")
    else:
        opener = LATE_OPENERS[name](env, path, request)
    ok, log = run_held(opener, path, "import os,sys\np=sys.argv[1]\n"
                       "os.symlink('roots',p+'.lnk')\nos.rename(p+'.lnk',p)")
    assert ok, log
    st = os.stat(roots)
    assert (st.st_uid, oct(stat.S_IMODE(st.st_mode))) == (0, oct(0o600)), log
    assert open(roots, "rb").read() == OLD, log
    if not os.path.islink(path):
        assert os.lstat(path).st_uid == 0 and open(path, "rb").read().startswith(opener[3])
    assert leftovers(folder) == ["roots", "target.out"]


def run_held(opener, path, act):
    """The opener's call on a thread; once its server holds the answer, user 1234 (A) runs the
    Python code `act` with the path. Returns (ok, log)."""
    call, held, release, _ = opener
    result = {}
    t = threading.Thread(target=lambda: result.update(zip(("ok", "obj"), call())), daemon=True)
    t.start()
    try:
        limit = time.monotonic() + 10
        while not held():
            assert time.monotonic() < limit and t.is_alive(), "the server was not reached"
            time.sleep(0.01)
        subprocess.run([sys.executable, "-c", act, path], check=True, user=A[0], group=A[1],
                       extra_groups=[A[1]], cwd="/", timeout=30)
    finally:
        release()
        t.join(20)
    return result["ok"], result["obj"].LastErrorText


@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("name", sorted(LATE_OPENERS))
def test_a_call_that_opens_late_takes_the_file_at_the_name_when_it_began(name, env,
                                                                       shared_folder, request):
    folder = group_folder(shared_folder)
    path = os.path.join(folder, "target.out")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o600)
    opener = LATE_OPENERS[name](env, path, request)
    ok, log = run_held(opener, path, "import os,sys\np=sys.argv[1]\n"
                       "with open(p+'.his','wb') as f: f.write(b'his own')\n"
                       "os.chmod(p+'.his',0o644)\nos.rename(p+'.his',p)")
    expected = opener[3]
    assert ok, log
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))) == (0, 0, oct(0o600)), log
    assert open(path, "rb").read().startswith(expected)
    assert opened_as_nobody(path) == "EACCES"
    assert leftovers(folder) == ["target.out"]


# A sync looks at every name of a folder's listing when the listing comes: user 1234 puts his own
# 0644 file at a name of it, free then, while an earlier file of the listing downloads; the name
# is written as the free name it was, root's file, whatever the mode (before, his file decided
# "exists" and got root's bytes with his owner).
@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("mode", [0, 1, 2])
def test_a_file_put_at_a_listed_free_name_during_a_sync_decides_nothing(mode, env, shared_folder,
                                                                       request):
    folder = group_folder(shared_folder)
    path = os.path.join(folder, "target.out")
    opener = late_sftp_sync(env, path, request, first="a.out", mode=mode)
    ok, log = run_held(opener, path, "import os,sys\np=sys.argv[1]\n"
                       "with open(p+'.his','wb') as f: f.write(b'his own')\n"
                       "os.chmod(p+'.his',0o644)\nos.rename(p+'.his',p)")
    assert ok, log
    assert os.stat(path).st_uid == 0, log
    assert open(path, "rb").read() == SMALL, log
    assert leftovers(folder) == ["a.out", "target.out"]


# What the sync decides and writes comes from the local tree as it stood when the call began, as
# open(2) then would have met it, even for a name the server lists only later: while the server
# holds the listing, user 1234 puts his own 0644 file at the name, free then or root's 0600 file.
# A free name gets root's file whatever the mode; root's file is replaced (mode 0) by root's 0600
# file, or (modes 1 and 2: it stood and is not older) not written at all, so his file keeps his
# bytes. Never does his file get root's bytes (before, his planted file decided and lent its
# owner and mode, and mode 1 took a planted file for one that stood).
@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("mode", [0, 1, 2])
@pytest.mark.parametrize("at_start", ["free", "root's file"])
def test_a_file_put_at_a_name_before_the_sync_lists_it_decides_nothing(at_start, mode, env,
                                                                      shared_folder, request):
    folder = group_folder(shared_folder)
    path = os.path.join(folder, "target.out")
    if at_start != "free":
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o600)
    opener = late_sftp_sync(env, path, request, mode=mode, hold_list=True)
    judge_by_the_start(opener, path, at_start, at_start == "free" or mode == 0)
    assert leftovers(folder) == ["target.out"]


def judge_by_the_start(opener, path, at_start, written):
    """While the opener's server holds the listing, user 1234 puts his own 0644 file at `path`;
    then `path` holds root's new file (0600 over root's file) where the call's start decided a
    download (`written`), else his file as he left it."""
    ok, log = run_held(opener, path, "import os,sys\np=sys.argv[1]\n"
                       "with open(p+'.his','wb') as f: f.write(b'his own')\n"
                       "os.chmod(p+'.his',0o644)\nos.rename(p+'.his',p)")
    assert ok, log
    st = os.stat(path)
    if written:
        assert open(path, "rb").read() == SMALL, log
        assert (st.st_uid, st.st_gid) == (0, 0), log
        if at_start != "free":
            assert stat.S_IMODE(st.st_mode) == 0o600, log
            assert opened_as_nobody(path) == "EACCES", log
    else:
        assert open(path, "rb").read() == b"his own", log
        assert st.st_uid == A[0], log


def late_ftp_tree(env, path, request, call):
    """An Ftp2 tree download of one remote file, the name of `path` (SMALL, listed as of 2020),
    into its folder (the call's local root): `call(ftp, root)` runs it. The server holds its
    first listing, before the call has seen any name."""
    held, go = threading.Event(), threading.Event()

    class HoldsTheListing(ftp_peers.FakeTree):
        def __call__(self, c, server):
            line = c.line

            def watched():
                got = line()
                if got and got.upper().startswith("LIST") and not held.is_set():
                    held.set()
                    go.wait(20)
                return got
            c.line = watched
            return super().__call__(c, server)

    srv = ftp_peers.Scripted(HoldsTheListing({os.path.basename(path): SMALL}), "127.0.0.1", 0)
    request.addfinalizer(srv.stop)
    o = ftp(env, srv.port)
    return (lambda: (call(o, os.path.dirname(path)), o)), held.is_set, go.set, SMALL


# what each tree download decides for a file the local root held as it stood at the call's
# start: (free name, root's older 0600 file of another size) -> whether it downloads
FTP_TREE_STARTS = {
    "DownloadTree": (lambda o, r: o.DownloadTree(r), (True, True)),
    "MGetFiles": (lambda o, r: o.MGetFiles("*", r) == 1, (True, True)),
    # a resume continues only the file the start held: neither of these
    "DownloadTree with RestartNext": (lambda o, r: setattr(o, "RestartNext", True) or
                                      o.DownloadTree(r), (True, True)),
    "SyncLocalTree 1 (missing)": (lambda o, r: o.SyncLocalTree(r, 1), (True, False)),
    "SyncLocalTree 2 (missing or newer)": (lambda o, r: o.SyncLocalTree(r, 2), (True, True)),
    "SyncLocalTree 3 (newer)": (lambda o, r: o.SyncLocalTree(r, 3), (False, True)),
    "SyncLocalTree 5 (missing or resized)": (lambda o, r: o.SyncLocalTree(r, 5), (True, True)),
    "SyncLocalTree 6 (any)": (lambda o, r: o.SyncLocalTree(r, 6), (True, True)),
    "SyncLocalDir 1 (missing)": (lambda o, r: o.SyncLocalDir(r, 1), (True, False)),
    "SyncLocalDir 3 (newer)": (lambda o, r: o.SyncLocalDir(r, 3), (False, True)),
}


# The FTP form: while the server holds the listing, user 1234 puts his own new 0644 file at
# the name, free at the start or root's 0600 file of 2010. What the call does is what the
# start's tree decides: root's file where it downloads (0600 over root's file), his file
# untouched where it does not. His file never decides (exists, newer, size) and never lends
# its owner to root's bytes.
@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("name", sorted(FTP_TREE_STARTS))
@pytest.mark.parametrize("at_start", ["free", "root's file"])
def test_a_file_put_at_a_name_before_the_ftp_listing_decides_nothing(at_start, name, env,
                                                                    shared_folder, request):
    folder = group_folder(shared_folder)
    path = os.path.join(folder, "target.out")
    call, wants = FTP_TREE_STARTS[name]
    if at_start != "free":
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o600)
        os.utime(path, (1262304000, 1262304000))  # 2010
    opener = late_ftp_tree(env, path, request, call)
    judge_by_the_start(opener, path, at_start, wants[at_start != "free"])
    assert leftovers(folder) == ["target.out"]


# The path is resolved once, when the call began: user 1234's link at the path leads to his own
# file then, and to root's 0600 file once he turns it while the server holds its answer; the
# call writes where open(2) at its start would have, his file (which keeps his owner and mode),
# and root's file, where the link now leads, stays as it was.
LINK_FOLLOWERS = ["Mht.GetAndSaveMHT", "Ftp2.GetFileToStream",
                  "Rest.FullRequestNoBody to a body stream"]


@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("name", LINK_FOLLOWERS)
def test_a_link_turned_during_the_call_gives_nothing_of_where_it_led(name, env, shared_folder,
                                                                     request):
    folder = group_folder(shared_folder)
    roots, his, path = (os.path.join(folder, n) for n in ("roots", "his", "target.out"))
    for p, ids, mode, data in ((roots, (0, 0), 0o600, OLD), (his, A, 0o644, b"his own")):
        with open(p, "wb") as f:
            f.write(data)
        os.chown(p, *ids)
        os.chmod(p, mode)
    os.symlink("his", path)
    os.lchown(path, *A)
    opener = LATE_OPENERS[name](env, path, request)
    ok, log = run_held(opener, path, "import os,sys\np=sys.argv[1]\n"
                       "os.symlink('roots',p+'.lnk')\nos.rename(p+'.lnk',p)")
    expected = opener[3]
    assert ok, log
    st = os.stat(roots)
    assert (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))) == (0, 0, oct(0o600)), log
    assert open(roots, "rb").read() == OLD, log
    st = os.stat(his)
    assert (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))) == (*A, oct(0o644)), log
    assert open(his, "rb").read().startswith(expected)
    assert os.readlink(path) == "roots"


# ---- a folder user 1234 moves while the server holds its answer, a link to his own folder put
# at its old name: open(2) at the call's start would hold the file's folder, so the file is made
# (or stays) in the moved folder, root's, and his folder gets nothing; a replacement's log names
# the move, and an append that fails removes the empty file it made there.

def late_http(method, which):
    def make(env, path, request):
        HOLD.clear()
        HELD.clear()
        o = varnok2.Http()
        url = "http://127.0.0.1:%d/%s" % (env.http_port, which)
        return (lambda: (getattr(o, method)(url, path), o)), HELD.is_set, HOLD.set, \
            PAYLOADS[which]
    return make


FOLDER_MOVED = dict(LATE_OPENERS, **{
    "SFtp.ResumeDownloadFileByName":
        lambda env, path, request: late_sftp(env, path, request, "ResumeDownloadFileByName"),
    "Http.Download": late_http("Download", "hold-ok"),
    "Http.ResumeDownload": late_http("ResumeDownload", "hold-ok"),
    "Http.DownloadAppend": late_http("DownloadAppend", "hold-ok"),
    "Http.DownloadAppend cut off": late_http("DownloadAppend", "hold-cut")})
# rows whose call renames its file into place and logs it in the object the call is made on
MOVE_LOGGED = {"SFtp.DownloadFileByName", "Mht.GetAndSaveMHT", "Imap.FetchAttachment",
               "Http.Download", "Http.ResumeDownload"}


@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("name", sorted(FOLDER_MOVED))
def test_a_folder_moved_during_the_call_keeps_the_file_where_it_went(name, env, shared_folder,
                                                                   request):
    scene = os.path.join(group_folder(shared_folder), "scene")
    his = os.path.join(shared_folder, "his")
    os.mkdir(scene)
    os.mkdir(his)
    os.chown(his, *A)
    path = os.path.join(scene, "target.out")
    opener = FOLDER_MOVED[name](env, path, request)
    ok, log = run_held(opener, path, "import os,sys\nd=os.path.dirname(sys.argv[1])\n"
                       "os.rename(d,d+'.moved')\nos.symlink(%r,d)" % his)
    moved = scene + ".moved"
    assert (os.readlink(scene), os.listdir(his)) == (his, []), log
    if name.endswith("cut off"):
        assert not ok and os.listdir(moved) == [], log
        return
    assert ok, log
    assert leftovers(moved) == ["target.out"]
    assert os.stat(os.path.join(moved, "target.out")).st_uid == 0
    assert open(os.path.join(moved, "target.out"), "rb").read().startswith(opener[3])
    if name in MOVE_LOGGED:
        assert "The output file's folder was moved during the call" in log, log


# ---- an ordinary user downloads to a free name in a sticky folder, the kernel's protections
# off; user 3000 puts his own 0666 file at the name before the response comes: the user may
# not rename over it, and open(2) at the call's start would have made the name his, so the
# call fails and the file gets none of the user's bytes.

@pytest.mark.skipif(not ROOT, reason="acting as other users needs root")
def test_a_file_put_at_a_free_name_never_gets_an_ordinary_users_download(shared_folder):
    folder = os.path.join(shared_folder, "sticky")
    os.mkdir(folder)
    os.chmod(folder, 0o1777)
    path = os.path.join(folder, "target.out")

    class PutsHisFile(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            with open(path + ".his", "wb") as f:
                f.write(b"his own")
            os.chown(path + ".his", *V)
            os.chmod(path + ".his", 0o666)
            os.rename(path + ".his", path)
            self.send_response(200)
            self.send_header("Content-Length", str(len(SMALL)))
            self.end_headers()
            self.wfile.write(SMALL)

        def log_message(self, *a):
            pass

    with kernel_settings(protected_regular=0), loopback_http(PutsHisFile) as port:
        def download():
            o = varnok2.Http()
            return o.Download("http://127.0.0.1:%d/f" % port, path), o.LastErrorText
        ok, log = as_nobody(download)
    assert not ok, log
    assert open(path, "rb").read() == b"his own"
    assert os.stat(path).st_uid == V[0]
    assert leftovers(folder) == ["target.out"]


# ---- Crypt2 writes a password-based encryption's whole output once its key is derived, long
# work at a high iteration count: user 1234's link to his own 0644 file, put at the free output
# name once the call has spent a tenth of a second of CPU deriving, is never followed, and his
# file gets none of root's bytes.

def cpu_ticks(tid):
    """The user and system CPU time of thread `tid` of this process, in clock ticks."""
    with open("/proc/self/task/%d/stat" % tid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


@pytest.mark.skipif(not ROOT, reason="racing as another user needs root")
@pytest.mark.parametrize("method", ["VnEncryptFile", "VnDecryptFile"])
def test_a_link_put_at_a_free_name_while_crypt2_derives_its_key_is_not_followed(method,
                                                                              shared_folder):
    folder = group_folder(shared_folder)
    his, path = os.path.join(folder, "his"), os.path.join(folder, "target.out")
    with open(his, "wb") as f:
        f.write(b"his own")
    os.chown(his, *A)
    os.chmod(his, 0o644)
    c = varnok2.Crypt2()
    c.CryptAlgorithm, c.PbesAlgorithm, c.PbesPassword, c.KeyLength = "pbes2", "aes", "pw", 128
    source = os.path.join(shared_folder, "plain")
    with open(source, "wb") as f:
        f.write(SMALL)
    c.IterationCount = 20_000_000  # seconds of derivation
    if method == "VnDecryptFile":
        assert c.VnEncryptFile(source, source + ".enc"), c.LastErrorText
        source += ".enc"
    result = {}
    t = threading.Thread(target=lambda: result.update(ok=getattr(c, method)(source, path)))
    t.start()
    while t.is_alive() and (t.native_id is None or cpu_ticks(t.native_id) < 10):
        time.sleep(0.005)
    assert t.is_alive(), "the call ended before the link was put"
    os.symlink("his", path + ".lnk")
    os.lchown(path + ".lnk", *A)
    os.rename(path + ".lnk", path)
    t.join(600)
    assert result["ok"], c.LastErrorText
    st = os.stat(his)
    assert (st.st_uid, oct(stat.S_IMODE(st.st_mode))) == (A[0], oct(0o644))
    assert open(his, "rb").read() == b"his own"
    assert not os.path.islink(path) and os.lstat(path).st_uid == 0
    assert leftovers(folder) == ["his", "target.out"]


@pytest.mark.parametrize("old", [OLD, None], ids=["existing", "new"])
def test_a_download_append_cut_part_way_leaves_the_file_as_it_was(old, env, tmp_path):
    """The server ends the connection after 3 MiB of 6, more than the download holds back
    before it writes: what it appended is taken back (a file it made is removed)."""
    folder = tmp_path / "out"
    folder.mkdir()
    path = folder / "target.out"
    if old is not None:
        path.write_bytes(old)
    o = varnok2.Http()
    o.ReadTimeout = SHORT_S
    ok = o.DownloadAppend("http://127.0.0.1:%d/cut-late" % env.http_port, str(path))
    assert not ok, o.LastErrorText
    if old is None:
        assert not path.exists()
    else:
        assert path.read_bytes() == old
    assert leftovers(str(folder)) == ([] if old is None else ["target.out"])


# ---- a failed append beside another process appending records: the failing calls (a file-size
# limit reached part way through their bytes) take back only their own bytes, never a record,
# and never write over one

RECORDER = """
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
print("started", flush=True)
n, end = 0, time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    os.write(fd, (b"record %08d " % n).ljust(63, b".") + b"\\n")
    os.fsync(fd)
    n += 1
print(n)
"""
OURS = b"\xff" * 1000  # bytes no record holds
PAYLOADS["ours"] = OURS


def records(n):
    return b"".join((b"record %08d " % i).ljust(63, b".") + b"\n" for i in range(n))


def socket_appender(env, request):
    listener = socket.create_server(("127.0.0.1", 0))
    request.addfinalizer(listener.close)
    s = varnok2.Socket()
    assert s.Connect("127.0.0.1", listener.getsockname()[1], 0, 2000), s.LastErrorText
    peer, _ = listener.accept()
    request.addfinalizer(peer.close)
    request.addfinalizer(lambda: s.Close(100))

    def append(path):
        peer.sendall(OURS)
        return s.ReceiveBytesToFile(path), s
    return append


def http_appender(env, request):
    o = varnok2.Http()
    o.ReadTimeout = SHORT_S
    return lambda path: (o.DownloadAppend("http://127.0.0.1:%d/ours" % env.http_port, path), o)


def stream_appender(env, request):
    def append(path):
        s = varnok2.Stream()
        s.SinkFile, s.SinkFileAppend = path, True
        ok, logs = s.WriteBytes(memoryview(OURS)), Logs()
        logs.LastErrorText = s.LastErrorText
        s.WriteClose()
        return ok, logs
    return append


APPENDERS = {"Socket.ReceiveBytesToFile": socket_appender, "Http.DownloadAppend": http_appender,
             "Stream.SinkFileAppend": stream_appender}


@pytest.mark.parametrize("name", sorted(APPENDERS))
def test_failed_appends_keep_another_writers_records(name, env, request, tmp_path):
    append = APPENDERS[name](env, request)
    path = str(tmp_path / "shared.log")
    rec = subprocess.Popen([sys.executable, "-c", RECORDER, path, "1.5"], stdout=subprocess.PIPE,
                           text=True)
    assert rec.stdout.readline().strip() == "started"
    failed = 0
    while rec.poll() is None:
        # Room for half of our bytes: each call fails part way, unless the recorder has taken
        # that room meanwhile.
        with file_size_limit(os.path.getsize(path) + len(OURS) // 2):
            ok, obj = append(path)
        if not ok:
            failed += 1
            assert "EFBIG" in obj.LastErrorText, obj.LastErrorText
    count = int(rec.stdout.read().split()[-1])
    assert failed > 10 and count > 10, (failed, count)
    data = open(path, "rb").read()
    assert data.replace(b"\xff", b"") == records(count)


# ---- a failed append that made its file, while another file is renamed over its name or
# another process appends to it: the file at the name and every record of the other appender
# stay

SECOND_APPENDER = """
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, b"second appender: first record\\n")
print("appended", flush=True)
sys.stdin.readline()
os.write(fd, b"second appender: second record\\n")
"""
SECOND_RECORDS = b"second appender: first record\nsecond appender: second record\n"
ROTATED = b"rotated in\n"


class StalledHttpAppend:
    """DownloadAppend of a body the server holds back part way, then breaks off."""

    def __init__(self, env, path, which):
        self.env, self.path, self.which = env, path, which
        self.payload = PAYLOADS[which]

    def start(self):
        """Returns once the download has received its first MiB ("hold-cut-big"), or has begun
        ("hold-cut": less than a buffer came), into the private file beside the name: the body
        is appended, and a free name made, only once it has all come."""
        HOLD.clear()
        self.o = varnok2.Http()
        self.o.ReadTimeout = 30  # the server's hold, not the time-out, ends the stall
        self.result = {}
        url = "http://127.0.0.1:%d/%s" % (self.env.http_port, self.which)
        self.t = threading.Thread(
            target=lambda: self.result.update(ok=self.o.DownloadAppend(url, self.path)),
            daemon=True)
        self.t.start()
        want = (1 << 20) if self.which == "hold-cut-big" else 0
        folder, name = os.path.split(self.path)

        limit = time.monotonic() + 10
        while held_bytes(os.getpid(), folder, name) < want:
            assert time.monotonic() < limit and self.t.is_alive(), "the download made no file"
            time.sleep(0.01)
        return os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def fail(self):
        HOLD.set()
        self.t.join(20)
        assert not self.t.is_alive()
        return self.result["ok"], self.o.LastErrorText


class FailingStreamAppend:
    """A Stream sink appending: one write goes through, the next meets a file-size limit."""

    def __init__(self, env, path, which):
        self.path, self.payload = path, SMALL

    def start(self):
        self.s = varnok2.Stream()
        self.s.SinkFile, self.s.SinkFileAppend = self.path, True
        assert self.s.WriteBytes(memoryview(SMALL[:65536])), self.s.LastErrorText
        assert os.path.getsize(self.path) == 65536
        return 65536

    def fail(self):
        with file_size_limit(65536 + 100):
            ok = self.s.WriteBytes(memoryview(SMALL))
        log = self.s.LastErrorText
        self.s.WriteClose()  # what the failed write appended is taken back here
        return ok, log + self.s.LastErrorText


MADE_FILE_APPENDS = {"Http.DownloadAppend": (StalledHttpAppend, "hold-cut-big"),
                     "Http.DownloadAppend before its first write": (StalledHttpAppend, "hold-cut"),
                     "Stream.SinkFileAppend": (FailingStreamAppend, None)}


@pytest.mark.parametrize("meanwhile", ["rotated in", "appended to"])
@pytest.mark.parametrize("name", sorted(MADE_FILE_APPENDS))
def test_a_failed_append_that_made_its_file_removes_no_other(name, meanwhile, env, tmp_path):
    """While the call stalls, the test renames another file over the name ("rotated in") or
    not, and another process opens the file at the name (making it where the call made none)
    and appends a record; the call then fails, and that process appends a second record
    through the descriptor it holds."""
    make, which = MADE_FILE_APPENDS[name]
    folder = tmp_path / "out"
    folder.mkdir()
    path = str(folder / "app.log")
    call = make(env, path, which)
    ours = call.start()
    made = os.path.exists(path)  # a download makes the name only with its whole body
    if meanwhile == "rotated in":
        (folder / "next.log").write_bytes(ROTATED)
        os.rename(folder / "next.log", path)
    second = subprocess.Popen([sys.executable, "-c", SECOND_APPENDER, path],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert second.stdout.readline().strip() == "appended"
        ok, log = call.fail()
        second.communicate("go\n", timeout=20)
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()
    assert not ok, log
    assert second.returncode == 0
    data = open(path, "rb").read()
    if meanwhile == "rotated in":
        assert data == ROTATED + SECOND_RECORDS, log
        assert made == ("another file now stands at its name" in log), log
    else:
        # The other writer holds the file open (and its records follow ours), so ours stay
        # and the file stays. A sink's write is one write(2), as Python's is: the part of the
        # failed write that fitted under the limit lands after the other's first record, and
        # stays with the rest, reported.
        first = SECOND_RECORDS[:SECOND_RECORDS.index(b"\n") + 1]
        kept = data.index(first)
        between = data[kept + len(first):len(data) - len(SECOND_RECORDS) + len(first)]
        assert kept >= ours and data[:kept] == call.payload[:kept], log
        assert data == data[:kept] + first + between + SECOND_RECORDS[len(first):], log
        assert between == (call.payload[:len(between)] if name == "Stream.SinkFileAppend"
                           else b""), log
        assert made == ("The file may be open to another writer" in log or
                        "Another writer appended to the file meanwhile" in log), log
        assert made or kept == 0, log
    assert os.listdir(folder) == ["app.log"]


# ---- a replacement made as root keeps the old file's owner, group, mode and extended
# attributes (a user attribute and a POSIX ACL naming another user), but none that describes
# the old content: an integrity hash or signature, an overlay's record of its layers

def w_bin_data(env, path, which):
    o = varnok2.BinData()
    o.AppendBinary(memoryview(PAYLOADS[which]))
    return o.WriteFile(path), o


KEY_TEXT = public_key_line() + "\n"


def w_ssh_key(env, path, which):
    o = varnok2.SshKey()
    return o.SaveText(KEY_TEXT, path), o


CONTENT_ATTRIBUTES = ["security.ima", "security.evm", "trusted.overlay.origin",
                      "trusted.overlay.metacopy", "user.overlay.redirect"]
OWNER_WRITERS = {
    "BinData.WriteFile": (w_bin_data, lambda d: d == SMALL),
    "SshKey.SaveText": (w_ssh_key, lambda d: d == KEY_TEXT.encode()),
    "Http.Download": (w_http, lambda d: d == SMALL),
    "Ftp2.GetFile": (w_ftp_get, lambda d: d == SMALL),
    "Zip.Unzip": (w_unzip, lambda d: d == SMALL),
    "SFtp.DownloadFileByName": (w_sftp, lambda d: d == SMALL),
}


@pytest.mark.skipif(not ROOT, reason="giving a file another owner needs root")
@pytest.mark.parametrize("name", sorted(OWNER_WRITERS))
def test_a_replacement_keeps_owner_group_mode_and_attributes(name, env, tmp_path):
    write, check = OWNER_WRITERS[name]
    folder = tmp_path / "out"
    folder.mkdir()
    path = str(folder / "target.out")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chown(path, 1234, 2345)
    os.chmod(path, 0o640)
    os.setxattr(path, "user.varnok", b"kept")
    acl = TEST_ACL
    with contextlib.suppress(OSError):
        os.setxattr(path, "system.posix_acl_access", acl)
    has_acl = "system.posix_acl_access" in os.listxattr(path)
    for attr in CONTENT_ATTRIBUTES:
        with contextlib.suppress(OSError):
            os.setxattr(path, attr, b"\x03\x02old content's")
    content_bound = set(CONTENT_ATTRIBUTES) & set(os.listxattr(path))
    if not content_bound:
        pytest.skip("this file system keeps none of " + ", ".join(CONTENT_ATTRIBUTES))
    before = os.stat(path)
    ok, obj = write(env, path, "small")
    assert ok, obj.LastErrorText
    st = os.stat(path)
    assert st.st_ino != before.st_ino  # replaced, not written in place
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (1234, 2345, 0o640)
    assert os.getxattr(path, "user.varnok") == b"kept"
    assert not content_bound & set(os.listxattr(path))
    if has_acl:
        assert os.getxattr(path, "system.posix_acl_access") == acl
    assert check(open(path, "rb").read())
    assert leftovers(str(folder)) == ["target.out"]


# ---- logs are best-effort: one that cannot be written never holds or fails the call, and one
# that can be is appended to, never cut


def l_debug_log(env, path):
    o = env.made(varnok2.FileAccess())
    o.DebugLogFilePath = path
    return o.FileExists(env.src), o


def l_http_session_log(env, path):
    o = env.made(varnok2.Http())
    o.ReadTimeout = SHORT_S
    o.SessionLogFilename = path
    return o.Download("http://127.0.0.1:%d/small" % env.http_port, env.src + "/got.bin"), o


LOGS = {"DebugLogFilePath": (l_debug_log, b"FileExists"),
        "Http.SessionLogFilename": (l_http_session_log, b"GET /small")}


@pytest.mark.parametrize("kind", ["fifo", "file"])
@pytest.mark.parametrize("name", sorted(LOGS))
def test_a_log_never_holds_the_call_nor_cuts_its_file(name, kind, env, tmp_path):
    write, mark = LOGS[name]
    folder = str(tmp_path / "out")
    if kind == "fifo":
        path = fifo_target(folder)
    else:
        os.makedirs(folder)
        path = os.path.join(folder, "target.out")
        with open(path, "wb") as f:
            f.write(OLD)
    result = {}

    def call():
        result["ok"], result["obj"] = write(env, path)

    t = threading.Thread(target=call, daemon=True)
    began = time.monotonic()
    t.start()
    t.join(SHORT_S)
    assert not t.is_alive(), "the call waits for a reader of its log"
    assert time.monotonic() - began < SHORT_S
    assert result["ok"], result["obj"].LastErrorText
    if kind == "fifo":
        assert stat.S_ISFIFO(os.lstat(path).st_mode)
    else:
        data = open(path, "rb").read()
        assert data.startswith(OLD) and mark in data[len(OLD):]
    assert leftovers(folder) == ["target.out"]


# ---- the certificate store's files, the mail queue's file and the Mht unpack when the disk
# fills: the same rule (True only with every byte on disk; otherwise the old file byte for byte
# and nothing under a new name anywhere below the folder), and a private key 0600 whatever
# stood at its name.


def files_below(folder):
    """Every name below `folder` but the filler, as relative paths."""
    out = []
    for d, dirs, files in os.walk(folder):
        out += [os.path.relpath(os.path.join(d, n), folder) for n in files + [
            x for x in dirs if os.path.islink(os.path.join(d, x))] if n != FILLER]
    return sorted(out)


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout


@pytest.fixture(scope="module")
def store_pki(tmp_path_factory):
    """Two self-signed certificates, the first with its key in a PFX under the name "wkey"."""
    d = tmp_path_factory.mktemp("store_pki")
    for n in ("1", "2"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(d / (n + ".key")),
                "-out", str(d / (n + ".pem")), "-subj", "/CN=writer%s.example" % n, "-days", "30")
    openssl("pkcs12", "-export", "-inkey", str(d / "1.key"), "-in", str(d / "1.pem"), "-name",
            "wkey", "-passout", "pass:pw", "-out", str(d / "1.p12"))
    return d


def loaded_cert(pki, n):
    c = varnok2.Cert()
    assert c.LoadFromFile(str(pki / (n + ".pem"))), c.LastErrorText
    return c


def cert_der(pki, n):
    return openssl("x509", "-in", str(pki / (n + ".pem")), "-outform", "DER")


def rsa_modulus(path, form):
    return openssl("rsa", "-inform", form, "-in", str(path), "-noout", "-modulus")


class StoreRow:
    """One writer of the table below: `prepare(folder, old)` makes what must stand before the
    disk fills and gives the target's path (relative to the folder); `write()` makes the call
    and gives (ok, log); `check(path)` judges a file the call wrote; `room` is the file-size
    limit that holds the write back."""

    def __init__(self, pki, folder, monkeypatch, tmp_path):
        self.pki, self.folder, self.tmp = pki, folder, tmp_path
        monkeypatch.setenv("VARNOK2_CERTSTORE_DIR", os.path.join(folder, "stores"))
        self.room = 512

    def plant(self, rel, old):
        path = os.path.join(self.folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if old is not None:
            with open(path, "wb") as f:
                f.write(old)
            os.chmod(path, 0o640)
        return rel


class SystemStoreAdd(StoreRow):
    def prepare(self, old):
        from hashlib import sha1
        self.der = cert_der(self.pki, "1")
        return self.plant("stores/CurrentUser/MY/%s.der" % sha1(self.der).hexdigest(), old)

    def write(self):
        s = varnok2.CertStore()
        assert s.OpenCurrentUserStore(False), s.LastErrorText
        return s.AddCertificate(loaded_cert(self.pki, "1")), s.LastErrorText

    def check(self, path):
        assert open(path, "rb").read() == self.der


class FileStoreAdd(StoreRow):
    def prepare(self, old):
        path = os.path.join(self.folder, "store.p7b")
        s = varnok2.CertStore()
        assert s.CreateFileStore(path) and s.AddCertificate(loaded_cert(self.pki, "2"))
        os.chmod(path, 0o640)
        self.old = open(path, "rb").read()
        return "store.p7b"

    def write(self):
        s = varnok2.CertStore()
        assert s.OpenFileStore(os.path.join(self.folder, "store.p7b"), False), s.LastErrorText
        return s.AddCertificate(loaded_cert(self.pki, "1")), s.LastErrorText

    def check(self, path):
        pems = openssl("pkcs7", "-inform", "DER", "-in", path, "-print_certs").decode()
        assert pems.count("BEGIN CERTIFICATE") == 2 and "writer1.example" in pems, pems


class PfxImportKey(StoreRow):
    def prepare(self, old):
        os.makedirs(os.path.join(self.folder, "stores", "CurrentUser", "MY"))
        return self.plant("stores/Keys/CurrentUser/wkey.der", old)

    def write(self):
        pfx = varnok2.Pfx()
        assert pfx.LoadPfxFile(str(self.pki / "1.p12"), "pw"), pfx.LastErrorText
        return pfx.ImportToWindows(1, 0, 0, 1, 1, "My", "CA", "Root", ""), pfx.LastErrorText

    def check(self, path):
        assert rsa_modulus(path, "DER") == rsa_modulus(self.pki / "1.key", "PEM")
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600


def queue_email():
    e = varnok2.Email()
    e.Subject, e.From = "queued", "a@example.test"
    e.AddTo("B", "b@example.test")
    e.Body = "q" * 3000
    return e


class MailQueueFile(StoreRow):
    def prepare(self, old):
        return self.plant("q.eml", old)

    def write(self):
        m = varnok2.MailMan()
        m.SmtpHost = "smtp.example.test"
        return m.SendQ2(queue_email(), os.path.join(self.folder, "q.eml")), m.LastErrorText

    def check(self, path):
        msg = email.message_from_bytes(open(path, "rb").read())
        assert msg["Subject"] == "queued" and msg.get_payload(decode=True).strip() == b"q" * 3000
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600


MHT_PART = random.Random(87).randbytes(6000)


class MhtUnpack(StoreRow):
    def prepare(self, old):
        from email import encoders
        from email.mime.base import MIMEBase
        from email.mime.multipart import MIMEMultipart
        from email.mime.text import MIMEText
        msg = MIMEMultipart("related")
        msg.attach(MIMEText("<img src='cid:a'>" + "<p>page</p>" * 200, "html"))
        p = MIMEBase("image", "png", name="a.png")
        p.set_payload(MHT_PART)
        encoders.encode_base64(p)
        p["Content-ID"] = "<a>"
        msg.attach(p)
        self.mht = str(self.tmp / "page.mht")
        with open(self.mht, "w") as f:
            f.write(msg.as_string())
        os.makedirs(os.path.join(self.folder, "u", "html_parts"))
        return self.plant("u/i.html", old)

    def write(self):
        m = varnok2.Mht()
        return m.UnpackMHT(self.mht, os.path.join(self.folder, "u"), "i.html", ""), m.LastErrorText

    def check(self, path):
        assert open(os.path.join(self.folder, "u", "html_parts", "a.png"), "rb").read() == MHT_PART
        assert "html_parts/a.png" in open(path, encoding="utf-8").read()


STORE_ROWS = {
    "CertStore.AddCertificate system store": (SystemStoreAdd, [None]),
    "CertStore.AddCertificate file store": (FileStoreAdd, ["store"]),
    "Pfx.ImportToWindows key": (PfxImportKey, [None, OLD_PAGES]),
    "MailMan.SendQ2 file": (MailQueueFile, [None, OLD_PAGES]),
    "Mht.UnpackMHT": (MhtUnpack, [None, OLD_PAGES]),
}
STORE_CASES = [(name, old) for name, (_, olds) in sorted(STORE_ROWS.items()) for old in olds]


@pytest.mark.parametrize("name, old", STORE_CASES,
                         ids=["%s-%s" % (n, "new" if o is None else "existing")
                              for n, o in STORE_CASES])
@pytest.mark.parametrize("fault", FAULT_KINDS)
def test_store_queue_and_unpack_writers_on_a_full_disk(fault, name, old, store_pki, request,
                                                       tmp_path, monkeypatch):
    disk = DiskFault(fault, request, tmp_path)
    row = STORE_ROWS[name][0](store_pki, disk.folder, monkeypatch, tmp_path)
    rel = row.prepare(old)
    path = os.path.join(disk.folder, rel)
    if old == "store":
        old = row.old
    before = files_below(disk.folder)
    with disk.holding(row.room):
        ok, log = row.write()
    if fault == "none":
        assert ok, log
        row.check(path)
        return
    assert not ok, log
    assert disk.CAUSE[fault] in log, log
    if old is None:
        assert not os.path.lexists(path)
    else:
        assert open(path, "rb").read() == old
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert files_below(disk.folder) == before, log


def test_a_private_key_is_owner_only_and_never_written_through_a_planted_link(store_pki,
                                                                              tmp_path,
                                                                              monkeypatch):
    """The key provider's folder holds a wider key file of that name and links at the names
    a temporary file could take (this process's old fixed one among them) to a file outside:
    the key replaces the file, owner-only, and nothing reaches the outside file."""
    stores = tmp_path / "stores"
    keys = stores / "Keys" / "CurrentUser"
    keys.mkdir(parents=True)
    monkeypatch.setenv("VARNOK2_CERTSTORE_DIR", str(stores))
    outside = tmp_path / "outside.bin"
    outside.write_bytes(KEEP)
    os.chmod(outside, 0o644)
    planted = ["wkey.der.tmp%d" % os.getpid(), "wkey.json.tmp%d" % os.getpid(), ".wkey.der.part"]
    for name in planted:
        os.symlink(outside, keys / name)
    (keys / "wkey.der").write_bytes(OLD)
    os.chmod(keys / "wkey.der", 0o644)
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxFile(str(store_pki / "1.p12"), "pw"), pfx.LastErrorText
    assert pfx.ImportToWindows(1, 0, 0, 1, 1, "My", "CA", "Root", ""), pfx.LastErrorText
    assert outside.read_bytes() == KEEP
    for name in planted:
        assert os.readlink(keys / name) == str(outside)
    for name in ("wkey.der", "wkey.json"):
        st = os.lstat(keys / name)
        assert stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600, name
    assert rsa_modulus(keys / "wkey.der", "DER") == rsa_modulus(store_pki / "1.key", "PEM")
    assert sorted(os.listdir(keys)) == sorted(planted + ["wkey.der", "wkey.json"])


def test_mht_unpack_keeps_a_replaced_files_mode_and_replaces_a_link(store_pki, tmp_path,
                                                                  monkeypatch):
    """A part file that stood there keeps its mode; a link at the HTML file's name is replaced
    by the file, and the file it named stays as it was."""
    row = MhtUnpack(store_pki, str(tmp_path), monkeypatch, tmp_path)
    row.prepare(None)
    part = tmp_path / "u" / "html_parts" / "a.png"
    part.write_bytes(OLD)
    os.chmod(part, 0o640)
    outside = tmp_path / "outside.html"
    outside.write_bytes(KEEP)
    os.symlink(outside, tmp_path / "u" / "i.html")
    ok, log = row.write()
    assert ok, log
    row.check(str(tmp_path / "u" / "i.html"))
    assert stat.S_IMODE(os.stat(part).st_mode) == 0o640
    assert not os.path.islink(tmp_path / "u" / "i.html") and outside.read_bytes() == KEEP
    assert files_below(str(tmp_path / "u")) == ["html_parts/a.png", "i.html"]


# ---- an archive appended to in place, and an MHT unpacked into a folder, when the disk fills
# (0 bytes or 8 KiB left on the small tmpfs) or a file-size limit holds the write back: True
# with the whole result, or False naming the cause with everything below the folder as it
# stood (the archive byte for byte and still read by zipfile; no new file, temporary or
# folder left, and no file that stood there replaced).

FREE_FAULTS = {"full-0": ("full", 0), "full-8k": ("full", 8192), "fsize": ("fsize", 0),
               "none": ("none", 0)}


@contextlib.contextmanager
def holding_free(disk, free, room):
    """DiskFault.holding, with `free` bytes left on the full tmpfs (whole pages)."""
    with disk.holding(room):
        if disk.kind == "full" and free:
            filler = os.path.join(disk.folder, FILLER)
            os.truncate(filler, os.path.getsize(filler) - free)
        yield


def snapshot(folder):
    """Every folder and file below `folder` but the filler, files with their bytes and mode."""
    out = {}
    for d, dirs, files in os.walk(folder):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), folder) + "/"] = None
        for n in files:
            p = os.path.join(d, n)
            if n != FILLER:
                out[os.path.relpath(p, folder)] = (open(p, "rb").read(),
                                                   stat.S_IMODE(os.stat(p).st_mode))
    return out


QA_OLD = {"a.txt": b"alpha\n" * 500, "b.bin": random.Random(88).randbytes(5000)}
QA_NEW = random.Random(89).randbytes(20000)


def zipfile_archive(path):
    """The archive appended to, made by Python's zipfile."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in QA_OLD.items():
            zf.writestr(name, data)
    os.chmod(path, 0o640)
    return open(path, "rb").read()


def quick_append(path):
    z = varnok2.Zip()
    assert z.AppendData("new.bin", memoryview(QA_NEW)) is not None
    return z.QuickAppend(str(path)), z.LastErrorText


def zipfile_entries(path):
    with zipfile.ZipFile(path) as zf:
        assert zf.testzip() is None
        return [(n, zf.read(n)) for n in zf.namelist()]


@pytest.mark.parametrize("fault", sorted(FREE_FAULTS))
def test_zip_quick_append_on_a_full_disk_keeps_the_archive(fault, request, tmp_path):
    kind, free = FREE_FAULTS[fault]
    disk = DiskFault(kind, request, tmp_path)
    path = disk.path("old.zip")
    before = zipfile_archive(path)
    with holding_free(disk, free, len(before) + 512):
        ok, log = quick_append(path)
    if kind == "none":
        assert ok, log
        assert zipfile_entries(path) == [("new.bin", QA_NEW)] + list(QA_OLD.items())
        assert disk.names() == ["old.zip"]
        return
    assert not ok, log
    assert disk.CAUSE[kind] in log, log
    assert open(path, "rb").read() == before, log
    assert zipfile_entries(path) == list(QA_OLD.items())
    assert disk.names() == ["old.zip"]
    assert "Failed to put the archive back" not in log, log


@pytest.mark.parametrize("stage", ["entry data", "new headers", "old headers", "end record"])
def test_zip_quick_append_cut_at_each_write_puts_the_archive_back(stage, tmp_path):
    """A file-size limit cuts the append inside each of its writes (placed from where a
    complete append put them): every cut leaves the archive byte for byte."""
    ref = tmp_path / "ref.zip"
    before = zipfile_archive(ref)
    with zipfile.ZipFile(ref) as zf:
        old_dir = zf.start_dir
    ok, log = quick_append(ref)
    assert ok, log
    after = ref.read_bytes()
    with zipfile.ZipFile(ref) as zf:
        new_dir = zf.start_dir
    end = len(after) - 22  # no comment
    old_dir_size = len(before) - 22 - old_dir
    cut = {"entry data": old_dir + 1000, "new headers": new_dir + 10,
           "old headers": end - old_dir_size + 10, "end record": end + 10}[stage]
    path = tmp_path / "cut.zip"
    path.write_bytes(before)
    with file_size_limit(cut):
        ok, log = quick_append(path)
    assert not ok, log
    assert "EFBIG" in log, log
    assert path.read_bytes() == before, log
    assert zipfile_entries(path) == list(QA_OLD.items())


UM_PARTS = {"a.png": random.Random(90).randbytes(3000), "b.png": random.Random(91).randbytes(3000)}
# The page is written after its parts and needs more than the two pages they take.
UM_HTML = "<img src='cid:a'><img src='cid:b'>" + "<p>page</p>" * 2000
UM_STANDING = {
    "html": {"u/i.html": OLD_PAGES},
    "html and part": {"u/i.html": OLD_PAGES, "u/html_parts/a.png": OLD_PAGES},
    "nothing": {},
}


def mht_file(tmp_path):
    from email import encoders
    from email.mime.base import MIMEBase
    from email.mime.multipart import MIMEMultipart
    from email.mime.text import MIMEText
    msg = MIMEMultipart("related")
    msg.attach(MIMEText(UM_HTML, "html"))
    for name, data in UM_PARTS.items():
        p = MIMEBase("image", "png", name=name)
        p.set_payload(data)
        encoders.encode_base64(p)
        p["Content-ID"] = "<%s>" % name[0]
        msg.attach(p)
    mht = tmp_path / "page.mht"
    mht.write_text(msg.as_string())
    return str(mht)


@pytest.mark.parametrize("standing", sorted(UM_STANDING))
@pytest.mark.parametrize("fault", sorted(FREE_FAULTS))
def test_mht_unpack_on_a_full_disk_leaves_what_stood(fault, standing, request, tmp_path):
    kind, free = FREE_FAULTS[fault]
    disk = DiskFault(kind, request, tmp_path)
    for rel, old in UM_STANDING[standing].items():
        os.makedirs(os.path.dirname(os.path.join(disk.folder, rel)), exist_ok=True)
        disk.path(rel, old)
    unpack_dir = os.path.join(disk.folder, "u" if standing != "nothing" else "u/v")
    before = snapshot(disk.folder)
    mht = mht_file(tmp_path)
    m = varnok2.Mht()
    with holding_free(disk, free, 4000):
        ok = m.UnpackMHT(mht, unpack_dir, "i.html", "")
    log = m.LastErrorText
    if kind == "none":
        assert ok, log
        page = open(os.path.join(unpack_dir, "i.html"), encoding="utf-8").read()
        for name, data in UM_PARTS.items():
            assert "html_parts/" + name in page
            assert open(os.path.join(unpack_dir, "html_parts", name), "rb").read() == data
        return
    assert not ok, log
    assert disk.CAUSE[kind] in log, log
    if free or kind == "fsize":  # the parts fit: the page is what fails
        assert "Failed to write HTML output file." in log, log
        assert "Failed to write part file." not in log, log
    assert snapshot(disk.folder) == before, log
