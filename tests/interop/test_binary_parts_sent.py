"""A part declared binary sent by MailMan over DATA, which carries lines (the client offers no
BDAT): every road an e-mail or the caller's MIME takes to a server (SendEmail, SendBundle,
SendToDistributionList, SendMime, SendMimeBytes, SendMimeBd, SendMimeToList, and the queue
file SendQ2 writes for the queue's sender) gives the part base64, and Python's
email reads its bytes back as the sender had them, 0 to 3 attached messages deep and in a
digest. Text-only MIME, and MIME a DKIM signature covers as given, go as they were, unless
DATA would change a binary part of the signed MIME: then nothing goes."""
import base64
import os

import pytest
import varnok2

from binary_parts import PAYLOADS, TEXT, attached, attached_path, multipart, python_part
from smime_keys import FX, key_pem as make_key_pem, openssl, signer_cert
from smtp_peers import Server

mv = memoryview
FROM, TO = "alice@example.com", "bob@example.net"


@pytest.fixture(scope="module")
def sink():
    s = Server()
    yield s
    s.stop()


def mailman(sink):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort, m.ReadTimeout = "127.0.0.1", sink.port, 10
    return m


def loaded_email(raw):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(raw)), e.LastErrorText
    if not e.NumTo:
        e.AddTo("", TO)
    return e


def over_smtp(call):
    """A road to the sink: the bytes it received."""
    def run(sink, raw, tmp_path):
        m = mailman(sink)
        before = len(sink.envelopes)
        assert call(m, raw, tmp_path), m.LastErrorText
        assert len(sink.envelopes) == before + 1
        return sink.envelopes[-1].original_content
    return run


def queued(call):
    """A road to the queue: the file its sender sends, the message with the queue's own
    fields on top."""
    def run(sink, raw, tmp_path):
        m = mailman(sink)
        qdir = tmp_path / "q"
        qdir.mkdir(exist_ok=True)
        assert call(m, raw, str(qdir) + "/"), m.LastErrorText
        (path,) = [qdir / n for n in os.listdir(qdir)]
        data = path.read_bytes()
        path.unlink()
        return data
    return run


def bundle_of(raw):
    b = varnok2.EmailBundle()
    assert b.AddEmail(loaded_email(raw))
    return b


def dist_list(raw):
    lst = varnok2.StringArray()
    lst.Append(TO)
    return lst


def list_file(tmp_path):
    path = tmp_path / "list.txt"
    path.write_text(TO + "\n")
    return str(path)


def bin_data(raw):
    bd = varnok2.BinData()
    assert bd.AppendBinary(mv(raw))
    return bd


ROADS = {
    "SendEmail": over_smtp(lambda m, raw, _: m.SendEmail(loaded_email(raw))),
    "SendBundle": over_smtp(lambda m, raw, _: m.SendBundle(bundle_of(raw))),
    "SendToDistributionList": over_smtp(
        lambda m, raw, _: m.SendToDistributionList(loaded_email(raw), dist_list(raw))),
    "SendMimeBytes": over_smtp(lambda m, raw, _: m.SendMimeBytes(FROM, TO, mv(raw))),
    "SendMimeBd": over_smtp(lambda m, raw, _: m.SendMimeBd(FROM, TO, bin_data(raw))),
    "SendMime": over_smtp(lambda m, raw, _: m.SendMime(FROM, TO, raw.decode())),
    "SendMimeToList": over_smtp(
        lambda m, raw, tmp: m.SendMimeToList(FROM, list_file(tmp), raw.decode())),
    "SendQ2": queued(lambda m, raw, qdir: m.SendQ2(loaded_email(raw), qdir)),
}
# Roads of text: the payloads that are text a str can carry.
TEXT_ROADS = ("SendMime", "SendMimeToList")
SENT_PAYLOADS = {k: PAYLOADS[k] for k in ("bare CR", "bare LF", "NUL", "0xFF", "mixed",
                                          "dot lines")}


def message_at(payload, depth):
    if depth == 0:
        return multipart(payload), [1]
    return attached(payload, depth), attached_path(depth)


@pytest.mark.parametrize("payload", SENT_PAYLOADS)
@pytest.mark.parametrize("depth", [0, 1, 2, 3])
@pytest.mark.parametrize("road", ROADS)
def test_a_sent_binary_part_comes_back_byte_for_byte(sink, tmp_path, road, depth, payload):
    want = SENT_PAYLOADS[payload]
    if road in TEXT_ROADS and payload in ("0xFF", "mixed", "NUL"):
        pytest.skip("a text argument holds no NUL and no byte that is no UTF-8")
    raw, path = message_at(want, depth)
    got = ROADS[road](sink, raw, tmp_path)
    _, part = python_part(got, path)
    assert part.get("Content-Transfer-Encoding", "").lower() == "base64"
    assert part.get_payload(decode=True) == want
    _, text = python_part(got, path[:-1] + [0])
    assert text.get_payload(decode=True) == TEXT.encode()


