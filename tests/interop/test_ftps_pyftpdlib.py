"""Ftp2 over explicit FTPS against pyftpdlib (TLS 1.3 through pyOpenSSL): the session tickets
the server sends right after the handshake are taken without holding the next command for the
idle time-out (they are readable data that carry no reply)."""
import logging
import os
import subprocess
import threading
import time

import pytest
import varnok2

# pyftpdlib imports Python's crypt module, whose libcrypt call crashes under the preloaded ASan
# runtime: the plain run covers this peer.
if "asan" in os.environ.get("LD_PRELOAD", ""):
    pytest.skip("pyftpdlib's crypt import does not run under the ASan runtime",
                allow_module_level=True)
pytest.importorskip("OpenSSL")
from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import TLS_FTPHandler  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # noqa: E402

IDLE_MS = 6000


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    d = tmp_path_factory.mktemp("ftps")
    cert, key = str(d / "server.pem"), str(d / "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-subj",
                    "/CN=localhost", "-days", "2", "-config", "/dev/null"], check=True,
                   capture_output=True, timeout=60)
    home = d / "home"
    home.mkdir()
    auth = DummyAuthorizer()
    auth.add_user("u", "p", str(home), perm="elradfmw")
    handler = type("Handler", (TLS_FTPHandler,), {})
    handler.authorizer, handler.certfile, handler.keyfile = auth, cert, key
    handler.tls_control_required = handler.tls_data_required = True
    logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
    logging.getLogger("pyftpdlib").propagate = False
    srv = ThreadedFTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=srv.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
    thread.start()
    yield srv, home
    srv.close_all()
    thread.join(5)


def test_connects_and_transfers_without_waiting_on_session_tickets(server):
    srv, home = server
    data = os.urandom(200_000)
    # The tickets race the first command after AUTH TLS: several sessions show the wait.
    for i in range(8):
        f = varnok2.Ftp2()
        f.Hostname, f.Port, f.Username, f.Password = "127.0.0.1", srv.address[1], "u", "p"
        f.AuthTls, f.RequireSslCertVerify, f.Passive = True, False, True
        f.IdleTimeoutMs = IDLE_MS
        t0 = time.monotonic()
        assert f.Connect(), f.LastErrorText
        assert f.TlsVersion == "TLS 1.3"
        assert f.PutFileFromBinaryData(f"t{i}.bin", memoryview(data)), f.LastErrorText
        took = time.monotonic() - t0
        f.Disconnect()
        assert (home / f"t{i}.bin").read_bytes() == data
        assert took < IDLE_MS / 2000, (i, took)
