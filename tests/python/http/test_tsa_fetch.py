"""Signing with an RFC 3161 time stamp: Crypt2 posts its request through the
Http object set with SetTsaHttpObj (or a temporary one) to a loopback TSA
that answers with `openssl ts -reply`; openssl finds the token in the
signature."""
import http.server
import os
import shutil
import subprocess
import tempfile
import threading

import pytest

import varnok2

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CMS = os.path.join(ROOT, "fixtures", "pkcs", "cms")


class Tsa:
    def __init__(self, workdir, status=200, before_reply=None):
        for f in ("tsa.crt", "tsa.key", "ca.crt", "tsa.cnf"):
            shutil.copy(os.path.join(CMS, f), os.path.join(workdir, f))
        with open(os.path.join(workdir, "tsaserial"), "w") as f:
            f.write("01\n")
        tsa = self
        self.requests = []

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                tsa.requests.append((self.headers.get("Content-Type"), self.headers.get("Authorization"), body))
                q = tempfile.NamedTemporaryFile(dir=workdir, suffix=".tsq", delete=False)
                q.write(body)
                q.close()
                r = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_sect",
                                    "-queryfile", q.name, "-signer", "tsa.crt", "-inkey", "tsa.key",
                                    "-chain", "ca.crt"], cwd=workdir, capture_output=True, timeout=30)
                out = r.stdout if status == 200 else b"no"
                if before_reply:
                    before_reply()
                self.send_response(status)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = "http://127.0.0.1:%d/tsa" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signer():
    c = varnok2.Crypt2()
    c.HashAlgorithm = "sha256"
    k = varnok2.PrivateKey()
    assert k.LoadAnyFormat(memoryview(open(os.path.join(CMS, "rsa.key.der"), "rb").read()), "")
    ce = varnok2.Cert()
    assert ce.LoadFromFile(os.path.join(CMS, "rsa.crt")) and ce.SetPrivateKey(k)
    assert c.AddSigningCert(ce)
    return c


def attrs(url, extra=""):
    return ('{"contentType":1,"signingTime":1,"messageDigest":1,"timestampToken":{"enabled":true,'
            '"tsaUrl":"%s","addNonce":true,"requestTsaCert":true%s}}' % (url, extra))


@pytest.mark.parametrize("own_http", [True, False])
def test_signature_carries_a_token_from_the_tsa(tmp_path, own_http):
    tsa = Tsa(str(tmp_path))
    try:
        c = signer()
        if own_http:
            h = varnok2.Http()
            c.SetTsaHttpObj(h)
            del h  # Crypt2 holds its own reference
        c.SigningAttributes = attrs(tsa.url, ',"tsaUsername":"u","tsaPassword":"p"')
        sig = c.SignBytes(memoryview(b"stamped content"))
        assert c.LastMethodSuccess, c.LastErrorText
        assert len(tsa.requests) == 1
        ctype, auth, body = tsa.requests[0]
        assert ctype == "application/timestamp-query" and auth == "Basic dTpw"
        (tmp_path / "s.p7s").write_bytes(bytes(sig))
        text = subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in",
                               str(tmp_path / "s.p7s")], capture_output=True, timeout=30).stdout.decode()
        assert "id-smime-aa-timeStampToken" in text or "1.2.840.113549.1.9.16.2.14" in text
        assert "dTpw" not in c.LastErrorText
    finally:
        tsa.close()


def test_a_tsa_that_fails_fails_the_signature(tmp_path):
    tsa = Tsa(str(tmp_path), status=500)
    try:
        c = signer()
        c.SigningAttributes = attrs(tsa.url)
        assert bytes(c.SignBytes(memoryview(b"x"))) == b"" and not c.LastMethodSuccess
    finally:
        tsa.close()


@pytest.mark.parametrize("broken", [0, 1])
def test_a_broken_token_of_either_signer_fails_the_signature(tmp_path, broken):
    # Two signers, each stamped; one token's imprint of its signature value is changed (the
    # signer's own signature does not cover it). With tokens validated the message fails
    # wherever that signer stands, and only the other signer is named.
    import hashlib
    from pkcs import signer_pki as sp
    tsa = Tsa(str(tmp_path))
    try:
        c = signer()
        k = varnok2.PrivateKey()
        assert k.LoadAnyFormat(memoryview(open(os.path.join(CMS, "rsb.key.der"), "rb").read()), "")
        ce = varnok2.Cert()
        assert ce.LoadFromFile(os.path.join(CMS, "rsb.crt")) and ce.SetPrivateKey(k)
        assert c.AddSigningCert(ce)
        c.SigningAttributes = attrs(tsa.url)
        sig = bytearray(c.SignBytes(memoryview(b"stamped content")))
        assert c.LastMethodSuccess and len(tsa.requests) == 2, c.LastErrorText
    finally:
        tsa.close()
    infos = sp.signer_infos(sig)
    serial, _, si, ei = infos[broken]
    value = [x for x in sp.children(sig, si, ei) if x[0] == 0x04][-1]
    at = sig.find(hashlib.sha256(sig[value[1]:value[2]]).digest(), si, ei)
    assert at > 0
    sig[at] ^= 1
    v = varnok2.Crypt2()
    assert v.VerifyBytes(memoryview(b"stamped content"), memoryview(sig)) and v.NumSignerCerts == 2
    v.CmsOptions = '{"ValidateTimestampTokens": true}'
    assert not v.VerifyBytes(memoryview(b"stamped content"), memoryview(sig))
    kept = infos[1 - broken][0]
    assert v.NumSignerCerts == 1 and int(v.GetSignerCert(0).SerialNumber, 16) == kept


# A signer writes its file once the TSA has answered: a link put at the free name while the TSA
# makes its reply (the call's start long past) is never followed; the file it names stays as it
# was, and the name holds the signature.
@pytest.mark.parametrize("method", ["CreateP7S", "CreateP7M", "CreateDetachedSignature"])
def test_a_link_put_at_a_free_name_while_the_tsa_answers_is_not_followed(method, tmp_path):
    other, path = tmp_path / "other", tmp_path / "out.p7"
    other.write_bytes(b"another file")
    (tmp_path / "in.txt").write_bytes(b"signed content")
    tsa = Tsa(str(tmp_path), before_reply=lambda: os.symlink("other", str(path)))
    try:
        c = signer()
        c.SigningAttributes = attrs(tsa.url)
        assert getattr(c, method)(str(tmp_path / "in.txt"), str(path)), c.LastErrorText
        assert len(tsa.requests) == 1
    finally:
        tsa.close()
    assert other.read_bytes() == b"another file"
    assert not path.is_symlink() and path.read_bytes()[:1] == b"\x30"  # a DER SEQUENCE
