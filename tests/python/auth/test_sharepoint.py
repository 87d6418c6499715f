"""Http.SharePointOnlineAuth against loopback fakes of a site and of the
identity service (managed and federated users): the steps' requests, the
XML-escaped envelope read back by ElementTree, the cookie left in the Http
object, the headers removed again, and the failures of each step."""
import json
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

import varnok2
from token_server import TokenServer, self_signed

USER, PASSWORD = "ann&co@example.com", 'p<a>ss&"word'
TOKEN = "t=EwAoAk6hBwQU&p="
NS = {"s": "http://www.w3.org/2003/05/soap-envelope", "o":
      "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
      "a": "http://www.w3.org/2005/08/addressing", "t": "http://schemas.xmlsoap.org/ws/2005/02/trust",
      "wsp": "http://schemas.xmlsoap.org/ws/2004/09/policy"}
SOAP_REPLY = ('<?xml version="1.0"?><S:Envelope xmlns:S="http://www.w3.org/2003/05/soap-envelope" '
              'xmlns:wsse="x"><S:Body><wst:RequestSecurityTokenResponse xmlns:wst="y"><wst:RequestedSecurityToken>'
              '<wsse:BinarySecurityToken Id="Compact0">t=EwAoAk6hBwQU&amp;p=</wsse:BinarySecurityToken>'
              '</wst:RequestedSecurityToken></wst:RequestSecurityTokenResponse></S:Body></S:Envelope>').encode()


class Fakes:
    def __init__(self, realm=None, first_status=401, www_auth=None, final_status=200, tls_files=None):
        self.realm = realm or {"NameSpaceType": "Managed"}
        self.first_status, self.final_status = first_status, final_status
        self.www_auth = www_auth or 'IDCRL Type="BPOSIDCRL", EndPoint="/_vti_bin/idcrl.svc/", IdentityProvider="x"'
        self.site = TokenServer(self.site_handler)
        self.idp = TokenServer(self.idp_handler)
        self.adfs = TokenServer(self.idp_handler, tls_files) if tls_files else None
        self.envelopes = []

    def site_handler(self, req):
        if "/_vti_bin/idcrl.svc/" in req.path:
            assert req.headers["Authorization"] == "BPOSIDCRL " + TOKEN
            return self.final_status, {"Set-Cookie": "SPOIDCRL=cookie-77; path=/"}, b""
        if req.headers.get("Cookie"):
            return 200, {}, req.headers["Cookie"].encode()
        assert req.headers["X-IDCRL_ACCEPTED"] == "t"
        return self.first_status, {"WWW-Authenticate": self.www_auth}, b"denied"

    def idp_handler(self, req):
        if req.path == "/GetUserRealm.srf":
            form = dict(urllib.parse.parse_qsl(req.body.decode()))
            assert form == {"login": USER, "handler": "1"}
            return 200, {"Content-Type": "application/json"}, json.dumps(self.realm).encode()
        self.envelopes.append((req.path, req.headers["Content-Type"], ET.fromstring(req.body)))
        return 200, {"Content-Type": "application/soap+xml"}, SOAP_REPLY

    def __enter__(self):
        for s in (self.site, self.idp, self.adfs):
            if s:
                s.__enter__()
        return self

    def __exit__(self, *exc):
        for s in (self.site, self.idp, self.adfs):
            if s:
                s.__exit__(*exc)

    def site_url(self):
        return f"http://127.0.0.1:{self.site.port}/sites/team/"


def password():
    ss = varnok2.SecureString()
    assert ss.Append(PASSWORD)
    return ss


@pytest.fixture
def idp_env(monkeypatch):
    def point(fakes):
        monkeypatch.setenv("VARNOK2_SHAREPOINT_LOGIN_URL", f"http://127.0.0.1:{fakes.idp.port}")
    return point


def check_envelope(env, site, to):
    assert env.find("s:Header/o:Security/o:UsernameToken/o:Username", NS).text == USER
    assert env.find("s:Header/o:Security/o:UsernameToken/o:Password", NS).text == PASSWORD
    assert env.find("s:Header/a:To", NS).text == to
    assert env.find("s:Body/t:RequestSecurityToken/wsp:AppliesTo/a:EndpointReference/a:Address", NS).text == site
    assert env.find("s:Body/t:RequestSecurityToken/t:TokenType", NS).text == "urn:oasis:names:tc:SAML:1.0:assertion"


