"""Run by test_websocket_hostile.py in a child interpreter, so that the peak memory is this
client's alone: one thread sends an 8 MiB Binary frame to the scripted server's "pingflood"
(which reads nothing while it pings), another reads frames meanwhile, answering the Pings
automatically, until the server's Text "done". Prints one JSON line: both results, the text
read and the peak-RSS growth over the two threads' run in bytes."""
import json
import sys
import threading

import varnok2

from ws_peers import open_ws, peak_growth

port = int(sys.argv[1])


rest, ws = open_ws(port, "/pingflood", timeout_ms=10000)
assert ws.ValidateServerHandshake(), ws.LastErrorText
bd = varnok2.BinData()
bd.AppendBinary(memoryview(bytes(8 << 20)))
out = {}


def sender():
    out["sent"] = ws.SendFrameBd(bd, True)


def reader():
    out["read"] = ws.ReadFrame()
    out["text"] = ws.GetFrameData()
    out["read_error"] = "" if out["read"] else ws.LastErrorText[-2000:]


def run_both():
    threads = [threading.Thread(target=sender), threading.Thread(target=reader)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)


out["grown"] = peak_growth(run_both)
out["closed"] = ws.SendClose(True, 1000, "")
print(json.dumps(out))
