"""AuthAzureAD and AuthGoogle ObtainAccessToken over a TLS Socket to
loopback token servers that check the form and, for Google, the RS256
assertion with python3-jwt."""
import json
import urllib.parse

import jwt
import pytest

import varnok2
from keys import pem_pair
from token_server import TokenServer, self_signed


@pytest.fixture(scope="module")
def tls_files(tmp_path_factory):
    return self_signed(tmp_path_factory.mktemp("tls"))


def connected(port):
    s = varnok2.Socket()
    s.RequireSslCertVerify = False
    assert s.Connect("127.0.0.1", port, True, 5000), s.LastErrorText
    return s


def form_of(req):
    return dict(urllib.parse.parse_qsl(req.body.decode(), keep_blank_values=True))


def test_azure_ad_client_credentials(monkeypatch, tls_files):
    monkeypatch.setenv("VARNOK2_AZURE_AD_HOST", "login.test")
    answers = [(200, {"Content-Type": "application/json"}, b'{"token_type":"Bearer","access_token":"AZ-T"}'),
               (400, {"Content-Type": "application/json"}, b'{"access_token":"not-this","error":"e"}')]
    with TokenServer(lambda req: answers[len(srv.requests) - 1], tls_files) as srv:
        a = varnok2.AuthAzureAD()
        a.TenantId, a.ClientId, a.ClientSecret, a.Resource = "ten ant", "cid", "s&cr=t", "https://res.example/"
        sock = connected(srv.port)
        assert a.ObtainAccessToken(sock), a.LastErrorText
        assert (a.AccessToken, a.Valid) == ("AZ-T", True)
        req = srv.requests[0]
        assert req.method == "POST" and req.path == "/ten%20ant/oauth2/token"
        assert req.headers["Host"] == "login.test"
        assert form_of(req) == {"client_id": "cid", "client_secret": "s&cr=t",
                                "resource": "https://res.example/", "grant_type": "client_credentials"}
        assert "s&cr=t" not in a.LastErrorText and "AZ-T" not in a.LastErrorText
        # A 400 fails even when it carries a token; the socket stays the caller's.
        assert sock.IsConnected
        a.VerboseLogging = True
        assert not a.ObtainAccessToken(sock)
        assert "non-success response status code." in a.LastErrorText
        assert (a.AccessToken, a.Valid, a.NumSecondsRemaining) == ("", False, 0)


def test_azure_ad_needs_a_connected_socket():
    a = varnok2.AuthAzureAD()
    a.TenantId, a.ClientId, a.ClientSecret, a.Resource = "t", "c", "s", "r"
    assert not a.ObtainAccessToken(varnok2.Socket())
    assert "Unable to use the connection." in a.LastErrorText


@pytest.mark.parametrize("sub", ["", 'act"as@example.com'])
def test_google_jwt_bearer_assertion(monkeypatch, tls_files, sub):
    priv_pem, pub_pem = pem_pair("rsa")
    seen = {}

    def handle(req):
        form = form_of(req)
        assert form["grant_type"] == "urn:ietf:params:oauth:grant-type:jwt-bearer"
        seen["claims"] = jwt.decode(form["assertion"], pub_pem, algorithms=["RS256"], audience=seen["aud"])
        seen["header"] = jwt.get_unverified_header(form["assertion"])
        return 200, {"Content-Type": "application/json"}, json.dumps({"access_token": "G-T"}).encode()

    with TokenServer(handle, tls_files) as srv:
        seen["aud"] = f"https://127.0.0.1:{srv.port}/oauth2/v4/token"
        monkeypatch.setenv("VARNOK2_GOOGLE_TOKEN_URL", seen["aud"])
        g = varnok2.AuthGoogle()
        g.JsonKey = json.dumps({"private_key": priv_pem, "client_email": 'svc"1@example.iam'})
        g.Scope = " https://scope.example/a "
        g.SubEmailAddress = sub
        g.ExpireNumSeconds = 1200
        assert g.ObtainAccessToken(connected(srv.port)), g.LastErrorText
        assert (g.AccessToken, g.Valid) == ("G-T", True)
        assert 1190 <= g.NumSecondsRemaining <= 1200
        c = seen["claims"]
        assert c["iss"] == 'svc"1@example.iam' and c["scope"] == "https://scope.example/a"
        assert c["exp"] - c["iat"] == 1200
        assert ("sub" in c) is bool(sub) and c.get("sub", "") == sub
        assert seen["header"] == {"alg": "RS256", "typ": "JWT"}
        assert srv.requests[0].path == "/oauth2/v4/token"
        assert srv.requests[0].headers["Host"] == f"127.0.0.1:{srv.port}"
        assert "PRIVATE KEY" not in g.LastErrorText and "G-T" not in g.LastErrorText
