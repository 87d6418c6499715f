"""The service-account token request against a Python token endpoint that
checks the RS256 assertion with python3-cryptography and reads its claims
with json; the assertion's parts are base64url without padding and a quote
in a claim stays a quote."""
import base64
import datetime
import json
import os
import sys
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID

sys.path.insert(0, os.path.dirname(__file__))
import varnok2  # noqa: E402
from bodypeer import BodyPeer  # noqa: E402


def b64url_decode(part):
    assert "=" not in part and "+" not in part and "/" not in part
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def make_cert(tmp_path):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "svc")])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(7).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    c = varnok2.Cert()
    assert c.LoadPem(cert.public_bytes(serialization.Encoding.PEM).decode())
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    assert c.SetPrivateKeyPem(pem), c.LastErrorText
    return c, key.public_key(), pem


def test_service_account_token_with_a_verified_rs256_assertion(tmp_path):
    cert, pub, pem = make_cert(tmp_path)
    seen = {}

    def endpoint(r):
        form = dict(urllib.parse.parse_qsl(r.body.decode()))
        assert r.headers["Content-Type"] == "application/x-www-form-urlencoded"
        assert form["grant_type"] == "urn:ietf:params:oauth:grant-type:jwt-bearer"
        h64, c64, s64 = form["assertion"].split(".")
        pub.verify(b64url_decode(s64), (h64 + "." + c64).encode(), padding.PKCS1v15(), hashes.SHA256())
        seen["header"] = json.loads(b64url_decode(h64))
        seen["claims"] = json.loads(b64url_decode(c64))
        return 200, [("Content-Type", "application/json")], json.dumps(
            {"access_token": "ya29.token-VALUE", "expires_in": 3599, "token_type": "Bearer"})

    with BodyPeer(endpoint) as srv:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.VerboseLogging = True
        params = varnok2.Hashtable()
        params.AddStr("iss", 'svc "quoted" @example.test')
        params.AddStr("scope", "https://scope.test/a https://scope.test/b")
        params.AddStr("sub", "user@example.test")
        params.AddStr("aud", srv.url("/token"))
        # the library's coarse clock may still read the second before Python's
        before = int(time.time()) - 1
        token = h.G_SvcOauthAccessToken2(params, 3600, cert)
        assert token == "ya29.token-VALUE", h.LastErrorText
        assert seen["header"] == {"alg": "RS256", "typ": "JWT"}
        c = seen["claims"]
        assert c["iss"] == 'svc "quoted" @example.test' and c["sub"] == "user@example.test"
        assert c["aud"] == srv.url("/token") and c["scope"].endswith("/b")
        assert before <= c["iat"] <= before + 60 and c["exp"] == c["iat"] + 3600
        # Neither the token nor the key reaches the log.
        log = h.LastErrorText
        assert "ya29.token-VALUE" not in log
        key_body = "".join(pem.splitlines()[1:-1])
        assert key_body[:40] not in log
        # Without sub the claims have none.
        params.Remove("sub")
        assert h.G_SvcOauthAccessToken2(params, 60, cert) == "ya29.token-VALUE"
        assert "sub" not in seen["claims"] and seen["claims"]["exp"] - seen["claims"]["iat"] == 60
    with BodyPeer(lambda r: (400, [("Content-Type", "application/json")], '{"error":"invalid_grant"}')) as srv:
        h = varnok2.Http()
        params = varnok2.Hashtable()
        params.AddStr("iss", "a")
        params.AddStr("scope", "b")
        params.AddStr("aud", srv.url("/token"))
        assert h.G_SvcOauthAccessToken2(params, 60, cert) == ""
        assert "access_token not found." in h.LastErrorText
        params2 = varnok2.Hashtable()
        params2.AddStr("scope", "b")
        assert h.G_SvcOauthAccessToken2(params2, 60, cert) == ""
        assert "Missing iss param" in h.LastErrorText and len(srv.requests) == 1
