"""Signs an XML document with an enveloped XML signature (RSA, SHA-256, exclusive
canonicalization) and has xmlsec1 verify it; a changed copy fails both verifiers.

    venv/bin/python examples/xml_signature.py
"""
import os
import subprocess
import sys
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

DOC = ('<?xml version="1.0"?>\n<payment xmlns="urn:example:pay">\n'
       '  <to>ACME Ltd</to>\n  <amount currency="EUR">120.50</amount>\n</payment>\n')


def xmlsec_verifies(cert: str, text: str, d: str) -> bool:
    path = os.path.join(d, "signed.xml")
    with open(path, "w") as f:
        f.write(text)
    r = subprocess.run(["xmlsec1", "--verify", "--pubkey-cert-pem", cert, path],
                       capture_output=True, timeout=60)
    return r.returncode == 0


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        key_pem, cert_pem = os.path.join(d, "key.pem"), os.path.join(d, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key_pem, "-out", cert_pem, "-subj", "/CN=Payments", "-days", "2",
                        "-config", "/dev/null"], check=True, capture_output=True, timeout=60)
        key = varnok2.PrivateKey()
        assert key.LoadAnyFormatFile(key_pem, ""), key.LastErrorText
        cert = varnok2.Cert()
        assert cert.LoadFromFile(cert_pem), cert.LastErrorText

        g = varnok2.XmlDSigGen()
        assert g.SetPrivateKey(key), g.LastErrorText
        assert g.SetX509Cert(cert, 0), g.LastErrorText
        g.KeyInfoType = "X509Data"
        g.SigLocation = "payment"
        g.SignedInfoCanonAlg = "EXCL_C14N"
        assert g.AddSameDocRef("", "sha256", "EXCL_C14N", "", ""), g.LastErrorText
        signed = g.CreateXmlDSig(DOC)
        assert g.LastMethodSuccess, g.LastErrorText
        assert xmlsec_verifies(cert_pem, signed, d)

        v = varnok2.XmlDSig()
        assert v.LoadSignature(signed) and v.VerifySignature(True), v.LastErrorText
        print("xmlsec1 and XmlDSig verified the enveloped signature")

        changed = signed.replace("120.50", "920.50")
        assert not xmlsec_verifies(cert_pem, changed, d)
        v2 = varnok2.XmlDSig()
        assert v2.LoadSignature(changed) and not v2.VerifySignature(True)
        print("the changed amount fails both")


if __name__ == "__main__":
    main()
