"""WebSocket against a scripted hostile server: handshake checks, frame errors answered with
one Close of the right code, a frame over the size bound refused from its header, Pings that
flood a client whose send side is busy."""
import json
import os
import subprocess
import sys
import time

import pytest

import varnok2
from ws_hostile_server import LAST_PING, HostileWsServer
from ws_peers import open_ws, peak_growth

HERE = os.path.dirname(os.path.abspath(__file__))
# The sanitizer's allocator keeps freed blocks in quarantine: the memory bound is the plain
# build's.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.fixture(scope="module")
def hostile():
    s = HostileWsServer().start()
    yield s
    s.stop()


@pytest.mark.parametrize("path,ok", [
    ("good", True), ("keepalive", True), ("badaccept", False), ("noaccept", False),
    ("status200", False), ("noupgrade", False), ("ext", False)])
def test_handshake_checks(hostile, path, ok):
    rest, ws = open_ws(hostile.port, "/" + path)
    assert ws.ValidateServerHandshake() == ok, ws.LastErrorText
    if not ok:
        # No frame goes out on a connection whose handshake failed.
        assert not ws.SendFrame("x", True)
        assert not ws.ReadFrame()


def test_a_frame_sent_with_the_101_is_read_first(hostile):
    rest, ws = open_ws(hostile.port, "/with101")
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    assert ws.ReadFrame(), ws.LastErrorText
    assert ws.GetFrameData() == "early"


def test_a_thousand_frames_are_masked_with_distinct_keys(hostile):
    rest, ws = open_ws(hostile.port, "/mask1000")
    assert ws.ValidateServerHandshake()
    for i in range(1000):
        assert ws.SendFrame("m%d" % i, True)
    ws.SendClose(True, 1000, "")
    for _ in range(100):
        rec = hostile.records.get("mask1000")
        if rec and rec["close"] is not None:
            break
        time.sleep(0.05)
    keys = rec["keys"][:1000]
    assert len(keys) == 1000 and None not in keys
    assert len(set(keys)) == 1000


@pytest.mark.parametrize("path,ok,close", [
    ("rsv", False, 1002), ("op3", False, 1002), ("op11", False, 1002), ("masked", False, 1002),
    ("ping126", False, 1002), ("fragping", False, 1002), ("straycont", False, 1002),
    ("textinside", False, 1002), ("badutf8", False, 1007), ("cututf8", False, 1007),
    ("close1", False, 1002), ("close999", False, 1002), ("close1005", False, 1002),
    ("close5000", False, 1002), ("closebadreason", False, 1002), ("len2e63", False, 1009)])
def test_protocol_errors(hostile, path, ok, close):
    rest, ws = open_ws(hostile.port, "/" + path)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    results = []
    while not results or results[-1]:
        results.append(ws.ReadFrame())
    # "textinside" gives its first frame; every other script fails at once.
    assert len(results) == (2 if path == "textinside" else 1)
    assert ws.ReadFrameFailReason == 4
    for _ in range(60):
        rec = hostile.records.get(path)
        if rec and rec["close"] is not None:
            break
        time.sleep(0.05)
    assert hostile.records[path]["close"] == close
    assert not ws.IsConnected


def test_utf8_split_across_frames_is_valid(hostile):
    rest, ws = open_ws(hostile.port, "/splitutf8")
    assert ws.ValidateServerHandshake()
    assert ws.ReadFrame() and not ws.FinalFrame
    assert ws.ReadFrame() and ws.FinalFrame
    assert ws.GetFrameData() == "日"


@pytest.mark.parametrize("path", ["len4g", "len512m"])
def test_a_frame_over_the_bound_is_refused_from_its_header(hostile, path):
    # 4 GiB - 1 announced then silence; 512 MiB announced and sent whole. Both are refused
    # with 1009 before their payload is read: no wait for it, no memory for it.
    rest, ws = open_ws(hostile.port, "/" + path, timeout_ms=10000)
    assert ws.ValidateServerHandshake()
    t0 = time.monotonic()
    grown = peak_growth(lambda: ws.ReadFrame())
    assert not ws.LastMethodSuccess and ws.ReadFrameFailReason == 4
    assert time.monotonic() - t0 < 3
    assert "64 MiB" in ws.LastErrorText
    assert grown < 80 << 20, grown
    for _ in range(100):
        rec = hostile.records.get(path)
        if rec and rec["close"] is not None:
            break
        time.sleep(0.05)
    assert hostile.records[path]["close"] == 1009
    assert not ws.IsConnected


def test_pings_while_a_large_frame_goes_out_get_one_pong(hostile):
    # The server pings for two seconds and reads nothing, so the 8 MiB frame holds the send
    # side all the while. The reader keeps one Pong for the latest Ping, sent right after
    # the frame: the memory stays flat and the server sees one Pong, not one per Ping.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    out = subprocess.run([sys.executable, os.path.join(HERE, "ws_ping_flood_child.py"),
                          str(hostile.port)], capture_output=True, text=True, timeout=60,
                         env=env)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    r = json.loads(out.stdout.strip().splitlines()[-1])
    assert r["sent"] and r["read"] and r["text"] == "done", r
    rec = hostile.records["pingflood"]
    # The frame, then one Pong: for the last Ping.
    assert rec["seq"][0] == ("data", 8 << 20), rec["seq"][:3]
    assert rec["seq"][1:] == [("pong", LAST_PING)], (len(rec["seq"]), rec["seq"][1:4])
    assert rec["pings"] > 10000, rec["pings"]
    if not SANITIZED:
        # The 8 MiB frame is copied twice on its way out; the Pongs add nothing to that.
        assert r["grown"] < 64 << 20, r["grown"]
