"""Bounce: samples built by Python's email (DSN reports per RFC 3464, MDNs per
RFC 8098, feedback reports, message/rfc822 third parts) and Python's own test
messages (Debian's libpython3.11-testsuite), each row's verdict decided by the
classification rules; loading from files; the time and memory of large,
hostile inputs."""
import email
import email.policy
import os
import resource
import tempfile
import time
from email.message import EmailMessage, Message
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import pytest
import varnok2

# Under the sanitizers every call is several times slower, and their allocator keeps
# freed memory for a while.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
SLOW = 8 if SANITIZED else 1

DATA = "/usr/lib/python3.11/test/test_email/data"


def simple(subject, body, frm="Alice <alice@example.com>", **headers):
    m = EmailMessage()
    m["From"] = frm
    m["To"] = "me@example.org"
    m["Subject"] = subject
    for k, v in headers.items():
        m[k.replace("_", "-")] = v
    m.set_content(body)
    return m.as_string()


def report(kind, fields, first_text="This is an automatically generated notification."):
    outer = MIMEMultipart("report", report_type=kind)
    outer["From"] = "MAILER-DAEMON@mx.example.net"
    outer["To"] = "me@example.org"
    outer["Subject"] = "Notification"
    outer.attach(MIMEText(first_text))
    if kind == "delivery-status":
        part = MIMEBase("message", "delivery-status")
        per_msg = Message()
        per_msg["Reporting-MTA"] = "dns; mx.example.net"
        per_rcpt = Message()
        for k, v in fields.items():
            per_rcpt[k] = v
        part.set_payload([per_msg, per_rcpt])
    else:
        sub = "disposition-notification" if kind == "disposition-notification" else "feedback-report"
        part = MIMEBase("message", sub)
        part.set_payload("".join("%s: %s\r\n" % kv for kv in fields.items()))
    outer.attach(part)
    orig = EmailMessage()
    orig["From"] = "me@example.org"
    orig["To"] = "bob@example.net"
    orig["Subject"] = "hello"
    orig.set_content("hi")
    outer.attach(MIMEMessage(orig))
    return outer.as_string()


def dsn(action, diag=None, status="5.1.1"):
    f = {"Final-Recipient": "rfc822; bob@example.net", "Action": action, "Status": status}
    if diag:
        f["Diagnostic-Code"] = diag
    return report("delivery-status", f)


# (type, deciding rule, MIME, BounceAddress)
ROWS = [
    (0, "none", simple("Lunch", "See you at noon."), ""),
    (11, "11.1", simple("Undeliverable: hello", "Sorry."), ""),
    (1, "1.mri", dsn("failed", "smtp; 550 5.1.1 user unknown"), "bob@example.net"),
    (1, "1.10", simple("Mail delivery failed: returning message to sender",
                       "The following address(es) failed:\r\n\r\n  bob@example.net"),
     "bob@example.net"),
    (2, "2.4", dsn("failed", "smtp; 552 5.2.2 Mailbox full"), "bob@example.net"),
    (5, "5.1a", dsn("failed", "smtp; 550 blocked using zen.example"), "bob@example.net"),
    (7, "7.6a", dsn("delayed", None, "4.4.1"), "bob@example.net"),
    (7, "7.6a", dsn("relayed", None, "2.0.0"), "bob@example.net"),
    (3, "3.2", simple("Returned mail: see transcript for details",
                      "(The name was not found at the remote site. Check that the name is "
                      "right.)"), ""),
    (6, "6.4", simple("Re: hello", "I'm away.", Auto_Submitted="auto-replied"),
     "alice@example.com"),
    (9, "9.1", simple("Unsubscribe", "please"), "alice@example.com"),
    (12, "12.11", simple("Please verify", "verify", frm="Challenge Response <cr@example.com>"),
     "cr@example.com"),
    (10, "10.2", simple("Virus Alert", "Our virus detector has just been triggered"), ""),
    (10, "10.3", report("feedback-report", {"Feedback-Type": "virus", "User-Agent": "x/1"}), ""),
    (14, "14.3b", report("disposition-notification",
                         {"Final-Recipient": "rfc822; bob@example.net",
                          "Disposition": "manual-action/MDN-sent-manually; displayed"}),
     "bob@example.net"),
    (15, "15.1", report("feedback-report", {"Feedback-Type": "abuse", "User-Agent": "x/1"}), ""),
    (7, "7.11", report("feedback-report", {"Feedback-Type": "other", "User-Agent": "x/1"}), ""),
    (1, "1.8", report("delivery-status", {"Final-Recipient": "rfc822; bob@example.net",
                                           "Action": "expanded"}), "bob@example.net"),
    (2, "2.3", simple("Mail delivery failed", "The following address(es) failed:\r\n"
                      "  bob@example.net\r\n  mailbox is full"), "bob@example.net"),
    (5, "5.3", simple("Mail delivery failed", "The following address(es) failed:\r\n"
                      "  bob@example.net\r\n  message refused"), "bob@example.net"),
    (7, "7.2", simple("Delayed Mail (still being retried)",
                      "Final-Recipient: rfc822; bob@example.net\r\nIt will be retried until"),
     "bob@example.net"),
    (1, "1.10", simple("Delivery failure notice", "Failed address: bob[AT]example[DOT]net."),
     "bob@example.net"),
    (1, "1.10", simple("Returned mail", "RCPT To: \"Bob Smith\" <bob@example.net>"),
     "bob@example.net"),
    (6, "6.481", simple("Hello", "I am out of the office until Monday."), "alice@example.com"),
    (1, "1 (NDN:)", simple("NDN: hello", "nothing to see"), ""),
]


