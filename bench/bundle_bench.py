#!/usr/bin/env python3
"""E-mail bundles, the module's EmailBundle beside xml.etree + email (compat32)
+ sorted(), alternating in one run, medians of three pairs: LoadXmlString of
a 10,000-message bundle (1,000 with --quick), SortBySubject, and
FindByHeader of the Message-ID of the message held last.

Run:  /usr/bin/python3 bench/bundle_bench.py [build-dir] [--quick]
"""
import email
import email.policy
import xml.etree.ElementTree as ET

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

N = 1000 if benchlib.QUICK else 10000
ROUNDS = 3


def bundle_xml():
    b = varnok2.EmailBundle()
    for i in range(N):
        e = varnok2.Email()
        e.Subject = "subject %05d" % ((i * 7919) % N)
        e.From = "Sender %d <s%d@example.com>" % (i % 50, i % 50)
        e.AddTo("Bob", "bob@example.net")
        e.AddHeaderField("Message-ID", "<m%d@example.com>" % i)
        e.SetTextBody("The body of message %d.\r\nA second line.\r\n" % i, "text/plain")
        b.AddEmail(e)
    return b.GetXml()


def etree_messages(xml):
    """The anchor's load: each mime_message's header fields into a compat32
    message, its body as the payload."""
    out = []
    for el in ET.fromstring(xml).iter("mime_message"):
        m = email.message.Message(policy=email.policy.compat32)
        for field in el.find("header"):
            m[field.tag] = field.text or "".join(field.itertext())
        m.set_payload(el.find("body").text or "")
        out.append(m)
    return out


def rows():
    xml = bundle_xml()
    last_id = "<m%d@example.com>" % (N - 1)
    ours = varnok2.EmailBundle()
    assert ours.LoadXmlString(xml) and ours.MessageCount == N
    theirs = etree_messages(xml)
    assert len(theirs) == N
    ours.SortBySubject(1)
    theirs_sorted = sorted(theirs, key=lambda m: m["subject"].encode())
    assert ours.GetEmail(0).Subject == theirs_sorted[0]["subject"]
    assert ours.FindByHeader("Message-ID", last_id) is not None

    def ours_load():
        b = varnok2.EmailBundle()
        b.LoadXmlString(xml)
        return b

    def theirs_load():
        return etree_messages(xml)

    size = "%d msgs" % N
    yield (("LoadXmlString: EmailBundle vs xml.etree + email compat32", size)
           + benchlib.pairs(ours_load, theirs_load, ROUNDS))
    loaded_ours = [ours_load() for _ in range(ROUNDS)]
    loaded_theirs = [theirs_load() for _ in range(ROUNDS)]
    it_ours, it_theirs = iter(loaded_ours), iter(loaded_theirs)
    yield (("SortBySubject: EmailBundle vs sorted()", size)
           + benchlib.pairs(lambda: next(it_ours).SortBySubject(1),
                            lambda: sorted(next(it_theirs), key=lambda m: m["subject"].encode()),
                            ROUNDS))
    # Both sides search a freshly loaded bundle in its held order for the message held last,
    # so each reads every message once.
    b = ours_load()
    msgs = theirs_load()
    last_held = msgs[-1]["message-id"]
    assert b.GetEmail(b.MessageCount - 1).GetHeaderField("Message-ID") == last_held
    yield (("FindByHeader Message-ID (last held): EmailBundle vs a scan", size)
           + benchlib.pairs(lambda: b.FindByHeader("Message-ID", last_held),
                            lambda: next(m for m in msgs if m["message-id"] == last_held), ROUNDS))


if __name__ == "__main__":
    benchlib.main("bundle", rows)
