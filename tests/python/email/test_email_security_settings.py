"""The S/MIME settings and certificates of Email, AES of all bodies (checked
with openssl enc), and the header-read members Size and GetImapUid."""
import base64
import email
import email.policy
import hashlib
import os
import re
import shutil
import subprocess

import pytest
import varnok2

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
mv = memoryview


def cert(name, with_key=False):
    c = varnok2.Cert()
    assert c.LoadFromFile(os.path.join(FX, name + ".der"))
    if with_key:
        k = varnok2.PrivateKey()
        with open(os.path.join(FX, name + ".key.der"), "rb") as f:
            assert k.LoadPkcs8(mv(f.read()))
        return c, k
    return c


def test_defaults():
    e = varnok2.Email()
    # SHA-256 signs by default (RFC 8551: SHA-1 SHOULD NOT be used); the rest as specified.
    assert (e.Pkcs7CryptAlg, e.Pkcs7KeyLength, e.SigningHashAlg, e.SigningAlg) == \
        ("aes", 128, "sha256", "PKCS1-V1_5")
    assert (e.OaepPadding, e.OaepHash, e.OaepMgfHash) == (False, "sha256", "sha1")
    assert not e.SendSigned and not e.SendEncrypted
    assert varnok2.Mime().SigningHashAlg == "sha256"


SETTINGS = [
    ("Pkcs7CryptAlg", "3des", "des"), ("Pkcs7CryptAlg", "no-such", "aes"),
    ("Pkcs7CryptAlg", "blowfish", ""), ("Pkcs7CryptAlg", " RC2 ", "rc2"),
    ("SigningAlg", "rsassa-pss", "RSASSA-PSS"), ("SigningAlg", "PKCS1", "PKCS1-V1_5"),
    ("SigningAlg", "use PSS", "RSASSA-PSS"), ("SigningHashAlg", "SHA-384", "sha384"),
    ("SigningHashAlg", "sha1", "sha1"), ("SigningHashAlg", "nonsense", "sha1"),
    ("OaepHash", "sha512", "sha512"), ("OaepHash", "nonsense", "sha1"),
    ("OaepMgfHash", "sha256", "sha256"),
]


@pytest.mark.parametrize("name,value,expected", SETTINGS)
def test_settings(name, value, expected):
    e = varnok2.Email()
    setattr(e, name, value)
    assert getattr(e, name) == expected


def test_signing_hash_writes_micalg():
    e = varnok2.Email()
    e.SigningHashAlg = "sha256"
    assert "micalg=sha256" in e.GetHeaderField("Content-Type")
    e.SigningHashAlg = "sha512"
    assert "micalg=sha512" in e.GetHeaderField("Content-Type")


def test_certificates():
    e = varnok2.Email()
    assert e.GetSigningCert() is None
    assert "No signing certificate has been set for this email." in e.LastErrorText
    assert e.GetEncryptCert() is None
    assert "No encrypt certificate has been set for this email." in e.LastErrorText
    c, k = cert("rsa", with_key=True)
    assert e.SetSigningCert2(c, k), e.LastErrorText
    got = e.GetSigningCert()
    assert got is not None and got.SubjectDN == c.SubjectDN
    pub = varnok2.PrivateKey()
    assert not e.SetSigningCert2(c, pub) and "Invalid private key." in e.LastErrorText
    assert e.SetSigningCert(cert("p256"))
    assert e.GetSigningCert().SubjectDN == cert("p256").SubjectDN
    assert not e.SetSigningCert(varnok2.Cert())
    assert e.SetEncryptCert(cert("rsb")) and "DN" in e.LastErrorText
    assert e.AddEncryptCert(cert("rsa"))
    assert e.GetEncryptCert().SubjectDN == cert("rsb").SubjectDN
    e.ClearEncryptCerts()
    assert e.GetEncryptCert() is None
    # A copy carries the certificates of the shared state.
    e.SetEncryptCert(cert("rsb"))
    assert e.Clone().GetEncryptCert().SubjectDN == cert("rsb").SubjectDN


@pytest.mark.parametrize("member,args", [
    ("SetSigningCert", (varnok2.PrivateKey(),)), ("SetEncryptCert", (varnok2.Email(),)),
    ("AddEncryptCert", ("x",)), ("SetSigningCert2", (varnok2.Cert(), varnok2.Cert())),
    ("AddRelatedBd", ("a", varnok2.Cert())), ("AddRelatedBd2", (varnok2.Cert(), "a")),
])
def test_object_arguments_take_only_their_type(member, args):
    with pytest.raises(TypeError):
        getattr(varnok2.Email(), member)(*args)


def test_received_flags_from_the_media_type():
    e = varnok2.Email()
    assert not e.ReceivedSigned and not e.ReceivedEncrypted
    assert e.SetFromMimeText("Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqG\r\n")
    assert e.ReceivedEncrypted and not e.ReceivedSigned
    assert e.SetFromMimeText("Content-Type: application/pkcs7-signature\r\n\r\nx\r\n")
    assert e.ReceivedSigned


# ---- AES ----

def aes_email():
    e = varnok2.Email()
    e.SetTextBody("plain text body \u00e9", "text/plain")
    e.AddHtmlAlternativeBody("<p>html body</p>")
    e.AddDataAttachment("a.bin", mv(bytes(range(256))))
    e.AddStringAttachment("b.txt", "text attachment")
    return e


