"""WebSocket against a scripted hostile server: handshake checks, frame errors answered with
one Close of the right code, a frame over the size bound refused from its header, Pings that
flood a client whose send side is busy, reads cut by a time-out at every point of a frame, a
new handshake on the same Rest after each state a connection can leave behind, and the cost of
polling a frame that arrives in many pieces behind frame data not yet taken."""
import json
import os
import subprocess
import sys
import threading
import time

import pytest

import varnok2
from ws_hostile_server import (FORGED, FRESH, LAST_PING, NEXT, STALLS, TRICKLE_BYTES,
                               TRICKLE_FIRST, HostileWsServer, forged_payload)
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


@pytest.mark.parametrize("reader", [False, True], ids=["alone", "beside a reader"])
def test_a_send_cut_inside_a_frame_sends_nothing_more(hostile, reader, tmp_path):
    # The server stops reading after the head of a 64 MiB frame, so the send times out with
    # part of the frame on the wire. A later frame would land inside that payload, where the
    # server reads it as data: nothing more is sent, and the connection is closed (by the
    # reader's next read when a ReadFrame holds the connection at the cut).
    path = "/sendstall" + ("-read" if reader else "")
    rest, ws = open_ws(hostile.port, path, timeout_ms=1000)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    reasons = []

    def read_until_closed():
        limit = time.monotonic() + 15
        while time.monotonic() < limit:
            if not ws.ReadFrame():
                reasons.append(ws.ReadFrameFailReason)
                if ws.ReadFrameFailReason != 1:
                    return

    t = threading.Thread(target=read_until_closed)
    if reader:
        # LastErrorText is the last call's to end, and the reader's ReadFrame ends with the cut
        # as well: the debug log holds both calls' lines.
        ws.DebugLogFilePath = str(tmp_path / "ws.log")
        t.start()
    bd = varnok2.BinData()
    bd.AppendEncoded("00" * (64 << 20), "hex")
    t0 = time.monotonic()
    assert not ws.SendFrameBd(bd, True)
    assert time.monotonic() - t0 < 10
    if reader:
        t.join(20)
        assert not t.is_alive() and reasons[-1] == 3, reasons
        both = (tmp_path / "ws.log").read_text(errors="replace")
        assert "The send ended inside a frame" in both, both[-4000:]
        # The reader ends at the cut, whether it was waiting then or came back to read after.
        assert ("A send ended inside a frame: the connection is closed." in both
                or "An earlier send ended inside a frame" in both), both[-4000:]
    else:
        assert "The send ended inside a frame" in ws.LastErrorText, ws.LastErrorText
    assert not ws.SendFrame("after the cut", True)
    assert "An earlier send ended inside a frame" in ws.LastErrorText, ws.LastErrorText
    assert not ws.ReadFrame()
    assert not ws.IsConnected
    deadline = time.monotonic() + 15
    rec = hostile.records[path.lstrip("/")]
    while rec.get("ended_inside") is None and time.monotonic() < deadline:
        time.sleep(0.1)
    assert rec["first"] == (2, 64 << 20), rec
    assert rec["ended_inside"] is True and rec["after"] == [], rec
    assert 0 < rec["got"] < 64 << 20, rec


NEXT_FRAME = (1, True, NEXT[2:])
# scenario -> the frames ReadFrame returns (opcode, FIN, payload) before NEXT_FRAME, or None
# when the frame is refused and the connection closed.
STALLED = {
    "stall-header": [(2, True, FORGED)],
    "stall-len16": [(2, True, forged_payload(4000, 1000))],
    "stall-len64": [(2, True, forged_payload(70000, 1000))],
    "stall-mask": None,
    "stall-payload": [(2, True, forged_payload(4000, 2000))],
    "stall-between-fragments": [(1, False, b"first "), (0, True, b"and last")],
    "stall-inside-fragment": [(2, False, b"first "), (0, True, forged_payload(300, 10))],
    "stall-ping": [],  # answered and skipped
    "stall-close": [(8, True, b"")],  # the last frame: the connection then closes
    "stall-everywhere": [(2, True, forged_payload(4000, 1000))],
}


