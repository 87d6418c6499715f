"""OAuth2 token requests against loopback token endpoints: the code exchange
checked by python3-oauthlib's WebApplicationServer (S256 PKCE, client
credentials in the form or by Basic, redirect_uri), the refresh, the
reading of token answers, and what stays out of FailureInfo and the logs."""
import base64
import json
import socket
import time
import types
import urllib.parse

import pytest
from oauthlib.oauth2 import RequestValidator, WebApplicationServer

import varnok2
from peers import dead_port
from token_server import TokenServer

SECRET = "client-secret-42"
CODE = "THE-AUTH-CODE-77"


class Validator(RequestValidator):
    """Accepts exactly one client, one code, the challenge and redirect URI of
    the flow under test."""

    def __init__(self, challenge, redirect_uri):
        self.challenge, self.redirect_uri, self.auth_seen = challenge, redirect_uri, []

    def client_authentication_required(self, request, *a, **k):
        return True

    def authenticate_client(self, request, *a, **k):
        auth = request.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            cid, _, secret = base64.b64decode(auth[6:]).decode().partition(":")
            self.auth_seen.append("basic")
        else:
            cid, secret = request.client_id, request.client_secret
            self.auth_seen.append("form")
        if (cid, secret) != ("my-client", SECRET):
            return False
        request.client = types.SimpleNamespace(client_id=cid)
        return True

    def validate_grant_type(self, client_id, grant_type, client, request, *a, **k):
        return True

    def validate_code(self, client_id, code, client, request, *a, **k):
        request.user, request.scopes = "user", []
        return code == CODE

    def get_code_challenge(self, code, request):
        return self.challenge

    def get_code_challenge_method(self, code, request):
        return "S256" if self.challenge else None

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *a, **k):
        return redirect_uri == self.redirect_uri

    def validate_refresh_token(self, refresh_token, client, request, *a, **k):
        request.user = "user"
        return refresh_token == "refresh-1"

    def get_original_scopes(self, refresh_token, request, *a, **k):
        return []

    def save_bearer_token(self, token, request, *a, **k):
        pass

    def invalidate_authorization_code(self, client_id, code, request, *a, **k):
        pass


def oauthlib_endpoint(validator):
    server = WebApplicationServer(validator, token_generator=lambda r: "access-1",
                                  refresh_token_generator=lambda r: "refresh-1")

    def handle(req):
        headers, body, status = server.create_token_response(
            "http://127.0.0.1/token", "POST", req.body.decode(), dict(req.headers))
        return status, headers, body.encode()
    return handle


def wait_done(o):
    assert o.Monitor()
    return o.AuthFlowState


def redirect(port, query):
    with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
        s.sendall(f"GET /?{query} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        while s.recv(65536):
            pass


def begin(port, tmp_path, **props):
    o = varnok2.OAuth2()
    o.DebugLogFilePath = str(tmp_path / "debug.log")
    o.AuthorizationEndpoint = "https://auth.example/authorize"
    o.TokenEndpoint = f"http://127.0.0.1:{port}/token?tenant=x"
    o.ClientId = "my-client"
    o.ClientSecret = SECRET
    o.CodeChallenge = True
    for k, v in props.items():
        setattr(o, k, v)
    q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(o.StartAuth()).query))
    assert o.LastMethodSuccess, o.LastErrorText
    return o, q


def no_secrets(o, tmp_path, *secrets):
    logged = (tmp_path / "debug.log").read_text(errors="replace") if (tmp_path / "debug.log").exists() else ""
    for s in secrets:
        assert s not in o.FailureInfo and s not in o.LastErrorText and s not in logged, s


@pytest.mark.parametrize("basic", [False, True])
def test_code_exchange_checked_by_oauthlib(monkeypatch, tmp_path, basic):
    monkeypatch.setenv("OAUTHLIB_INSECURE_TRANSPORT", "1")
    holder = {}
    with TokenServer(lambda req: holder["handle"](req)) as srv:
        o, q = begin(srv.port, tmp_path, UseBasicAuth=basic)
        validator = Validator(q["code_challenge"], q["redirect_uri"])
        holder["handle"] = oauthlib_endpoint(validator)
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
        assert wait_done(o) == 3, o.FailureInfo
        assert (o.AccessToken, o.RefreshToken, o.TokenType) == ("access-1", "refresh-1", "Bearer")
        assert json.loads(o.AccessTokenResponse)["access_token"] == "access-1"
        req = srv.requests[0]
        assert req.method == "POST" and req.path == "/token"  # the endpoint's query is not sent
        assert req.headers["Content-Type"] == "application/x-www-form-urlencoded"
        form = dict(urllib.parse.parse_qsl(req.body.decode(), keep_blank_values=True))
        assert form["grant_type"] == "authorization_code" and form["scope"] == ""
        assert len(form["code_verifier"]) == 43
        assert validator.auth_seen == ["basic" if basic else "form"]
        assert ("client_secret" in form) is not basic
        assert "query param: code: ****" in o.FailureInfo
        assert "query param: redirect_uri: " + q["redirect_uri"] in o.FailureInfo
        no_secrets(o, tmp_path, CODE, SECRET, form["code_verifier"], "access-1", "refresh-1")

        # The refresh goes to the same endpoint and replaces all three tokens.
        o.AccessToken = ""
        assert o.SetRefreshHeader("X-Extra", "one") and o.SetRefreshHeader("X-Extra", "two")
        assert o.RefreshAccessToken(), o.LastErrorText
        assert o.AccessToken == "access-1"
        req = srv.requests[1]
        form = dict(urllib.parse.parse_qsl(req.body.decode(), keep_blank_values=True))
        assert form["grant_type"] == "refresh_token" and form["refresh_token"] == "refresh-1"
        assert req.headers.get_all("X-Extra") == ["two"]
        no_secrets(o, tmp_path, SECRET, "access-1", "refresh-1")


