"""Signs an e-mail with DKIM (rsa-sha256, relaxed/relaxed) and has dkimpy verify the signature
against the key record the domain would publish; the same message with a changed body fails
dkimpy's check. The RSA key is made with openssl.

    venv/bin/python examples/dkim_sign.py
"""
import base64
import os
import subprocess
import sys
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import dkim  # type: ignore[import]  # noqa: E402  (dkimpy, python3-dkim)
import varnok2  # noqa: E402

MESSAGE = (b"From: Alice <alice@example.org>\r\n"
           b"To: Bob <bob@example.net>\r\n"
           b"Subject: Quarterly figures\r\n"
           b"Date: Mon, 01 Jul 2024 09:00:00 +0000\r\n"
           b"Message-ID: <q3@example.org>\r\n"
           b"\r\n"
           b"The figures follow in the next mail.\r\n")


def make_key() -> tuple[str, bytes]:
    """A new RSA key as PEM text, and its public key as DER."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "dkim.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:2048", "-out", path], check=True, capture_output=True,
                       timeout=60)
        public = subprocess.run(["openssl", "pkey", "-in", path, "-pubout", "-outform", "DER"],
                                check=True, capture_output=True, timeout=60).stdout
        with open(path) as f:
            return f.read(), public


def main() -> None:
    pem, public = make_key()
    # What example.org would publish as the TXT record of sel2024._domainkey.example.org.
    record = b"v=DKIM1; k=rsa; p=" + base64.b64encode(public)

    signer = varnok2.Dkim()
    signer.DkimDomain = "example.org"
    signer.DkimSelector = "sel2024"
    signer.DkimAlg = "rsa-sha256"
    signer.DkimCanon = "relaxed"
    signer.DkimHeaders = "from:to:subject:date:message-id"
    assert signer.LoadDkimPk(pem, ""), signer.LastErrorText
    signed = bytes(signer.AddDkimSignature(memoryview(MESSAGE)))
    assert signer.LastMethodSuccess, signer.LastErrorText
    assert signed.startswith(b"DKIM-Signature:") and MESSAGE in signed

    def dns(name: bytes, timeout: int = 5) -> bytes:
        return record if name == b"sel2024._domainkey.example.org." else b""

    assert dkim.verify(signed, dnsfunc=dns), "dkimpy does not accept the signature"
    tampered = signed.replace(b"next mail", b"last mail")
    assert not dkim.verify(tampered, dnsfunc=dns), "dkimpy accepts a changed body"
    header = signed.split(b"\r\n\r\n", 1)[0].split(b"\r\nFrom:", 1)[0].decode()
    print("dkimpy verified the signature; a changed body fails its check:")
    print(header)


if __name__ == "__main__":
    main()
