"""Socket against Python socketserver peers on 127.0.0.1: round trips, byte
orders, partial reads, fail reasons and time-outs."""
import os
import socket
import struct
import threading
import time

import pytest
import varnok2

from peers import Peer, echo, sends, silent, collects, dead_port


def mv(b):
    return memoryview(b)


@pytest.fixture
def echo_peer():
    with Peer(echo) as p:
        yield p


def connected(port, **props):
    s = varnok2.Socket()
    for k, v in props.items():
        setattr(s, k, v)
    assert s.Connect("127.0.0.1", port, 0, 3000), s.LastErrorText
    return s


def test_new_object_defaults():
    a, b = varnok2.Socket(), varnok2.Socket()
    assert b.ObjectId == a.ObjectId + 1
    assert not a.IsConnected and a.SelectorIndex == -1
    assert a.BigEndian and a.KeepAlive and a.SoReuseAddr
    assert (a.ReceivePacketSize, a.SendPacketSize) == (4096, 65535)
    assert a.StringCharset == "ansi" and a.SessionLogEncoding == "esc"
    assert (a.SoSndBuf, a.SoRcvBuf, a.SocksPort, a.HttpProxyPort) == (262144, 4194304, 1080, 80)
    assert a.CheckWriteable(0) == -1
    a.LastMethodSuccess = False
    assert a.Close(0) is True and a.LastMethodSuccess is False
    assert a.Close(0) and "No connection to close" in a.LastErrorText


def test_settings_normalised():
    s = varnok2.Socket()
    s.SocksVersion = 6
    assert s.SocksVersion == 0
    s.SocksVersion = 4
    assert s.SocksVersion == 4
    s.HttpProxyHostname = "HTTPS://Proxy.Example.TEST/"
    assert s.HttpProxyHostname == "proxy.example.test"
    s.ClientIpAddress = "  http://127.0.0.1/ "
    assert s.ClientIpAddress == "127.0.0.1"
    s.ListenIpv6 = True
    assert s.PreferIpv6 is True
    s.SocksPassword = "s3cret"
    s.HttpProxyPassword = "p4ss"
    assert (s.SocksPassword, s.HttpProxyPassword) == ("s3cret", "p4ss")


def test_round_trips(echo_peer):
    s = connected(echo_peer.port)
    assert s.IsConnected and s.RemotePort == echo_peer.port and s.RemoteIpAddress == "127.0.0.1"
    assert s.LocalPort > 0
    assert s.SendString("line one\r\nrest")
    assert s.ReceiveToCRLF() == "line one\r\n"
    assert s.ReceiveStringMaxN(2) == "re"
    assert s.ReceiveString() == "st"
    assert s.SendBytes(mv(b"abc\ndef"))
    assert s.ReceiveStringUntilByte(10) == "abc"
    assert bytes(s.ReceiveBytes()) == b"def"
    assert s.SendBytes(mv(b"abc\ndef"))
    assert bytes(s.ReceiveUntilByte(10)) == b"abc\n"
    assert bytes(s.ReceiveBytesN(3)) == b"def"
    s.StringCharset = "utf-8"
    assert s.SendString("héllo END")
    assert s.ReceiveUntilMatch("END") == "héllo END"
    assert s.SendBytesENC("AQID", "base64") and bytes(s.ReceiveBytesN(3)) == b"\x01\x02\x03"
    assert s.SendBytes(mv(b"\xde\xad"))
    assert s.ReceiveNBytesENC(2, "hex").upper() == "DEAD"
    s.Close(200)
    assert not s.IsConnected


@pytest.mark.parametrize("send,args,expected", [
    (lambda s: s.SendInt16(258, 1), None, b"\x01\x02"),
    (lambda s: s.SendInt16(258, 0), None, b"\x02\x01"),
    (lambda s: s.SendByte(257), None, b"\x01"),
    (lambda s: s.SendInt32(0x01020304, 1), None, b"\x01\x02\x03\x04"),
    (lambda s: s.SendInt32(0x01020304, 0), None, b"\x04\x03\x02\x01"),
    (lambda s: s.SendCount(1), True, b"\x01\x00\x00\x00"),
    (lambda s: s.SendCount(1), False, b"\x00\x00\x00\x01"),
])
def test_send_byte_orders(echo_peer, send, args, expected):
    s = connected(echo_peer.port)
    if args is not None:
        s.BigEndian = args
    assert send(s)
    assert bytes(s.ReceiveBytesN(len(expected))) == expected