def _read_on(ws, limit):
    """ReadFrame as a caller's retry loop does: again after each time-out, up to `limit` calls,
    until NEXT_FRAME, a Close or a failure that is not a time-out. Each call's outcome: the
    frame (opcode, FIN, payload taken), or ("fail", reason, IsConnected, log)."""
    seen = []
    for _ in range(limit):
        if not ws.ReadFrame():
            seen.append(("fail", ws.ReadFrameFailReason, ws.IsConnected, ws.LastErrorText))
            if ws.ReadFrameFailReason != 1:
                break
            continue
        bd = varnok2.BinData()
        ws.GetFrameDataBd(bd)
        seen.append((ws.FrameOpcodeInt, ws.FinalFrame, bytes(bd.GetBinary())))
        if seen[-1] == NEXT_FRAME or ws.FrameOpcodeInt == 8:
            break
    return seen


@pytest.mark.parametrize("path", sorted(STALLS))
def test_a_read_cut_inside_a_frame_resumes_or_closes(hostile, path):
    # The server stalls 1.5 s, past the 1 s time-out, at one point of a frame whose payload
    # holds a Text and a Close. Each ReadFrame gives the server's next frame or fails: the
    # frame goes on where the cut left it, or the connection is closed for good.
    rest, ws = open_ws(hostile.port, "/" + path, timeout_ms=1000)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    seen = _read_on(ws, 4 * len(STALLS[path]) + 4)
    frames = [x for x in seen if x[0] != "fail"]
    fails = [x for x in seen if x[0] == "fail"]
    expected = STALLED[path]
    if expected is None:
        assert frames == [] and [f[1] for f in fails] == [4], seen
        for _ in range(2):
            assert not ws.ReadFrame() and ws.ReadFrameFailReason in (3, 4)
        assert not ws.IsConnected
        for _ in range(60):
            if hostile.records[path]["close"] is not None:
                break
            time.sleep(0.05)
        assert hostile.records[path]["close"] == 1002
        return
    tail = [] if path == "stall-close" else [NEXT_FRAME]
    assert frames == expected + tail, [x[:3] for x in seen]
    # At least one read was cut, each by its time-out, and the connection stayed up.
    assert fails and all(f[1] == 1 and f[2] for f in fails), [f[:3] for f in fails]
    if path != "stall-between-fragments":
        assert "goes on with" in "".join(f[3] for f in fails)
    if path == "stall-close":
        assert (ws.CloseStatusCode, ws.CloseReason) == (1001, "going away for good")
        return
    if path == "stall-ping":
        # The Pong echoed the whole Ping.
        assert ws.SendClose(True, 1000, "")
        for _ in range(60):
            if hostile.records[path]["close"] is not None:
                break
            time.sleep(0.05)
        assert hostile.records[path]["pongs"] == [FORGED]


def _wait_close(hostile, target):
    for _ in range(60):
        rec = hostile.records.get(target)
        if rec and rec["close"] is not None:
            return rec
        time.sleep(0.05)
    return hostile.records.get(target)


# script of the first connection -> what the read there gives (its result, fail reason, and
# FinalFrame of a frame read), leaving behind: part of a frame, a failed header, an open
# message, frame data not taken, a finished close handshake.
LEFT_BEHIND = {
    "cut42": (False, 1, None),
    "op3": (False, 4, None),
    "fragopen": (True, 0, False),
    "untaken": (True, 0, True),
    "close1000": (True, 0, True),
}
ROWS = [(first, drop) for first in sorted(LEFT_BEHIND)
        for drop in ("none", "CloseConnection", "Disconnect", "both")] + [("sendstall", "none")]


