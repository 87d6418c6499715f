"""Ftp2's IsConnected and CheckConnection run without the object lock beside another thread's
method: against vsftpd a thread asks them throughout an upload and a download (both intact,
always connected), and when a scripted server closes the control connection during a
download the check reports it while the running method keeps its socket (the server sees the
client's close only after the data is done). Under ThreadSanitizer (tools/tsan.sh) a data
race fails the run."""
import hashlib
import os
import socket
import sys
import threading
import time

import pytest

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
_INTEROP = os.path.join(HERE, "..", "..", "interop")
if _INTEROP not in sys.path:
    sys.path.append(_INTEROP)

from ftp_peers import VSFTPD, open_pasv, scripted, serve_login, vsftpd_server  # noqa: E402


class Checker:
    """Asks IsConnected and CheckConnection in a loop until stopped; keeps what they said."""

    def __init__(self, f):
        self.f = f
        self.seen = []
        self._stop = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.seen.append(self.f.IsConnected)
            self.seen.append(self.f.CheckConnection())
            time.sleep(0.002)

    def stop(self):
        self._stop.set()
        self.thread.join(10)
        return self.seen


@pytest.mark.skipif(not os.path.exists(VSFTPD), reason="vsftpd is not installed")
def test_check_beside_a_running_transfer():
    data = os.urandom(6 << 20)
    with vsftpd_server() as s:
        f = varnok2.Ftp2()
        f.Hostname, f.Port = s.host, s.port
        f.Username, f.Password = "anonymous", "guest"
        f.IdleTimeoutMs, f.ReadTimeout = 20000, 20
        assert f.Connect(), f.LastErrorText
        checker = Checker(f)
        try:
            ok_up = f.PutFileFromBinaryData("c.bin", memoryview(data))
            back = bytes(f.GetRemoteFileBinaryData("c.bin"))
            noop = f.Noop()
        finally:
            seen = checker.stop()
        assert ok_up and noop, f.LastErrorText
        assert hashlib.sha256(back).digest() == hashlib.sha256(data).digest()
        assert seen and all(seen)
        f.Disconnect()
        assert not f.IsConnected


def test_peer_close_seen_by_the_check_leaves_the_socket_to_the_method(tmp_path):
    state = {}

    def extra(c, line, word):
        if word == "PASV":
            extra.ls = open_pasv(c)
            return True
        if word == "RETR":
            d, _ = extra.ls.accept()
            c.send("150 Opening BINARY mode data connection (20000 bytes)\r\n")
            c.s.shutdown(socket.SHUT_WR)  # the control connection ends here
            for _ in range(20):
                d.sendall(b"y" * 1000)
                time.sleep(0.04)
            c.s.setblocking(False)
            try:
                state["client_closed_early"] = c.s.recv(1) == b""
            except BlockingIOError:
                state["client_closed_early"] = False
            c.s.setblocking(True)
            d.close()
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = varnok2.Ftp2()
        f.Hostname, f.Port = "127.0.0.1", srv.port
        f.IdleTimeoutMs, f.ReadTimeout, f.AutoFeat = 3000, 3, False
        assert f.Connect(), f.LastErrorText
        checker = Checker(f)
        try:
            f.GetFile("y.bin", str(tmp_path / "y.bin"))
        finally:
            seen = checker.stop()
    assert False in seen
    assert state["client_closed_early"] is False
    assert (tmp_path / "y.bin").read_bytes() == b"y" * 20000
    assert not f.IsConnected
