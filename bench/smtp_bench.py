#!/usr/bin/env python3
"""Sending mail: MailMan beside Python's smtplib, alternating in one run, both against
Postfix's smtp-sink on loopback (PIPELINING announced): 1,000 messages of 2 KB over one
session by SendMimeBytes (smtplib sendmail) and by SendEmail (smtplib send_message of an
EmailMessage), and one 50 MB message with 100,000 lines that start with a dot (sendmail).

Run:  /usr/bin/python3 bench/smtp_bench.py [build-dir] [--quick]
"""
import email.message
import os
import shutil
import smtplib
import socket
import subprocess
import time

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

N = 200 if benchlib.QUICK else 1000
BIG_MB = 10 if benchlib.QUICK else 50
ROUNDS = 3
SINK = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_sink():
    port = free_port()
    user = ["-u", "nobody"] if os.geteuid() == 0 else []
    proc = subprocess.Popen([SINK, *user, "127.0.0.1:%d" % port, "64"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return proc, port
        except OSError:
            time.sleep(0.02)
    proc.kill()
    raise RuntimeError("smtp-sink did not start")


def small_message(i):
    body = ("line %d of a small message for the benchmark\r\n" % i) * 40
    return ("From: a@example.com\r\nTo: b@example.com\r\nSubject: m %d\r\n\r\n" % i + body)[:2048].encode()


def big_message():
    line = b"." + b"x" * 500 + b"\r\n"
    n = BIG_MB * 1024 * 1024 // len(line)
    return b"Subject: big\r\n\r\n" + line * n, n


def rows():
    if not os.path.exists(SINK):
        raise RuntimeError("smtp-sink (postfix) is not installed")
    proc, port = start_sink()
    try:
        yield from _rows(port)
    finally:
        proc.terminate()
        proc.wait()


def _rows(port):
    mm = varnok2.MailMan()
    mm.SmtpHost, mm.SmtpPort = "127.0.0.1", port
    mm.AutoGenMessageId = False
    assert mm.SmtpConnect(), mm.LastErrorText
    smtp = smtplib.SMTP("127.0.0.1", port)
    smtp.ehlo()
    msgs = [small_message(i) for i in range(N)]

    def ours_bytes():
        for m in msgs:
            assert mm.SendMimeBytes("a@example.com", "b@example.com", memoryview(m))

    def theirs_bytes():
        for m in msgs:
            smtp.sendmail("a@example.com", ["b@example.com"], m)

    yield (("%d messages of 2 KB, one session: SendMimeBytes vs smtplib sendmail" % N,
            2048 * N) + benchlib.pairs(ours_bytes, theirs_bytes, ROUNDS))

    emails, py_emails = [], []
    for i in range(N):
        e = varnok2.Email()
        e.Subject, e.From = "m %d" % i, "a@example.com"
        e.AddTo("", "b@example.com")
        e.SetTextBody(("line %d of a small message for the benchmark\r\n" % i) * 40, "text/plain")
        emails.append(e)
        p = email.message.EmailMessage()
        p["Subject"], p["From"], p["To"] = "m %d" % i, "a@example.com", "b@example.com"
        p.set_content(("line %d of a small message for the benchmark\n" % i) * 40)
        py_emails.append(p)

    def ours_email():
        for e in emails:
            assert mm.SendEmail(e)

    def theirs_email():
        for p in py_emails:
            smtp.send_message(p)

    yield (("%d e-mails of 2 KB, one session: SendEmail vs smtplib send_message" % N, 2048 * N)
           + benchlib.pairs(ours_email, theirs_email, ROUNDS))

    big, dots = big_message()
    view = memoryview(big)

    def ours_big():
        assert mm.SendMimeBytes("a@example.com", "b@example.com", view)

    def theirs_big():
        smtp.sendmail("a@example.com", ["b@example.com"], big)

    yield (("one message, %d lines starting with a dot: SendMimeBytes vs smtplib sendmail" % dots,
            len(big)) + benchlib.pairs(ours_big, theirs_big, ROUNDS))
    smtp.quit()
    mm.CloseSmtpConnection()


if __name__ == "__main__":
    benchlib.main("smtp", rows)