def test_managed_sign_in_leaves_the_cookie(idp_env):
    with Fakes() as f:
        idp_env(f)
        h = varnok2.Http()
        assert h.SharePointOnlineAuth(f.site_url(), USER, password(), h), h.LastErrorText
        path, ctype, env = f.envelopes[0]
        assert path == "/extSTS.srf" and ctype == "application/xml"
        check_envelope(env, f.site_url(), f"http://127.0.0.1:{f.idp.port}/extSTS.srf")
        # The final GET dropped the trailing slash of the site URL before the endpoint path.
        assert f.site.requests[-1].path == "/sites/team/_vti_bin/idcrl.svc/"
        assert not h.HasRequestHeader("Authorization") and not h.HasRequestHeader("X-IDCRL_ACCEPTED")
        assert h.SendCookies and h.SaveCookies and h.CookieDir == "memory"
        assert h.QuickGetStr(f.site_url()) == "SPOIDCRL=cookie-77"
        for secret in (PASSWORD, "EwAoAk6hBwQU"):
            assert secret not in h.LastErrorText


@pytest.fixture
def trusted_test_ca(tmp_path):
    tls = self_signed(tmp_path)
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(str(tmp_path / "ca.pem"))
    assert roots.AddCert(cert) and roots.Activate()
    yield tls
    roots.Deactivate()


def test_federated_user_goes_to_the_adfs_endpoint(idp_env, trusted_test_ca):
    tls = trusted_test_ca
    with Fakes(realm={}, tls_files=tls) as f:
        f.realm = {"NameSpaceType": "Federated", "AuthURL": f"https://127.0.0.1:{f.adfs.port}/adfs/ls/?x=1"}
        idp_env(f)
        h = varnok2.Http()
        assert h.SharePointOnlineAuth(f.site_url().rstrip("/"), USER, password(), h), h.LastErrorText
        path, ctype, env = f.envelopes[0]
        endpoint = f"https://127.0.0.1:{f.adfs.port}/adfs/services/trust/13/usernamemixed"
        assert path == "/adfs/services/trust/13/usernamemixed" and f.adfs.requests
        assert ctype == "application/soap+xml; charset=utf-8"
        check_envelope(env, f.site_url().rstrip("/"), endpoint)
        assert "Using Federated AuthURL..." in h.LastErrorText
        assert f.site.requests[-1].path == "/sites/team/_vti_bin/idcrl.svc/"


@pytest.mark.parametrize("kw,message", [
    ({"first_status": 200}, "Expected 401 response status code."),
    ({"www_auth": 'IDCRL Type="BPOSIDCRL"'}, "Expected an EndPoint in the WWW-Authenticate header."),
    ({"final_status": 403}, "Expected 200 response status code."),
])
def test_failed_steps(idp_env, tmp_path, kw, message):
    with Fakes(**kw) as f:
        idp_env(f)
        h = varnok2.Http()
        if kw.get("final_status"):
            h.CookieDir = str(tmp_path)  # a cookie directory already set is kept
        assert not h.SharePointOnlineAuth(f.site_url(), USER, password(), h)
        assert message in h.LastErrorText and "Failed." in h.LastErrorText
        assert PASSWORD not in h.LastErrorText
        assert not h.HasRequestHeader("Authorization") and not h.HasRequestHeader("X-IDCRL_ACCEPTED")
        if kw.get("final_status"):
            assert h.CookieDir == str(tmp_path)


@pytest.mark.parametrize("url,refused", [
    ("http://login.example", True), ("http://localhost.evil.example", True),
    ("http://127.0.0.1.evil.example", True), ("http://evil.example#@127.0.0.1", True),
    ("http://127.0.0.1:9", False), ("http://[::1]:9", False), ("http://localhost:9/", False),
    ("https://login.example", False),
])
def test_identity_service_must_be_https_unless_loopback(monkeypatch, url, refused):
    monkeypatch.setenv("VARNOK2_SHAREPOINT_LOGIN_URL", url)
    h = varnok2.Http()
    # The site is a closed loopback port: an accepted setting fails at the first step.
    assert not h.SharePointOnlineAuth("http://127.0.0.1:9/", USER, password(), h)
    assert ("must be https unless its host is loopback" in h.LastErrorText) is refused
    assert ("getWwwAuthenticateEndpoint" in h.LastErrorText) is not refused


def test_the_session_log_holds_every_request_of_the_sign_in_in_order(idp_env, tmp_path):
    # the helper requests write through the log the call opened, after what stood there
    log = tmp_path / "session.log"
    log.write_bytes(b"earlier\n")
    with Fakes() as f:
        idp_env(f)
        h = varnok2.Http()
        h.SessionLogFilename = str(log)
        assert h.SharePointOnlineAuth(f.site_url(), USER, password(), h), h.LastErrorText
    text = log.read_bytes()
    assert text.startswith(b"earlier\n")
    lines = [b"GET /sites/team/ ", b"POST /GetUserRealm.srf ", b"POST /extSTS.srf ",
             b"GET /sites/team/_vti_bin/idcrl.svc/ "]
    at = [text.find(line) for line in lines]
    assert -1 not in at and at == sorted(at), at
    assert all(text.count(line) == 1 for line in lines)
