"""Http across requests: a Digest nonce answered once serves the next
requests to its origin (no 401 each), and the SessionLogFilename traffic
file with its direction markers and masked credentials."""
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
import varnok2  # noqa: E402
from httppeer import HttpPeer, response  # noqa: E402


def digest_server(password="pw"):
    """A Digest server (qop auth, MD5) that checks each answer with hashlib,
    rejects a repeated nonce count and can retire its nonce."""
    state = {"nonce": "first", "seen": set(), "challenges": 0}

    def h(s):
        return hashlib.md5(s.encode()).hexdigest()

    def challenge(stale=False):
        state["challenges"] += 1
        extra = ", stale=true" if stale else ""
        return response(401, "", [("WWW-Authenticate", 'Digest realm="vn", qop="auth", nonce="%s"%s'
                                   % (state["nonce"], extra))])

    def route(req):
        auth = req.header("Authorization") or ""
        if not auth.startswith("Digest "):
            return challenge()
        p = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', auth)}
        if p["nonce"] != state["nonce"]:
            return challenge(stale=True)
        want = h(":".join([h("%s:vn:%s" % (p["username"], password)), p["nonce"], p["nc"],
                           p["cnonce"], "auth", h("%s:%s" % (req.method, p["uri"]))]))
        key = (p["nonce"], p["cnonce"], p["nc"])
        if p["response"] != want or key in state["seen"]:
            return challenge()
        state["seen"].add(key)
        return response(200, "ok " + p["nc"])
    return route, state


def test_digest_nonce_serves_later_requests_without_a_401_each():
    route, state = digest_server()
    with HttpPeer(route) as srv:
        h = varnok2.Http()
        h.DigestAuth = True
        h.Login, h.Password = "alice", "pw"
        answers = [h.QuickGetStr(srv.url("/r%d" % i)) for i in range(4)]
        assert answers == ["ok 00000001", "ok 00000002", "ok 00000003", "ok 00000004"], h.LastErrorText
        assert state["challenges"] == 1 and len(srv.requests) == 5
        # The server retires its nonce: one 401 (stale) and the new nonce is answered.
        state["nonce"] = "second"
        assert h.QuickGetStr(srv.url("/after")) == "ok 00000001", h.LastErrorText
        assert state["challenges"] == 2
        assert h.QuickGetStr(srv.url("/again")) == "ok 00000002"
        # Wrong credentials still fail after the kept nonce is refused.
        h.Password = "wrong"
        h.QuickGetStr(srv.url("/bad"))
        assert h.LastStatus == 401 and "The server refused the credentials." in h.LastErrorText
        h.Password = "pw"
        assert h.QuickGetStr(srv.url("/good")) == "ok 00000001"


def test_digest_nonce_stays_with_its_origin():
    route, state = digest_server()
    with HttpPeer(route) as a, HttpPeer(lambda req: response(200, req.header("Authorization") or "none"),
                                        host="127.0.0.2") as b:
        h = varnok2.Http()
        h.DigestAuth = True
        h.Login, h.Password = "alice", "pw"
        assert h.QuickGetStr(a.url("/")) == "ok 00000001"
        assert h.QuickGetStr(b.url("/")) == "none"


def test_session_log_file_records_the_traffic_with_masked_credentials(tmp_path):
    def route(req):
        return response(200, "the body", [("Set-Cookie", "sid=SECRETCOOKIE; Path=/")])

    log = tmp_path / "session.log"
    with HttpPeer(route) as srv:
        h = varnok2.Http()
        h.SessionLogFilename = str(log)
        h.BasicAuth = True
        h.Login, h.Password = "alice", "TOPSECRET"
        h.SetRequestHeader("X-Plain", "visible")
        assert h.QuickGetStr(srv.url("/one")) == "the body"
        assert h.QuickGetStr(srv.url("/two")) == "the body"
        h.CloseAllConnections()
    text = log.read_bytes().decode("latin-1")
    assert text.startswith("\r\n---- Sending ----\r\nGET /one HTTP/1.1\r\n")
    assert text.count("---- Sending ----") == 2 and text.count("---- Received ----") == 2
    assert text.rstrip().endswith("---- Not Connected ----")
    assert "X-Plain: visible" in text and "the body" in text and "GET /two HTTP/1.1" in text
    assert "Authorization: ****" in text and "Set-Cookie: ****" in text
    assert "TOPSECRET" not in text and "SECRETCOOKIE" not in text
    import base64
    assert base64.b64encode(b"alice:TOPSECRET").decode() not in text
    # Appended to, never truncated.
    h2 = varnok2.Http()
    h2.SessionLogFilename = str(log)
    with HttpPeer(route) as srv:
        h2.QuickGetStr(srv.url("/three"))
    assert log.read_bytes().decode("latin-1").startswith(text) and "GET /three" in log.read_text("latin-1")
