"""Oracles outside Python: munpack and ripmime extract the attachments of an
e-mail built here with the same bytes; Python's own email test messages
(Debian's libpython3.11-testsuite) load with the attachment names and bytes
that Python's email finds."""
import email
import glob
import os
import shutil
import subprocess
from email import policy

import pytest
import varnok2

DATA = "/usr/lib/python3.11/test/test_email/data"
FILES = sorted(glob.glob(os.path.join(DATA, "msg_*.txt")))
PAYLOADS = {"one.bin": bytes(range(256)) * 8, "two.png": b"\x89PNG\r\n\x1a\n" + bytes(900),
            "three.dat": b"\x00" * 5000 + b"end"}


def built():
    e = varnok2.Email()
    e.Subject = "for the extractors"
    e.From = "Ann <a@x.test>"
    e.AddTo("Bob", "b@x.test")
    e.SetTextBody("body text", "text/plain")
    for name, data in PAYLOADS.items():
        assert e.AddDataAttachment(name, memoryview(data))
    return bytes(e.GetMimeBinary())


@pytest.mark.parametrize("tool", ["munpack", "ripmime"])
def test_extractors_find_the_same_bytes(tmp_path, tool):
    if not shutil.which(tool):
        pytest.fail("%s is missing (tools/packages/email.txt)" % tool)
    msg = tmp_path / "m.eml"
    msg.write_bytes(built())
    out = tmp_path / "out"
    out.mkdir()
    if tool == "munpack":
        cmd = ["munpack", "-q", "-C", str(out), str(msg)]
    else:
        cmd = ["ripmime", "-i", str(msg), "-d", str(out), "--no-nameless"]
    subprocess.run(cmd, check=True, timeout=20, capture_output=True)
    for name, data in PAYLOADS.items():
        assert (out / name).read_bytes() == data, name


# Messages where the two readers part ways on purpose, with the reason.
EXCEPTIONS = {
    "msg_02.txt": "multipart/digest: Python makes each part message/rfc822 and counts the "
                  "messages as attachments; here attached messages are not attachments",
    "msg_15.txt": "the inner multipart reuses the outer boundary",
    "msg_30.txt": "multipart/digest default type, as msg_02",
    "msg_34.txt": "multipart/digest default type, as msg_02",
    "msg_38.txt": "delimiter lines of outer boundaries inside inner parts",
    "msg_39.txt": "as msg_38",
    "msg_43.txt": "as msg_38",
}


def python_attachments(raw):
    """The named parts email finds beside the body that its get_body picks.
    Unnamed parts after the body are attachments to email's iter_attachments
    but further bodies here, so only named parts are compared. Both readers
    keep the line ends the file has."""
    m = email.message_from_bytes(raw, policy=policy.default)
    body = m.get_body()
    out = []
    for part in m.walk():
        if part.is_multipart() or part is body or not part.get_filename():
            continue
        out.append((part.get_filename(), part.get_payload(decode=True)))
    return out


@pytest.mark.parametrize("path", FILES, ids=os.path.basename)
def test_python_fixture_attachments(path):
    name = os.path.basename(path)
    if name in EXCEPTIONS:
        pytest.skip(EXCEPTIONS[name])
    raw = open(path, "rb").read()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    expected = python_attachments(raw)
    ours = [(e.GetAttachmentFilename(i), bytes(e.GetAttachmentData(i)))
            for i in range(e.NumAttachments)]
    # Parts without a name of their own show a generated attachedFile.<ext>.
    named_ours = [a for a in ours if not a[0].startswith("attachedFile.")]
    assert named_ours == expected


def test_fixtures_present():
    assert len(FILES) >= 40, "libpython3.11-testsuite is missing (tools/packages/email.txt)"
