#!/usr/bin/env python3
"""A multipart upload of one N MiB file (100 by default, 16 with --quick) to a
loopback sink that reads and drops the request and answers 200:
Upload.BlockingUpload vs `curl -s -F file=@path`, alternating in one run,
medians of three rounds.

  /usr/bin/python3 bench/upload_bench.py [build-dir] [--mib N] [--quick]"""
import os
import shutil
import socket
import subprocess
import tempfile
import threading

import benchlib
import varnok2  # noqa: E402

MIB = benchlib.option("--mib", 16 if benchlib.QUICK else 100)


class Sink:
    """Reads each request to the end of its Content-Length (answering an
    Expect: 100-continue first) and answers 200."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.one, args=(c,), daemon=True).start()

    @staticmethod
    def one(c):
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        with c:
            head = b""
            while b"\r\n\r\n" not in head:
                d = c.recv(65536)
                if not d:
                    return
                head += d
            head, rest = head.split(b"\r\n\r\n", 1)
            fields = {ln.split(b":", 1)[0].strip().lower(): ln.split(b":", 1)[1].strip()
                      for ln in head.split(b"\r\n")[1:] if b":" in ln}
            if b"100-continue" in fields.get(b"expect", b"").lower():
                c.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            left = int(fields[b"content-length"]) - len(rest)
            while left > 0:
                n = c.recv_into(view)
                if not n:
                    return
                left -= n
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")


def rows():
    work = tempfile.mkdtemp(prefix="varnok-upload-bench-")
    try:
        path = os.path.join(work, "big.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(1 << 20) * MIB)
        sink = Sink()
        url = "http://127.0.0.1:%d/up" % sink.port
        u = varnok2.Upload()
        u.Hostname, u.Port, u.Path = "127.0.0.1", sink.port, "/up"
        u.AddFileReference("file", path)

        def ours():
            assert u.BlockingUpload(), u.LastErrorText

        def curl():
            subprocess.run(["curl", "-s", "-o", os.devnull, "-F", "file=@" + path, url], check=True)

        o, a = benchlib.pairs(ours, curl, 3)
        yield "multipart upload vs curl -F", MIB << 20, o, a
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("upload", rows)