def bodies(e):
    """(media type, transfer encoding, x-original-encoding, bytes as held) of each body:
    text is held as UTF-8."""
    m = email.message_from_bytes(bytes(e.GetMimeBinary()), policy=email.policy.default)
    out = []
    for p in m.walk():
        if p.is_multipart():
            continue
        data = p.get_payload(decode=True)
        if p.get_content_maintype() == "text" and p["x-original-encoding"] is None:
            data = p.get_content().encode("utf-8")
        out.append((p.get_content_type(), p["Content-Transfer-Encoding"],
                    p["x-original-encoding"], data))
    return out


@pytest.mark.locale("C")
@pytest.mark.parametrize("password", ["secret", "p\u00e4ss w\u00f6rd"])
def test_aes_bodies_decrypt_with_openssl(tmp_path, password):
    if not shutil.which("openssl"):
        pytest.fail("openssl is missing")
    e = aes_email()
    before = bodies(e)
    assert e.AesEncrypt(password), e.LastErrorText
    assert password not in e.LastErrorText
    key = hashlib.md5(password.encode("cp1252")).hexdigest()
    encrypted = bodies(e)
    assert len(encrypted) == len(before) == 4
    for (_, enc, orig, data), (_, enc0, _, plain) in zip(encrypted, before):
        assert enc == "base64" and orig == enc0
        # The body is base64 text of the ciphertext, sent base64-encoded once more.
        cipher = base64.b64decode(data)
        f = tmp_path / "c.bin"
        f.write_bytes(cipher)
        out = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key, "-iv", "0" * 32,
                              "-in", str(f)], capture_output=True, timeout=20, check=True).stdout
        assert out.replace(b"\r\n", b"\n") == plain.replace(b"\r\n", b"\n")
    # Equal bodies give equal ciphertext: the stated limit of this format.
    again = aes_email()
    assert again.AesEncrypt(password)
    assert [b[3] for b in bodies(again)] == [b[3] for b in encrypted]
    # Read back from MIME, the password restores everything.
    back = varnok2.Email()
    assert back.SetFromMimeBytes(e.GetMimeBinary())
    assert not back.AesDecrypt("wrong password") and "wrong password" not in back.LastErrorText
    back = varnok2.Email()
    assert back.SetFromMimeBytes(e.GetMimeBinary())
    assert back.AesDecrypt(password), back.LastErrorText
    assert password not in back.LastErrorText
    assert back.GetPlainTextBody() == "plain text body \u00e9"
    assert back.GetHtmlBody() == "<p>html body</p>"
    assert bytes(back.GetAttachmentData(0)) == bytes(range(256))
    assert "x-original-encoding" not in back.GetMime()
    assert [b[1] for b in bodies(back)] == [b[1] for b in before]


def test_aes_round_trip_in_place_and_legacy_option():
    e = aes_email()
    mime = e.GetMime()
    assert e.AesEncrypt("k") and e.GetMime() != mime
    assert e.AesDecrypt("k")
    assert e.GetPlainTextBody() == "plain text body \u00e9"
    assert bytes(e.GetAttachmentData(0)) == bytes(range(256))
    empty = varnok2.Email()
    empty.SetTextBody("", "text/plain")
    assert empty.AesEncrypt("k") and "x-original-encoding" not in empty.GetMime()
    legacy = aes_email()
    assert legacy.AesEncrypt("k")
    legacy.UncommonOptions = "LEGACY_AES_DECRYPT"
    # The legacy reading takes each body as it is held (the base64 text here).
    assert not legacy.AesDecrypt("k")
    assert "Using legacy AES decrypt for email." in legacy.LastErrorText


# ---- Header reads ----

def test_size_and_imap_uid():
    e = varnok2.Email()
    assert e.SetFromMimeText("vnx-imap-totalSize: 12345\r\nSubject: s\r\n\r\nx\r\n")
    assert e.Size == 12345
    assert e.SetFromMimeText("VNZ-HeaderOnly: true\r\nVNZ-Size: 777\r\nSubject: s\r\n\r\n")
    assert e.Size == 777
    # Lines within the 998 octets of 7bit: the body is written as it stands.
    body = "Subject: s\r\nContent-Type: text/plain\r\n\r\n" + ("x" * 98 + "\r\n") * 10
    assert e.SetFromMimeText(body)
    assert abs(e.Size - len(e.GetMime())) < 40
    cases = [("vnx-imap-uid: 42\r\nvnx-imap-isUid: YES\r\n", 42, None),
             ("vnx-imap-uid: 42\r\nvnx-imap-isUid: yes\r\n", 42, None),
             ("vnx-imap-uid: 42\r\nvnx-imap-isUid: NO\r\n", -1,
              "This email was fetched by sequence number and therefore no UID is available."),
             ("vnx-imap-uid: 42\r\n", -1, "No vnx-imap-isUid header found."),
             ("", -1, "No vnx-imap-uid header field is present.")]
    for fields, uid, error in cases:
        assert e.SetFromMimeText(fields + "Subject: s\r\n\r\nx\r\n")
        assert e.GetImapUid() == uid
        if error:
            assert error in e.LastErrorText
            assert "No IMAP UID found within email object." in e.LastErrorText


def test_second_save_with_other_bytes_on_disk(tmp_path):
    e = varnok2.Email()
    e.SetTextBody("x", "text/plain")
    e.AddDataAttachment("report.pdf", mv(b"%PDF-1"))
    e.OverwriteExisting = False
    (tmp_path / "report.pdf").write_bytes(b"other bytes")
    assert e.SaveAttachedFile(0, str(tmp_path)), e.LastErrorText
    assert "uniqueFilenameUtf8" in e.LastErrorText
    name = e.GetAttachmentFilename(0)
    assert re.fullmatch(r"report_[A-Z0-9]{4}\.pdf", name)
    assert (tmp_path / name).read_bytes() == b"%PDF-1"
    assert (tmp_path / "report.pdf").read_bytes() == b"other bytes"
