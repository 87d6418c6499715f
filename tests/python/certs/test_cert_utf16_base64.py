"""Cert loads base64 text in UTF-16LE with and without its byte-order mark; openssl makes the
certificate and gives the expected thumbprint."""
import base64
import hashlib
import subprocess

import pytest
import varnok2

import chain_maker as cm


@pytest.fixture(scope="module")
def der(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("u16"))
    pem, _ = cm.make_root(d, "root", "p256", "/C=US/O=Test/CN=Utf16 Root")
    return subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], capture_output=True,
                          check=True, timeout=60).stdout


@pytest.mark.parametrize("bom", [b"", b"\xff\xfe"])
@pytest.mark.parametrize("lines", [False, True])
def test_utf16le_base64_with_or_without_bom(der, bom, lines):
    text = base64.encodebytes(der).decode() if lines else base64.b64encode(der).decode()
    c = varnok2.Cert()
    assert c.LoadFromBinary(memoryview(bom + text.encode("utf-16-le"))), c.LastErrorText
    assert c.SubjectCN == "Utf16 Root"
    assert c.Sha1Thumbprint.upper() == hashlib.sha1(der).hexdigest().upper()
