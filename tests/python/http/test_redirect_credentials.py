"""Credentials on a redirect chain over two hosts (127.0.0.1 and
127.0.0.2): they follow only while every hop stayed at their origin, and a
chain that left the origin brings none back to it (A -> B -> A), whatever
gave them and whatever the verb. The table's rows are checked against
python3-requests in the same case, where requests has the credential, and
against curl for Basic credentials and URL user information."""
import base64
import subprocess

import pytest
import requests
import varnok2

from httppeer import HttpPeer, response

CLOSE = ("Connection", "close")
CHALLENGES = [("WWW-Authenticate", 'Digest realm="r", nonce="n1", qop="auth"'),
              ("WWW-Authenticate", "NTLM"), ("WWW-Authenticate", 'Basic realm="r"')]


def credentials(req):
    """The fields of a request that carried credentials."""
    got = {name for name in ("Authorization", "Proxy-Authorization") if req.header(name)}
    if "sid=a" in (req.header("Cookie") or ""):
        got.add("Cookie")
    return got


class Chain:
    """Host A (127.0.0.1) starts a chain at /start/<shape>/<status> and ends
    it at /end; host B (127.0.0.2) sends it back to A or ends it at /end.
    Every /end without credentials asks for them (Digest, NTLM, Basic)."""

    def __init__(self):
        self.seen = []
        self.b = HttpPeer(self.route, host="127.0.0.2")
        self.a = HttpPeer(self.route)

    def route(self, req):
        # Each answer closes its connection: the peer does not read request bodies.
        return response(*self.answer(req)) + b"", True

    def answer(self, req):
        self.seen.append(req)
        parts = req.target.split("/")
        if parts[1] == "start":
            shape, status = parts[2], int(parts[3])
            where = {"same": "/end", "absolute": self.a.url("/end"), "away": self.b.url("/end"),
                     "back": self.b.url("/back/%d" % status)}[shape]
            return status, "", [("Location", where), ("Set-Cookie", "sid=a; Path=/"), CLOSE]
        if parts[1] == "back":
            return int(parts[2]), "", [("Location", self.a.url("/end")), CLOSE]
        if not req.header("Authorization"):
            return 401, "", CHALLENGES + [CLOSE]
        return 200, "end", [CLOSE]

    def end_requests(self):
        return [r for r in self.seen if r.target == "/end"]

    def close(self):
        self.a.close()
        self.b.close()


@pytest.fixture
def chain():
    c = Chain()
    yield c
    c.close()


def basic(h):
    h.BasicAuth = True
    h.Login, h.Password = "alice", "pw"


def challenged(method):
    def setup(h):
        setattr(h, method, True)
        h.Login, h.Password, h.LoginDomain = "alice", "pw", "DOM"
    return setup


SETUPS = {
    # credential: (set-up of the object, what requests is given for it, or None)
    "basic": (basic, {"auth": ("alice", "pw")}),
    "digest": (challenged("DigestAuth"), None),
    "ntlm": (challenged("NtlmAuth"), None),
    "bearer": (lambda h: setattr(h, "AuthToken", "tok"), {"headers": {"Authorization": "Bearer tok"}}),
    "header": (lambda h: h.SetRequestHeader("Authorization", "Bearer hdr"),
               {"headers": {"Authorization": "Bearer hdr"}}),
    "proxy-header": (lambda h: h.SetRequestHeader("Proxy-Authorization", "Basic cHg6cHc="), None),
    "userinfo": (lambda h: None, {"userinfo": True}),
    "cookie": (lambda h: setattr(h, "CookieDir", "memory"), {}),
}

SHAPES = {
    # chain shape: whether the request at A's /end may carry A's credentials
    "same": True,       # A -> A (relative Location)
    "absolute": True,   # A -> A (absolute Location)
    "away": False,      # A -> B: B never gets A's credentials
    "back": False,      # A -> B -> A: the chain left the origin for good
}


def expected(credential, shape):
    """The fields of A's credential the final /end request carries."""
    if credential == "cookie":
        # Cookies go by their own rules: A's cookie to A, never to B.
        return {"Cookie"} if shape != "away" else set()
    if not SHAPES[shape]:
        return set()
    return {"Proxy-Authorization" if credential == "proxy-header" else "Authorization"}


