"""A writer's own read of its target (the compare of StringBuilder.WriteFileIfModified, the
archive Zip.QuickAppend updates and Mht.GetAndZipMHT adds its page to, the size Http.ResumeDownload resumes from, the text
FileAccess.ReplaceStrings rewrites, the EXE the Zip.*Embedded calls rewrite) reaches what the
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
import time
import zipfile

import pytest

from traced_child import traced_child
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
    "Mht.GetAndZipMHT": """
        m = varnok2.Mht()
        m.ReadTimeout = 2
        ok = m.GetAndZipMHT("http://127.0.0.1:%(port)d/f", "page.mht", path)
        log = m.LastErrorText
    """,
    "FileAccess.ReplaceStrings": """
        fa = varnok2.FileAccess()
        n = fa.ReplaceStrings(path, "utf-8", "same", "new")
        ok = n == 50
        log = "n=%%d\\n" %% n + fa.LastErrorText
    """,
}

# The EXE rewriters: their honest rows are in tests/python/archive/test_sfx.py (they need a
# PE image); here a FIFO at the name.
EMBED_CALLS = {
    "Zip.AddEmbedded": "ok = z.AddEmbedded(path, 'ZIPDATA', zpath)",
    "Zip.ReplaceEmbedded": "ok = z.ReplaceEmbedded(path, 'ZIPDATA', zpath)",
    "Zip.RemoveEmbedded": "ok = z.RemoveEmbedded(path, 'ZIPDATA')",
}


# Writers that look at the file at a name before writing elsewhere or after it: the attachment
# saver that keeps a file already holding the attachment (and saves under a free name
# otherwise), and the already-done record of an upload plan, read for the lines done and then
# appended to.
LOOK_CALLS = {
    "Email.SaveAttachedFile": """
        import os
        e = varnok2.Email()
        e.AddDataAttachment("target", memoryview(%(text)r.encode()))
        e.OverwriteExisting = False
        ok = e.SaveAttachedFile(0, os.path.dirname(path))
        log = e.LastErrorText
    """,
    "Ftp2.PutPlan": """
        f = varnok2.Ftp2()
        f.ReadTimeout = 2
        # Directory lines complete without a server; "d,x" is the one recorded done.
        ok = f.PutPlan("d,x\\nd,y\\n", path)
        log = f.LastErrorText
    """,
}


def call(site, path, port=0):
    """Runs the site's call on `path` in a child; (ok, log), or a failure when it blocks."""
    code = "import sys, varnok2\npath = sys.argv[1]\n" + textwrap.dedent(
        {**CALLS, **LOOK_CALLS, **{k: v[0] for k, v in RECORD_CALLS.items()},
         **{k: "z = varnok2.Zip()\nzpath = path + '.zip'\n" + v + "\nlog = z.LastErrorText\n"
            for k, v in EMBED_CALLS.items()}}[site] %
        {"text": TEXT, "port": port}) + \
        "print(int(ok))\nprint(log)\n"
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


def zip_names(data):
    return sorted(zipfile.ZipFile(io.BytesIO(data)).namelist())


def prepare(site, kind, folder):
    """Lays out `kind` at folder/target; returns (path, the regular file the write reaches)."""
    path, real = os.path.join(folder, "target"), os.path.join(folder, "real")
    content = {"StringBuilder.WriteFileIfModified": TEXT.encode(), "Zip.QuickAppend": zip_bytes(),
               "Mht.GetAndZipMHT": zip_bytes(),
               "Http.ResumeDownload": BODY[:1000], "FileAccess.ReplaceStrings": TEXT.encode()}[site]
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
         "Http.ResumeDownload": lambda data: data == BODY,
         "Mht.GetAndZipMHT": lambda data: zip_names(data) == ["old.txt", "page.mht"],
         "FileAccess.ReplaceStrings": lambda data: data == TEXT.replace("same", "new").encode()}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("site", SITES)
