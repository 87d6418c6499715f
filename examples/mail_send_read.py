"""Sends an e-mail with an attachment through a local SMTP server (aiosmtpd), which delivers
it into the mailbox of a local Dovecot IMAP server, then reads it back over IMAP and saves
the attachment; Python's imaplib fetches the same message as the check. Both servers run on
loopback with their files in a temporary directory (Dovecot: dovecot-imapd; the system's own
service is not touched).

    venv/bin/python examples/mail_send_read.py
"""
import email.parser
import email.policy
import getpass
import grp
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from typing import Any

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import imaplib  # noqa: E402

import varnok2  # noqa: E402
from aiosmtpd.controller import Controller  # noqa: E402  (python3-aiosmtpd)

DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
DOVEADM = shutil.which("doveadm") or "/usr/bin/doveadm"
USER, PASSWORD = "bob", "imap-pw-7"
# CSV lines end in CR LF, the canonical form of a text part, so the bytes arrive as sent.
REPORT = b"id,total\r\n1,19.90\r\n2,5.00\r\n"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


def start_dovecot(d: str) -> "tuple[subprocess.Popen[bytes], int, str]":
    """Dovecot with one passwd-file user and a plain IMAP listener. Run as root, its mail
    processes take the "nobody" account; otherwise they run as the calling user."""
    account = pwd.getpwnam("nobody") if os.geteuid() == 0 else pwd.getpwuid(os.getuid())
    for sub in ("run", "state", "mail"):
        os.makedirs(os.path.join(d, sub))
    os.chown(os.path.join(d, "mail"), account.pw_uid, account.pw_gid)
    os.chmod(d, 0o755)
    with open(os.path.join(d, "passwd"), "w") as f:
        f.write(f"{USER}:{{PLAIN}}{PASSWORD}\n")
    port = free_port()
    me, group = getpass.getuser(), grp.getgrgid(os.getgid()).gr_name
    unprivileged = "" if os.geteuid() == 0 else (
        f"default_internal_user = {me}\ndefault_internal_group = {group}\n"
        f"default_login_user = {me}\n")
    conf = os.path.join(d, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(f"""base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
{unprivileged}protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
mail_location = maildir:{d}/mail/%u
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = static
  args = uid={account.pw_uid} gid={account.pw_gid} home={d}/mail/%u
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service anvil {{
  chroot =
}}
""")
    proc = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return proc, port, conf
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(d, "dovecot.log"), errors="replace") as f:
                    raise RuntimeError("dovecot did not start: " + f.read()[-2000:])
            time.sleep(0.1)


class Deliver:
    """The SMTP server's handler: each accepted message goes into the user's Dovecot inbox."""

    def __init__(self, conf: str) -> None:
        self.conf = conf
        self.envelopes: list[tuple[str, list[str]]] = []

    async def handle_DATA(self, server: Any, session: Any, envelope: Any) -> str:
        self.envelopes.append((envelope.mail_from, list(envelope.rcpt_tos)))
        r = subprocess.run([DOVEADM, "-c", self.conf, "save", "-u", USER],
                           input=envelope.original_content, capture_output=True, timeout=30)
        return "250 delivered" if r.returncode == 0 else "451 delivery failed"


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        dovecot, imap_port, conf = start_dovecot(d)
        deliver = Deliver(conf)
        smtp: Any = Controller(deliver, hostname="127.0.0.1", port=free_port())
        smtp.start()
        try:
            msg = varnok2.Email()
            msg.Subject = "Quarterly report ✓"
            msg.From = "Alice <alice@example.org>"
            assert msg.AddTo("Bob", "bob@example.net"), msg.LastErrorText
            msg.Body = "Hello Bob,\r\nthe report is attached.\r\n"
            assert msg.AddDataAttachment("report.csv", memoryview(REPORT)), msg.LastErrorText

            mailman = varnok2.MailMan()
            mailman.SmtpHost, mailman.SmtpPort = "127.0.0.1", smtp.port
            mailman.ConnectTimeout = 5
            mailman.ReadTimeout = 10
            assert mailman.SendEmail(msg), mailman.LastErrorText
            assert deliver.envelopes == [("alice@example.org", ["bob@example.net"])]

            imap = varnok2.Imap()
            imap.Port = imap_port
            imap.ConnectTimeout = 5
            imap.ReadTimeout = 10
            assert imap.Connect("127.0.0.1"), imap.LastErrorText
            assert imap.Login(USER, PASSWORD), imap.LastErrorText
            assert imap.SelectMailbox("INBOX"), imap.LastErrorText
            got = imap.FetchSingle(1, False)
            assert got is not None, imap.LastErrorText
            assert got.Subject == "Quarterly report ✓", got.Subject
            assert got.NumAttachments == 1 and got.GetAttachmentFilename(0) == "report.csv"
            assert bytes(got.GetAttachmentData(0)) == REPORT
            imap.Logout()
            imap.Disconnect()

            # imaplib reads the same message from Dovecot.
            with imaplib.IMAP4("127.0.0.1", imap_port, timeout=10) as check:
                check.login(USER, PASSWORD)
                check.select("INBOX", readonly=True)
                status, data = check.fetch("1", "(RFC822)")
                assert status == "OK"
            first = data[0]
            assert isinstance(first, tuple)
            theirs = email.parser.BytesParser(policy=email.policy.default).parsebytes(first[1])
            assert theirs["Subject"] == got.Subject
            assert theirs["From"].addresses[0].addr_spec == "alice@example.org"
            assert theirs["Message-ID"].strip("<>") == got.GetHeaderField("Message-ID").strip("<>")
            parts = [p for p in theirs.walk() if p.get_filename() == "report.csv"]
            assert len(parts) == 1 and parts[0].get_payload(decode=True) == REPORT
            print(f"sent {got.Subject!r} through aiosmtpd into Dovecot and read it back over IMAP"
                  f" with its attachment report.csv ({len(REPORT)} bytes); imaplib saw the same")
        finally:
            smtp.stop()
            dovecot.terminate()
            dovecot.wait(10)


if __name__ == "__main__":
    main()