@pytest.mark.parametrize("want,rule,mime,addr", ROWS, ids=[r[1] for r in ROWS])
def test_samples(want, rule, mime, addr):
    b = varnok2.Bounce()
    assert b.ExamineMime(mime)
    assert (b.BounceType, b.BounceAddress) == (want, addr), b.LastErrorText[-3000:]
    assert b.LastMethodSuccess
    if want == 0:
        assert "Not a bounce." in b.LastErrorText


def test_no_rule_gives_4_8_or_13():
    b = varnok2.Bounce()
    seen = set()
    for _, _, mime, _ in ROWS:
        b.ExamineMime(mime)
        seen.add(b.BounceType)
    assert not seen & {4, 8, 13}


def test_a_postmaster_candidate_is_never_returned():
    b = varnok2.Bounce()
    mime = simple("Mail delivery failed", "The following address(es) failed:\r\n"
                  "  postmaster@example.net\r\n")
    assert b.ExamineMime(mime)
    assert "postmaster" not in b.BounceAddress.lower()


def test_fwd_subject_skips_the_subject_list():
    b = varnok2.Bounce()
    assert b.ExamineMime(simple("Fwd: Undeliverable: hello", "fyi"))
    assert b.BounceType != 11


@pytest.mark.skipif(not os.path.isdir(DATA), reason="libpython3.11-testsuite is not installed")
@pytest.mark.parametrize("name,want,addr", [
    ("msg_16.txt", 1, "jangel1@cougar.noc.ucla.edu"),
    ("msg_25.txt", 1, "scoffman@wellpartner.com"),
    ("msg_43.txt", 1, "xxxxxxx@dot.ca.gov"),
    ("msg_05.txt", 1, ""),
])
def test_python_test_messages(name, want, addr):
    b = varnok2.Bounce()
    assert b.ExamineEml(os.path.join(DATA, name)), b.LastErrorText
    assert (b.BounceType, b.BounceAddress) == (want, addr), b.LastErrorText[-3000:]


def test_examine_email_and_eml_forms(tmp_path):
    mime = ROWS[2][2]
    e = varnok2.Email()
    assert e.SetFromMimeText(mime)
    b = varnok2.Bounce()
    assert b.ExamineEmail(e)
    assert b.BounceType == 1 and b.BounceAddress == "bob@example.net"
    assert b.BounceData
    p = tmp_path / "bounce16.eml"
    p.write_bytes(b"\xff\xfe" + ROWS[3][2].encode("utf-16-le"))
    assert b.ExamineEml(str(p))
    assert (b.BounceType, b.BounceAddress) == (1, "bob@example.net")
    # A missing file fails and keeps the results.
    assert not b.ExamineEml(str(tmp_path / "missing.eml"))
    assert (b.BounceType, b.BounceAddress) == (1, "bob@example.net")
    # Text that is not MIME is still examined.
    assert b.ExamineMime("not a message at all")
    assert b.BounceType in (0, 11)


def hostile(mb):
    near = ("ailbox ful RCPT To: Final-Recipient: rfc822; postmaster@x\r\n"
            "RCPT To:\r\n") * 8
    lines = "Final-Recipient: rfc822; postmaster@x\r\n" * 10000
    body = near * ((mb << 20) // len(near)) + lines
    return ("From: MAILER-DAEMON@mx.example.net\r\nTo: me@example.org\r\n"
            "Subject: Delivery Status Notification (Failure)\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body)


def examine_time(mime):
    b = varnok2.Bounce()
    t0 = time.perf_counter()
    assert b.ExamineMime(mime)
    return time.perf_counter() - t0


def test_large_hostile_inputs_stay_linear():
    small = hostile(1)
    large = hostile(10)
    t_small = min(examine_time(small) for _ in range(2))
    rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t_large = examine_time(large)
    rss1 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    # The best of two, as for the small input: a loaded machine stalls single runs.
    t_large = min(t_large, examine_time(large))
    assert t_large < 5 * SLOW
    assert t_large <= 12 * max(t_small, 0.02)
    if not SANITIZED:
        assert (rss1 - rss0) * 1024 < 5 * len(large)
    subject_patterns = "Undeliverable Returned mail: Auto Reply Out of Office " * 2
    subject = (subject_patterns * ((1 << 20) // len(subject_patterns)))[:1 << 20]
    mime = "From: a@example.com\r\nSubject: " + subject + "\r\n\r\nbody\r\n"
    assert examine_time(mime) < 5 * SLOW


# A report whose returned headers (text/rfc822-headers) name the recipient only in their To:
# the bounce address is that field's first mailbox as Python reads it, whatever angle
# brackets its display name or a comment holds.
RETURNED_TO = ["bob@example.net", "Bob <bob@example.net>", "bob@example.net (Bob)",
               '"Evil <evil@evil.test>" <bob@example.net>',
               "(x <evil@evil.test>) bob@example.net", "Team: bob@example.net;"]


@pytest.mark.parametrize("to", RETURNED_TO)
def test_the_returned_headers_to_is_read_as_an_address_list(to):
    mime = ("From: MAILER-DAEMON@mx.example.net\r\nTo: me@example.org\r\n"
            "Subject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
            'Content-Type: multipart/report; report-type=delivery-status; boundary="B"\r\n\r\n'
            "--B\r\nContent-Type: text/plain\r\n\r\nThis is the mail system. I'm sorry to have "
            "to inform you that your message could not be delivered.\r\n"
            "--B\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: me@example.org\r\n"
            "To: %s\r\nSubject: hi\r\n\r\n--B--\r\n" % to)
    want = email.message_from_string("To: %s\r\n\r\n" % to,
                                     policy=email.policy.default)["To"].addresses[0].addr_spec
    b = varnok2.Bounce()
    assert b.ExamineMime(mime)
    assert (b.BounceType, b.BounceAddress) == (1, want), b.LastErrorText[-3000:]
