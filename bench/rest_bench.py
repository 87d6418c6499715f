#!/usr/bin/env python3
"""Rest against nginx on loopback, beside the calls a Python user would make
instead (requests' Session and http.client's kept connection), alternating
in one run, medians of three rounds, plain and over TLS 1.3.

  /usr/bin/python3 bench/rest_bench.py [build-dir] [--pairs N] [--quick]

1. N keep-alive GETs of a 200-byte JSON file (10,000 by default, 1,000 with
   --quick): Rest.FullRequestNoBody vs Session.get(...).text and vs
   HTTPConnection.request + getresponse().read().
2. N JSON POSTs answered by nginx's `return 200`: Rest.FullRequestString vs
   Session.post(...).text and vs http.client."""
import http.client
import json
import os
import shutil
import ssl
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "net"))
from tls_certs import make_cert_set  # noqa: E402
from web_nginx import WebNginx  # noqa: E402

CALLS = benchlib.option("--pairs", 1000 if benchlib.QUICK else 10000)
DOC = json.dumps({"id": 12345, "name": "a benchmark document", "tags": ["x", "y", "z"],
                  "text": "z" * 100}).encode()[:200]
BODY = json.dumps({"query": "select", "limit": 10, "fields": ["a", "b", "c"]})


def rows():
    import requests
    work = tempfile.mkdtemp(prefix="varnok-rest-bench-")
    roots = varnok2.TrustedRoots()
    try:
        os.makedirs(os.path.join(work, "certs"))
        certs = make_cert_set(os.path.join(work, "certs"))
        cert = varnok2.Cert()
        assert cert.LoadFromFile(certs.path("ca.pem")) and roots.AddCert(cert) and roots.Activate()
        nginx = WebNginx(os.path.join(work, "nginx"), certs)
        try:
            nginx.write("doc.json", DOC + b" " * (200 - len(DOC)))
            for tls in (None, 13):
                yield from one_kind(nginx, certs, tls, requests)
        finally:
            nginx.stop()
    finally:
        roots.Deactivate()
        shutil.rmtree(work, ignore_errors=True)


def one_kind(nginx, certs, tls, requests):
    port = nginx.port_of(tls)
    scheme = "https" if tls else "http"
    base = "%s://localhost:%d" % (scheme, port)
    kind = "TLS 1.3" if tls else "plain"
    r = varnok2.Rest()
    assert r.Connect("localhost", port, tls is not None, True), r.LastErrorText
    r.AddHeader("Content-Type", "application/json")
    session = requests.Session()
    session.verify = certs.path("ca.pem")
    session.trust_env = False  # REQUESTS_CA_BUNDLE would replace the CA given here
    if tls:
        ctx = ssl.create_default_context(cafile=certs.path("ca.pem"))
        conn = http.client.HTTPSConnection("localhost", port, context=ctx)
    else:
        conn = http.client.HTTPConnection("localhost", port)
    headers = {"Content-Type": "application/json"}
    want = (DOC + b" " * (200 - len(DOC))).decode()
    assert r.FullRequestNoBody("GET", "/doc.json") == want
    assert session.get(base + "/doc.json").text == want
    conn.request("GET", "/doc.json")
    assert conn.getresponse().read().decode() == want
    assert r.FullRequestString("POST", "/ok", BODY) == '{"ok":true}'

    def rest_gets():
        for _ in range(CALLS):
            r.FullRequestNoBody("GET", "/doc.json")

    def session_gets():
        for _ in range(CALLS):
            session.get(base + "/doc.json").text

    def client_gets():
        for _ in range(CALLS):
            conn.request("GET", "/doc.json")
            conn.getresponse().read()

    def rest_posts():
        for _ in range(CALLS):
            r.FullRequestString("POST", "/ok", BODY)

    def session_posts():
        for _ in range(CALLS):
            session.post(base + "/ok", data=BODY, headers=headers).text

    def client_posts():
        for _ in range(CALLS):
            conn.request("POST", "/ok", body=BODY, headers=headers)
            conn.getresponse().read()

    for what, ours, anchors in [("GETs of 200 B JSON", rest_gets,
                                 [("requests Session", session_gets), ("http.client", client_gets)]),
                                ("JSON POSTs", rest_posts,
                                 [("requests Session", session_posts), ("http.client", client_posts)])]:
        for name, anchor in anchors:
            o, a = benchlib.pairs(ours, anchor, 3)
            yield "%d keep-alive %s (%s): Rest vs %s" % (CALLS, what, kind, name), "-", o, a
    conn.close()


if __name__ == "__main__":
    benchlib.main("rest", rows)
