"""Connects over TLS to a local server written with Python's ssl module, trusting only the
server's own certificate, and checks the exchange and the certificate the server showed.

    venv/bin/python examples/tls_client.py
"""
import hashlib
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def serve_once(listener: socket.socket, ctx: ssl.SSLContext, info: dict[str, str | None]) -> None:
    conn, _ = listener.accept()
    with ctx.wrap_socket(conn, server_side=True) as tls:
        info["version"] = tls.version()
        line = tls.recv(1024)
        tls.sendall(b"you said: " + line)


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        cert, key = os.path.join(d, "server.pem"), os.path.join(d, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-days", "2", "-config", "/dev/null"],
                       check=True, capture_output=True, timeout=60)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        listener = socket.create_server(("127.0.0.1", 0))
        listener.settimeout(10)
        info: dict[str, str | None] = {}
        server = threading.Thread(target=serve_once, args=(listener, ctx, info), daemon=True)
        server.start()

        # Trust exactly the server's self-signed certificate.
        trusted = varnok2.Cert()
        assert trusted.LoadFromFile(cert), trusted.LastErrorText
        roots = varnok2.TrustedRoots()
        assert roots.AddCert(trusted) and roots.Activate()

        s = varnok2.Socket()
        s.RequireSslCertVerify = True
        assert s.Connect("localhost", listener.getsockname()[1], True, 5000), s.LastErrorText
        s.MaxReadIdleMs = 5000
        assert s.SendString("hello over TLS\n")
        assert s.ReceiveStringUntilByte(10) == "you said: hello over TLS", s.LastErrorText
        shown = s.GetSslServerCert()
        assert shown is not None, s.LastErrorText
        with open(cert) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        assert shown.Sha1Thumbprint.lower() == hashlib.sha1(der).hexdigest()
        version = s.TlsVersion
        s.Close(1000)
        server.join(10)
        listener.close()
        roots.Deactivate()
        assert version.replace(" ", "v") == info["version"], (version, info)
        print(f"{version} with the trusted server certificate {shown.SubjectCN!r}")


if __name__ == "__main__":
    main()