def test_a_writers_read_of_its_target_never_blocks_and_follows_as_the_write(site, kind, tmp_path,
                                                                           http_port):
    if site in ("StringBuilder.WriteFileIfModified", "Mht.GetAndZipMHT") and \
            kind == "fifo, nobody there":
        pytest.skip("no time-out of its own: the write waits the default 30 s for a reader, "
                    "the row with a reader shows the compare never opens the FIFO")
    if site == "Http.ResumeDownload" and kind == "other bytes":
        pytest.skip("a resume takes the bytes there as the start of the body")
    if site == "FileAccess.ReplaceStrings" and kind == "other bytes":
        pytest.skip("nothing to replace: the same bytes row shows the rewrite")
    path, real = prepare(site, kind, str(tmp_path))
    before = os.stat(real) if real else None
    finish = fifo_reader(path) if kind == "fifo with a reader" else None
    ok, log = call(site, path, http_port)
    got = finish() if finish else None
    if real is None:
        # The FIFO stays a FIFO; the archive update and the text rewrite refuse it (nothing
        # to read an archive or a text from), a whole-file writer and a resume write into it
        # as open(path, "ab"/"wb") does.
        assert stat.S_ISFIFO(os.lstat(path).st_mode)
        if site in ("Zip.QuickAppend", "FileAccess.ReplaceStrings"):
            assert not ok and "not a regular file" in log, log
            assert got in (None, b"")
        elif kind == "fifo with a reader" and site == "Mht.GetAndZipMHT":
            # a new archive of the page alone, as for a free name
            assert ok, log
            assert zip_names(got) == ["page.mht"]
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
    if site == "Mht.GetAndZipMHT" and kind == "other bytes":
        # Not an archive: replaced by a new one of the page alone.
        assert ok and zip_names(open(real, "rb").read()) == ["page.mht"], log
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


@pytest.mark.parametrize("kind", ["fifo with a reader", "fifo, nobody there"])
@pytest.mark.parametrize("site", sorted(EMBED_CALLS))
def test_an_exe_rewriter_never_opens_a_fifo_at_its_name(site, kind, tmp_path):
    """The EXE is read as a target: a FIFO there is refused at once (False, "not a regular
    file"), stays a FIFO, and its reader gets nothing."""
    path = str(tmp_path / "host.exe")
    os.mkfifo(path)
    with zipfile.ZipFile(path + ".zip", "w") as z:
        z.writestr("a", "b")
    finish = fifo_reader(path) if kind == "fifo with a reader" else None
    ok, log = call(site, path)
    got = finish() if finish else None
    assert not ok and "not a regular file" in log, log
    assert stat.S_ISFIFO(os.lstat(path).st_mode)
    assert got in (None, b"")


RECORD = b"d,x\r\n"
BOTH = b"d,x\r\nd,y\r\n"
# (site, kind): what the call leaves: the bytes of the regular file the name reaches (or what a
# reader of the FIFO got), and the content of the one file saved under a free name (None: no such
# file). The saver never reads through a link (it saves beside it) nor opens a FIFO; the plan
# reads its record as its append reaches it, through a link, and never opens a FIFO to read:
# a cut last line ("other bytes") is dropped, "d,x" recorded done is not done again.
LOOKS = {
    ("Email.SaveAttachedFile", "same bytes"): (TEXT.encode(), None),
    ("Email.SaveAttachedFile", "other bytes"): (b"other bytes", TEXT.encode()),
    ("Email.SaveAttachedFile", "link"): (TEXT.encode(), TEXT.encode()),
    ("Email.SaveAttachedFile", "fifo with a reader"): (b"", TEXT.encode()),
    ("Email.SaveAttachedFile", "fifo, nobody there"): (None, TEXT.encode()),
    ("Ftp2.PutPlan", "same bytes"): (BOTH, None),
    ("Ftp2.PutPlan", "other bytes"): (BOTH, None),
    ("Ftp2.PutPlan", "link"): (BOTH, None),
    ("Ftp2.PutPlan", "fifo with a reader"): (BOTH, None),
    # Nothing read; the record's append waits for a reader within the call's time-out (2 s, far
    # below the 30 s of a call without one) and the call fails.
    ("Ftp2.PutPlan", "fifo, nobody there"): (None, None),
}
FAILS = {("Ftp2.PutPlan", "fifo, nobody there")}


