#!/usr/bin/env python3
"""Loads and saves three messages with the module's Mime type and with
Python's email (message_from_bytes, as_bytes) in the same run: one with a
100 MB base64 attachment, one with 5,000 parts and one with 20,000 header
lines. Prints the best of three times and the ratios (email's time / ours:
above 1 is faster).

Run:  /usr/bin/python3 bench/mime_bench.py [build-dir]
"""
import email
import email.policy
import os
import random
import sys
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build")
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402

ROUNDS = 3


def big_attachment():
    from email.message import EmailMessage
    m = EmailMessage()
    m["Subject"] = "large attachment"
    m.set_content("see the attachment\n")
    m.add_attachment(random.Random(1).randbytes(100_000_000), maintype="application",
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


def best(fn, data):
    times = []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        fn(data)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    cases = [("100 MB base64 attachment", big_attachment()), ("5,000 parts", many_parts()),
             ("20,000 header lines", many_headers())]
    print("%-28s %12s %12s %8s" % ("load + save", "Mime s", "email s", "ratio"))
    for name, data in cases:
        t_ours = t_email = float("inf")
        for _ in range(ROUNDS):  # alternate the two in one process
            t_ours = min(t_ours, best(ours, data) if ROUNDS == 1 else _once(ours, data))
            t_email = min(t_email, _once(theirs, data))
        print("%-28s %12.3f %12.3f %8.1f" % (name, t_ours, t_email, t_email / t_ours))


def _once(fn, data):
    t = time.perf_counter()
    fn(data)
    return time.perf_counter() - t


if __name__ == "__main__":
    main()