def digest(payload):
    """The binary attachment's message as a digest's part with no Content-Type, which makes
    it a message (RFC 2046 section 5.1.5)."""
    return (b"Subject: digest\r\nFrom: alice@example.com\r\nTo: bob@example.net\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: multipart/digest; boundary=\"dg\"\r\n\r\n"
            b"--dg\r\n\r\n" + multipart(payload) + b"\r\n--dg--\r\n")


@pytest.mark.parametrize("payload", ["bare CR", "bare LF", "dot lines"])
@pytest.mark.parametrize("road", ROADS)
def test_a_binary_part_of_a_digest_s_message_comes_back_byte_for_byte(sink, tmp_path, road,
                                                                       payload):
    want = SENT_PAYLOADS[payload]
    got = ROADS[road](sink, digest(want), tmp_path)
    _, part = python_part(got, [0, 0, 1])
    assert part.get("Content-Transfer-Encoding", "").lower() == "base64"
    assert part.get_payload(decode=True) == want


@pytest.mark.parametrize("road", ["SendMimeBytes", "SendMime", "SendEmail"])
def test_text_only_mime_goes_as_it_was(sink, tmp_path, road):
    raw = multipart(b"plain text\r\n", "text/plain").replace(b"binary", b"7bit")
    got = ROADS[road](sink, raw, tmp_path)
    if road != "SendEmail":
        assert got.rstrip(b"\r\n") == raw.rstrip(b"\r\n")
    _, part = python_part(got, [1])
    assert part.get("Content-Transfer-Encoding") == "7bit"


@pytest.fixture(scope="module")
def dkim_key(tmp_path_factory):
    priv = str(tmp_path_factory.mktemp("dkim") / "k.pem")
    assert openssl("genrsa", "-out", priv, "2048").returncode == 0
    der = openssl("rsa", "-in", priv, "-pubout", "-outform", "DER").stdout
    return {"priv": open(priv, "rb").read(),
            "record": b"v=DKIM1; k=rsa; p=" + base64.b64encode(der)}


# A message dkimpy signed, as given to a send: whether DATA carries it unchanged.
SIGNED_SENT = {
    "binary part of NUL and 0xFF bytes": (multipart(PAYLOADS["NUL"] + PAYLOADS["0xFF"]), True),
    "binary part of CRLF lines": (multipart(PAYLOADS["CRLF"]), True),
    "text only, bare LF line ends": (
        multipart(b"plain text\n", "text/plain").replace(b"binary", b"7bit").replace(b"\r\n",
                                                                                   b"\n"), True),
    "8-bit UTF-8 text, bare LF line ends": (
        multipart(b"J\xc3\xbcrgen\n", "text/plain; charset=utf-8").replace(
            b"binary", b"8bit").replace(b"\r\n", b"\n"), True),
    # DATA makes every bare CR and LF a CRLF: the part's bytes would change, and a bare CR
    # the signed text too. Encoded, the signature fails: nothing is sent.
    "binary part with bare CR": (multipart(PAYLOADS["bare CR"]), False),
    "binary part with bare LF": (multipart(PAYLOADS["bare LF"]), False),
    "binary part with dot lines": (multipart(PAYLOADS["dot lines"]), False),
    "binary part with bare LF, attached": (attached(PAYLOADS["bare LF"], 1), False),
}


@pytest.mark.parametrize("road", ["SendMimeBytes", "SendMimeBd", "SendMime"])
@pytest.mark.parametrize("row", SIGNED_SENT)
def test_dkim_signed_mime_goes_as_signed_or_not_at_all(sink, tmp_path, dkim_key, road, row):
    """A DKIM signature covers the bytes as given: they go as they are, and the signature
    still verifies at the receiver, where DATA carries them unchanged; where it would change
    a binary part's bytes nothing is sent, with the reason."""
    dkim = pytest.importorskip("dkim")
    raw, goes = SIGNED_SENT[row]
    signed = dkim.sign(raw, b"sel", b"example.com", dkim_key["priv"]) + raw
    if road == "SendMime" and b"\xff" in signed:
        pytest.skip("a text argument holds no byte that is no UTF-8")
    if goes:
        got = ROADS[road](sink, signed, tmp_path)
        assert got.rstrip(b"\r\n") == signed.replace(b"\r\n", b"\n").replace(
            b"\n", b"\r\n").rstrip(b"\r\n")
        assert dkim.verify(got, dnsfunc=lambda name, timeout=5: dkim_key["record"])
        return
    m = mailman(sink)
    before = len(sink.envelopes)
    send = {"SendMimeBytes": lambda: m.SendMimeBytes(FROM, TO, mv(signed)),
            "SendMimeBd": lambda: m.SendMimeBd(FROM, TO, bin_data(signed)),
            "SendMime": lambda: m.SendMime(FROM, TO, signed.decode())}[road]
    assert not send()
    assert m.SmtpFailReason == "RenderFailed"
    assert "its CRLF form changes" in m.LastErrorText
    assert len(sink.envelopes) == before


