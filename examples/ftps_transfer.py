"""Uploads a file to a local FTPS server (pyftpdlib, explicit TLS on the control and the data
connections) and downloads another, verifying the server's certificate; Python's ftplib fetches
what was uploaded and put up what was downloaded, as the check. The certificate is made with
openssl.

    venv/bin/python examples/ftps_transfer.py
"""
import ftplib
import hashlib
import io
import logging
import os
import ssl
import subprocess
import sys
import tempfile
import threading
from typing import Any

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402
from pyftpdlib.authorizers import DummyAuthorizer  # type: ignore[import]  # noqa: E402
from pyftpdlib.handlers import TLS_FTPHandler  # type: ignore[import]  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # type: ignore[import]  # noqa: E402

USER, PASSWORD = "alice", "s3cret-pw"


def make_cert(d: str) -> tuple[str, str]:
    cert, key = os.path.join(d, "server.pem"), os.path.join(d, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-days", "2", "-config", "/dev/null"], check=True, capture_output=True,
                   timeout=60)
    return cert, key


def start_server(home: str, cert: str, key: str) -> Any:
    auth = DummyAuthorizer()
    auth.add_user(USER, PASSWORD, home, perm="elradfmw")
    # No plain logins and no plain data connections.
    handler = type("Handler", (TLS_FTPHandler,), {
        "authorizer": auth, "certfile": cert, "keyfile": key,
        "tls_control_required": True, "tls_data_required": True})
    # The server's own log stays quiet (a logger with a handler is not set up again).
    logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
    logging.getLogger("pyftpdlib").propagate = False
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()
    return server


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        home = os.path.join(d, "home")
        os.mkdir(home)
        cert, key = make_cert(d)
        server = start_server(home, cert, key)
        port = server.address[1]
        try:
            # Trust the server's certificate, and require that it verifies.
            trusted = varnok2.Cert()
            assert trusted.LoadFromFile(cert), trusted.LastErrorText
            roots = varnok2.TrustedRoots()
            assert roots.AddCert(trusted) and roots.Activate(), roots.LastErrorText

            ftp = varnok2.Ftp2()
            ftp.Hostname, ftp.Port = "localhost", port
            ftp.Username, ftp.Password = USER, PASSWORD
            ftp.AuthTls = True  # AUTH TLS on the control connection, PROT P for the data
            ftp.RequireSslCertVerify = True
            ftp.Passive = True
            ftp.ConnectTimeout = 5
            ftp.IdleTimeoutMs = 5000
            assert ftp.Connect(), ftp.LastErrorText

            report = os.path.join(d, "report.bin")
            data = os.urandom(1_000_000)
            with open(report, "wb") as f:
                f.write(data)
            assert ftp.PutFile(report, "report.bin"), ftp.LastErrorText

            # ftplib fetches the upload and puts up a file of its own.
            ctx = ssl.create_default_context(cafile=cert)
            with ftplib.FTP_TLS(context=ctx, timeout=5) as check:
                check.connect("localhost", port)
                check.login(USER, PASSWORD)
                check.prot_p()
                got = io.BytesIO()
                check.retrbinary("RETR report.bin", got.write)
                theirs = os.urandom(300_000)
                check.storbinary("STOR notes.bin", io.BytesIO(theirs))
            assert got.getvalue() == data, "ftplib fetched other bytes than were uploaded"

            local = os.path.join(d, "notes.bin")
            assert ftp.GetFile("notes.bin", local), ftp.LastErrorText
            with open(local, "rb") as f:
                assert f.read() == theirs, "the download differs from what ftplib put up"
            ftp.Disconnect()
            roots.Deactivate()
            print(f"FTPS with a verified certificate: uploaded {len(data)} bytes (ftplib read"
                  f" sha256 {hashlib.sha256(got.getvalue()).hexdigest()[:16]}...) and"
                  f" downloaded the {len(theirs)} bytes ftplib put up")
        finally:
            server.close_all()


if __name__ == "__main__":
    main()
