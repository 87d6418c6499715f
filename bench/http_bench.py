#!/usr/bin/env python3
"""The HTTP client against nginx on loopback, beside the calls a Python user
would make instead, alternating in one run, medians of three rounds.

  /usr/bin/python3 bench/http_bench.py [build-dir] [--pairs N] [--mib N] [--quick]

1. N keep-alive GETs of a 100-byte file (20,000 by default, 2,000 with
   --quick): Http.QuickGetStr in a loop vs requests' Session.get(...).text
   and vs urllib3's PoolManager.request(...).data.
2. A download of N MiB (1024 by default, 128 with --quick): Http.Download vs
   `curl -s -o`; and 100 MiB by Http.DownloadAppend (received into a staging
   file, then appended whole) vs Http.Download (over a file, and to a free
   name), the staging's cost, and vs http.client read into open(p, "ab").
3. The same size of text sent gzip-coded, by nginx's gzip_static (with a
   Content-Length) and chunked by a Python upstream: Http.Download, in a child
   process whose peak resident size is reported, vs `curl --compressed -s -o`
   and vs requests' iter_content; the files' SHA-256 are compared first."""
import gzip
import hashlib
import http.client
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import urllib.parse

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "net"))
from tls_certs import make_cert_set  # noqa: E402
from test_http_nginx import Nginx  # noqa: E402
from web_nginx import WebNginx  # noqa: E402

GETS = benchlib.option("--pairs", 2000 if benchlib.QUICK else 20000)
MIB = benchlib.option("--mib", 128 if benchlib.QUICK else 1024)
APPEND_MIB = 100


def download_append_rows(h, nginx, work):
    """The cost of appending a body whole: DownloadAppend receives it into a staging file, then
    appends it in bounded O_APPEND writes, where Download writes it once (over a file it
    replaces, synced before the rename; or at a free name) and Python's own append
    (http.client read into open(p, "ab")) writes it once as it comes. Each append goes to an
    empty file, emptied (and a free name freed) outside the time."""
    with open(os.path.join(nginx.www, "append.bin"), "wb") as f:
        f.truncate(APPEND_MIB << 20)
    url = nginx.url("/append.bin")
    parts = urllib.parse.urlsplit(url)
    appended, whole = os.path.join(work, "appended.bin"), os.path.join(work, "whole.bin")
    free, anchored = os.path.join(work, "free.bin"), os.path.join(work, "anchored.bin")

    def append():
        open(appended, "wb").close()
        return benchlib.timed(lambda: h.DownloadAppend(url, appended) or
                              sys.exit(h.LastErrorText))

    def download():
        return benchlib.timed(lambda: h.Download(url, whole) or sys.exit(h.LastErrorText))

    def download_free():
        if os.path.exists(free):
            os.remove(free)
        return benchlib.timed(lambda: h.Download(url, free) or sys.exit(h.LastErrorText))

    def python_append():
        open(anchored, "wb").close()

        def run():
            conn = http.client.HTTPConnection(parts.hostname, parts.port)
            conn.request("GET", parts.path)
            resp = conn.getresponse()
            with open(anchored, "ab") as f:
                while piece := resp.read(1 << 16):
                    f.write(piece)
            conn.close()
        return benchlib.timed(run)

    rounds = 3 if benchlib.QUICK else 7
    for name, anchor in (("Download over a file", download),
                         ("Download to a free name", download_free),
                         ("http.client into open(p, 'ab')", python_append)):
        o, a = benchlib.pairs(append, anchor, rounds, timer=benchlib.self_timed)
        yield "DownloadAppend vs " + name, APPEND_MIB << 20, o, a
    assert os.path.getsize(appended) == APPEND_MIB << 20
    assert os.path.getsize(anchored) == APPEND_MIB << 20
    os.remove(os.path.join(nginx.www, "append.bin"))


def rows():
    import requests
    import urllib3
    work = tempfile.mkdtemp(prefix="varnok-http-bench-")
    try:
        os.makedirs(os.path.join(work, "certs"))
        certs = make_cert_set(os.path.join(work, "certs"))
        nginx = Nginx(os.path.join(work, "nginx"), certs)
        try:
            nginx.write("small.txt", b"x" * 100)
            url = nginx.url("/small.txt")
            h = varnok2.Http()
            session = requests.Session()
            pool = urllib3.PoolManager()

            def ours():
                for _ in range(GETS):
                    h.QuickGetStr(url)

            def with_requests():
                for _ in range(GETS):
                    session.get(url).text

            def with_urllib3():
                for _ in range(GETS):
                    pool.request("GET", url).data

            assert h.QuickGetStr(url) == "x" * 100 and session.get(url).text == "x" * 100
            o, a = benchlib.pairs(ours, with_requests, 3)
            yield "%d keep-alive GETs of 100 B: QuickGetStr vs requests Session" % GETS, "-", o, a
            o, a = benchlib.pairs(ours, with_urllib3, 3)
            yield "%d keep-alive GETs of 100 B: QuickGetStr vs urllib3 PoolManager" % GETS, "-", o, a

            with open(os.path.join(nginx.www, "big.bin"), "wb") as f:
                f.truncate(MIB << 20)
            big = nginx.url("/big.bin")
            out = os.path.join(work, "out.bin")

            def download():
                assert h.Download(big, out), h.LastErrorText

            def curl():
                subprocess.run(["curl", "-s", "-o", out, big], check=True)

            o, a = benchlib.pairs(download, curl, 3)
            yield "Download vs curl -o", MIB << 20, o, a
            os.remove(os.path.join(nginx.www, "big.bin"))
            yield from download_append_rows(h, nginx, work)
            yield from gzip_rows(work, certs, session)
        finally:
            nginx.daemon.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


