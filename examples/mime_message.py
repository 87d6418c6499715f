"""Builds a multipart MIME message with a text part and an attachment, and reads it back
with Python's email package.

    venv/bin/python examples/mime_message.py
"""
import email
import email.message
import email.policy
import os
import sys

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

TEXT = "Hello Zoë,\r\nthe report is attached.\r\n"
REPORT = bytes(range(256)) * 8


def main() -> None:
    msg = varnok2.Mime()
    assert msg.NewMultipartMixed(), msg.LastErrorText
    msg.SetHeaderField("Subject", "Quarterly report – Q3")
    msg.SetHeaderField("From", '"Reports" <reports@example.com>')

    body = varnok2.Mime()
    assert body.SetBodyFromPlainText(TEXT), body.LastErrorText
    attachment = varnok2.Mime()
    assert attachment.SetBodyFromBinary(memoryview(REPORT)), attachment.LastErrorText
    attachment.ContentType = "application/octet-stream"
    attachment.Disposition = "attachment"
    attachment.Filename = "report.bin"
    assert msg.AppendPart(body) and msg.AppendPart(attachment), msg.LastErrorText

    parsed = email.message_from_bytes(bytes(msg.GetMimeBytes()), policy=email.policy.default)
    assert isinstance(parsed, email.message.EmailMessage)
    assert not parsed.defects, parsed.defects
    assert parsed["Subject"] == "Quarterly report – Q3"
    assert parsed.get_content_type() == "multipart/mixed"
    text_part, file_part = list(parsed.iter_parts())
    assert text_part.get_content_type() == "text/plain"
    assert isinstance(text_part, email.message.EmailMessage)
    assert text_part.get_content().replace("\r\n", "\n") == TEXT.replace("\r\n", "\n")
    assert file_part.get_filename() == "report.bin"
    assert file_part.get_payload(decode=True) == REPORT
    print("email read", parsed["Subject"], "with", len(REPORT), "attached bytes intact")


if __name__ == "__main__":
    main()
