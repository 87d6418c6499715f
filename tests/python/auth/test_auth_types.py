"""AuthAws, AuthAzureStorage, AuthAzureSAS (checked with Python's hmac),
AuthUtil (checked with python3-cryptography), and the waiting token members
of AuthAzureAD and AuthGoogle."""
import base64
import hashlib
import hmac
import json
import time
import urllib.parse

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

import varnok2
from keys import pem_pair


@pytest.mark.parametrize("given,stored", [(0, 2), (1, 2), (2, 2), (3, 4), (4, 4), (5, 4), (100, 4)])
def test_aws_signature_version(given, stored):
    a = varnok2.AuthAws()
    a.SignatureVersion = given
    assert a.SignatureVersion == stored


def test_settings_defaults():
    a = varnok2.AuthAws()
    assert (a.Region, a.ServiceName, a.SignatureVersion) == ("us-east-1", "", 4)
    s = varnok2.AuthAzureStorage()
    assert (s.XMsVersion, s.Scheme, s.Account) == ("2014-02-14", "", "")
    s.Account = "acct"
    assert s.Account == "acct"


def sas_quote(v):
    return urllib.parse.quote(v, safe=",-._~")


KEY = base64.b64encode(b"storage-account-key-bytes").decode()


def sas(template, token_params=(), other=(), key=KEY):
    s = varnok2.AuthAzureSAS()
    s.AccessKey = key
    s.StringToSign = template
    for name, tok, value in token_params:
        assert s.SetTokenParam(name, tok, value)
    for name, value in other:
        assert s.SetNonTokenParam(name, value)
    tok = s.GenerateToken()
    assert s.LastMethodSuccess, s.LastErrorText
    return tok


def s_log(template):
    s = varnok2.AuthAzureSAS()
    s.AccessKey = KEY
    s.StringToSign = template
    s.VerboseLogging = True
    for name, tok, value in [("signedpermissions", "sp", "rw"), ("signedexpiry", "se", "2030-01-01"),
                             ("signedversion", "sv", "2015-04-05")]:
        s.SetTokenParam(name, tok, value)
    s.GenerateToken()
    return s.LastErrorText


def expect_sig(lines, key_bytes):
    mac = hmac.new(key_bytes, lines.encode(), hashlib.sha256).digest()
    return sas_quote(base64.b64encode(mac).decode())


@pytest.mark.parametrize("template,lines", [
    ("signedpermissions,signedstart,signedexpiry", "rw\n\n2030-01-01"),
    ("signedpermissions, signedstart , signedexpiry,,", "rw\n\n2030-01-01\n\n"),
    ("signedpermissions,signedpermissions,signedexpiry", "rw\n\n2030-01-01"),
])
def test_sas_token_matches_python_hmac(template, lines):
    tok = sas(template, [("signedpermissions", "sp", "rw"), ("signedexpiry", "se", "2030-01-01"),
                         ("signedversion", "sv", "2015-04-05")])
    raw = base64.b64decode(KEY)
    assert tok == "sp=rw&se=2030-01-01&sv=2015-04-05&sig=" + expect_sig(lines, raw)
    assert expect_sig(lines, raw) not in s_log(template)


def test_sas_non_token_encoded_and_servicebus():
    tok = sas("a,b", [("a", "ta", "x y/z")], [("b", "only-signed")])
    assert tok == "ta=" + sas_quote("x y/z") + "&sig=" + expect_sig("x y/z\nonly-signed", base64.b64decode(KEY))
    tok = sas("a", [("a", "ta", "http%3A%2F%2Fhost")])
    assert tok.startswith("ta=http%3A%2F%2Fhost&sig=")
    uri = "https://ns.servicebus.windows.net/q"
    tok = sas("resourceURI,expiry", [("resourceURI", "sr", uri), ("expiry", "se", "1700000000")],
              key="plain-key-text")
    assert tok.endswith("&sig=" + expect_sig(uri + "\n1700000000", b"plain-key-text"))
    s = varnok2.AuthAzureSAS()
    s.AccessKey = KEY
    s.StringToSign = "a,b"
    s.SetTokenParam("a", "ta", "1")
    s.Clear()
    assert s.GenerateToken() == "sig=" + expect_sig("\n", base64.b64decode(KEY))


