"""A small SFTP version-3 server on stdin/stdout, run by sshd as the sftp
subsystem, that misbehaves in the way its first argument names:

  names       READDIR lists "../x", "/abs", "a/b", "", "..", "ok.txt"
  shortdata   READ replies carry at most 1000 bytes (short mid-file DATA)
  writefail   the last WRITE before CLOSE gets status 4 (failure)
  biglen      every reply after VERSION announces a length of 2^31
  bigcount    READDIR answers with a NAME count of 2^31
  closefail   CLOSE of a written file gets status 4 (full disk)
  stall       READ requests get no answer (a server that stopped mid-download)
  closelost   CLOSE of a file opened for reading gets no answer (its reply lost
              after all the data went out)
  slowopen    OPEN is answered only once the file "go" is in the directory (within
              20 s); the file "opened" is made when it comes; READDIR lists the names
              in the file "listed" (one a line) when there is one, and is held the
              same way when the file "holdlist" is there

  swap        a tree: the folder "dir" holds "a.txt" and the folder "sub", which holds
              "c.txt"; at the first OPEN, the local folder named on the first line of the
              file "swap" is moved to the second line's name and a link to the third
              line's folder put in its place

Files are served from the directory in the second argument: "data.bin"
holds the content READ serves, whatever path is opened."""
import os
import struct
import sys
import time

MODE = sys.argv[1]
ROOT = sys.argv[2]
CONTENT = open(os.path.join(ROOT, "data.bin"), "rb").read() if os.path.exists(os.path.join(ROOT, "data.bin")) else b""

inp = sys.stdin.buffer
out = sys.stdout.buffer


def read_exact(n):
    b = b""
    while len(b) < n:
        c = inp.read(n - len(b))
        if not c:
            sys.exit(0)
        b += c
    return b


def s(b):
    return struct.pack(">I", len(b)) + b


def send(payload):
    out.write(struct.pack(">I", len(payload)) + payload)
    out.flush()


def status(rid, code, msg=b""):
    send(bytes([101]) + struct.pack(">II", rid, code) + s(msg) + s(b""))


def attrs_file(size):
    return struct.pack(">I", 0x1 | 0x4) + struct.pack(">Q", size) + struct.pack(">I", 0o100644)


def parse_str(b, pos):
    n = struct.unpack(">I", b[pos:pos + 4])[0]
    return b[pos + 4:pos + 4 + n], pos + 4 + n


writes = {}
dir_sent = set()
swapped = False


def hold():
    open(os.path.join(ROOT, "opened"), "w").close()
    deadline = time.time() + 20
    while not os.path.exists(os.path.join(ROOT, "go")) and time.time() < deadline:
        time.sleep(0.01)


while True:
    n = struct.unpack(">I", read_exact(4))[0]
    pkt = read_exact(n)
    t = pkt[0]
    if t == 1:
        send(bytes([2]) + struct.pack(">I", 3))
        continue
    rid = struct.unpack(">I", pkt[1:5])[0]
    body = pkt[5:]
    if MODE == "biglen":
        out.write(struct.pack(">I", 1 << 31) + bytes([101]) + struct.pack(">II", rid, 0))
        out.flush()
        continue
    if t == 3:  # OPEN
        path, p = parse_str(body, 0)
        if MODE == "slowopen":
            hold()
        send(bytes([102]) + struct.pack(">I", rid) + s(b"H" + path[-8:]))
        if MODE == "swap" and not swapped:
            swapped = True
            local, moved, other = open(os.path.join(ROOT, "swap")).read().split("\n")[:3]
            os.rename(local, moved)
            os.symlink(other, local)
    elif t == 11 and MODE == "swap":  # OPENDIR
        path, _ = parse_str(body, 0)
        send(bytes([102]) + struct.pack(">I", rid) + s(b"D" + path))
    elif t == 12 and MODE == "swap":  # READDIR
        h, _ = parse_str(body, 0)
        if h in dir_sent:
            status(rid, 1)
        else:
            dir_sent.add(h)
            inner = h.rstrip(b"/").endswith(b"sub")
            names = [(b"c.txt", False)] if inner else [(b"a.txt", False), (b"sub", True)]
            entries = b"".join(
                s(nm) + s(nm) + (struct.pack(">II", 0x4, 0o040755) if isdir else attrs_file(len(CONTENT)))
                for nm, isdir in names)
            send(bytes([104]) + struct.pack(">II", rid, len(names)) + entries)
    elif t == 11:  # OPENDIR
        send(bytes([102]) + struct.pack(">I", rid) + s(b"D1"))
    elif t == 12:  # READDIR
        h, _ = parse_str(body, 0)
        if MODE == "bigcount":
            send(bytes([104]) + struct.pack(">II", rid, 1 << 31) + s(b"x") + s(b"x") + struct.pack(">I", 0))
        elif h in dir_sent:
            status(rid, 1)
        else:
            dir_sent.add(h)
            names = [b"../x", b"/abs", b"a/b", b"", b"..", b"ok.txt"]
            listed = os.path.join(ROOT, "listed")
            if MODE == "slowopen" and os.path.exists(listed):
                names = open(listed, "rb").read().split(b"\n")
            if MODE == "slowopen" and os.path.exists(os.path.join(ROOT, "holdlist")):
                hold()
            size = len(CONTENT) or 3
            entries = b"".join(s(nm) + s(b"-rw-r--r-- 1 u g 3 Jan 1 00:00 " + nm) + attrs_file(size) for nm in names)
            send(bytes([104]) + struct.pack(">II", rid, len(names)) + entries)
    elif t in (7, 8, 17):  # LSTAT, FSTAT, STAT
        path, _ = parse_str(body, 0)
        if t != 8 and path.endswith(b"/"):
            perm = 0o040755
        else:
            perm = None
        if perm:
            send(bytes([105]) + struct.pack(">I", rid) + struct.pack(">II", 0x4, perm))
        elif path.rstrip(b"/").endswith(b"dir") or path == b".":
            send(bytes([105]) + struct.pack(">I", rid) + struct.pack(">II", 0x4, 0o040755))
        else:
            send(bytes([105]) + struct.pack(">I", rid) + attrs_file(len(CONTENT)))
    elif t == 5 and MODE == "stall":
        continue
    elif t == 5:  # READ
        h, p = parse_str(body, 0)
        off, ln = struct.unpack(">QI", body[p:p + 12])
        if off >= len(CONTENT):
            status(rid, 1)
        else:
            if MODE == "shortdata":
                ln = min(ln, 1000)
            chunk = CONTENT[off:off + ln]
            send(bytes([103]) + struct.pack(">I", rid) + s(chunk))
    elif t == 6:  # WRITE
        h, p = parse_str(body, 0)
        off = struct.unpack(">Q", body[p:p + 8])[0]
        data, _ = parse_str(body, p + 8)
        writes[h] = writes.get(h, 0) + len(data)
        # the last WRITE of a file shorter than a full chunk fails
        if MODE == "writefail" and len(data) < 32000:
            status(rid, 4, b"disk full")
        else:
            status(rid, 0)
    elif t == 4:  # CLOSE
        h, _ = parse_str(body, 0)
        if MODE == "closelost" and h.startswith(b"H") and h not in writes:
            continue
        status(rid, 4 if MODE == "closefail" and h in writes else 0)
    elif t == 16:  # REALPATH
        path, _ = parse_str(body, 0)
        send(bytes([104]) + struct.pack(">II", rid, 1) + s(b"/" + path.lstrip(b"/")) + s(b"") + struct.pack(">I", 0))
    else:
        status(rid, 8)
