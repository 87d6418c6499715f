"""Http with OAuth1 switched on signs its requests: the Authorization
header a loopback server receives is checked by an independent Python
computation (the RFC 5849 base string with hmac/hashlib, RSA with
python3-cryptography) and by python3-oauthlib's verifiers."""
import base64
import hashlib
import hmac
import urllib.parse

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature as oauth_sig

import varnok2
from keys import pem_pair
from token_server import TokenServer

CK, CS, TOK, TS = "dpf43f3p2l4k3l03", "kd94hf93k423kf44", "nnch734d00sl2jdk", "pfkkdhi9sl3r4s00"


def enc(s):
    return urllib.parse.quote(s, safe="-._~")


def header_params(auth):
    assert auth.startswith("OAuth ")
    out = {}
    for item in auth[6:].strip().split(", "):
        name, _, value = item.partition("=")
        assert value[0] == value[-1] == '"', item
        out[name] = urllib.parse.unquote(value[1:-1])
    return out


def base_string(verb, url, oauth):
    parts = urllib.parse.urlsplit(url)
    params = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
    params += [(k, v) for k, v in oauth.items() if k not in ("oauth_signature", "realm")]
    norm = "&".join(f"{k}={v}" for k, v in sorted((enc(k), enc(v)) for k, v in params))
    uri = f"{parts.scheme}://{parts.netloc.lower()}{parts.path}"
    return f"{verb}&{enc(uri)}&{enc(norm)}"


def signed_request(method, url_path, **props):
    with TokenServer(lambda req: (200, {"Content-Type": "text/plain"}, b"ok")) as srv:
        url = f"http://127.0.0.1:{srv.port}{url_path}"
        h = varnok2.Http()
        h.OAuth1 = True
        h.OAuthConsumerKey, h.OAuthConsumerSecret, h.OAuthToken, h.OAuthTokenSecret = CK, CS, TOK, TS
        h.OAuthSigMethod = method
        key_pem = None
        if method.startswith("RSA"):
            key_pem, pub_pem = pem_pair("rsa")
            pk = varnok2.PrivateKey()
            assert pk.LoadPem(key_pem)
            assert h.SetOAuthRsaKey(pk), h.LastErrorText
        for k, v in props.items():
            setattr(h, k, v)
        assert h.QuickGetStr(url) == "ok", h.LastErrorText
        auth = srv.requests[0].headers["Authorization"]
    return h, url, auth, (pub_pem if key_pem else None)


@pytest.mark.parametrize("method", ["HMAC-SHA1", "HMAC-SHA256", "RSA-SHA1", "RSA-SHA256"])
@pytest.mark.parametrize("path", ["/photos", "/ph%20otos/x?size=original&file=vacation.jpg&a=2&a=1&e="])
def test_signed_requests_verify_independently(method, path):
    h, url, auth, pub_pem = signed_request(method, path)
    p = header_params(auth)
    assert p["oauth_consumer_key"] == CK and p["oauth_token"] == TOK and p["oauth_version"] == "1.0"
    assert p["oauth_signature_method"] == method and p["oauth_callback"] == "oob"
    assert len(p["oauth_nonce"]) == 40 and p["oauth_nonce"] == p["oauth_nonce"].upper()
    # Parameters in the header's fixed order.
    assert list(p) == ["oauth_callback", "oauth_consumer_key", "oauth_nonce", "oauth_signature",
                       "oauth_signature_method", "oauth_timestamp", "oauth_token", "oauth_version"]
    base = base_string("GET", url, p).encode()
    sig = base64.b64decode(p["oauth_signature"])
    if method.startswith("HMAC"):
        digest = hashlib.sha1 if method == "HMAC-SHA1" else hashlib.sha256
        assert hmac.compare_digest(sig, hmac.new(f"{enc(CS)}&{enc(TS)}".encode(), base, digest).digest())
    else:
        pub = serialization.load_pem_public_key(pub_pem.encode())
        pub.verify(sig, base, padding.PKCS1v15(), hashes.SHA1() if method == "RSA-SHA1" else hashes.SHA256())
    # The same through python3-oauthlib, as a server would check it.
    r = Request(url, http_method="GET", headers={"Authorization": auth})
    r.params = oauth_sig.collect_parameters(uri_query=urllib.parse.urlsplit(url).query,
                                            headers={"Authorization": auth})
    r.signature = p["oauth_signature"]
    verify = {"HMAC-SHA1": lambda: oauth_sig.verify_hmac_sha1(r, CS, TS),
              "HMAC-SHA256": lambda: oauth_sig.verify_hmac_sha256(r, CS, TS),
              "RSA-SHA1": lambda: oauth_sig.verify_rsa_sha1(r, pub_pem),
              "RSA-SHA256": lambda: oauth_sig.verify_rsa_sha256(r, pub_pem)}[method]
    assert verify()