@pytest.mark.parametrize("site,kind", sorted(LOOKS))
def test_a_writers_look_at_a_name_never_blocks_and_reaches_what_it_writes(site, kind, tmp_path):
    path, real = os.path.join(str(tmp_path), "target"), os.path.join(str(tmp_path), "real")
    content = TEXT.encode() if site.startswith("Email") else RECORD
    if kind == "link":
        open(real, "wb").write(content)
        os.symlink("real", path)
    elif kind.startswith("fifo"):
        os.mkfifo(path)
        real = None
    else:
        real = path
        open(path, "wb").write(b"other bytes" if kind == "other bytes" else content)
    before = os.stat(real) if real else None
    finish = fifo_reader(path) if kind == "fifo with a reader" else None
    started = time.monotonic()
    ok, log = call(site, path)
    got = finish() if finish else None
    want, saved = LOOKS[(site, kind)]
    assert ok == ((site, kind) not in FAILS), log
    assert time.monotonic() - started < 20
    if real:
        assert open(real, "rb").read() == want
        assert os.stat(real).st_ino == before.st_ino
    else:
        assert stat.S_ISFIFO(os.lstat(path).st_mode)
        assert got == want
    if kind == "link":
        assert os.readlink(path) == "real"
    free = [n for n in os.listdir(str(tmp_path)) if n.startswith("target_")]
    assert [open(os.path.join(str(tmp_path), n), "rb").read() for n in free] == \
        ([saved] if saved else [])


