#!/usr/bin/env python3
"""TLS over loopback against one openssl s_server per row, beside Python's
ssl module in the same run, alternating, medians of three rounds.

  /usr/bin/python3 bench/tls_bench.py [build-dir] [--mib N] [--pairs N] [--quick]

1. Handshakes: N Connect(ssl)+Close (200 by default, 50 with --quick) vs
   SSLContext.wrap_socket+close, TLS 1.3 with X25519 and TLS 1.2 ECDHE-RSA, and
   TLS 1.3 with the chain verified to a trusted root and the host name checked
   (RequireSslCertVerify vs CERT_REQUIRED with check_hostname).
2. Bulk, per suite (TLS 1.3 AES-128-GCM and ChaCha20-Poly1305): N MiB (1024
   by default, 128 with --quick) sent with SendBytes vs sendall into the
   server's sink, and received with ReceiveBytesN vs recv_into from the
   server's file mode (-WWW), in 1 MiB pieces."""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "net"))
from peers import free_port  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402
from tls_server import ca_trusted  # noqa: E402

MIB = benchlib.option("--mib", 128 if benchlib.QUICK else 1024)
PAIRS = benchlib.option("--pairs", 50 if benchlib.QUICK else 200)
PIECE = 1 << 20


class Server:
    def __init__(self, args, cwd):
        self.port = free_port()
        self.proc = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % self.port, "-quiet",
                                      *args], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("s_server did not start")

    def stop(self):
        self.proc.stdin.close()
        self.proc.kill()
        self.proc.wait()


def ours_socket(port, proto, verify=False):
    s = varnok2.Socket()
    s.RequireSslCertVerify = verify
    s.SslProtocol = proto
    if not s.Connect("localhost", port, True, 5000):
        raise RuntimeError(s.LastErrorText)
    return s


def py_context(proto, cafile=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    if cafile:
        ctx.load_verify_locations(cafile)
    else:
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    if proto == "TLS 1.2":
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def py_socket(port, ctx):
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return ctx.wrap_socket(raw, server_hostname="localhost")


def ours_handshakes(port, proto, verify=False):
    start = time.perf_counter()
    for _ in range(PAIRS):
        ours_socket(port, proto, verify).Close(100)
    return time.perf_counter() - start


def py_handshakes(port, proto, cafile=None):
    ctx = py_context(proto, cafile)
    start = time.perf_counter()
    for _ in range(PAIRS):
        py_socket(port, ctx).close()
    return time.perf_counter() - start


def ours_send(port):
    s = ours_socket(port, "TLS 1.3 or higher")
    payload = memoryview(os.urandom(PIECE))
    start = time.perf_counter()
    for _ in range(MIB):
        if not s.SendBytes(payload):
            raise RuntimeError(s.LastErrorText)
    elapsed = time.perf_counter() - start
    s.Close(100)
    return elapsed


def py_send(port):
    s = py_socket(port, py_context("TLS 1.3"))
    payload = os.urandom(PIECE)
    start = time.perf_counter()
    for _ in range(MIB):
        s.sendall(payload)
    elapsed = time.perf_counter() - start
    s.close()
    return elapsed


REQUEST = b"GET /big.bin HTTP/1.0\r\n\r\n"


def ours_receive(port):
    s = ours_socket(port, "TLS 1.3 or higher")
    start = time.perf_counter()
    s.SendBytes(memoryview(REQUEST))
    s.ReceiveUntilMatch("\r\n\r\n")
    for _ in range(MIB):
        data = s.ReceiveBytesN(PIECE)
        if data is None or len(data) != PIECE:
            raise RuntimeError(s.LastErrorText)
    elapsed = time.perf_counter() - start
    s.Close(100)
    return elapsed


def py_receive(port):
    s = py_socket(port, py_context("TLS 1.3"))
    start = time.perf_counter()
    s.sendall(REQUEST)
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    buf = bytearray(PIECE)
    view = memoryview(buf)
    for _ in range(MIB):
        n = 0
        while n < PIECE:
            k = s.recv_into(view[n:], PIECE - n)
            if not k:
                raise RuntimeError("short read")
            n += k
    elapsed = time.perf_counter() - start
    s.close()
    return elapsed


def rows():
    if not shutil.which("openssl"):
        raise SystemExit("openssl is missing")
    work = tempfile.mkdtemp(prefix="varnok-tlsbench-")
    try:
        cs = make_cert_set(work)
        cert = ["-cert", cs.path("rsa.pem"), "-key", cs.path("rsa.key")]
        for proto, args in [("TLS 1.3", ["-tls1_3", "-groups", "X25519"]),
                            ("TLS 1.2", ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"])]:
            srv = Server(cert + args, work)
            try:
                o, p = benchlib.pairs(lambda: ours_handshakes(srv.port, proto),
                                      lambda: py_handshakes(srv.port, proto), 3, benchlib.self_timed)
            finally:
                srv.stop()
            yield "%d handshakes %s (Connect+Close vs wrap_socket+close)" % (PAIRS, proto), "-", o, p
        srv = Server(cert + ["-tls1_3", "-groups", "X25519"], work)
        try:
            with ca_trusted(varnok2, cs):
                o, p = benchlib.pairs(lambda: ours_handshakes(srv.port, "TLS 1.3", True),
                                      lambda: py_handshakes(srv.port, "TLS 1.3", cs.path("ca.pem")), 3,
                                      benchlib.self_timed)
        finally:
            srv.stop()
        yield "%d handshakes TLS 1.3, chain and host verified" % PAIRS, "-", o, p
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.truncate((MIB + 1) * PIECE)
        for suite in ["TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"]:
            short = "AES-128-GCM" if "AES" in suite else "ChaCha20"
            sink = Server(cert + ["-tls1_3", "-ciphersuites", suite], work)
            try:
                o, p = benchlib.pairs(lambda: ours_send(sink.port), lambda: py_send(sink.port), 3,
                                      benchlib.self_timed)
            finally:
                sink.stop()
            yield "%s SendBytes vs sendall, 1 MiB pieces" % short, MIB << 20, o, p
            www = Server(cert + ["-tls1_3", "-ciphersuites", suite, "-WWW"], work)
            try:
                o, p = benchlib.pairs(lambda: ours_receive(www.port), lambda: py_receive(www.port), 3,
                                      benchlib.self_timed)
            finally:
                www.stop()
            yield "%s ReceiveBytesN vs recv_into, 1 MiB pieces" % short, MIB << 20, o, p
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("tls", rows)