def test_walmart_signature_verifies_with_cryptography():
    priv_pem, pub_pem = pem_pair("rsa")
    u = varnok2.AuthUtil()
    # The library reads the kernel's coarse clock, which lags Python's by up to a tick: at a
    # second's edge it may still read the second before.
    before = int(time.time()) - 1
    out = json.loads(u.WalmartSignature("  https://api.example/v3/items ", " cid ", priv_pem, " GET "))
    # and never leads it: the time is no later than Python's read after the call, however
    # long a busy machine makes the call
    after = int(time.time())
    ts = out["timestamp"]
    assert ts.endswith("000") and before <= int(ts[:-3]) <= after
    assert len(out["correlation_id"]) == 16 and out["correlation_id"] == out["correlation_id"].upper()
    pub = serialization.load_pem_public_key(pub_pem.encode())
    msg = f"cid\nhttps://api.example/v3/items\nGET\n{ts}\n".encode()
    pub.verify(base64.b64decode(out["signature"]), msg, padding.PKCS1v15(), hashes.SHA256())
    again = json.loads(u.WalmartSignature("https://api.example/v3/items", "cid", priv_pem, "GET"))
    assert again["correlation_id"] != out["correlation_id"]
    assert u.WalmartSignature("u", "c", "not a key", "GET") == ""
    assert "Invalid private key." in u.LastErrorText
    assert u.WalmartSignature("u", "c", pem_pair("P-256")[0], "GET") == ""
    assert "Failed to import private key." in u.LastErrorText


def test_azure_ad_checks_settings_before_the_connection():
    a = varnok2.AuthAzureAD()
    sock = varnok2.Socket()
    assert not a.ObtainAccessToken(sock)
    for m in ("Missing client id.", "Missing client secret.", "Resource property is empty.",
              "Missing tenant ID.", "Missing one or more required property settings."):
        assert m in a.LastErrorText
    a.TenantId, a.ClientId, a.ClientSecret, a.Resource = "t", "c", "s3cr3t-value", "r"
    a.VerboseLogging = True
    assert not a.ObtainAccessToken(sock)
    assert "Unable to use the connection." in a.LastErrorText
    assert "s3cr3t-value" not in a.LastErrorText
    assert (a.Valid, a.NumSecondsRemaining, a.AccessToken) == (False, 0, "")


@pytest.mark.parametrize("given,stored", [(0, 1), (-5, 1), (1, 1), (3600, 3600), (7200, 3600)])
def test_google_expire_clamp(given, stored):
    g = varnok2.AuthGoogle()
    g.ExpireNumSeconds = given
    assert g.ExpireNumSeconds == stored


def test_google_builds_assertion_before_the_connection():
    g = varnok2.AuthGoogle()
    sock = varnok2.Socket()
    assert not g.ObtainAccessToken(sock)
    assert "Neither the JSON nor P12 key was set." in g.LastErrorText
    priv_pem, _ = pem_pair("rsa")
    g.JsonKey = json.dumps({"private_key": priv_pem})
    g.Scope = "https://www.googleapis.com/auth/cloud-platform"
    assert not g.ObtainAccessToken(sock)
    assert "Missing client email address" in g.LastErrorText
    g.JsonKey = json.dumps({"private_key": priv_pem, "client_email": "svc@example.iam"})
    g.VerboseLogging = True
    assert not g.ObtainAccessToken(sock)
    assert "Unable to use the connection." in g.LastErrorText
    assert "PRIVATE KEY" not in g.LastErrorText


def test_google_p12_key_and_json_key_precedence():
    from cryptography.hazmat.primitives.serialization import BestAvailableEncryption, pkcs12
    priv_pem, _ = pem_pair("rsa")
    key = serialization.load_pem_private_key(priv_pem.encode(), None)
    blob = pkcs12.serialize_key_and_certificates(b"svc", key, None, None, BestAvailableEncryption(b"pw"))
    pfx = varnok2.Pfx()
    assert pfx.LoadPfxBytes(memoryview(blob), "pw"), pfx.LastErrorText
    g = varnok2.AuthGoogle()
    assert g.GetP12() is None
    assert g.SetP12(pfx)
    assert g.GetP12() is not None
    g.Scope = "s"
    sock = varnok2.Socket()
    assert not g.ObtainAccessToken(sock)
    assert "Missing client email address" in g.LastErrorText
    g.EmailAddress = "svc@example"
    assert not g.ObtainAccessToken(sock)
    assert "Unable to use the connection." in g.LastErrorText
    g.JsonKey = json.dumps({"private_key": "", "client_email": "x"})
    assert not g.ObtainAccessToken(sock)
    assert "Did not find private_key in JSON key." in g.LastErrorText
