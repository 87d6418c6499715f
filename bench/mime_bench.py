#!/usr/bin/env python3
"""Loads and saves three messages with the module's Mime type and with
Python's email (message_from_bytes with policy.default, as_bytes) in the same
run, alternating, medians of three pairs: one with a 100 MB base64 attachment
(10 MB with --quick), one with 5,000 parts and one with 20,000 header lines.
The two saved messages are checked once to be of about the same length.

Then a message whose text part is 10 MB of lines of 1,000 dashes (each line
looks like a delimiter line): its load through Mime.LoadMimeBytes and through
Email.SetFromMimeBytes beside message_from_bytes (compat32), alternating,
medians of five pairs, and the growth of the peak resident set across each
load (VmHWM, reset before it), each side in a child process of its own. The leaf bodies are checked
once to be the ones email finds.

Then six hostile shapes (loose close lines, a close after every delimiter, repeated delimiter
lines, children whose boundaries share the parent's prefix with their closes missing, NULs in
every value, lines one byte short of a 70-byte boundary), each at n and 4n units, loaded through
Mime and Email beside message_from_bytes (compat32), with how each side's time grows from n to
4n (about 4 for a linear load). The leaves are checked once to be as many as email finds.

Then edits deep in a tree, where Python's email has no counterpart (its parser recurses per
level): 2,000 SetBody edits of the bottom leaf of a multipart nested 1,000, 16,000 and 32,000
deep, each against the same edits at depth 1,000 (a ratio near 1: an edit costs the same at
any depth), medians of seven pairs; and an edit of every leaf of a tree 32,000 levels deep
(each level a text leaf and the next level) against loading that tree, medians of three
pairs, each pair on a fresh load. The edits are checked once to be written.

Run:  /usr/bin/python3 bench/mime_bench.py [build-dir] [--quick]
"""
import email
import email.policy
import os
import random
import subprocess
import sys
import tempfile
import time

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

ROUNDS = 3
ATTACHMENT = 10_000_000 if benchlib.QUICK else 100_000_000


def big_attachment(size=ATTACHMENT):
    from email.message import EmailMessage
    m = EmailMessage()
    m["Subject"] = "large attachment"
    m.set_content("see the attachment\n")
    m.add_attachment(random.Random(1).randbytes(size), maintype="application",
                     subtype="octet-stream", filename="big.bin")
    return m.as_bytes(policy=m.policy.clone(linesep="\r\n"))


def many_parts(n=5000):
    out = [b"Subject: many parts\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n\r\n"]
    for i in range(n):
        out.append(b"--BOUNDARY\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   b"Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                   b"Part %d: caf=C3=A9 and some text to make the part a line or two long.\r\n"
                   % i)
    out.append(b"--BOUNDARY--\r\n")
    return b"".join(out)


