"""Opens a signed PDF and verifies its signature: poppler's pdfsig signs a one-page PDF with a
certificate that an openssl CA issued (held in an NSS database), this library checks the
signature and whether the signer's CA is trusted, and pdfsig's own verdict is the check,
also on a copy with one byte of the signed content changed.

    venv/bin/python examples/pdf_signature.py
"""
import os
import subprocess
import sys
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

TEXT = b"BT /F1 18 Tf 20 70 Td (Invoice 2024-07: 19.90 EUR) Tj ET"


def one_page_pdf() -> bytes:
    """A one-page PDF with a line of text, its cross-reference table computed."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 144] /Contents 4 0 R"
               b" /Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(TEXT), TEXT),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out, offsets = bytearray(b"%PDF-1.7\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\n" % (len(objects) + 1)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def run(*cmd: str) -> str:
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, f"{cmd[0]}: {r.stderr}"
    return r.stdout


def pdfsig_verdict(db: str, path: str) -> str:
    # pdfsig exits non-zero for a signature that does not verify: its report is what counts.
    return subprocess.run(["pdfsig", "-nssdir", "sql:" + db, path], capture_output=True,
                          text=True, timeout=60).stdout


def verify(path: str) -> "tuple[bool, varnok2.JsonObject, varnok2.Pdf]":
    pdf = varnok2.Pdf()
    assert pdf.LoadFile(path), pdf.LastErrorText
    assert pdf.NumSignatures == 1
    report = varnok2.JsonObject()
    return pdf.VerifySignature(0, report), report, pdf


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        ca, ca_key, csr, cert, key, p12, db = (os.path.join(d, n) for n in (
            "ca.pem", "ca.key", "signer.csr", "signer.pem", "signer.key", "signer.p12", "nss"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
            "-out", ca, "-days", "2", "-subj", "/CN=Example Accounts CA", "-config", "/dev/null",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=Invoice Office", "-config", "/dev/null")
        extensions = os.path.join(d, "leaf.cnf")
        with open(extensions, "w") as f:
            f.write("keyUsage=critical,digitalSignature,nonRepudiation\n")
        run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
            "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions)
        run("openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", p12,
            "-passout", "pass:pw", "-name", "signer")
        os.mkdir(db)
        run("certutil", "-N", "-d", "sql:" + db, "--empty-password")
        run("pk12util", "-i", p12, "-d", "sql:" + db, "-W", "pw")
        run("certutil", "-A", "-d", "sql:" + db, "-n", "ca", "-t", "CT,C,C", "-i", ca)
        plain, signed = os.path.join(d, "invoice.pdf"), os.path.join(d, "invoice-signed.pdf")
        with open(plain, "wb") as f:
            f.write(one_page_pdf())
        run("pdfsig", "-add-signature", "-nssdir", "sql:" + db, "-nick", "signer", plain, signed)

        # Trust the CA here too, so that the report says whether the signer is trusted.
        trusted = varnok2.Cert()
        assert trusted.LoadFromFile(ca), trusted.LastErrorText
        roots = varnok2.TrustedRoots()
        roots.TrustSystemCaRoots = False
        assert roots.AddCert(trusted) and roots.Activate(), roots.LastErrorText

        ok, report, pdf = verify(signed)
        assert ok, pdf.LastErrorText
        assert report.BoolOf("validated") and report.BoolOf("pdfSignature.coversWholeFile")
        assert report.BoolOf("pdfSignature.trust.rootTrusted")
        theirs = pdfsig_verdict(db, signed)
        assert "Signature is Valid." in theirs and "Certificate is Trusted." in theirs, theirs

        # One byte of the page's text changed after signing: neither accepts it.
        with open(signed, "rb") as f:
            data = f.read()
        tampered = os.path.join(d, "tampered.pdf")
        with open(tampered, "wb") as f:
            f.write(data.replace(b"19.90 EUR", b"99.90 EUR", 1))
        ok2, report2, _ = verify(tampered)
        assert not ok2 and not report2.BoolOf("validated")
        assert "Signature is Valid." not in pdfsig_verdict(db, tampered)
        roots.Deactivate()
        print(f"the signature of {report.StringOf('signatureDictionary./Name')!r} verifies and its"
              f" certificate is trusted, as pdfsig says; a changed amount fails both checks")


if __name__ == "__main__":
    main()