@pytest.mark.parametrize("data,call,expected", [
    (b"\xff\xfe", lambda s: s.ReceiveInt16(1, 0), -2),
    (b"\xff\xfe", lambda s: s.ReceiveInt16(1, 1), 65534),
    (b"\xff\xfe", lambda s: s.ReceiveInt16(0, 1), 65279),
    (b"\x80", lambda s: s.ReceiveByte(0), -128),
    (b"\x80", lambda s: s.ReceiveByte(1), 128),
    (b"\x00\x00\x01\x00", lambda s: s.ReceiveInt32(1), 256),
    (b"\x00\x00\x01\x00", lambda s: s.ReceiveInt32(0), 65536),
])
def test_receive_integers(data, call, expected):
    with Peer(sends(data, then_close=False)) as p:
        s = connected(p.port)
        assert call(s), s.LastErrorText
        assert s.ReceivedInt == expected


@pytest.mark.parametrize("big,expected", [(True, 1), (False, 16777216)])
def test_receive_count(big, expected):
    with Peer(sends(b"\x01\x00\x00\x00", then_close=False)) as p:
        s = connected(p.port, BigEndian=big)
        assert s.ReceiveCount() == expected


def test_partial_reads_keep_the_rest():
    payload = bytes(range(256)) * 40
    with Peer(sends(payload, then_close=False)) as p:
        s = connected(p.port)
        got = b""
        for n in (1, 7, 100, 4096, 5000):
            chunk = bytes(s.ReceiveBytesN(n))
            assert len(chunk) == n
            got += chunk
        while len(got) < len(payload):
            got += bytes(s.ReceiveBytes())
        assert got == payload


def test_receive_bytes_n_zero_and_empty_sends(echo_peer):
    s = connected(echo_peer.port)
    assert bytes(s.ReceiveBytesN(0)) == b"" and s.LastMethodSuccess
    assert "The application requested 0 bytes." in s.LastErrorText
    assert not s.SendBytes(mv(b"")) and s.SendFailReason == 4
    assert "Size of data to send is zero." in s.LastErrorText
    assert not s.SendString("") and s.SendFailReason == 4
    assert not s.ReceiveUntilMatch("") and s.ReceiveFailReason == 4
    assert not s.SendBytesENC("!!", "nosuchencoding") and s.SendFailReason == 11


def test_binary_and_builder_forms(echo_peer):
    s = connected(echo_peer.port)
    bd = varnok2.BinData()
    bd.AppendEncoded("0102030405", "hex")
    assert s.SendBd(bd, 2, 0)
    out = varnok2.BinData()
    assert s.ReceiveBdN(3, out) and out.GetEncoded("hex").upper() == "030405"
    assert not s.SendBd(bd, 5, 0) and s.SendFailReason == 4
    assert "Nothing to send." in s.LastErrorText
    sb = varnok2.StringBuilder()
    sb.Append("xyz\n")
    assert s.SendSb(sb)
    got = varnok2.StringBuilder()
    assert s.ReceiveSb(got) and got.GetAsString() == "xyz\n"


def test_no_connection_reasons():
    s = varnok2.Socket()
    assert not s.ReceiveBytes() and s.ReceiveFailReason == 2 and s.LastMethodFailed
    assert "No connection is established" in s.LastErrorText
    assert not s.SendString("x") and s.SendFailReason == 2
    assert not s.ReceiveToCRLF()


def test_closed_port():
    s = varnok2.Socket()
    with dead_port() as dead:  # refused for as long as it is held
        assert not s.Connect("127.0.0.1", dead.getsockname()[1], 0, 2000)
    assert s.ConnectFailReason == 7 and not s.IsConnected
    assert "WSAECONNREFUSED" in s.LastErrorText
    assert "Connection rejected" in s.LastErrorText


def test_empty_host_and_url_host(echo_peer):
    s = varnok2.Socket()
    assert not s.Connect("   ", 80, 0, 1000)
    assert s.ConnectFailReason == 1 and "Cannot connect, hostname is zero length" in s.LastErrorText
    assert s.Connect("http://127.0.0.1:9/some/path", echo_peer.port, 0, 2000)
    assert "It should NOT be a URL." in s.LastErrorText and s.RemotePort == echo_peer.port


