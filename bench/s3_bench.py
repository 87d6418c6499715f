#!/usr/bin/env python3
"""S3_UploadFile and S3_DownloadFile through the S3 stand-in (a process of its own that checks
every signature but hashes no payload), beside botocore-signed urllib3 through the same proxy,
alternating in one run; S3Ssl off (plain, absolute form) and on (CONNECT then TLS).

  /usr/bin/python3 bench/s3_bench.py [build-dir] [--mib M] [--quick]

The file is M MiB (1024 by default, 64 with --quick). Both sides hash the file for the
payload SHA-256 of Signature V4, as a signed upload must."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
import s3_standin  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402

MIB = benchlib.option("--mib", 64 if benchlib.QUICK else 1024)
AK, SK = "AKIDEXAMPLE", "benchsecret"

SERVER = r"""
import sys, threading
sys.path.insert(0, sys.argv[1])
import s3_standin
s = s3_standin.S3Standin(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
s.check_payload = False
s.start()
print(s.port, flush=True)
sys.stdin.read()
s.stop()
"""


def rows():
    import urllib3
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
    work = tempfile.mkdtemp(prefix="varnok-s3-bench-")
    try:
        certs = make_cert_set(work)
        cert, key = s3_standin.make_leaf(certs)
        proc = subprocess.Popen([sys.executable, "-c", SERVER,
                                 os.path.join(benchlib.ROOT, "tests", "interop"), AK, SK, cert, key],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            port = int(proc.stdout.readline())
            src = os.path.join(work, "src.bin")
            with open(src, "wb") as f:
                for _ in range(MIB):
                    f.write(os.urandom(1 << 20))
            with s3_standin.TrustedCa(certs.path("ca.pem")):
                for ssl in (False, True):
                    yield from one_kind(port, ssl, src, work, urllib3, S3SigV4Auth, AWSRequest,
                                        Credentials(AK, SK))
        finally:
            proc.stdin.close()
            proc.wait(30)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def one_kind(port, ssl, src, work, urllib3, S3SigV4Auth, AWSRequest, creds):
    h = varnok2.Http()
    h.AwsAccessKey, h.AwsSecretKey, h.AwsEndpoint = AK, SK, s3_standin.DOMAIN
    h.S3Ssl = ssl
    h.ProxyDomain, h.ProxyPort = "127.0.0.1", port
    scheme = "https" if ssl else "http"
    url = "%s://b.%s/bench.bin" % (scheme, s3_standin.DOMAIN)
    pm = urllib3.ProxyManager("http://127.0.0.1:%d" % port, cert_reqs="CERT_NONE")
    urllib3.disable_warnings()
    down = os.path.join(work, "down.bin")
    kind = "S3Ssl on" if ssl else "S3Ssl off"

    def signed(method, payload_hash):
        req = AWSRequest(method=method, url=url, headers={"x-amz-content-sha256": payload_hash})
        S3SigV4Auth(creds, "s3", "us-east-1").add_auth(req)
        return dict(req.headers.items())

    def ours_up():
        assert h.S3_UploadFile(src, "application/octet-stream", "b", "bench.bin"), h.LastErrorText

    def theirs_up():
        sha = hashlib.sha256()
        with open(src, "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                sha.update(piece)
        headers = signed("PUT", sha.hexdigest())
        headers["Content-Length"] = str(os.path.getsize(src))
        with open(src, "rb") as f:
            r = pm.urlopen("PUT", url, body=f, headers=headers, preload_content=True)
        assert r.status == 200, r.data

    def ours_down():
        assert h.S3_DownloadFile("b", "bench.bin", down), h.LastErrorText

    def theirs_down():
        headers = signed("GET", hashlib.sha256(b"").hexdigest())
        r = pm.urlopen("GET", url, headers=headers, preload_content=False)
        with open(down, "wb") as f:
            for piece in r.stream(1 << 20):
                f.write(piece)
        r.release_conn()
        assert r.status == 200

    o, a = benchlib.pairs(ours_up, theirs_up, 3)
    yield "S3_UploadFile (%s): vs botocore-signed urllib3" % kind, MIB << 20, o, a
    o, a = benchlib.pairs(ours_down, theirs_down, 3)
    yield "S3_DownloadFile (%s): vs botocore-signed urllib3" % kind, MIB << 20, o, a


if __name__ == "__main__":
    benchlib.main("s3", rows)
