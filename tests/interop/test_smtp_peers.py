"""MailMan against Postfix's smtp-sink (DSN parameters, 421 and lost connections, long
pipelined envelopes) and against scripted hostile servers."""
import glob
import os
import resource
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest
import varnok2

from daemons import wait_port
from smtp_hostile_server import HostileSmtp
from smtp_peers import free_port

SINK = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
pytestmark = pytest.mark.skipif(not os.path.exists(SINK), reason="smtp-sink is not installed")


class Sink:
    def __init__(self, tmp, *options):
        self.port = free_port()
        # A directory of its own that the sink's user can reach and write.
        self.dir = tempfile.mkdtemp(prefix="smtpsink-")
        user = []
        if os.geteuid() == 0:
            # As root smtp-sink drops to a user, which then writes the dumps.
            user = ["-u", "nobody"]
            os.chmod(self.dir, 0o777)
        argv = [SINK, *user, "-d", os.path.join(self.dir, "%M%S."), *options,
                "127.0.0.1:%d" % self.port, "64"]
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc)

    def dumps(self):
        out = []
        for path in sorted(glob.glob(os.path.join(self.dir, "*")), key=os.path.getmtime):
            with open(path, "rb") as f:
                out.append(f.read())
        return out

    def clear(self):
        for path in glob.glob(os.path.join(self.dir, "*")):
            os.unlink(path)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="module")
def sinks(tmp_path_factory):
    made = {}

    def get(name, *options):
        if name not in made:
            made[name] = Sink(tmp_path_factory.mktemp(name), *options)
        return made[name]

    yield get
    for s in made.values():
        s.stop()


def mailman(port, **props):
    m = varnok2.MailMan()
    m.SmtpHost = "127.0.0.1"
    m.SmtpPort = port
    m.ReadTimeout = 5
    for k, v in props.items():
        setattr(m, k, v)
    return m


MSG = memoryview(b"Subject: sink\r\n\r\nbody\r\n")


def wait_dumps(sink, n):
    for _ in range(200):
        d = sink.dumps()
        if len(d) >= n:
            return d
        time.sleep(0.02)
    return sink.dumps()


def test_dsn_parameters(sinks):
    sink = sinks("dsn")
    sink.clear()
    m = mailman(sink.port, DsnRet="HDRS", DsnEnvid="id+1=x y", DsnNotify="SUCCESS,FAILURE")
    assert m.SendMimeBytes("a@example.com", "b@example.com, c@example.com", MSG), m.LastErrorText
    assert m.IsSmtpDsnCapable()
    dump = wait_dumps(sink, 1)[-1].decode()
    assert "X-Mail-Args: <a@example.com> RET=HDRS ENVID=id+2B1+3Dx+20y\n" in dump
    assert "X-Rcpt-Args: <b@example.com> NOTIFY=SUCCESS,FAILURE\n" in dump
    assert "X-Rcpt-Args: <c@example.com> NOTIFY=SUCCESS,FAILURE\n" in dump


@pytest.mark.parametrize("prop,value", [
    ("DsnRet", "HDRS X=1"), ("DsnRet", "HEADERS"), ("DsnRet", "FULL,HDRS"),
    ("DsnNotify", "SUCCESS X=1"), ("DsnNotify", "NEVER,SUCCESS"), ("DsnNotify", "SUCCESS,,DELAY"),
    ("DsnNotify", "SUCCESS,SUCCESS"), ("DsnNotify", "SOMETIMES"), ("DsnNotify", "SUCCESS, DELAY"),
])
def test_bad_dsn_settings_fail_before_sending(sinks, prop, value):
    sink = sinks("dsn")
    sink.clear()
    m = mailman(sink.port, **{prop: value})
    assert not m.SendMimeBytes("a@example.com", "b@example.com", MSG)
    assert prop in m.LastErrorText and "nothing was sent" in m.LastErrorText
    assert "MAIL FROM" not in m.SmtpSessionLog
    time.sleep(0.1)
    assert sink.dumps() == []


@pytest.mark.parametrize("ret,notify,args", [
    ("full", "never", ("RET=full", "NOTIFY=never")),
    ("Hdrs", "delay,Success", ("RET=Hdrs", "NOTIFY=delay,Success")),
    ("", "FAILURE,DELAY,SUCCESS", ("<a@example.com>\n", "NOTIFY=FAILURE,DELAY,SUCCESS")),
])
def test_good_dsn_settings_in_any_case(sinks, ret, notify, args):
    sink = sinks("dsn")
    sink.clear()
    m = mailman(sink.port, DsnRet=ret, DsnNotify=notify)
    assert m.SendMimeBytes("a@example.com", "b@example.com", MSG), m.LastErrorText
    dump = wait_dumps(sink, 1)[-1].decode()
    for a in args:
        assert a in dump


def test_no_dsn_without_announcement(sinks):
    sink = sinks("nodsn", "-N")
    sink.clear()
    m = mailman(sink.port, DsnRet="FULL", DsnEnvid="abc", DsnNotify="NEVER")
    assert m.SendMimeBytes("a@example.com", "b@example.com", MSG), m.LastErrorText
    assert not m.IsSmtpDsnCapable()
    dump = wait_dumps(sink, 1)[-1].decode()
    assert "X-Mail-Args: <a@example.com>\n" in dump
    assert "X-Rcpt-Args: <b@example.com>\n" in dump
    assert "NOTIFY" not in dump and "ENVID" not in dump