def run_curl(chain, credential, shape, verb):
    url = chain.a.url("/start/%s/%d" % (shape, 307 if verb == "POST" else 302))
    argv = ["curl", "-s", "-o", "/dev/null", "-L", "--max-time", "20"]
    argv += ["-u", "alice:pw"] if credential == "basic" else []
    argv += ["-d", "body"] if verb == "POST" else []
    if credential == "userinfo":
        url = url.replace("http://", "http://alice:pw@")
    subprocess.run(argv + [url], timeout=30, check=False)


def run_requests(chain, credential, shape, status, verb):
    given = dict(SETUPS[credential][1])
    url = chain.a.url("/start/%s/%d" % (shape, status))
    if given.pop("userinfo", False):
        url = url.replace("http://", "http://alice:pw@")
    s = requests.Session()
    s.trust_env = False
    s.request(verb, url, data=b"body" if verb == "POST" else None, timeout=10, **given)


ROWS = [(c, s, st, "GET") for c in SETUPS for s in SHAPES for st in (302,)]
ROWS += [(c, s, 307, "POST") for c in ("basic", "bearer", "header", "cookie") for s in ("same", "back")]


@pytest.mark.parametrize("credential, shape, status, verb", ROWS)
def test_credentials_on_a_redirect_chain(chain, credential, shape, status, verb):
    h = varnok2.Http()
    h.ReadTimeout = 5
    SETUPS[credential][0](h)
    url = chain.a.url("/start/%s/%d" % (shape, status))
    if credential == "userinfo":
        url = url.replace("http://", "http://alice:pw@")
    if verb == "POST":
        resp = h.PText("POST", url, "body", "utf-8", "text/plain", False, False)
        status_got = resp.StatusCode if resp else 0
    else:
        h.QuickGetStr(url)
        status_got = h.LastStatus
    ends = chain.end_requests()
    assert ends, h.LastErrorText
    want = expected(credential, shape)
    # The last request at /end shows what the chain carried in the end; the
    # first one what it carried before any challenge was answered.
    assert credentials(ends[-1]) == want, h.LastErrorText
    # A 307 carries the POST (and its body) on every hop.
    assert all(r.method == verb for r in ends)
    # Credentials that reach their origin are answered there.
    assert (status_got == 200) == ("Authorization" in want), h.LastErrorText
    if SETUPS[credential][1] is not None:
        # requests in the same case.
        del chain.seen[:]
        run_requests(chain, credential, shape, status, verb)
        got = credentials(chain.end_requests()[-1])
        if credential != "cookie":
            got.discard("Cookie")  # requests keeps every session's cookies
        assert got == want
    if credential in ("basic", "userinfo"):
        # curl in the same case.
        del chain.seen[:]
        run_curl(chain, credential, shape, verb)
        assert credentials(chain.end_requests()[-1]) == want


def test_another_host_never_sees_a_credential(chain):
    """B sees none of A's credentials on any hop, in any chain shape."""
    for credential, (setup, _) in SETUPS.items():
        for shape in ("away", "back"):
            h = varnok2.Http()
            h.ReadTimeout = 5
            setup(h)
            del chain.seen[:]
            url = chain.a.url("/start/%s/302" % shape)
            if credential == "userinfo":
                url = url.replace("http://", "http://alice:pw@")
            h.QuickGetStr(url)
            at_b = [r for r in chain.seen if r.header("Host").startswith("127.0.0.2")]
            assert at_b and all(not credentials(r) for r in at_b), (credential, shape)


@pytest.mark.parametrize("shape", list(SHAPES))
def test_a_prepared_request_follows_the_location(chain, shape):
    """An HttpRequest's own target and fields go to the first URL; each hop
    asks for its Location, with the caller's credentials only while the
    chain stays at their origin."""
    h = varnok2.Http()
    h.ReadTimeout = 5
    rq = varnok2.HttpRequest()
    rq.HttpVerb, rq.Path = "GET", "/start/%s/302" % shape
    rq.AddHeader("Authorization", "Bearer caller")
    rq.AddHeader("Cookie", "sid=a")
    h.SynchronousRequest("127.0.0.1", chain.a.port, False, rq)
    ends = chain.end_requests()
    assert ends and all(r.target == "/end" for r in ends), [r.target for r in chain.seen]
    assert credentials(ends[-1]) == ({"Authorization", "Cookie"} if SHAPES[shape] else set())
