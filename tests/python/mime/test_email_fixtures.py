"""The msg_*.txt messages of Python's own email tests (Debian's
libpython3.11-testsuite, installed by tools/test.sh) load with the leaf count
and the decoded leaf bytes that email gives. Text leaves are compared as
UTF-8 (the body of a text part is held in UTF-8), line ends ignored."""
import email
import glob
import os

import pytest

import varnok2

DATA = "/usr/lib/python3.11/test/test_email/data"
FILES = sorted(glob.glob(os.path.join(DATA, "msg_*.txt")))

# Messages where the two parsers part ways on purpose.
EXCEPTIONS = {
    "msg_02.txt": "multipart/digest: email makes each part message/rfc822 by default; "
                  "here a part without Content-Type is text/plain",
    "msg_30.txt": "multipart/digest default type, as msg_02",
    "msg_34.txt": "multipart/digest default type, as msg_02",
    "msg_15.txt": "the inner multipart reuses the outer boundary; the delimiters are "
                  "assigned to the outer part here",
    "msg_16.txt": "email splits message/delivery-status into header blocks; here it is "
                  "one leaf",
    "msg_36.txt": "email parses message/external-body into a sub-message; here it is a leaf",
    "msg_43.txt": "message/delivery-status, as msg_16",
    "msg_42.txt": "a multipart part with no delimiter line keeps its text as its body",
}


def email_leaves(msg):
    return [p for p in msg.walk() if not p.is_multipart()]


def our_leaves(mime):
    # An embedded message is a leaf whose body is the message text; its own
    # leaves are compared, as email walks into it.
    if mime.NumParts == 0 and mime.ContentType == "message/rfc822":
        inner = varnok2.Mime()
        assert inner.LoadMimeBytes(mime.GetBodyBinary())
        return our_leaves(inner)
    if mime.NumParts == 0:
        return [mime]
    out = []
    for i in range(mime.NumParts):
        out.extend(our_leaves(mime.GetPart(i)))
    return out


def expected_bytes(part):
    data = part.get_payload(decode=True) or b""
    if part.get_content_maintype() == "text" and not part.get_filename():
        data = data.decode(part.get_content_charset() or "us-ascii").encode("utf-8")
    return data.replace(b"\r\n", b"\n")


def test_the_fixtures_are_installed():
    assert len(FILES) >= 40, "libpython3.11-testsuite is missing (tools/packages/mime.txt)"


def loaded(api, data):
    """The part tree of data read by Mime.LoadMimeBytes, or by Email.SetFromMimeBytes (read
    back from the e-mail's MIME text)."""
    mime = varnok2.Mime()
    if api == "email":
        mail = varnok2.Email()
        assert mail.SetFromMimeBytes(memoryview(data)), mail.LastErrorText
        data = mail.GetMimeBinary()
    assert mime.LoadMimeBytes(memoryview(data)), mime.LastErrorText
    return mime


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("path", FILES, ids=os.path.basename)
def test_fixture_loads_with_the_leaves_email_finds(path, api):
    name = os.path.basename(path)
    if name in EXCEPTIONS:
        pytest.skip(EXCEPTIONS[name])
    data = open(path, "rb").read()
    mime = loaded(api, data)
    theirs = email_leaves(email.message_from_bytes(data))
    ours = our_leaves(mime)
    assert len(ours) == len(theirs)
    for mine, part in zip(ours, theirs):
        assert bytes(mine.GetBodyBinary()).replace(b"\r\n", b"\n") == expected_bytes(part)


@pytest.mark.parametrize("path", FILES, ids=os.path.basename)
def test_fixture_written_back_parses_again_to_the_same_leaves(path):
    data = open(path, "rb").read()
    first = varnok2.Mime()
    first.LoadMimeBytes(memoryview(data))
    again = varnok2.Mime()
    assert again.LoadMimeBytes(first.GetMimeBytes())
    a, b = our_leaves(first), our_leaves(again)
    assert [m.ContentType for m in a] == [m.ContentType for m in b]
    assert [bytes(m.GetBodyBinary()) for m in a] == [bytes(m.GetBodyBinary()) for m in b]
