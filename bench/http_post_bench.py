#!/usr/bin/env python3
"""Requests with bodies against nginx on loopback (a location that reads and
drops the body and answers "ok"), beside the calls a Python user would make
instead, alternating in one run, medians of three rounds.

  /usr/bin/python3 bench/http_post_bench.py [build-dir] [--pairs N] [--mib N] [--quick]

1. N keep-alive posts of a 1 KB JSON document (10,000 by default, 1,000 with
   --quick): Http.PostJson vs requests' Session.post(data=...) and vs
   urllib3's PoolManager.request("POST", ...).
2. A multipart/form-data upload of an N MiB file (100 by default, 16 with
   --quick): HttpRequest.AddFileForUpload sent by Http.SynchronousRequest vs
   `curl -s -F file=@path`."""
import json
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

POSTS = benchlib.option("--pairs", 1000 if benchlib.QUICK else 10000)
MIB = benchlib.option("--mib", 16 if benchlib.QUICK else 100)


def rows():
    import requests
    import urllib3
    work = tempfile.mkdtemp(prefix="varnok-http-post-bench-")
    try:
        os.makedirs(os.path.join(work, "certs"))
        certs = make_cert_set(os.path.join(work, "certs"))
        nginx = Nginx(os.path.join(work, "nginx"), certs)
        try:
            url = nginx.url("/sink")
            doc = json.dumps({"items": [{"id": i, "name": "item %d" % i} for i in range(40)]})[:1024]
            doc = doc + " " * (1024 - len(doc))
            h = varnok2.Http()
            session = requests.Session()
            pool = urllib3.PoolManager()
            hdrs = {"Content-Type": "application/json"}

            def ours():
                for _ in range(POSTS):
                    h.PostJson(url, doc)

            def with_requests():
                for _ in range(POSTS):
                    session.post(url, data=doc, headers=hdrs).text

            def with_urllib3():
                for _ in range(POSTS):
                    pool.request("POST", url, body=doc, headers=hdrs).data

            r = h.PostJson(url, doc)
            assert r is not None and r.StatusCode == 200 and r.BodyStr == "ok", h.LastErrorText
            assert session.post(url, data=doc, headers=hdrs).text == "ok"
            o, a = benchlib.pairs(ours, with_requests, 3)
            yield "%d keep-alive PostJson of 1 KB vs requests Session.post" % POSTS, "-", o, a
            o, a = benchlib.pairs(ours, with_urllib3, 3)
            yield "%d keep-alive PostJson of 1 KB vs urllib3 PoolManager" % POSTS, "-", o, a

            big = os.path.join(work, "big.bin")
            with open(big, "wb") as f:
                f.write(os.urandom(1 << 20) * MIB)
            port = int(url.split(":")[2].split("/")[0])

            def upload():
                req = varnok2.HttpRequest()
                req.UseUpload()
                req.Path = "/sink"
                req.AddFileForUpload("file", big)
                r = h.SynchronousRequest("127.0.0.1", port, False, req)
                assert r is not None and r.StatusCode == 200, h.LastErrorText

            def curl():
                subprocess.run(["curl", "-s", "-o", "/dev/null", "-F", "file=@" + big, url], check=True)

            o, a = benchlib.pairs(upload, curl, 3)
            yield "multipart upload vs curl -F", MIB << 20, o, a
        finally:
            nginx.daemon.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("http_post", rows)