def test_silent_peer_time_out():
    with Peer(silent) as p:
        s = connected(p.port, MaxReadIdleMs=300)
        t = time.monotonic()
        assert not s.ReceiveBytesN(10)
        assert 0.2 < time.monotonic() - t < 2.0
        assert s.ReceiveFailReason == 5
        assert not s.ReceiveString() and s.ReceiveFailReason == 5


def test_peer_close():
    with Peer(sends(b"bye")) as p:
        s = connected(p.port)
        time.sleep(0.2)
        assert bytes(s.ReceiveBytes()) == b"bye"
        assert not s.ReceiveBytes() and s.ReceiveFailReason == 10
        assert not s.IsConnected
    with Peer(sends(b"bye")) as p:
        s = connected(p.port)
        assert s.ReceiveString() == "bye"
        assert not s.ReceiveString() and s.ReceiveFailReason == 10
        # the dead connection was released
        assert not s.ReceiveString() and s.ReceiveFailReason == 2


def test_short_read_returns_what_came():
    with Peer(sends(b"12345")) as p:
        s = connected(p.port)
        data = s.ReceiveBytesN(10)
        assert not s.LastMethodSuccess and bytes(data) == b"12345"
        assert s.ReceiveFailReason == 10


def test_accept_before_listen_and_time_out():
    s = varnok2.Socket()
    assert s.AcceptNextConnection(100) is None and s.AcceptFailReason == 20
    assert "Need to first Listen on a port" in s.LastErrorText
    s.ClientIpAddress = "127.0.0.1"  # listen on loopback only
    assert s.BindAndListen(0, 5), s.LastErrorText
    assert s.ListenPort > 0
    assert s.AcceptNextConnection(200) is None and s.AcceptFailReason == 5
    s.Close(0)


def test_listen_range_all_taken():
    blockers = []
    start = None
    for _ in range(20):
        b = socket.socket()
        b.bind(("127.0.0.1", 0))
        b.listen(1)
        blockers.append(b)
    ports = sorted(b.getsockname()[1] for b in blockers)
    # a range of one taken port
    s = varnok2.Socket()
    s.ClientIpAddress = "127.0.0.1"
    s.SoReuseAddr = False
    assert s.BindAndListenPortRange(ports[0], ports[0], 5) == -1
    assert s.LastMethodFailed
    for b in blockers:
        b.close()


def serve_clients(listener, n, replies):
    for _ in range(n):
        conn = listener.AcceptNextConnection(5000)
        assert conn is not None, listener.LastErrorText
        replies.append(conn)


def test_server_two_clients_select_for_reading():
    listener = varnok2.Socket()
    listener.ClientIpAddress = "127.0.0.1"
    assert listener.BindAndListen(0, 10)
    port = listener.ListenPort
    clients = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(2)]
    accepted = []
    serve_clients(listener, 2, accepted)
    parent = varnok2.Socket()
    for a in accepted:
        assert parent.TakeSocket(a)
        assert not a.IsConnected
    assert parent.NumSocketsInSet == 2
    assert parent.SelectForReading(100) == 0
    clients[1].sendall(b"from two\n")
    assert parent.SelectForReading(3000) == 1
    parent.SelectorReadIndex = 0
    assert parent.ReceiveStringUntilByte(10) == "from two"
    assert parent.SendString("reply\n")
    assert clients[1].recv(100) == b"reply\n"
    clients[0].sendall(b"one\n")
    clients[1].sendall(b"two\n")
    time.sleep(0.2)
    assert parent.SelectForReading(3000) == 2
    got = set()
    for i in range(2):
        parent.SelectorReadIndex = i
        got.add(parent.ReceiveStringUntilByte(10))
    assert got == {"one", "two"}
    parent.SelectorIndex = 0
    assert parent.IsConnected
    parent.SelectorIndex = -1
    assert not parent.IsConnected
    for c in clients:
        c.close()
    listener.Close(0)


