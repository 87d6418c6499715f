"""A writer's own read of its target (the compare of StringBuilder.WriteFileIfModified, the
archive Zip.QuickAppend updates, the size Http.ResumeDownload resumes from) reaches what the
write reaches and never blocks: a FIFO at the name is never opened for reading (that open waits
for a writer that never comes), so the call returns within its time-out; a link at the name is
followed as the write follows it. Each call runs in a child interpreter with a deadline, so a
call that blocks for good fails its row instead of holding the run. The honest rows (a file
holding the same bytes, other bytes, a link to it, a partial download) keep their results."""
import http.server
import io
import os
import stat
import subprocess
import sys
import textwrap
import zipfile

import pytest

from writer_helpers import fifo_reader, loopback_http

BODY = bytes(range(256)) * 400  # 100 KiB
TEXT = "the same text\n" * 50
# Far above any of the calls' own time-outs (the default FIFO wait is 30 s; the HTTP rows
# set 2 s), so a row fails only on a call that would never return.
DEADLINE = 90


class _Ranged(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            start = int(rng[6:].split("-")[0])
        part = BODY[start:]
        self.send_response(206 if start else 200)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(BODY) - 1,
                                                                 len(BODY)))
        self.send_header("Content-Length", str(len(part)))
        self.end_headers()
        self.wfile.write(part)


@pytest.fixture(scope="module")
def http_port():
    with loopback_http(_Ranged) as port:
        yield port


CALLS = {
    "StringBuilder.WriteFileIfModified": """
        sb = varnok2.StringBuilder()
        sb.Append(%(text)r)
        ok = sb.WriteFileIfModified(path, "utf-8", False)
        log = ""
    """,
    "Zip.QuickAppend": """
        z = varnok2.Zip()
        z.NewZip(path + ".new")
        z.AppendString("added.txt", "added")
        ok = z.QuickAppend(path)
        log = z.LastErrorText
    """,
    "Http.ResumeDownload": """
        h = varnok2.Http()
        h.ReadTimeout = 2
        ok = h.ResumeDownload("http://127.0.0.1:%(port)d/f", path)
        log = h.LastErrorText
    """,
}


def call(site, path, port=0):
    """Runs the site's call on `path` in a child; (ok, log), or a failure when it blocks."""
    code = "import sys, varnok2\npath = sys.argv[1]\n" + textwrap.dedent(
        CALLS[site] % {"text": TEXT, "port": port}) + "print(int(ok))\nprint(log)\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        child = subprocess.run([sys.executable, "-c", code, path], capture_output=True,
                               timeout=DEADLINE, env=env)
    except subprocess.TimeoutExpired:
        pytest.fail("%s blocked on its target for %d s" % (site, DEADLINE))
    assert child.returncode == 0, child.stderr.decode()
    first, _, log = child.stdout.decode().partition("\n")
    return first == "1", log


def zip_bytes():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("old.txt", "old")
    return buf.getvalue()


def prepare(site, kind, folder):
    """Lays out `kind` at folder/target; returns (path, the regular file the write reaches)."""
    path, real = os.path.join(folder, "target"), os.path.join(folder, "real")
    content = {"StringBuilder.WriteFileIfModified": TEXT.encode(), "Zip.QuickAppend": zip_bytes(),
               "Http.ResumeDownload": BODY[:1000]}[site]
    if kind == "other bytes":
        content = b"other bytes"
    if kind in ("same bytes", "other bytes"):
        with open(path, "wb") as f:
            f.write(content)
        return path, path
    if kind == "link":
        with open(real, "wb") as f:
            f.write(content)
        os.symlink("real", path)
        return path, real
    os.mkfifo(path)
    return path, None


SITES = sorted(CALLS)
KINDS = ["same bytes", "other bytes", "link", "fifo with a reader", "fifo, nobody there"]
# What each site makes of a regular target (honest rows).
AFTER = {"StringBuilder.WriteFileIfModified": lambda data: data == TEXT.encode(),
         "Zip.QuickAppend": lambda data: sorted(zipfile.ZipFile(io.BytesIO(data)).namelist())
         == ["added.txt", "old.txt"],
         "Http.ResumeDownload": lambda data: data == BODY}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("site", SITES)
def test_a_writers_read_of_its_target_never_blocks_and_follows_as_the_write(site, kind, tmp_path,
                                                                           http_port):
    if site == "StringBuilder.WriteFileIfModified" and kind == "fifo, nobody there":
        pytest.skip("no time-out of its own: the write waits the default 30 s for a reader, "
                    "the row with a reader shows the compare never opens the FIFO")
    if site == "Http.ResumeDownload" and kind == "other bytes":
        pytest.skip("a resume takes the bytes there as the start of the body")
    path, real = prepare(site, kind, str(tmp_path))
    before = os.stat(real) if real else None
    finish = fifo_reader(path) if kind == "fifo with a reader" else None
    ok, log = call(site, path, http_port)
    got = finish() if finish else None
    if real is None:
        # The FIFO stays a FIFO; the archive update refuses it (nothing to read an archive
        # from), a whole-file writer and a resume write into it as open(path, "ab"/"wb") does.
        assert stat.S_ISFIFO(os.lstat(path).st_mode)
        if site == "Zip.QuickAppend":
            assert not ok and "not a regular file" in log, log
        elif kind == "fifo with a reader":
            assert ok, log
            assert got == (TEXT.encode() if site.startswith("StringBuilder") else BODY)
        else:
            assert not ok
        return
    if site == "Zip.QuickAppend" and kind == "other bytes":
        # Not an archive: refused, the file as it was.
        assert not ok and open(real, "rb").read() == b"other bytes"
        return
    assert ok, log
    if kind == "link":
        assert os.readlink(path) == "real"
    data = open(real, "rb").read()
    assert AFTER[site](data), data[:80]
    if site == "StringBuilder.WriteFileIfModified" and kind != "other bytes":
        # Unchanged content is not written: the very file stays.
        now = os.stat(real)
        assert (now.st_ino, now.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