# The look and the read are one open: a name that keeps turning between a regular file holding
# the attachment and a FIFO (each saved copy removed again) never holds the saver for 10 s of
# saves; a read by the name after a look at it met the FIFO in about half of such runs.
def test_a_name_turning_into_a_fifo_never_holds_the_attachment_saver(tmp_path):
    code = textwrap.dedent("""
        import ctypes, os, sys, threading, time, varnok2
        folder = sys.argv[1]
        path, other = os.path.join(folder, "target"), os.path.join(folder, "other")
        open(path, "wb").write(b"attached")
        os.mkfifo(other)
        libc = ctypes.CDLL(None, use_errno=True)
        stop = threading.Event()

        def turn():
            while not stop.is_set():
                libc.renameat2(-100, path.encode(), -100, other.encode(), 2)

        e = varnok2.Email()
        e.AddDataAttachment("target", memoryview(b"attached"))
        e.OverwriteExisting = False
        t = threading.Thread(target=turn)
        t.start()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            assert e.SaveAttachedFile(0, folder), e.LastErrorText
            for n in os.listdir(folder):
                if n.startswith("target_"):
                    os.unlink(os.path.join(folder, n))
        stop.set()
        t.join()
        print("done")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        child = subprocess.run([sys.executable, "-c", code, str(tmp_path)], capture_output=True,
                               timeout=DEADLINE, env=env)
    except subprocess.TimeoutExpired:
        pytest.fail("SaveAttachedFile blocked on a FIFO at its name for %d s" % DEADLINE)
    assert child.returncode == 0 and child.stdout == b"done\n", child.stderr.decode()



# A save onto a file already holding the attachment only touches that file, through the open
# its compare read: never by the name again, which by then may hold another file (a link, or
# another user's file renamed there). The file found takes the current time; nothing else is
# saved.
def test_an_unchanged_attachment_is_touched_through_the_open_its_compare_read(tmp_path):
    path, trace = tmp_path / "target", str(tmp_path.parent / (tmp_path.name + ".trace"))
    path.write_bytes(b"attached")
    os.utime(path, (1000000000, 1000000000))
    code = textwrap.dedent("""
        import sys, varnok2
        e = varnok2.Email()
        e.AddDataAttachment("target", memoryview(b"attached"))
        e.OverwriteExisting = False
        assert e.SaveAttachedFile(0, sys.argv[1]), e.LastErrorText
        assert "same as file on disk" in e.LastErrorText, e.LastErrorText
    """)
    calls = traced_child(code, [str(tmp_path)], trace, "%file,utimensat")
    assert os.listdir(tmp_path) == ["target"]
    assert path.read_bytes() == b"attached" and os.stat(path).st_mtime > 1000000000
    assert [c for c in calls if "utimensat(" in c and "target" in c] == [], calls[-20:]

MANY = [b"d,%d\r\n" % i for i in range(200)]
# Writers that append several records to one target within one call: (the call, the records
# it leaves). The plan's directory lines complete without a server, and its upload line fails
# there (no connection): the call fails after the records of the lines before it.
RECORD_CALLS = {
    "Ftp2.PutPlan, 200 lines": ("""
        f = varnok2.Ftp2()
        f.ReadTimeout = 30
        ok = f.PutPlan("".join("d,%%d\\n" %% i for i in range(200)), path)
        log = f.LastErrorText
    """, MANY, True),
    "Ftp2.PutPlan, failing midway": ("""
        f = varnok2.Ftp2()
        f.ReadTimeout = 30
        ok = f.PutPlan("d,a\\nd,b\\np,up.txt,/nonexistent/up.txt\\nd,c\\n", path)
        log = f.LastErrorText
    """, [b"d,a\r\n", b"d,b\r\n"], False),
}


@pytest.mark.parametrize("kind", ["regular file", "fifo read by cat"])
@pytest.mark.parametrize("site", sorted(RECORD_CALLS))
def test_every_record_of_one_call_reaches_a_reader_that_stops_at_its_first_end(site, kind,
                                                                               tmp_path):
    """The call opens its target once for all its records: cat at a FIFO, which stops at the
    first end of file, gets every record in order (a close per record would end its read after
    the first); a regular file holds them all, each whole, and those before a failed line
    stay."""
    _, want, succeeds = RECORD_CALLS[site]
    path, out = str(tmp_path / "target"), tmp_path / "cat.out"
    cat = None
    if kind.startswith("fifo"):
        os.mkfifo(path)
        with open(out, "wb") as sink:
            cat = subprocess.Popen(["cat", path], stdout=sink)
    try:
        ok, log = call(site, path)
        if cat:
            cat.wait(DEADLINE)
    finally:
        if cat and cat.poll() is None:
            cat.kill()
            cat.wait()
    assert ok == succeeds, log
    got = out.read_bytes() if cat else open(path, "rb").read()
    assert got == b"".join(want)


def test_two_calls_recording_into_one_file_keep_every_record_whole(tmp_path):
    """Two processes running their own plans on one already-done file at once, each holding
    it open for its records: every record of both is there once, whole, each process's in
    its own order."""
    path = str(tmp_path / "done")
    code = textwrap.dedent("""
        import sys, varnok2
        f = varnok2.Ftp2()
        ok = f.PutPlan("".join("d,%s%d\\n" % (sys.argv[2], i) for i in range(2000)), sys.argv[1])
        print(int(ok))
        print(f.LastErrorText)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    children = [subprocess.Popen([sys.executable, "-c", code, path, who], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for who in ("a", "b")]
    for child in children:
        out, err = child.communicate(timeout=DEADLINE)
        assert child.returncode == 0 and out.startswith(b"1\n"), (out + err).decode()
    data = open(path, "rb").read()
    assert data.endswith(b"\r\n")
    got = data.split(b"\r\n")[:-1]
    for who in (b"a", b"b"):
        assert [l for l in got if l.startswith(b"d," + who)] == \
            [b"d,%s%d" % (who, i) for i in range(2000)]
    assert [l for l in got if l[2:3] not in (b"a", b"b")] == []