@pytest.mark.parametrize("first,drop", ROWS)
def test_a_new_handshake_on_the_same_rest_starts_fresh(hostile, first, drop):
    # The Rest object connects again and makes a new handshake, without a new UseConnection;
    # the WebSocket adopts the new connection. Nothing of the first one (a part-read frame, a
    # failed header, an open message, untaken data, a Close either way, a cut send, a fragment
    # sent open) reaches the new one: its first frame is exactly the new server's.
    rest, ws = open_ws(hostile.port, "/%s?%s" % (first, drop), timeout_ms=1000)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    if first == "sendstall":
        bd = varnok2.BinData()
        bd.AppendEncoded("00" * (64 << 20), "hex")
        assert not ws.SendFrameBd(bd, True)
        assert "The send ended inside a frame" in ws.LastErrorText, ws.LastErrorText
    else:
        assert ws.SendFrame("an open fragment", False), ws.LastErrorText
        ok = ws.ReadFrame()
        got = (ok, ws.ReadFrameFailReason, ws.FinalFrame if ok else None)
        assert got == LEFT_BEHIND[first], ws.LastErrorText
    if drop in ("CloseConnection", "both"):
        assert ws.CloseConnection()
    if drop in ("Disconnect", "both"):
        assert rest.Disconnect(100)
    assert rest.Connect("127.0.0.1", hostile.port, False, False), rest.LastErrorText
    assert ws.AddClientHeaders(), ws.LastErrorText
    target = "fresh?%s-%s" % (first, drop)
    rest.FullRequestNoBody("GET", "/" + target)
    assert rest.LastMethodSuccess, rest.LastErrorText
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    assert ws.IsConnected and not ws.CloseReceived and ws.FrameDataLen == 0
    assert ws.ReadFrame(), ws.LastErrorText
    bd = varnok2.BinData()
    ws.GetFrameDataBd(bd)
    assert (ws.FrameOpcodeInt, ws.FinalFrame, bytes(bd.GetBinary())) == (1, True, FRESH)
    # The send side is the new connection's too: a whole Text, then a Close.
    assert ws.SendFrame("on the new connection", True), ws.LastErrorText
    assert ws.SendClose(True, 1000, ""), ws.LastErrorText
    rec = _wait_close(hostile, target)
    assert rec["ops"] == [(1, b"on the new connection"), (8, b"\x03\xe8")], rec["ops"]


def _poll_trickle_cpu(hostile, take_first):
    """Reads the trickle script with IdleTimeoutMs 1, as a poll does: ReadFrame again after
    every time-out, the first frame's data taken or not. The reading thread's CPU seconds, the
    number of reads cut, and the frame data in the end."""
    rest, ws = open_ws(hostile.port, "/trickle", timeout_ms=1000)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    assert ws.ReadFrame(), ws.LastErrorText
    if take_first:
        assert ws.GetFrameData() == TRICKLE_FIRST.decode()
    ws.IdleTimeoutMs = 1
    cuts = 0
    t0 = time.thread_time()
    deadline = time.monotonic() + 60
    while not ws.ReadFrame():
        assert ws.ReadFrameFailReason == 1 and time.monotonic() < deadline, ws.LastErrorText
        cuts += 1
    cpu = time.thread_time() - t0
    bd = varnok2.BinData()
    ws.GetFrameDataBd(bd)
    ws.CloseConnection()
    return cpu, cuts, bytes(bd.GetBinary())


def test_polling_a_frame_behind_untaken_data_costs_no_more_per_cut(hostile):
    # 8 MiB in 32 KiB pieces, each read cut by its 1 ms time-out: the part-read frame stays
    # where it is at every cut, so frame data not yet taken in front of it adds no copy per
    # cut (it was copied out and back at each, the cost growing with the square of the cuts).
    cpu_taken, cuts_taken, data_taken = _poll_trickle_cpu(hostile, True)
    cpu_untaken, cuts_untaken, data_untaken = _poll_trickle_cpu(hostile, False)
    assert data_taken == bytes(TRICKLE_BYTES)
    assert data_untaken == TRICKLE_FIRST + bytes(TRICKLE_BYTES)
    # Most pieces came after a cut.
    assert min(cuts_taken, cuts_untaken) > 100, (cuts_taken, cuts_untaken)
    print("CPU s: taken %.3f (%d cuts), untaken %.3f (%d cuts)"
          % (cpu_taken, cuts_taken, cpu_untaken, cuts_untaken))
    assert cpu_untaken < 3 * max(cpu_taken, 0.05), (cpu_taken, cpu_untaken)
