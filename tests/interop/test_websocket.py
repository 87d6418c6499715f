"""WebSocket against python3-websockets on 127.0.0.1, plain and TLS."""
import os
import time

import pytest

import varnok2

pytest.importorskip("websockets")

import tls_certs  # noqa: E402
from s3_standin import TrustedCa  # noqa: E402
from ws_peers import WebsocketsPeer, open_ws  # noqa: E402


@pytest.fixture(scope="module", params=[False, True], ids=["plain", "tls"])
def peer(request, tmp_path_factory):
    cert = key = None
    if request.param:
        cs = tls_certs.make_cert_set(tmp_path_factory.mktemp("wscerts"))
        cert, key = cs.path("rsa.pem"), cs.path("rsa.key")
    p = WebsocketsPeer(cert, key).start()
    p.tls = request.param
    if request.param:
        with TrustedCa(cs.path("ca.pem")):
            yield p
    else:
        yield p
    p.stop()


def connect(peer, path):
    rest, ws = open_ws(peer.port, path, peer.tls)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    return rest, ws


SIZES = [0, 125, 126, 65535, 65536, 1 << 20, 16 << 20]


@pytest.mark.parametrize("size", SIZES)
def test_text_and_binary_echoes(peer, size):
    rest, ws = connect(peer, "/echo")
    text = ("ä日本😀" * (size // 13 + 1)).encode()[:size].decode("utf-8", "ignore")
    assert ws.SendFrame(text, True), ws.LastErrorText
    assert ws.ReadFrame(), ws.LastErrorText
    assert ws.FrameOpcode == "Text" and ws.FinalFrame
    assert ws.GetFrameData() == text
    data = os.urandom(size)
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(data))
    assert ws.SendFrameBd(bd, True)
    assert ws.ReadFrame(), ws.LastErrorText
    assert ws.FrameOpcodeInt == 2
    out = varnok2.BinData()
    ws.GetFrameDataBd(out)
    assert bytes(out.GetBinary()) == data
    assert ws.FrameDataLen == 0
    assert ws.SendClose(True, 1000, "done")
    assert ws.ReadFrame()
    assert ws.CloseReceived and ws.CloseStatusCode == 1000


def test_fragments_and_iterables(peer):
    rest, ws = connect(peer, "/iter")
    flags = []
    while not flags or not flags[-1]:
        assert ws.ReadFrame(), ws.LastErrorText
        flags.append(ws.FinalFrame)
    # send(iterable) ends its fragments with an empty final continuation frame.
    assert len(flags) >= 3 and not any(flags[:-1])
    assert ws.GetFrameData() == "abbccc"
    for piece, fin in (("x", False), ("yy", False), ("ä", True)):
        assert ws.SendFrame(piece, fin)
    assert ws.ReadFrame()
    assert ws.GetFrameData() == "xyyä"


def test_ping_pong_and_close(peer):
    rest, ws = connect(peer, "/ping")
    assert ws.ReadFrame(), ws.LastErrorText  # the Ping answered on the way, then "pong-ok"
    assert ws.GetFrameData() == "pong-ok"
    assert ws.SendPing("hello")
    ws.SendFrame("after ping", True)
    assert ws.SendClose(True, 1000, "done")
    assert ws.ReadFrame(), ws.LastErrorText
    assert ws.PongConsumed or ws.CloseReceived
    rest, ws = connect(peer, "/close")
    assert ws.ReadFrame()
    assert ws.FrameOpcode == "Close"
    assert (ws.CloseStatusCode, ws.CloseReason) == (1001, "bye")
    assert not ws.IsConnected  # echoed, then closed
    rest, ws = connect(peer, "/record")
    assert ws.SendClose(True, 1000, "done")
    assert ws.ReadFrame()
    assert not ws.SendClose(True, 1000, "again")
    assert not ws.SendFrame("late", True)
    import time
    for _ in range(50):
        if [c for c in peer.closes if c[0] == "/record"]:
            break
        time.sleep(0.05)
    assert [c for c in peer.closes if c[0] == "/record"][-1] == ("/record", 1000, "done")

def test_frames_ahead_of_the_peers_close_stay_readable(peer):
    # The peer answers the Ping and the Close and shuts its side: the Pong and the Close
    # arrive in one read with the end of the stream behind them, and both are still read.
    rest, ws = connect(peer, "/ping")
    assert ws.ReadFrame(), ws.LastErrorText
    assert ws.SendPing("hello") and ws.SendClose(True, 1000, "done")
    time.sleep(0.3)
    assert ws.ReadFrame(), ws.LastErrorText
    assert ws.PongConsumed and ws.CloseReceived and ws.FrameOpcode == "Close"


def test_send_pong_after_the_ping_answered_by_hand(peer):
    rest, ws = connect(peer, "/ping")
    ws.PingAutoRespond = False
    assert ws.ReadFrame()
    assert ws.FrameOpcode == "Ping" and ws.NeedSendPong
    assert ws.SendPong()
    assert ws.ReadFrame()
    assert ws.GetFrameData() == "pong-ok"


def test_close_codes_refused_and_reason_cut(peer):
    rest, ws = connect(peer, "/record")
    for code in (999, 1005, 1006, 1015, 5000):
        assert not ws.SendClose(True, code, "x")
    assert ws.SendClose(True, 1000, "é" * 100)  # 200 bytes: cut to 122 at a boundary
    assert ws.ReadFrame()
