#!/usr/bin/env python3
"""The HTTP client against nginx on loopback, beside the calls a Python user
would make instead, alternating in one run, medians of three rounds.

  /usr/bin/python3 bench/http_bench.py [build-dir] [--pairs N] [--mib N] [--quick]

1. N keep-alive GETs of a 100-byte file (20,000 by default, 2,000 with
   --quick): Http.QuickGetStr in a loop vs requests' Session.get(...).text
   and vs urllib3's PoolManager.request(...).data.
2. A download of N MiB (1024 by default, 128 with --quick): Http.Download vs
   `curl -s -o`."""
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "net"))
from tls_certs import make_cert_set  # noqa: E402
from test_http_nginx import Nginx  # noqa: E402

GETS = benchlib.option("--pairs", 2000 if benchlib.QUICK else 20000)
MIB = benchlib.option("--mib", 128 if benchlib.QUICK else 1024)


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
        finally:
            nginx.daemon.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("http", rows)
