"""One TLS 1.3 Socket with a sending thread and a receiving thread while the server (openssl
s_server) asks for key updates: the receiving thread's KeyUpdate answer and the sender's
records share the connection's send side. Every line sent must reach the server in order,
under the keys the server expects (a record sealed under the old key after our KeyUpdate,
or two writes interleaved, ends the server's side with bad_record_mac). Under
ThreadSanitizer (tools/tsan.sh) a data race fails the run."""
import os
import re
import select
import subprocess
import sys
import threading
import time

import pytest

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
for _d in (os.path.join(HERE, "..", "..", "interop"), os.path.join(HERE, "..", "net")):
    if _d not in sys.path:
        sys.path.append(_d)

from daemons import wait_port  # noqa: E402
from peers import free_port  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402

UPDATES = 6


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(str(tmp_path_factory.mktemp("tls-send-receive")))


def test_key_updates_while_another_thread_sends(certs):
    port = free_port()
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)  # the peer is not built with a sanitizer runtime
    proc = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert",
                             certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_3"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env)
    got = bytearray()
    stop = threading.Event()
    drained = threading.Event()
    errors = []

    def drain():
        while not drained.is_set():
            r, _, _ = select.select([proc.stdout], [], [], 0.1)
            if r:
                chunk = proc.stdout.read1(65536)
                if not chunk:
                    return
                got.extend(chunk)

    try:
        wait_port(port, proc)
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        assert s.Connect("localhost", port, True, 5000), s.LastErrorText
        drainer = threading.Thread(target=drain)
        drainer.start()
        sent = []

        def sender():
            try:
                i = 0
                while not stop.is_set():
                    line = "line %06d %s\n" % (i, "x" * 200)
                    if not s.SendString(line):
                        errors.append("send: " + s.LastErrorText[-2000:])
                        return
                    sent.append(line)
                    i += 1
            except BaseException as e:  # noqa: BLE001 - handed to the test thread
                errors.append(e)

        def receiver():
            # Reads what the server sends; each read also handles its KeyUpdates.
            s.MaxReadIdleMs = 200
            while not stop.is_set():
                s.ReceiveBytes()
                time.sleep(0.001)  # lets the sender take the object between receives

        threads = [threading.Thread(target=sender), threading.Thread(target=receiver)]
        for t in threads:
            t.start()
        for _ in range(UPDATES):
            time.sleep(0.15)
            proc.stdin.write(b"K\n")
            proc.stdin.flush()
        time.sleep(0.3)
        stop.set()
        for t in threads:
            t.join(30)
        assert not errors, errors
        assert s.SendString("end of test\n"), s.LastErrorText
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"end of test\n" not in got:
            time.sleep(0.05)
        drained.set()
        drainer.join(5)
        # Everything sent arrived, in order: s_server prints what it decrypts (and its own
        # notes, such as the key updates, between the lines).
        text = bytes(got)
        assert b"end of test\n" in text, text[-300:]
        numbers = [int(m) for m in re.findall(rb"line (\d{6}) x{200}\n", text)]
        assert numbers == list(range(len(sent))), (len(numbers), len(sent))
        assert sent
        s.Close(100)
    finally:
        stop.set()
        drained.set()
        proc.kill()
        proc.wait()