def test_select_on_empty_set():
    s = varnok2.Socket()
    assert s.SelectForReading(10) == -1
    assert "No valid sockets in set for select." in s.LastErrorText
    assert s.TakeSocket(varnok2.Socket()) and s.NumSocketsInSet == 0


def test_clone_shares_connection(echo_peer):
    s = connected(echo_peer.port)
    c = s.CloneSocket()
    assert c is not None and c.IsConnected and c.ObjectId != s.ObjectId
    assert c.SendString("via clone\n")
    assert s.ReceiveStringUntilByte(10) == "via clone"
    s.Close(100)
    assert not c.IsConnected or not c.SendString("x")


def test_poll_and_writeable(echo_peer):
    s = connected(echo_peer.port)
    assert s.CheckWriteable(1000) == 1
    assert not s.PollDataAvailable()
    s.SendString("ping")
    deadline = time.monotonic() + 3
    while not s.PollDataAvailable() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert s.PollDataAvailable()
    assert s.ReceiveString() == "ping"


def test_session_log(echo_peer):
    s = connected(echo_peer.port, KeepSessionLog=True)
    s.SendString("a\"b\n")
    s.ReceiveBytesN(4)  # one receive of exactly the need is not recorded
    s.SendString("z")
    s.ReceiveBytes()
    log = s.SessionLog
    assert "SendString: a\\\"b\\n" in log
    assert "ReceiveBytes: z" in log
    s.SessionLogEncoding = "hex"
    assert "SendString: 6122620A" in s.SessionLog
    s.ClearSessionLog()
    assert s.SessionLog == "\r\n"


def test_build_http_get_request():
    s = varnok2.Socket()
    req = s.BuildHttpGetRequest("http://example.test:8080/a/b?x=1")
    assert req.startswith("GET /a/b?x=1 HTTP/1.1\r\n")
    assert "Host: example.test\r\n" in req and req.endswith("\r\n\r\n")
    assert s.BuildHttpGetRequest("http://:80/") == "" and s.LastMethodFailed


def test_dns_lookup():
    s = varnok2.Socket()
    assert s.DnsLookup("localhost", 1000) == "127.0.0.1"
    assert s.DnsLookup("10.1.2.3", 1000) == "10.1.2.3"
    assert s.DnsLookup("", 1000) == "" and not s.LastMethodSuccess


def test_tls_and_ssh_members_fail_with_reason(echo_peer):
    s = varnok2.Socket()
    assert not s.Connect("127.0.0.1", echo_peer.port, 1, 1000)
    assert "Expected a ServerHello." in s.LastErrorText  # the peer echoed the ClientHello
    for call in (s.ConvertToSsl, s.ConvertFromSsl, s.TlsRenegotiate, s.SshCloseTunnel):
        assert call() is False
    # the echo peer speaks no SSH: the tunnel fails at the identification exchange
    assert not s.SshOpenTunnel("127.0.0.1", echo_peer.port)
    assert "SSH" in s.LastErrorText
    assert s.SshOpenChannel("127.0.0.1", 1, 0, 100) is None


@pytest.mark.parametrize("idle_ms", [1000, 3000])
def test_ssh_tunnel_handshake_waits_max_read_idle(idle_ms):
    """A server that accepts and never answers: the tunnel gives up after MaxReadIdleMs, not
    after the 30 s connect time-out."""
    got = []
    with Peer(collects(got)) as p:
        s = varnok2.Socket()
        s.MaxReadIdleMs = idle_ms
        t0 = time.monotonic()
        assert not s.SshOpenTunnel("127.0.0.1", p.port)
        took = time.monotonic() - t0
        # Not before the idle time; after it, a busy machine adds to it, never doubles it (the
        # other row's idle time, or the connect time-out, would).
        assert idle_ms / 1000 - 0.5 < took < 2 * idle_ms / 1000, (took, s.LastErrorText)
        assert "No identification received from the SSH server." in s.LastErrorText
        deadline = time.monotonic() + 3
        while not got and time.monotonic() < deadline:
            time.sleep(0.02)
    assert got and got[0].startswith(b"SSH-2.0-")


