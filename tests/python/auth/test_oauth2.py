"""OAuth2: the authorization URL, the loopback redirect listener driven by a
scripted browser (plain GET, favicon first, form post, wrong or missing
state, oversized request), Cancel, Monitor, a second StartAuth, and what
stays out of FailureInfo and the debug log."""
import base64
import hashlib
import shutil
import socket
import subprocess
import time
import urllib.parse

import pytest

import varnok2

SECRET = "client-secret-value-42"
# Nothing listens on the discard port of loopback: a granted flow's exchange fails at once.
CLOSED_ENDPOINT = "http://127.0.0.1:9/token"


def start(**props):
    o = varnok2.OAuth2()
    o.AuthorizationEndpoint = "https://auth.example/authorize"
    o.TokenEndpoint = CLOSED_ENDPOINT
    o.ClientId = "my-client"
    o.ClientSecret = SECRET
    o.Scope = "openid profile"
    for k, v in props.items():
        setattr(o, k, v)
    url = o.StartAuth()
    assert o.LastMethodSuccess, o.LastErrorText
    q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    return o, url, q


def port_of(q):
    return urllib.parse.urlsplit(q["redirect_uri"]).port


def wait_state(o, states, timeout=3.0):
    end = time.time() + timeout
    while time.time() < end:
        if o.AuthFlowState in states:
            return o.AuthFlowState
        time.sleep(0.02)
    return o.AuthFlowState


def browser(port, raw, read_all=True):
    with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
        s.sendall(raw)
        data = b""
        while read_all:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data


def get(port, target):
    return browser(port, f"GET {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())


def test_url_pkce_and_loopback_only():
    o, url, q = start(CodeChallenge=True, IncludeNonce=True, NonceLength=8)
    assert url.startswith("https://auth.example/authorize?response_type=code&scope=openid%20profile")
    assert q["client_id"] == "my-client" and len(q["state"]) == 43
    assert q["code_challenge_method"] == "S256" and len(q["code_challenge"]) == 43
    assert len(q["nonce"]) == 16
    port = port_of(q)
    assert q["redirect_uri"] == f"http://localhost:{port}/"
    if shutil.which("ss"):
        out = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True).stdout
        locals_ = [line.split()[3] for line in out.splitlines() if line.strip()]
        assert locals_ == [f"127.0.0.1:{port}"], out
    assert o.AuthFlowState == 1
    o.Cancel()
    assert wait_state(o, (5,), 1.0) == 5
    assert o.FailureInfo == "Application cancelled the OAuth2 authorization."


def test_granted_redirect_with_unreachable_token_endpoint_hides_the_code(tmp_path):
    o = varnok2.OAuth2()
    o.DebugLogFilePath = str(tmp_path / "debug.log")
    o.AuthorizationEndpoint = "https://auth.example/authorize"
    o.TokenEndpoint = CLOSED_ENDPOINT
    o.ClientId = "c"
    o.ClientSecret = SECRET
    o.CodeChallenge = True
    q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(o.StartAuth()).query))
    resp = get(port_of(q), f"/?code=SECRETCODE123&state={q['state']}")
    assert resp.startswith(b"HTTP/1.1 200 OK\r\n")
    assert b"Thank you for allowing access." in resp and b"refresh" not in resp
    head, body = resp.split(b"\r\n\r\n", 1)
    assert f"Content-Length: {len(body)}".encode() in head
    assert o.Monitor()
    assert o.AuthFlowState == 5
    assert "Connect to token endpoint failed." in o.FailureInfo
    assert "query param" not in o.FailureInfo  # nothing was sent
    assert o.GetRedirectRequestParam("state") == q["state"]
    assert o.GetRedirectRequestParam("nothing") == "" and not o.LastMethodSuccess
    logged = (tmp_path / "debug.log").read_text(errors="replace")
    for secret in ("SECRETCODE123", SECRET):
        assert secret not in o.FailureInfo and secret not in o.LastErrorText and secret not in logged


@pytest.mark.parametrize("target", ["/?code=abc&state=wrong", "/?code=abc", "/?error=access_denied",
                                    "/?state=STATE"])
def test_denied_redirects(target):
    o, _, q = start()
    resp = get(port_of(q), target.replace("STATE", q["state"]))
    assert b"The app will not have access." in resp
    assert wait_state(o, (4, 5)) == 4