def test_421_after_mail_is_retried_once(sinks):
    sink = sinks("q421", "-Q", "MAIL")
    m = mailman(sink.port)
    assert not m.SendMimeBytes("a@example.com", "b@example.com", MSG)
    assert m.LastErrorText.count("Reconnecting to the SMTP server and retrying...") == 1
    assert m.SmtpFailReason == "FromFailure"


def test_close_after_the_dot(sinks):
    sink = sinks("closedot", "-q", ".")
    m = mailman(sink.port)
    assert not m.SendMimeBytes("a@example.com", "b@example.com", MSG)
    assert m.SmtpFailReason == "ConnectionLost"
    assert m.GetSentToEmailAddrs().Count == 0


def test_5000_pipelined_recipients(sinks):
    sink = sinks("window", "-T", "4096")
    sink.clear()
    m = mailman(sink.port, ReadTimeout=20)
    rcpts = ", ".join("r%d@example.com" % i for i in range(5000))
    assert m.SendMimeBytes("a@example.com", rcpts, MSG), m.LastErrorText
    assert m.GetSentToEmailAddrs().Count == 5000
    dump = wait_dumps(sink, 1)[-1].decode()
    assert dump.count("X-Rcpt-Args:") == 5000


class HoldingProxy:
    """Forwards to a port, but holds the server's replies back from the first one (the reply
    to MAIL FROM) until the client has sent DATA."""

    def __init__(self, target):
        self.target = target
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(4)
        self.port = self.lsock.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            threading.Thread(target=self._pair, args=(c,), daemon=True).start()

    def _pair(self, c):
        s = socket.create_connection(("127.0.0.1", self.target))
        state = {"mail": False, "data": False}
        held = []
        lock = threading.Lock()

        def up():
            buf = b""
            while True:
                d = c.recv(65536)
                if not d:
                    s.close()
                    return
                buf += d
                with lock:
                    if b"MAIL FROM" in buf:
                        state["mail"] = True
                    if b"DATA\r\n" in buf:
                        state["data"] = True
                        for h in held:
                            c.sendall(h)
                        held.clear()
                s.sendall(d)

        threading.Thread(target=up, daemon=True).start()
        while True:
            d = s.recv(65536)
            if not d:
                c.close()
                return
            with lock:
                if state["mail"] and not state["data"]:
                    held.append(d)
                    continue
            c.sendall(d)

    def stop(self):
        self.lsock.close()


@pytest.mark.parametrize("options,ok", [((), True), (("-p",), False)])
def test_held_mail_from_reply(sinks, options, ok):
    sink = sinks("held" + "".join(options), *options)
    proxy = HoldingProxy(sink.port)
    try:
        m = mailman(proxy.port, ReadTimeout=2)
        assert m.SendMimeBytes("a@example.com", "b@example.com", MSG) == ok, m.LastErrorText
        if not ok:
            assert m.SmtpFailReason == "Timeout"
    finally:
        proxy.stop()


def rss_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_close_after_1mb_of_10mb():
    h = HostileSmtp("close_after_1mb")
    try:
        m = mailman(h.port, ReadTimeout=5)
        data = memoryview(b"Subject: big\r\n\r\n" + b"y" * 76 + b"\r\n" * 0 + (b"z" * 78 + b"\r\n") * 130000)
        start = time.monotonic()
        assert not m.SendMimeBytes("a@example.com", "b@example.com", data)
        assert time.monotonic() - start < 5 + 2
        assert m.SmtpFailReason in ("ConnectionLost", "Timeout")
        assert m.SmtpFailReason == "ConnectionLost"
    finally:
        h.stop()


@pytest.mark.parametrize("mode", ["huge_ehlo", "long_line"])
def test_reply_bombs_are_cut(mode):
    h = HostileSmtp(mode)
    try:
        before = rss_kb()
        m = mailman(h.port)
        assert not m.SendMimeBytes("a@example.com", "b@example.com", MSG)
        assert "Unrecognized response from SMTP server" in m.LastErrorText
        assert not m.IsSmtpConnected
        assert len(m.SmtpSessionLog) < 2 * 1024 * 1024
        assert rss_kb() - before < 64 * 1024
    finally:
        h.stop()


def test_plaintext_after_starttls_reply():
    h = HostileSmtp("starttls_plaintext")
    try:
        m = mailman(h.port, StartTLS=True)
        assert not m.SendMimeBytes("a@example.com", "b@example.com", MSG)
        assert m.SmtpFailReason == "StartTlsFailed"
        h.closed_by_client.wait(5)
        assert h.closed_by_client.is_set()
        sent = bytes(h.received)
        assert sent.endswith(b"STARTTLS\r\n")
    finally:
        h.stop()


@pytest.mark.parametrize("mode", ["drip_greeting", "drip_ehlo"])
def test_dripped_reply_ends_at_the_read_timeout(mode):
    h = HostileSmtp(mode)
    try:
        m = mailman(h.port, ReadTimeout=2)
        start = time.monotonic()
        assert not m.SendMimeBytes("a@example.com", "b@example.com", MSG)
        took = time.monotonic() - start
        # The one read time-out (2 s) in total, with a busy machine's slack; the stall is a
        # wait that each byte renews, and a second time-out would mean the total was not kept.
        assert 1.9 < took < 4.0, took
        assert m.SmtpFailReason == "Timeout"
        assert h.connections == 1
    finally:
        h.stop()