def many_headers(n=20000):
    lines = [b"Received: from host%d.example.com (host%d [10.0.%d.%d]) by mx.example.com;\r\n"
             b"\tMon, 1 Jan 2024 00:00:%02d +0000" % (i, i, i % 256, i % 200, i % 60)
             for i in range(n // 2)]
    lines += [b"X-Header-%d: value %d with some words in it" % (i, i) for i in range(n // 2)]
    return b"\r\n".join(lines) + b"\r\nContent-Type: text/plain\r\n\r\nbody\r\n"


def ours(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    return len(m.GetMimeBytes())


def theirs(data):
    m = email.message_from_bytes(data, policy=email.policy.default)
    return len(m.as_bytes())


DASHES = 10_000_000


def dashes(size=DASHES):
    out = bytearray(b'Subject: dashes\r\nMIME-Version: 1.0\r\n'
                    b'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
                    b"--b1\r\nContent-Type: text/plain\r\n\r\n")
    line = b"-" * 1000 + b"\r\n"
    for _ in range(size // len(line)):
        out += line
    out += b"--b1--\r\n"
    return bytes(out)


def load_ours(api, data):
    if api == "Mime":
        m = varnok2.Mime()
        assert m.LoadMimeBytes(memoryview(data))
        return m.GetPart(0).GetBodyBinary().tobytes()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(data))
    return e.GetPlainTextBody().encode()


# The peak resident set is reset just before the load (clear_refs 5) and read after it
# (VmHWM): the growth is the load's own, whatever the interpreter's start left behind.
GROWTH_CHILD = r"""
import email, os, sys
sys.path.insert(0, sys.argv[1])
import varnok2
def peak_kib():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
# One allocation of the message's own size.
with open(sys.argv[3], "rb") as f:
    data = bytearray(os.fstat(f.fileno()).st_size)
    f.readinto(data)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = peak_kib()
if sys.argv[2] == "Mime":
    kept = varnok2.Mime()
    assert kept.LoadMimeBytes(memoryview(data))
elif sys.argv[2] == "Email":
    kept = varnok2.Email()
    assert kept.SetFromMimeBytes(memoryview(data))
else:
    kept = email.message_from_bytes(data)
print((peak_kib() - before) / 1024.0)
"""


def growth_mib(who, path):
    out = subprocess.run([sys.executable, "-c", GROWTH_CHILD, os.path.join(benchlib.BUILD, "python"),
                          who, path], capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def dash_rows():
    data = dashes()
    theirs = email.message_from_bytes(data).get_payload()[0].get_payload(decode=True)
    with tempfile.NamedTemporaryFile(suffix=".eml") as f:
        f.write(data)
        f.flush()
        for api in ("Mime", "Email"):
            assert load_ours(api, data) == theirs
            yield (("load, 10 MB part of 1,000-dash lines: %s vs email compat32" % api,
                    len(data)) + benchlib.pairs(lambda: load_ours(api, data),
                                                lambda: email.message_from_bytes(data), 5))
            yield ("peak RSS growth of that load: %s vs email compat32" % api, len(data),
                   growth_mib(api, f.name), growth_mib("email", f.name), "MiB")


def nested(depth):
    parts = [b'Content-Type: multipart/mixed; boundary="b%d"\r\n\r\n--b%d\r\n' % (i, i)
             for i in range(depth)]
    parts.append(b"Content-Type: text/plain\r\n\r\ndeepest")
    parts += [b"\r\n--b%d--" % i for i in reversed(range(depth))]
    return b"".join(parts) + b"\r\n"


def ladder(depth):
    out = [b'Content-Type: multipart/mixed; boundary="b%d"\r\n\r\n--b%d\r\n'
           b"Content-Type: text/plain\r\n\r\nleaf %d\r\n--b%d\r\n" % (i, i, i, i)
           for i in range(depth)]
    out.append(b"Content-Type: text/plain\r\n\r\nbottom")
    out += [b"\r\n--b%d--" % i for i in reversed(range(depth))]
    return b"".join(out) + b"\r\n"


def mime_of(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    return m


def bottom_leaf(m):
    while m.NumParts:
        m = m.GetPart(0)
    return m


def edit_every_leaf(m):
    p = m
    while p.NumParts:
        p.GetPart(0).SetBody("edited")
        p = p.GetPart(1)


def deep_edit_rows():
    trees = {d: mime_of(nested(d)) for d in (1000, 16000, 32000)}
    leaves = {d: bottom_leaf(m) for d, m in trees.items()}

    def edits(d):
        def run():
            for i in range(2000):
                leaves[d].SetBody("edit %d" % i)
        return run

    for d in trees:
        edits(d)()
        assert bytes(trees[d].GetMimeBytes()).count(b"edit 1999") == 1
        yield (("2,000 SetBody edits of the bottom leaf: depth %d vs depth 1000" % d,
                "depth %d" % d) + benchlib.pairs(edits(d), edits(1000), 7))
    data = ladder(32000)
    check = mime_of(data)
    edit_every_leaf(check)
    assert bytes(check.GetMimeBytes()).count(b"\r\n\r\nedited\r\n") == 32000
    del check

    def edit_loaded():
        m = mime_of(data)
        return benchlib.timed(lambda: edit_every_leaf(m))

    def load_only():
        # The tree is freed after the clock stops, as the edit side's is.
        start = time.perf_counter()
        m = mime_of(data)
        seconds = time.perf_counter() - start
        del m
        return seconds

    yield (("SetBody on every leaf of a 32,000-deep tree vs loading it", len(data))
           + benchlib.pairs(edit_loaded, load_only, 3, timer=benchlib.self_timed))


# Shapes that once cost a reader a scan per line or hid parts, each made at n and 4n units:
# the load through Mime and Email beside message_from_bytes (compat32), medians of three
# pairs, and how each side's time grows from n to 4n (about 4 for a linear load).
HOSTILE_N = 5_000 if benchlib.QUICK else 20_000
LONG_BOUNDARY = b"=_" + b"k" * 68
TEXT_PART = b"Content-Type: text/plain\r\n\r\nx\r\n"


def hostile(head, unit, tail, n, boundary=b"b"):
    out = bytearray(b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary
                    + b"\"\r\n\r\n" + head)
    for i in range(n):
        out += unit.replace(b"%d", b"%d" % i)
    return bytes(out + tail)


HOSTILE = {
    "loose close lines in a part": lambda n: hostile(
        b"--b\r\n" + TEXT_PART, b"--b--x\r\n--b-- words\r\n", b"--b--\r\n", n),
    "a close after every delimiter": lambda n: hostile(
        b"", b"--b\r\n--b--\r\n" + TEXT_PART, b"--b--\r\n", n),
    "repeated delimiter lines": lambda n: hostile(
        b"", b"--b\r\n--b\r\n" + TEXT_PART, b"--b--\r\n", n),
    "children sharing the prefix, closes missing": lambda n: hostile(
        b"", b'--b\r\nContent-Type: multipart/mixed; boundary="b--%d"\r\n\r\n--b--%d\r\n'
        + TEXT_PART + b"--b--%d--x\r\n", b"--b--\r\n", n),
    "NULs in every value": lambda n: hostile(
        b"", b'--b\r\nContent-Type: application/octet-stream; x="\0"; name="a\0%d"\r\n'
        b'Content-Disposition: attach\0ment; filename="f\0%d.bin"\r\n\r\nMZ\r\n',
        b"--b--\r\n", n),
    "lines one byte short of a 70-byte boundary": lambda n: hostile(
        b"--" + LONG_BOUNDARY + b"\r\n" + TEXT_PART, b"--" + LONG_BOUNDARY[:-1] + b"--x\r\n",
        b"--" + LONG_BOUNDARY + b"--\r\n", n, LONG_BOUNDARY),
}


def email_of(data):
    mail = varnok2.Email()
    assert mail.SetFromMimeBytes(memoryview(data))
    return mail


def hostile_leaves(m):
    if not m.NumParts:
        return 1
    return sum(hostile_leaves(m.GetPart(i)) for i in range(m.NumParts))


def hostile_rows():
    for name, make in HOSTILE.items():
        times = {}
        for n in (HOSTILE_N, 4 * HOSTILE_N):
            data = make(n)
            theirs = sum(1 for p in email.message_from_bytes(data).walk() if not p.is_multipart())
            assert hostile_leaves(mime_of(data)) == theirs, name
            for api in ("Mime", "Email"):
                load = mime_of if api == "Mime" else email_of
                t = benchlib.pairs(lambda: load(data), lambda: email.message_from_bytes(data),
                                   ROUNDS)
                times[api, n] = t
                yield ("load, %s x%d: %s vs email compat32" % (name, n, api), len(data)) + t
        for api in ("Mime", "Email"):
            small, big = times[api, HOSTILE_N], times[api, 4 * HOSTILE_N]
            yield ("time for 4x the units, %s: %s vs email" % (name, api), "x4",
                   big[0] / small[0], big[1] / small[1], "x")


def rows():
    for name, make in (("%d MB base64 attachment" % (ATTACHMENT // 1_000_000), big_attachment),
                       ("5,000 parts", many_parts), ("20,000 header lines", many_headers)):
        data = make()
        mine, theirs_len = ours(data), theirs(data)
        assert abs(mine - theirs_len) < max(1000, theirs_len // 20), (mine, theirs_len)
        yield (("load + save, %s: Mime vs email" % name, len(data))
               + benchlib.pairs(lambda: ours(data), lambda: theirs(data), ROUNDS))
    yield from dash_rows()
    yield from hostile_rows()
    yield from deep_edit_rows()


if __name__ == "__main__":
    benchlib.main("mime", rows)