@pytest.mark.parametrize("state", ["wrong", None])
def test_bad_state_exchanges_nothing(tmp_path, state):
    with TokenServer(lambda req: (200, {}, b"{}")) as srv:
        o, q = begin(srv.port, tmp_path)
        query = f"code={CODE}" + (f"&state={state}" if state else "")
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, query)
        assert wait_done(o) == 4
        assert srv.requests == []


def test_error_answer_ends_the_flow_with_the_reply_in_failure_info(tmp_path):
    err = b'{"error":"invalid_grant"}'
    with TokenServer(lambda req: (400, {"Content-Type": "application/json"}, err)) as srv:
        o, q = begin(srv.port, tmp_path)
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
        assert wait_done(o) == 5
        info = o.FailureInfo
        assert "Response status code: 400" in info and "invalid_grant" in info
        assert "Content-Type: application/json" in info
        assert o.AccessTokenResponse == err.decode() and o.AccessToken == ""
        no_secrets(o, tmp_path, CODE, SECRET)


def test_unreachable_token_endpoint(tmp_path):
    s = dead_port()  # held bound, never listening, to the end: refused whatever else starts
    port = s.getsockname()[1]
    o, q = begin(port, tmp_path)
    redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
    assert wait_done(o) == 5
    assert "Connect to token endpoint failed." in o.FailureInfo
    s.close()


def test_cancel_aborts_a_slow_exchange(tmp_path):
    import threading
    release = threading.Event()

    def slow(req):
        release.wait(5)
        return 200, {"Content-Type": "application/json"}, b'{"access_token":"late"}'
    with TokenServer(slow) as srv:
        o, q = begin(srv.port, tmp_path)
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
        end = time.time() + 3
        while not srv.requests and time.time() < end:
            time.sleep(0.02)
        assert srv.requests, "the exchange did not start"
        # The server holds its answer until after the check: only an aborted
        # exchange ends with 5 and no token.
        assert o.Cancel()
        assert wait_done(o) == 5
        release.set()
        assert o.AccessToken == "" and "HTTP POST to token endpoint failed." in o.FailureInfo


@pytest.mark.parametrize("ctype,body,expected", [
    ("application/json", '{"access_token":"A1","token_type":"Bearer","expires_in":3600}', ("A1", "Bearer", "")),
    ("text/plain", "access_token=abc&token_type=bearer", ("abc", "bearer", "")),
    ("application/x-www-form-urlencoded", "refresh_token=r%2B1&access_token=a%20b", ("a b", "", "r+1")),
    ("text/html", ' {"access_token":"J","refresh_token":"R"}', ("J", "", "R")),
    ("text/html", "access_token=abc", ("", "", "")),
    ("application/json", '{"access_token":5}', ("", "", "")),
])
def test_refresh_reads_token_answers(ctype, body, expected):
    with TokenServer(lambda req: (200, {"Content-Type": ctype}, body.encode())) as srv:
        o = varnok2.OAuth2()
        o.TokenEndpoint = f"http://127.0.0.1:{srv.port}/t"
        o.ClientId, o.RefreshToken = "c", "old"
        o.TokenType = "stale"
        assert o.RefreshAccessToken() is bool(expected[0]), o.LastErrorText
        assert (o.AccessToken, o.TokenType, o.RefreshToken) == expected
        form = dict(urllib.parse.parse_qsl(srv.requests[0].body.decode(), keep_blank_values=True))
        # No client secret set: none is sent.
        assert form == {"refresh_token": "old", "scope": "", "grant_type": "refresh_token", "client_id": "c"}


