"""The HTTP engine under Http against nginx: gzip asked for by AllowGzip and
decoded as it arrives (nginx's $bytes_sent shows the compressed size), and
the pool never reusing a TLS connection made under other TLS settings:
certificate verification, pins and the protocol version each open a new
connection ($connection)."""
import base64
import hashlib
import subprocess

import pytest
import varnok2

from tls_certs import make_cert_set
from web_nginx import WebNginx

TEXT = "".join("line %06d of the text that gzip makes small\n" % i for i in range(32000)).encode()


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def nginx(tmp_path_factory, certs):
    n = WebNginx(str(tmp_path_factory.mktemp("nginx")), certs)
    n.write("text.txt", TEXT)
    n.write("small.txt", b"tiny")
    yield n
    n.stop()


@pytest.mark.parametrize("call", ["QuickGetStr", "Download"])
def test_gzip_is_asked_for_and_decoded(nginx, tmp_path, call):
    assert len(TEXT) > 1_400_000
    before = len(nginx.log())
    h = varnok2.Http()
    url = "http://127.0.0.1:%d/text.txt" % nginx.port
    if call == "QuickGetStr":
        assert h.QuickGetStr(url).encode() == TEXT, h.LastErrorText
    else:
        path = tmp_path / "text.txt"
        assert h.Download(url, str(path)), h.LastErrorText
        assert path.read_bytes() == TEXT
    row = nginx.log()[before]
    assert row["accept_encoding"] == "gzip"
    assert row["sent"] < len(TEXT) / 4


def test_tls_settings_decide_which_connection_is_reused(nginx, certs):
    url = "https://localhost:%d/small.txt" % nginx.tls13
    h = varnok2.Http()
    h.RequireSslCertVerify = False
    h.SslProtocol = "TLS 1.2"
    before = len(nginx.log())
    assert h.QuickGetStr(url) == "tiny", h.LastErrorText
    assert h.QuickGetStr(url) == "tiny"
    rows = nginx.log()[before:]
    assert rows[0]["conn"] == rows[1]["conn"] and rows[0]["proto"] == "TLSv1.2"

    # The CA is not trusted here: once verification is asked for, no kept
    # connection or session made without it may serve the request.
    h.RequireSslCertVerify = True
    assert h.QuickGetStr(url) == "" and h.ConnectFailReason == 106
    h.RequireSslCertVerify = False

    pub = subprocess.run(["openssl", "x509", "-in", certs.path("rsa.pem"), "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pub,
                         capture_output=True, check=True).stdout
    right = "sha256, base64, " + base64.b64encode(hashlib.sha256(der).digest()).decode()
    h.TlsPinSet = "sha256, base64, " + base64.b64encode(b"\0" * 32).decode()
    assert h.QuickGetStr(url) == "" and h.ConnectFailReason == 126
    h.TlsPinSet = right
    before = len(nginx.log())
    assert h.QuickGetStr(url) == "tiny", h.LastErrorText
    pinned = nginx.log()[before]
    assert pinned["conn"] != rows[0]["conn"]

    h.SslProtocol = "TLS 1.3"
    before = len(nginx.log())
    assert h.QuickGetStr(url) == "tiny", h.LastErrorText
    raised = nginx.log()[before]
    assert raised["proto"] == "TLSv1.3" and raised["conn"] != pinned["conn"]