def test_realm_verifier_and_callback():
    _, url, auth, _ = signed_request("HMAC-SHA1", "/r", OAuthRealm="Photos, Inc", OAuthVerifier="hfdp7dh39dks9884",
                                     OAuthCallback="http://printer.example.com/ready")
    assert auth.startswith('OAuth  realm="Photos,%20Inc", oauth_consumer_key=')
    p = header_params(auth)
    assert "oauth_callback" not in p and p["oauth_verifier"] == "hfdp7dh39dks9884"
    base = base_string("GET", url, p).encode()
    expect = hmac.new(f"{enc(CS)}&{enc(TS)}".encode(), base, hashlib.sha1).digest()
    assert base64.b64decode(p["oauth_signature"]) == expect


def test_settings_and_failures():
    h = varnok2.Http()
    for name in ("OAuthCallback", "OAuthConsumerKey", "OAuthConsumerSecret", "OAuthRealm", "OAuthSigMethod",
                 "OAuthToken", "OAuthTokenSecret", "OAuthVerifier"):
        assert getattr(h, name) == ""
        setattr(h, name, " v ")
        assert getattr(h, name) == " v "
    h.OAuth1 = True
    assert not h.BasicAuth
    with TokenServer(lambda req: (200, {}, b"ok")) as srv:
        h.OAuthSigMethod = "RSA-SHA1"
        assert not h.QuickGetStr(f"http://127.0.0.1:{srv.port}/")
        assert "No RSA key has been provided for OAUTH RSA-SHA*." in h.LastErrorText
        assert "Failed to build request header." in h.LastErrorText
        h.OAuthSigMethod = "PLAINTEXT"
        assert not h.QuickGetStr(f"http://127.0.0.1:{srv.port}/")
        assert "Unrecognized OAUTH PLAINTEXT method not yet implemented" in h.LastErrorText
        assert srv.requests == []
        h.OAuthConsumerSecret = "very-secret-value"
        h.OAuthSigMethod = ""  # an empty method signs with HMAC-SHA1
        h.VerboseLogging = True
        assert h.QuickGetStr(f"http://127.0.0.1:{srv.port}/") == "ok", h.LastErrorText
        assert 'oauth_signature_method="HMAC-SHA1"' in srv.requests[0].headers["Authorization"]
        assert "very-secret-value" not in h.LastErrorText
        # The key is taken as given; signing with a key that is not RSA fails.
        ec_key = varnok2.PrivateKey()
        assert ec_key.LoadPem(pem_pair("P-256")[0])
        assert h.SetOAuthRsaKey(ec_key)
        h.OAuthSigMethod = "RSA-SHA256"
        assert not h.QuickGetStr(f"http://127.0.0.1:{srv.port}/")
        assert "Failed to parse RSA key for OAUTH RSA-SHA*." in h.LastErrorText
        assert len(srv.requests) == 1


def test_form_body_parameters_are_signed():
    with TokenServer(lambda req: (200, {"Content-Type": "text/plain"}, b"ok")) as srv:
        url = f"http://127.0.0.1:{srv.port}/initiate?q=1"
        h = varnok2.Http()
        h.OAuth1 = True
        h.OAuthConsumerKey, h.OAuthConsumerSecret, h.OAuthToken, h.OAuthTokenSecret = CK, CS, TOK, TS
        req = varnok2.HttpRequest()
        req.AddParam("c2", "")
        req.AddParam("a3", "2 q")
        resp = h.PostUrlEncoded(url, req)
        assert resp is not None and resp.StatusCode == 200, h.LastErrorText
        got = srv.requests[0]
        auth = got.headers["Authorization"]
    p = header_params(auth)
    body = dict(urllib.parse.parse_qsl(got.body.decode(), keep_blank_values=True))
    # The URL's query travels in the form; the target is the bare path.
    assert body == {"c2": "", "a3": "2 q", "q": "1"} and got.path == "/initiate"
    url = url.split("?")[0]
    base = base_string("POST", url, {**p, **body}).encode()
    assert "a3%3D2%2520q" in base.decode() and "c2%3D%26" in base.decode()
    expect = hmac.new(f"{enc(CS)}&{enc(TS)}".encode(), base, hashlib.sha1).digest()
    assert base64.b64decode(p["oauth_signature"]) == expect
    r = Request(url, http_method="POST", body=got.body.decode(),
                headers={"Authorization": auth, "Content-Type": "application/x-www-form-urlencoded"})
    r.params = oauth_sig.collect_parameters(body=got.body.decode(), headers={"Authorization": auth})
    r.signature = p["oauth_signature"]
    assert oauth_sig.verify_hmac_sha1(r, CS, TS)