# Our download in a child process: its time and its peak resident size (VmHWM).
CHILD = """
import sys, time
sys.path.insert(0, sys.argv[3])
import varnok2
h = varnok2.Http()
t0 = time.perf_counter()
ok = h.Download(sys.argv[1], sys.argv[2])
t = time.perf_counter() - t0
hwm = [l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM")][0]
print(ok, t, hwm)
"""


def text_gzip(path, mib):
    """`mib` MiB of text lines, gzip-coded at level 6, into a file."""
    line = b"%010d the quick brown fox jumps over the lazy dog, line after line\n"
    n = 0
    with gzip.open(path, "wb", compresslevel=6) as f:
        block = []
        while n < mib << 20:
            block.append(line % n)
            n += len(block[-1])
            if len(block) == 4096:
                f.write(b"".join(block))
                block = []
        f.write(b"".join(block))
    return n


def chunked_upstream(gz_path):
    """A Python server that sends the gzip file chunked, Content-Encoding gzip."""
    class H(socketserver.BaseRequestHandler):
        def handle(self):
            buf = b""
            while b"\r\n\r\n" not in buf:
                d = self.request.recv(65536)
                if not d:
                    return
                buf += d
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                                 b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            with open(gz_path, "rb") as f:
                while True:
                    piece = f.read(256 << 10)
                    if not piece:
                        break
                    self.request.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.request.sendall(b"0\r\n\r\n")

    class S(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    srv = S(("127.0.0.1", 0), H)
    threading.Thread(target=srv.serve_forever, args=(0.05,), daemon=True).start()
    return srv


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def gzip_rows(work, certs, session):
    nginx = WebNginx(os.path.join(work, "web-nginx"), certs)
    gz = os.path.join(nginx.www, "static", "gz.txt.gz")
    size = text_gzip(gz, MIB)
    upstream = chunked_upstream(gz)
    try:
        for kind, url in [("gzip_static", "http://127.0.0.1:%d/static/gz.txt" % nginx.port),
                          ("chunked upstream", "http://127.0.0.1:%d/gz.txt" % upstream.server_address[1])]:
            ours_out, curl_out, req_out = (os.path.join(work, n) for n in ("ours.txt", "curl.txt", "req.txt"))
            hwm = []

            # Each run writes a new file: none renames or truncates over the last run's
            # gigabyte, which the file system would first flush.
            def fresh(path):
                if os.path.exists(path):
                    os.unlink(path)

            def ours():
                fresh(ours_out)
                r = subprocess.run([sys.executable, "-c", CHILD, url, ours_out,
                                    os.path.join(benchlib.BUILD, "python")],
                                   capture_output=True, text=True, check=True)
                ok, t, peak = r.stdout.split()
                assert ok == "True", r.stdout + r.stderr
                hwm.append(int(peak))
                return float(t)

            def curl():
                fresh(curl_out)
                return benchlib.timed(lambda: subprocess.run(
                    ["curl", "--compressed", "-s", "-o", curl_out, url], check=True))

            def with_requests():
                fresh(req_out)

                def run():
                    with session.get(url, stream=True) as resp, open(req_out, "wb") as f:
                        for block in resp.iter_content(1 << 20):
                            f.write(block)
                return benchlib.timed(run)

            ours()
            curl()
            with_requests()
            assert sha256_of(ours_out) == sha256_of(curl_out) == sha256_of(req_out)
            o, a = benchlib.pairs(ours, curl, 3, timer=benchlib.self_timed)
            yield "gzip text (%s): Download vs curl --compressed -o" % kind, size, o, a
            o, a = benchlib.pairs(ours, with_requests, 3, timer=benchlib.self_timed)
            yield "gzip text (%s): Download vs requests iter_content" % kind, size, o, a
            yield "gzip text (%s): Download's peak resident size vs 64 MB" % kind, size, \
                max(hwm) / 1024, 64.0, "MB"
            for p in (ours_out, curl_out, req_out):
                os.remove(p)
    finally:
        upstream.shutdown()
        upstream.server_close()
        nginx.stop()
        os.remove(gz)


if __name__ == "__main__":
    benchlib.main("http", rows)
