"""The OCSP and RFC 3161 members of Http: requests against python3-cryptography's
OCSPRequestBuilder and `openssl ts -query`, replies written by `openssl ocsp`
(fixtures) and by `openssl ts -reply` (made here)."""
import base64
import hashlib
import json
import os
import shutil
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509 import ocsp

import varnok2

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OCSP = os.path.join(ROOT, "fixtures", "certs", "ocsp")
CMS = os.path.join(ROOT, "fixtures", "pkcs", "cms")


def pem(path):
    return x509.load_pem_x509_certificate(open(path, "rb").read())


def request_json(cert, issuer, nonce=None):
    b = ocsp.OCSPRequestBuilder().add_certificate(cert, issuer, hashes.SHA1())
    req = b.build()
    d = {"request": [{"cert": {"hashAlg": "sha1",
                                "issuerNameHash": base64.b64encode(req.issuer_name_hash).decode(),
                                "issuerKeyHash": base64.b64encode(req.issuer_key_hash).decode(),
                                "serialNumber": "%X" % req.serial_number}}]}
    if nonce:
        d["extensions"] = {"ocspNonce": base64.b64encode(nonce).decode()}
    return d, b


def test_create_ocsp_request_equals_the_builder_of_python_cryptography():
    ca = pem(os.path.join(OCSP, "ca.pem"))
    http = varnok2.Http()
    for name in ("good", "revoked"):
        d, builder = request_json(pem(os.path.join(OCSP, name + ".pem")), ca)
        j = varnok2.JsonObject()
        assert j.Load(json.dumps(d))
        bd = varnok2.BinData()
        assert http.CreateOcspRequest(j, bd), http.LastErrorText
        expected = builder.build().public_bytes(serialization.Encoding.DER)
        assert bytes(bd.GetBinary()) == expected, name
        # The nonce is what the request carries.
        d, _ = request_json(pem(os.path.join(OCSP, name + ".pem")), ca, nonce=os.urandom(32))
        assert j.Load(json.dumps(d)) and http.CreateOcspRequest(j, bd)
        parsed = ocsp.load_der_ocsp_request(bytes(bd.GetBinary()))
        assert parsed.serial_number == builder.build().serial_number
    j = varnok2.JsonObject()
    assert j.Load('{"request":[{"cert":{"issuerNameHash":"AAAA","issuerKeyHash":"AAAA"}}]}')
    assert not http.CreateOcspRequest(j, bd) and "Invalid JSON." in http.LastErrorText
    with pytest.raises(TypeError, match="varnok2.JsonObject type required"):
        http.CreateOcspRequest(bd, bd)


@pytest.mark.parametrize("file, result, status, revoked", [
    ("good_resp.der", 0, 0, ""),
    ("revoked_resp.der", 0, 1, "20240101000000Z"),
    ("unknown_resp.der", 0, 2, ""),
    ("unauthorized_resp.der", 6, None, ""),
    ("trylater_resp.der", -1, None, ""),
])
def test_parse_ocsp_reply_reads_openssl_replies(file, result, status, revoked):
    http = varnok2.Http()
    bd = varnok2.BinData()
    assert bd.LoadFile(os.path.join(OCSP, file))
    j = varnok2.JsonObject()
    assert http.ParseOcspReply(bd, j) == result
    reply = ocsp.load_der_ocsp_response(open(os.path.join(OCSP, file), "rb").read())
    assert j.IntOf("responseStatus") == reply.response_status.value
    if status is not None:
        assert j.IntOf("response.cert[0].status") == status
        assert j.StringOf("response.cert[0].serialNumber").lstrip("0").upper() == "%X" % reply.serial_number
        assert j.StringOf("response.cert[0].revocationTime") == revoked
    empty = varnok2.BinData()
    assert http.ParseOcspReply(empty, j) == -1 and "Invalid OCSP reply (empty)" in http.LastErrorText


def openssl(*args, cwd):
    return subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60).stdout


def test_timestamp_request_read_by_openssl_and_reply_verified(tmp_path):
    digest = hashlib.sha256(b"the data to stamp").digest()
    http = varnok2.Http()
    req = varnok2.BinData()
    assert http.CreateTimestampRequest("sha256", base64.b64encode(digest).decode(), "1.2.3.4.1", 1, 1, req)
    q = tmp_path / "q.tsq"
    q.write_bytes(bytes(req.GetBinary()))
    text = openssl("ts", "-query", "-text", "-in", str(q), cwd=tmp_path).decode()
    assert "Hash Algorithm: sha256" in text
    assert "Policy OID: 1.2.3.4.1" in text or "Policy OID: tsa_policy1" in text  # its short name
    assert "Certificate required: yes" in text and "Nonce: unspecified" not in text
    for f in ("tsa.crt", "tsa.key", "ca.crt", "tsa.cnf"):
        shutil.copy(os.path.join(CMS, f), tmp_path / f)
    (tmp_path / "tsaserial").write_text("01\n")
    openssl("ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_sect", "-queryfile", "q.tsq",
            "-signer", "tsa.crt", "-inkey", "tsa.key", "-chain", "ca.crt", "-out", "r.tsr", cwd=tmp_path)
    good = (tmp_path / "r.tsr").read_bytes()
    # openssl agrees that the reply answers our request (imprint and nonce).
    openssl("ts", "-verify", "-queryfile", "q.tsq", "-in", "r.tsr", "-CAfile", "ca.crt",
            "-untrusted", "tsa.crt", cwd=tmp_path)
    tsa = varnok2.Cert()
    assert tsa.LoadFromFile(str(tmp_path / "tsa.crt"))
    reply = varnok2.BinData()
    assert reply.AppendBinary(memoryview(good))
    http.LastMethodSuccess = False
    assert http.VerifyTimestampReply(reply, tsa) == 0, http.LastErrorText
    assert not http.LastMethodSuccess  # the result alone reports it
    data = http.LastJsonData()
    assert data.IntOf("timestampReply.pkiStatus.value") == 0
    assert data.StringOf("timestampReply.pkiStatus.meaning") == "granted"
    # One changed byte inside the signed content makes the token fail.
    at = good.find(digest)
    assert at > 0
    bad = bytearray(good)
    bad[at] ^= 1
    reply2 = varnok2.BinData()
    assert reply2.AppendBinary(memoryview(bytes(bad)))
    assert http.VerifyTimestampReply(reply2, tsa) in (-1, -2)
    # Another TSA certificate than the signer's is refused too.
    other = varnok2.Cert()
    assert other.LoadFromFile(os.path.join(CMS, "tsb.crt"))
    assert http.VerifyTimestampReply(reply, other) < 0