@pytest.fixture(scope="module")
def key_pem(tmp_path_factory):
    return make_key_pem(tmp_path_factory)


@pytest.mark.parametrize("payload, goes", [(b"MZ\r\n\x00\x01\r\nend\r\n", True),
                                           (PAYLOADS["bare LF"], False),
                                           (PAYLOADS["bare CR"], False)])
@pytest.mark.parametrize("road", ["SendEmail", "SendQ2", "signed over"])
def test_an_e_mail_s_signed_part_goes_as_signed_or_not_at_all(sink, tmp_path, key_pem, road,
                                                              payload, goes):
    """A detached S/MIME signature another sender made over a binary part as its bytes stand:
    the signed content goes as it was signed, and openssl verifies it at the receiver, where
    DATA carries it unchanged; a bare CR or LF in it would become CRLF (and encoded, the
    signature would fail), so nothing is sent, with the reason."""
    content = tmp_path / "content.eml"
    content.write_bytes(multipart(payload).split(b"MIME-Version: 1.0\r\n", 1)[1])
    r = openssl("cms", "-sign", "-binary", "-crlfeol", "-in", str(content), "-signer",
                os.path.join(FX, "rsa.crt"), "-inkey", key_pem)
    assert r.returncode == 0, r.stderr
    path = tmp_path / "signed.eml"
    path.write_bytes(b"From: alice@example.com\r\nTo: bob@example.net\r\nSubject: signed\r\n" +
                     r.stdout)
    m = mailman(sink)
    # Kept signed, as it came, rather than unwrapped.
    m.AutoUnwrapSecurity = False
    e = m.LoadEml(str(path))
    assert e is not None and e.GetHeaderField("Content-Type").startswith("multipart/signed")
    qdir = tmp_path / "q"
    qdir.mkdir()
    before = len(sink.envelopes)
    if road == "signed over":
        e.SendSigned = True
        assert e.SetSigningCert(signer_cert())
    rendered = {}
    call = {"SendEmail": lambda: m.SendEmail(e),
            "SendQ2": lambda: m.SendQ2(e, str(qdir) + "/"),
            "signed over": lambda: rendered.setdefault("mime", bytes(m.RenderToMimeBytes(e))) and
            m.LastMethodSuccess}[road]
    if not goes:
        assert not call()
        assert "its CRLF form changes" in m.LastErrorText
        assert len(sink.envelopes) == before and not os.listdir(qdir)
        return
    assert call(), m.LastErrorText
    if road == "signed over":
        # The outer signature over the inner one, as the receiver unwraps it.
        outer = tmp_path / "outer.eml"
        outer.write_bytes(rendered["mime"])
        r = openssl("cms", "-verify", "-in", str(outer), "-CAfile", os.path.join(FX, "ca.crt"),
                    "-purpose", "any")
        assert r.returncode == 0, r.stderr
        got = r.stdout
    else:
        got = sink.envelopes[-1].original_content if road == "SendEmail" else \
            (qdir / os.listdir(qdir)[0]).read_bytes()
    received = tmp_path / "received.eml"
    received.write_bytes(got)
    r = openssl("cms", "-verify", "-in", str(received), "-CAfile", os.path.join(FX, "ca.crt"),
                "-purpose", "any")
    assert r.returncode == 0, r.stderr
    _, part = python_part(got, [0, 1])
    assert part.get_payload(decode=True) == payload
    assert part["Content-Transfer-Encoding"] == "binary"


@pytest.mark.parametrize("road", ["SendMimeBytes", "SendEmail"])
def test_a_binary_part_that_cannot_be_encoded_sends_nothing(sink, tmp_path, road):
    raw = attached(PAYLOADS["mixed"], 40)
    m = mailman(sink)
    before = len(sink.envelopes)
    if road == "SendMimeBytes":
        assert not m.SendMimeBytes(FROM, TO, mv(raw))
        assert m.SmtpFailReason == "RenderFailed"
    else:
        assert not m.SendEmail(loaded_email(raw))
    assert "nest too deeply" in m.LastErrorText
    assert len(sink.envelopes) == before