def test_favicon_first_then_redirect_on_same_connection():
    o, _, q = start()
    with socket.create_connection(("127.0.0.1", port_of(q)), timeout=3) as s:
        s.sendall(b"GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 434:
            data += s.recv(4096)
        head, icon = data.split(b"\r\n\r\n", 1)
        assert b"Content-Type: image/x-icon" in head and b"Content-Length: 434" in head
        raw = base64.b64decode(icon.replace(b"\r\n", b""))
        assert len(raw) == 318 and raw[:4] == b"\0\0\1\0"
        s.sendall(f"GET /?code=x&state={q['state']} HTTP/1.1\r\n\r\n".encode())
        rest = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            rest += chunk
    assert b"Thank you for allowing access." in rest
    assert wait_state(o, (5,)) == 5


@pytest.mark.parametrize("pad,granted", [(0, True), (20000, False)])
def test_form_post(pad, granted):
    o, _, q = start(ResponseMode="form_post")
    body = f"code=c1&state={q['state']}".encode()
    if pad:
        body = body + b"&p=" + b"x" * (pad - len(body) - 3)
    req = (f"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    resp = browser(port_of(q), req)
    assert (b"Thank you" in resp) is granted
    assert wait_state(o, (4, 5)) == (5 if granted else 4)


def test_oversized_request_line_fails_the_flow():
    o, _, q = start()
    try:
        browser(port_of(q), b"GET /" + b"a" * 9000)
    except OSError:
        pass
    assert wait_state(o, (5,)) == 5
    assert "too long" in o.FailureInfo


def test_second_start_cancels_first_and_monitor_idle():
    o = varnok2.OAuth2()
    assert o.Monitor()  # no flow: returns at once
    o.AuthorizationEndpoint = "https://a.example/auth"
    first = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(o.StartAuth()).query))
    second = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(o.StartAuth()).query))
    assert "already running" in o.LastErrorText
    assert o.FailureInfo == "" and o.AuthFlowState == 1
    assert first["state"] != second["state"]
    get(port_of(second), f"/?code=z&state={first['state']}")
    assert wait_state(o, (4, 5)) == 4


def test_settings_and_refresh_endpoint_rules():
    o = varnok2.OAuth2()
    o.NonceLength = 0
    assert o.NonceLength == 4
    o.NonceLength = 1000
    assert o.NonceLength == 512
    o.ClientId = "  spaced \t"
    assert o.ClientId == "spaced"
    o.ResponseType = " code "
    assert o.ResponseType == " code "
    o.LocalHost = "none"
    o.ResponseType = ""
    url = o.StartAuth()
    assert "redirect_uri" not in url and o.ResponseType == "code"
    o.Cancel()
    o.TokenEndpoint = "http://auth.example/token"
    assert not o.RefreshAccessToken()
    assert "https" in o.LastErrorText
    o.TokenEndpoint = "http://127.0.0.1:9/token"
    assert not o.RefreshAccessToken()
    assert "Failed to connect to token endpoint." in o.LastErrorText
    assert o.SetRefreshHeader("X-Never", "")
    assert wait_state(o, (5,), 1.0) == 5


def test_dropping_the_object_ends_the_listener():
    o, _, q = start()
    port = port_of(q)
    del o
    time.sleep(1.2)  # the thread sees the lost reference within one 500 ms accept slice
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()


def test_provider_variants_of_the_authorization_url(monkeypatch):
    monkeypatch.setenv("VARNOK2_OAUTH2_OFFLINE_MARKER", "offline-idp")
    monkeypatch.setenv("VARNOK2_OAUTH2_APPID_DOMAIN", "appid-idp.test")
    o = varnok2.OAuth2()
    o.AuthorizationEndpoint = "https://accounts.OFFLINE-IDP.example/auth"
    o.ResponseType = "token"
    url = o.StartAuth()
    assert "?response_type=code&access_type=offline&prompt=consent&" in url
    o.Cancel()
    o.AuthorizationEndpoint = "https://login.appid-idp.test/authorize"
    url = o.StartAuth()
    assert "&redirectUrl=" in url and "&appId=" in url and "client_id" not in url
    o.Cancel()
    assert wait_state(o, (5,), 1.0) == 5
