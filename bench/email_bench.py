#!/usr/bin/env python3
"""E-mail load + save and building, the module's Email type beside Python's
email (policy.default and compat32), alternating in one run, medians of
three pairs: messages of 10 MB and 50 MB (10 MB only with --quick) holding 20
base64 attachments, building 1,000 messages with an alternative and two
attachments, and building 1,000 HTML messages with three related images each
(AddRelatedData beside EmailMessage.add_related and as_bytes).

Run:  /usr/bin/python3 bench/email_bench.py [build-dir] [--quick]
"""
import email
import email.policy
import random
from email.message import EmailMessage

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

ROUNDS = 3
SIZES = (10_000_000,) if benchlib.QUICK else (10_000_000, 50_000_000)
ATT_A = random.Random(2).randbytes(3000)
ATT_B = random.Random(3).randbytes(5000)


def message(total):
    m = EmailMessage()
    m["Subject"] = "twenty attachments"
    m["From"] = "Ann <a@x.test>"
    m["To"] = "Bob <b@x.test>"
    m.set_content("plain body\n")
    m.add_alternative("<p>html body</p>\n", subtype="html")
    rnd = random.Random(1)
    for i in range(20):
        m.add_attachment(rnd.randbytes(total // 20), maintype="application",
                         subtype="octet-stream", filename="f%02d.bin" % i)
    return m.as_bytes(policy=email.policy.SMTP)


def ours_load_save(data):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(data))
    return len(e.GetMimeBinary())


def theirs_load_save(data, policy):
    m = email.message_from_bytes(data, policy=policy)
    return len(m.as_bytes(policy=policy))


def ours_build(n=1000):
    for i in range(n):
        e = varnok2.Email()
        e.Subject = "message %d" % i
        e.From = "Ann <a@x.test>"
        e.AddTo("Bob", "b@x.test")
        e.SetTextBody("plain body %d" % i, "text/plain")
        e.AddHtmlAlternativeBody("<p>html body %d</p>" % i)
        e.AddDataAttachment("a.bin", memoryview(ATT_A))
        e.AddDataAttachment("b.bin", memoryview(ATT_B))
        e.GetMimeBinary()


def theirs_build(policy, n=1000):
    for i in range(n):
        m = EmailMessage(policy=policy) if policy is email.policy.default else email.message.Message()
        if policy is email.policy.default:
            m["Subject"] = "message %d" % i
            m["From"] = "Ann <a@x.test>"
            m["To"] = "Bob <b@x.test>"
            m.set_content("plain body %d" % i)
            m.add_alternative("<p>html body %d</p>" % i, subtype="html")
            m.add_attachment(ATT_A, maintype="application", subtype="octet-stream",
                             filename="a.bin")
            m.add_attachment(ATT_B, maintype="application", subtype="octet-stream",
                             filename="b.bin")
            m.as_bytes()
        else:
            from email.mime.application import MIMEApplication
            from email.mime.multipart import MIMEMultipart
            from email.mime.text import MIMEText
            m = MIMEMultipart("mixed")
            m["Subject"] = "message %d" % i
            m["From"] = "Ann <a@x.test>"
            m["To"] = "Bob <b@x.test>"
            alt = MIMEMultipart("alternative")
            alt.attach(MIMEText("plain body %d" % i))
            alt.attach(MIMEText("<p>html body %d</p>" % i, "html"))
            m.attach(alt)
            for name, data in (("a.bin", ATT_A), ("b.bin", ATT_B)):
                part = MIMEApplication(data)
                part.add_header("Content-Disposition", "attachment", filename=name)
                m.attach(part)
            m.as_bytes()


IMAGES = [random.Random(10 + k).randbytes(4000) for k in range(3)]


def ours_related(n=1000):
    out = 0
    for i in range(n):
        e = varnok2.Email()
        e.Subject = "related %d" % i
        e.From = "Ann <a@x.test>"
        e.AddTo("Bob", "b@x.test")
        cids = [e.AddRelatedData("i%d.png" % k, memoryview(img)) for k, img in enumerate(IMAGES)]
        e.SetHtmlBody("<html><body>%s<p>message %d</p></body></html>"
                      % ("".join('<img src="cid:%s">' % c for c in cids), i))
        out += len(e.GetMimeBinary())
    return out


def theirs_related(n=1000):
    out = 0
    for i in range(n):
        m = EmailMessage()
        m["Subject"] = "related %d" % i
        m["From"] = "Ann <a@x.test>"
        m["To"] = "Bob <b@x.test>"
        cids = ["<i%d.%d@x.test>" % (k, i) for k in range(3)]
        m.set_content("<html><body>%s<p>message %d</p></body></html>"
                      % ("".join('<img src="cid:%s">' % c[1:-1] for c in cids), i), subtype="html")
        for k, img in enumerate(IMAGES):
            m.add_related(img, "image", "png", cid=cids[k], filename="i%d.png" % k)
        out += len(m.as_bytes())
    return out


def rows():
    policies = (("policy.default", email.policy.default), ("compat32", email.policy.compat32))
    for size in SIZES:
        data = message(size)
        mine = ours_load_save(data)
        for pname, pol in policies:
            theirs = theirs_load_save(data, pol)
            assert abs(mine - theirs) < max(1000, theirs // 20), (mine, theirs)
            yield (("load + save, %d MB, 20 attachments: Email vs %s" % (size // 1_000_000, pname),
                    len(data))
                   + benchlib.pairs(lambda: ours_load_save(data),
                                    lambda: theirs_load_save(data, pol), ROUNDS))
    for pname, pol in policies:
        yield (("build 1,000 messages, alternative + 2 attachments: Email vs %s" % pname, "1k msgs")
               + benchlib.pairs(ours_build, lambda: theirs_build(pol), ROUNDS))
    mine, theirs = ours_related(10), theirs_related(10)
    assert abs(mine - theirs) < mine // 10, (mine, theirs)
    yield (("build 1,000 HTML messages, 3 related images: Email vs add_related", "1k msgs")
           + benchlib.pairs(ours_related, theirs_related, ROUNDS))


if __name__ == "__main__":
    benchlib.main("email", rows)
