"""Run by test_ftp_huge_replies.py in a child interpreter, so that a crash is seen as such and
the peak memory is this call's alone: a scripted server sends a reply of `mib` MiB in 1000-byte
lines (with no last line) as the greeting (of a server or of a proxy) or as the proxy's answer to USER, and Ftp2 calls
`method`. Prints one JSON line: the result, ConnectFailReason, the peak-RSS growth in MiB, the
log's size and whether it names the bound."""
import json
import resource
import sys

import varnok2

from ftp_peers import scripted

method, where, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
LINE = b"220-" + b"g" * 994 + b"\r\n"
CHUNK = LINE * (1 << 20 // len(LINE) + 1)


def flood(c):
    sent = 0
    while sent < mib << 20:
        c.send(CHUNK)
        sent += len(CHUNK)
    while c.line() is not None:
        pass


def script(c, s):
    if where in ("greeting", "proxy-greeting"):
        return flood(c)
    c.send("220 proxy ready\r\n")
    while True:
        line = c.line()
        if line is None:
            return
        if line.startswith("USER"):
            return flood(c)
        c.send("500 no\r\n")


with scripted(script) as srv:
    f = varnok2.Ftp2()
    f.Hostname, f.Port = "127.0.0.1", srv.port
    f.IdleTimeoutMs, f.ReadTimeout, f.ConnectTimeout = 5000, 5, 5
    f.KeepSessionLog = True
    if where.startswith("proxy"):
        f.Hostname = "ftp.example.org"
        f.ProxyHostname, f.ProxyPort, f.ProxyMethod = "127.0.0.1", srv.port, 2
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    ok = getattr(f, method)()
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    text = f.LastErrorText
    print(json.dumps({"ok": ok, "reason": f.ConnectFailReason, "grown_mib": grown,
                      "log_bytes": len(text), "session_log_bytes": len(f.SessionLog),
                      "bound_logged": "larger than 64 MiB" in text,
                      "connected": f.IsConnected}))
