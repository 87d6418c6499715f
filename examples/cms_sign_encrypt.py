"""Signs a document as CMS (PKCS#7) and encrypts one for a certificate's owner, then has
`openssl cms` verify the signature and open the envelope.

    venv/bin/python examples/cms_sign_encrypt.py
"""
import os
import subprocess
import sys
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

DOCUMENT = b"Invoice 2026-117: 3 x widgets, 42.00 EUR\n"


def openssl(*args: str, data: bytes = b"") -> "subprocess.CompletedProcess[bytes]":
    return subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60)


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        cert_pem, key_pem = os.path.join(d, "signer.pem"), os.path.join(d, "signer.key")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_pem, "-out",
                cert_pem, "-subj", "/CN=Signer/emailAddress=signer@example.com", "-days", "2",
                "-config", "/dev/null").check_returncode()
        cert = varnok2.Cert()
        assert cert.LoadFromFile(cert_pem), cert.LastErrorText
        key = varnok2.PrivateKey()
        with open(key_pem) as f:
            assert key.LoadPem(f.read()), key.LastErrorText
        assert cert.SetPrivateKey(key), cert.LastErrorText

        # An opaque signature: the document travels inside the CMS SignedData.
        signer = varnok2.Crypt2()
        signer.HashAlgorithm = "sha256"
        assert signer.AddSigningCert(cert), signer.LastErrorText
        signed = bytes(signer.OpaqueSignBytes(memoryview(DOCUMENT)))
        assert signer.LastMethodSuccess, signer.LastErrorText
        r = openssl("cms", "-verify", "-inform", "DER", "-CAfile", cert_pem, "-purpose", "any",
                    data=signed)
        assert r.returncode == 0 and r.stdout == DOCUMENT, r.stderr
        print("openssl cms -verify: signature good, content intact")

        # An envelope for the certificate's owner (AES-256, RSA key transport).
        enc = varnok2.Crypt2()
        enc.CryptAlgorithm = "pki"
        enc.Pkcs7CryptAlg = "aes"
        enc.KeyLength = 256
        enc.AddEncryptCert(cert)
        envelope = bytes(enc.EncryptBytes(memoryview(DOCUMENT)))
        assert enc.LastMethodSuccess, enc.LastErrorText
        r = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-recip", cert_pem, "-inkey",
                    key_pem, data=envelope)
        assert r.returncode == 0 and r.stdout == DOCUMENT, r.stderr
        print("openssl cms -decrypt opened the envelope")


if __name__ == "__main__":
    main()
