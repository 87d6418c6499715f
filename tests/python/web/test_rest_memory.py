"""Rest bodies read into memory are held once on their way to Python: 400 MB bodies
(chunked and with a Content-Length) from a scripted local server, read by one child
process whose peak RSS (VmHWM, reset before each read through /proc/self/clear_refs) grows
by less than 1.3x the body for the bytes results, and by less than 2.3x for a str result
(the library's one copy, then Python's own str). Under the sanitizers only the bodies are
checked, with a bound that their allocator leaves."""
import json
import os
import subprocess
import sys
import zlib

import pytest

from httppeer import HttpPeer

MIB = 1 << 20
BLOCKS = 400  # 400 MiB
BLOCK = bytes(range(256)) * (MIB // 256)
TEXT_BLOCK = b"abcdefgh" * (MIB // 8)
# The sanitizer run preloads its runtime into the child.
UNDER_SANITIZER = "san" in os.environ.get("LD_PRELOAD", "")

CHILD = r"""
import json, sys, zlib
import varnok2

def hwm():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024

def reset():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")

r = varnok2.Rest()
assert r.Connect("127.0.0.1", int(sys.argv[1]), False, False), r.LastErrorText
out = {}
for name in sys.argv[2:]:
    reset()
    base = hwm()
    assert r.SendReqNoBody("GET", "/" + name) and r.ReadResponseHeader() == 200, r.LastErrorText
    if name.startswith("text"):
        s = r.ReadRespBodyString()
        peak = hwm()
        out[name] = [peak - base, len(s), zlib.crc32(s.encode()), r.LastMethodSuccess]
        del s
    elif name.startswith("bd"):
        bd = varnok2.BinData()
        ok = r.ReadRespBd(bd)
        peak = hwm()
        out[name] = [peak - base, bd.NumBytes, zlib.crc32(bd.GetBinary()), ok]
        del bd
    else:
        m = r.ReadRespBodyBinary()
        peak = hwm()
        out[name] = [peak - base, len(m), zlib.crc32(m), r.LastMethodSuccess]
        del m
print(json.dumps(out))
"""


def _answer(req):
    """The body named by the path, streamed in 1 MiB pieces (chunked or with a length)."""
    name = req.line.split(" ")[1].lstrip("/")
    text = name.startswith("text")
    block = TEXT_BLOCK if text else BLOCK
    ctype = "text/plain; charset=utf-8" if text else "application/octet-stream"
    chunked = name.endswith("chunked")
    framing = ("Transfer-Encoding: chunked" if chunked
               else "Content-Length: %d" % (len(block) * BLOCKS))
    yield ("HTTP/1.1 200 OK\r\nContent-Type: %s\r\n%s\r\n\r\n" % (ctype, framing)).encode()
    piece = b"%x\r\n" % len(block) + block + b"\r\n" if chunked else block
    for _ in range(BLOCKS):
        yield piece
    if chunked:
        yield b"0\r\n\r\n"


def _crc(block):
    c = 0
    for _ in range(BLOCKS):
        c = zlib.crc32(block, c)
    return c


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux /proc")
def test_four_hundred_megabyte_bodies_are_held_once():
    names = ["binary-chunked", "bd-length", "text-chunked"]
    with HttpPeer(_answer) as srv:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        res = subprocess.run([sys.executable, "-c", CHILD, str(srv.port)] + names,
                             env=env, capture_output=True, text=True, timeout=240)
    assert res.returncode == 0, res.stderr[-3000:]
    out = json.loads(res.stdout.strip().splitlines()[-1])
    size = len(BLOCK) * BLOCKS
    for name in names:
        grown, n, crc, ok = out[name]
        text = name.startswith("text")
        assert ok and n == size, (name, out[name])
        assert crc == _crc(TEXT_BLOCK if text else BLOCK), name
        bound = (2.3 if text else 1.3) * size
        if UNDER_SANITIZER:
            bound += 3 * size  # its allocator copies on growth and keeps freed blocks
        assert grown < bound, (name, grown / size)
