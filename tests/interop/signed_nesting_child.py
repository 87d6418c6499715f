"""Run by test_mime_signed_nesting.py in a child interpreter, so that the peak memory is this
load's alone: builds a multipart/signed message nested LEVELS deep and reads it through one
API (mime: Mime.LoadMimeBytes, email: Email.SetFromMimeBytes, pop3: MailMan.FetchByMsgnum
of MSGNUM from the scripted server on PORT, which serves the same message). The first read
gives the peak-RSS growth; the time is the least CPU time of REPEAT reads. Prints one JSON line."""
import json
import sys
import time

import varnok2

from pop3_hostile_server import mailman
from ws_peers import peak_growth


def nested_signed(levels):
    """Each level a multipart/signed whose one sub-part is the next level; a text at the
    bottom. Built into a bytearray, so that making it leaves no peak above the message."""
    out = bytearray(b"From: a@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n")
    for i in range(levels):
        out += (b'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; '
                b'boundary="s%d"\r\n\r\n--s%d\r\n' % (i, i))
    out += b"Content-Type: text/plain\r\n\r\nbottom"
    for i in reversed(range(levels)):
        out += b"\r\n--s%d--" % i
    out += b"\r\n"
    return out


def read(api, data, port, msgnum):
    if api == "mime":
        obj = varnok2.Mime()
        return obj, obj.LoadMimeBytes(memoryview(data))
    if api == "email":
        obj = varnok2.Email()
        return obj, obj.SetFromMimeBytes(memoryview(data))
    m = mailman(type("Server", (), {"port": port}))
    e = m.FetchByMsgnum(msgnum) if m.Pop3BeginSession() else None
    if e is None:
        return m, False
    m.Pop3EndSession()
    return e, True


def innermost(api, obj):
    """The bottom text, and for a Mime the depth of the chain down the first sub-parts."""
    if api != "mime":
        return None, obj.GetPlainTextBody()
    depth = 0
    while obj.NumParts == 1:
        obj, depth = obj.GetPart(0), depth + 1
    return depth, obj.GetBodyDecoded()


if __name__ == "__main__":
    api, levels, repeat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    port, msgnum = (int(a) for a in sys.argv[4:6]) if api == "pop3" else (0, 0)
    data = nested_signed(levels)
    held = {}

    def first():
        held["obj"], held["ok"] = read(api, data, port, msgnum)
    growth = peak_growth(first)
    obj, ok = held.pop("obj"), held.pop("ok")
    depth, bottom = innermost(api, obj) if ok else (0, "")
    log = obj.LastErrorText if not ok else ""
    del obj
    times = []
    for _ in range(repeat):
        # The process's own CPU, so that a loaded machine does not count.
        t = time.process_time()
        again, _ = read(api, data, port, msgnum)
        times.append(time.process_time() - t)
        del again
    print(json.dumps({"ok": ok, "size": len(data), "growth": growth, "time": min(times),
                      "depth": depth, "bottom": bottom, "log": log[-3000:]}))