def test_refresh_401_fails_and_basic_auth_variant():
    with TokenServer(lambda req: (401, {"Content-Type": "application/json"}, b'{"error":"x"}')) as srv:
        o = varnok2.OAuth2()
        o.TokenEndpoint = f"http://127.0.0.1:{srv.port}/t"
        o.ClientId, o.ClientSecret, o.UseBasicAuth = "c", "s", True
        assert not o.RefreshAccessToken()
        req = srv.requests[0]
        assert req.headers["Authorization"] == "Basic " + base64.b64encode(b"c:s").decode()
        assert b"client_secret" not in req.body


def test_app_id_provider_sends_json_with_escaped_secret(monkeypatch, tmp_path):
    monkeypatch.setenv("VARNOK2_OAUTH2_APPID_DOMAIN", "127.0.0.1")
    with TokenServer(lambda req: (200, {"Content-Type": "application/json"}, b'{"access_token":"T"}')) as srv:
        o, q = begin(srv.port, tmp_path, ClientSecret='se"cr\\et')
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
        assert wait_done(o) == 3, o.FailureInfo
        req = srv.requests[0]
        assert req.headers["Content-Type"] == "application/json"
        assert json.loads(req.body) == {"grant_type": "authorization_code", "client_id": "my-client",
                                        "client_secret": 'se"cr\\et', "code": CODE}
        assert o.AccessToken == "T"


def test_exchange_over_a_given_socket(monkeypatch, tmp_path):
    monkeypatch.setenv("OAUTHLIB_INSECURE_TRANSPORT", "1")
    holder = {}
    with TokenServer(lambda req: holder["handle"](req)) as srv:
        sock = varnok2.Socket()  # not connected: the exchange connects it
        o, q = begin(srv.port, tmp_path)
        assert o.UseConnection(sock) and o.UseConnection(sock)
        holder["handle"] = oauthlib_endpoint(Validator(q["code_challenge"], q["redirect_uri"]))
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
        assert wait_done(o) == 3, o.FailureInfo
        assert sock.IsConnected and o.AccessToken == "access-1"


@pytest.mark.parametrize("env,auth_endpoint,expect", [
    ({}, "https://auth.example/authorize", {"scope": "", "client_id": "my-client", "resource": "urn:res"}),
    ({"VARNOK2_OAUTH2_BASIC_AUTH_EXCHANGE": "nomatch,127.0.0.1"}, "https://auth.example/authorize",
     {"basic": True}),
    ({"VARNOK2_OAUTH2_NO_SCOPE": "/TOKEN"}, "https://auth.example/authorize", {"scope": None}),
    ({"VARNOK2_OAUTH2_OFFLINE_MARKER": "offline-idp"}, "https://OFFLINE-IDP.example/a",
     {"access_type": "offline"}),
])
def test_exchange_variants(monkeypatch, tmp_path, env, auth_endpoint, expect):
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    with TokenServer(lambda req: (200, {"Content-Type": "application/json"}, b'{"access_token":"T"}')) as srv:
        o, q = begin(srv.port, tmp_path, AuthorizationEndpoint=auth_endpoint, Resource="urn:res")
        redirect(urllib.parse.urlsplit(q["redirect_uri"]).port, f"code={CODE}&state={q['state']}")
        assert wait_done(o) == 3, o.FailureInfo
        req = srv.requests[0]
        form = dict(urllib.parse.parse_qsl(req.body.decode(), keep_blank_values=True))
        names = [kv.split("=")[0] for kv in req.body.decode().split("&")]
        assert names[0] == "code" and "grant_type" in names
        for k, v in expect.items():
            if k == "basic":
                assert req.headers["Authorization"].startswith("Basic ") and "client_id" not in form
            elif v is None:
                assert k not in form
            else:
                assert form[k] == v


@pytest.mark.parametrize("env,expect_scope,expect_basic", [
    ({}, "", False),
    ({"VARNOK2_OAUTH2_SCOPE_ON_REFRESH": "127.0.0.1"}, "a b", False),
    ({"VARNOK2_OAUTH2_BASIC_AUTH_REFRESH": "127.0.0.1"}, "", True),
])
def test_refresh_variants(monkeypatch, env, expect_scope, expect_basic):
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    with TokenServer(lambda req: (200, {"Content-Type": "application/json"}, b'{"access_token":"T"}')) as srv:
        o = varnok2.OAuth2()
        o.TokenEndpoint = f"http://127.0.0.1:{srv.port}/t"
        o.ClientId, o.ClientSecret, o.RefreshToken, o.Scope = "c", "s", "r", "a b"
        assert o.RefreshAccessToken(), o.LastErrorText
        req = srv.requests[0]
        form = dict(urllib.parse.parse_qsl(req.body.decode(), keep_blank_values=True))
        assert form["scope"] == expect_scope
        assert ("Authorization" in req.headers) is expect_basic and ("client_secret" in form) is not expect_basic