def test_wake_on_lan_loopback():
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.settimeout(3)
    s = varnok2.Socket()
    assert s.SendWakeOnLan("01:02:03:04:05:06", u.getsockname()[1], "127.0.0.1"), s.LastErrorText
    pkt = u.recv(200)
    assert pkt == b"\xff" * 6 + bytes([1, 2, 3, 4, 5, 6]) * 16
    assert not s.SendWakeOnLan("0102", 9, "127.0.0.1")
    assert "MAC address must be 6 bytes in length" in s.LastErrorText
    assert not s.SendWakeOnLan2("010203040506", 9, "127.0.0.1", "0102")
    u.close()


def test_thousand_concurrent_connections_no_descriptor_leak():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 2600:
        # both ends of 1,000 connections live in this process
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    fd_dir = "/proc/self/fd"
    before = len(os.listdir(fd_dir))
    listener = varnok2.Socket()
    listener.ClientIpAddress = "127.0.0.1"
    assert listener.BindAndListen(0, 1024)
    port = listener.ListenPort
    n = 1000
    results = []

    def clients():
        socks = []
        for i in range(n):
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            c.sendall(struct.pack(">I", i))
            socks.append(c)
        for i, c in enumerate(socks):
            results.append(struct.unpack(">I", c.recv(4))[0] == i + 1)
            c.close()

    t = threading.Thread(target=clients)
    t.start()
    accepted = []
    for _ in range(n):
        a = listener.AcceptNextConnection(10000)
        assert a is not None, listener.LastErrorText
        accepted.append(a)
    for a in accepted:
        a.BigEndian = False
    for a in accepted:
        v = a.ReceiveCount()
        assert a.SendInt32(v + 1, 1)
    t.join(30)
    assert len(results) == n and all(results)
    for a in accepted:
        a.Close(10)
    del accepted
    listener.Close(0)
    del listener
    after = len(os.listdir(fd_dir))
    assert after <= before + 2


def test_abort_from_another_thread_stops_a_wait():
    with Peer(silent) as p:
        s = connected(p.port)
        threading.Timer(0.3, lambda: setattr(s, "AbortCurrent", True)).start()
        t = time.monotonic()
        assert not s.ReceiveBytes()
        assert s.ReceiveFailReason == 6 and time.monotonic() - t < 1.5


def test_send_throttle_limits_the_rate():
    store = []
    with Peer(collects(store)) as p:
        s = connected(p.port, BandwidthThrottleUp=400000)
        data = mv(b"x" * 1000000)
        t = time.monotonic()
        assert s.SendBytes(data)
        elapsed = time.monotonic() - t
        s.Close(2000)
        # the first piece of a window goes at once; the rest at 400 kB/s
        assert 1.2 < elapsed < 6.0
    deadline = time.monotonic() + 3
    while not store and time.monotonic() < deadline:
        time.sleep(0.05)
    assert store and len(store[0]) == 1000000


def test_receive_until_match_in_utf16():
    with Peer(sends("ab|cd".encode("utf-16-le"), then_close=False)) as p:
        s = connected(p.port, StringCharset="utf-16")
        assert s.ReceiveUntilMatch("|") == "ab|"
        assert bytes(s.ReceiveBytesN(4)) == "cd".encode("utf-16-le")


def test_receive_to_file(tmp_path):
    with Peer(sends(b"file bytes")) as p:
        s = connected(p.port)
        path = tmp_path / "out.bin"
        path.write_bytes(b"head:")
        time.sleep(0.2)
        assert s.ReceiveBytesToFile(str(path))
        assert path.read_bytes() == b"head:file bytes"


def test_ipv6_listener_and_malformed_url_host():
    s = varnok2.Socket()
    assert not s.Connect("http://:80/x", 80, 0, 1000)
    assert s.ConnectFailReason == 8
    assert "unable to parse the malformed URL" in s.LastErrorText
    listener = varnok2.Socket()
    listener.ListenIpv6 = True
    listener.ClientIpAddress = "::1"
    if not listener.BindAndListen(0, 5):
        pytest.skip("no IPv6 loopback: " + listener.LastErrorText[-200:])
    c = socket.socket(socket.AF_INET6)
    c.settimeout(3)
    c.connect(("::1", listener.ListenPort))
    a = listener.AcceptNextConnection(3000)
    assert a is not None and a.RemoteIpAddress == "::1"
    c.sendall(b"v6\n")
    assert a.ReceiveStringUntilByte(10) == "v6"
    c.close()
    listener.Close(0)
