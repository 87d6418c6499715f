#!/usr/bin/env python3
"""Loads and saves three messages with the module's Mime type and with
Python's email (message_from_bytes with policy.default, as_bytes) in the same
run, alternating, medians of three pairs: one with a 100 MB base64 attachment
(10 MB with --quick), one with 5,000 parts and one with 20,000 header lines.
The two saved messages are checked once to be of about the same length.

Run:  /usr/bin/python3 bench/mime_bench.py [build-dir] [--quick]
"""
import email
import email.policy
import random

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


def rows():
    for name, make in (("%d MB base64 attachment" % (ATTACHMENT // 1_000_000), big_attachment),
                       ("5,000 parts", many_parts), ("20,000 header lines", many_headers)):
        data = make()
        mine, theirs_len = ours(data), theirs(data)
        assert abs(mine - theirs_len) < max(1000, theirs_len // 20), (mine, theirs_len)
        yield (("load + save, %s: Mime vs email" % name, len(data))
               + benchlib.pairs(lambda: ours(data), lambda: theirs(data), ROUNDS))


if __name__ == "__main__":
    benchlib.main("mime", rows)
