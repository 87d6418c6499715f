"""OAuth1: RFC 5849 section 1.2 and python3-oauthlib's Client.sign over a
table of methods and URLs give the same base string, signature and header."""
import urllib.parse

import pytest
from oauthlib import oauth1

import varnok2
from keys import ours, pem_pair


def ours_sign(method, url, sig_method, params=(), key="ck", secret="cs", token="tk",
              token_secret="ts", nonce="abcdef123", ts="1191242096", version="1.0"):
    o = varnok2.OAuth1()
    o.OauthMethod = method
    o.OauthUrl = url
    o.SignatureMethod = sig_method
    o.ConsumerKey, o.ConsumerSecret = key, secret
    o.Token, o.TokenSecret = token, token_secret
    o.Nonce, o.Timestamp = nonce, ts
    o.OauthVersion = version
    for n, v in params:
        o.AddParam(n, v)
    if sig_method.startswith("RSA"):
        assert o.SetRsaKey(ours("rsa")[0])
    assert o.Generate(), o.LastErrorText
    return o


def header_params(h):
    h = h[len("OAuth "):] if h.startswith("OAuth ") else h
    out = {}
    for item in h.split(", "):
        k, v = item.split("=", 1)
        out[k] = urllib.parse.unquote(v.strip('"'))
    return out


def test_rfc5849_section_1_2():
    # The photos example: request-token exchange signed HMAC-SHA1, no oauth_version.
    o = ours_sign("GET", "http://photos.example.net/photos", "HMAC-SHA1",
                  params=[("file", "vacation.jpg"), ("size", "original")], key="dpf43f3p2l4k3l03",
                  secret="kd94hf93k423kf44", token="nnch734d00sl2jdk", token_secret="pfkkdhi9sl3r4s00",
                  nonce="chapoH", ts="137131202", version="")
    assert o.BaseString == (
        "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key"
        "%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26"
        "oauth_timestamp%3D137131202%26oauth_token%3Dnnch734d00sl2jdk%26size%3Doriginal")
    assert o.Signature == "MdpQcU8iPSUjWoN/UDMsK2sui9I="
    assert o.EncodedSignature == "MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D"
    assert o.HmacKey == "kd94hf93k423kf44&pfkkdhi9sl3r4s00"


CASES = [
    ("GET", "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b", [("c2", ""), ("a3", "2 q")]),
    ("POST", "https://API.Example.COM:443/Path/To?x=1", [("status", "hello world/!")]),
    ("GET", "http://Example.com:80/", []),
    ("PUT", "http://example.com:8080/a%20b", [("k", "\u00e9")]),
]


@pytest.mark.parametrize("sig_method", ["HMAC-SHA1", "HMAC-SHA256", "RSA-SHA1", "RSA-SHA256"])
@pytest.mark.parametrize("method,url,params", CASES)
def test_matches_oauthlib(sig_method, method, url, params):
    o = ours_sign(method, url, sig_method, params)
    rsa = pem_pair("rsa")[0] if sig_method.startswith("RSA") else None
    client = oauth1.Client("ck", client_secret="cs", resource_owner_key="tk",
                           resource_owner_secret="ts", signature_method=sig_method,
                           rsa_key=rsa, nonce="abcdef123", timestamp="1191242096")
    body = urllib.parse.urlencode(params) if params and method in ("POST", "PUT") else None
    if body is None and params:
        sep = "&" if "?" in url else "?"
        url = url + sep + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    _, h, _ = client.sign(url, http_method=method, body=body, headers=headers)
    theirs = header_params(h["Authorization"])
    assert header_params(o.AuthorizationHeader) == theirs
    assert o.Signature == theirs["oauth_signature"]


def test_oauthlib_base_string_agrees():
    from oauthlib.oauth1.rfc5849 import signature as s
    url = "https://API.Example.COM:443/Path?b=2&a=1"
    o = ours_sign("GET", url, "HMAC-SHA1")
    params = [("oauth_consumer_key", "ck"), ("oauth_nonce", "abcdef123"),
              ("oauth_signature_method", "HMAC-SHA1"), ("oauth_timestamp", "1191242096"),
              ("oauth_token", "tk"), ("oauth_version", "1.0"), ("a", "1"), ("b", "2")]
    norm = s.normalize_parameters(params)
    assert o.QueryString == norm
    assert o.BaseString == s.signature_base_string("GET", s.base_string_uri(url), norm)
    assert o.GeneratedUrl.startswith("https://api.example.com/Path?")


def test_params_realm_callback_and_errors():
    o = varnok2.OAuth1()
    o.ConsumerKey = "k"
    o.AddParam("a", "1")
    o.AddParam("a", "2")
    o.AddParam("realm", "R")
    o.AddParam("Realm", "x")
    o.OauthVersion = ""
    o.OauthUrl = "http://h/p"
    assert o.Generate()
    assert "a%3D2" in o.BaseString and "a%3D1" not in o.BaseString
    assert "realm" not in o.BaseString.lower()
    assert 'realm="R"' in o.AuthorizationHeader and "Realm" not in o.AuthorizationHeader
    assert "Realm=x" in o.GeneratedUrl and "oauth_version" not in o.BaseString
    assert o.HmacKey == "&"
    assert not o.RemoveParam("never")
    o.SignatureMethod = "hmac-sha1"
    assert not o.Generate()
    assert "Unrecognized OAUTH signature method" in o.LastErrorText
    assert o.AuthorizationHeader == ""
    o.SignatureMethod = "RSA-SHA256"
    assert not o.Generate()
    assert "No RSA key has been provided" in o.LastErrorText
    assert o.GenNonce(4) and len(o.Nonce) == 8 and o.Nonce == o.Nonce.upper()
    assert o.GenNonce(25) and len(o.Nonce) == 50
    assert not o.GenNonce(0)
    assert o.GenTimestamp() and o.Timestamp.isdigit()
