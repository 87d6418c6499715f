"""What a cookie may claim and hold: a Domain that is a public suffix is
refused (judged beside libpsl's psl over the published list our table is
generated from), a cookie whose name or value would end the Cookie line is
refused wherever it comes from, and a plain-http answer never replaces a
Secure cookie."""
import os
import re
import shutil
import subprocess

import pytest
import varnok2

from httppeer import HttpPeer, response

PSL_FILE = "/usr/share/publicsuffix/public_suffix_list.dat"


def need_psl():
    path = shutil.which("psl")
    assert path and os.path.exists(PSL_FILE), "psl and publicsuffix (tools/packages/http.txt)"
    return path


class Proxy:
    """A plain HTTP proxy that answers every absolute-form request itself
    with the Set-Cookie values the test gives for its host."""

    def __init__(self):
        self.set_cookie = {}
        self.cookies = []
        self.peer = HttpPeer(self.route)

    def route(self, req):
        host = req.target.split("/")[2]
        self.cookies.append(req.header("Cookie") or "")
        return response(200, "ok", [("Set-Cookie", v) for v in self.set_cookie.get(host, [])])

    def client(self, cookie_dir="memory"):
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.ProxyDomain, h.ProxyPort = "127.0.0.1", self.peer.port
        h.CookieDir = cookie_dir
        return h


@pytest.fixture
def proxy():
    p = Proxy()
    yield p
    p.peer.close()


def psl_sample():
    """Names around the list's rules: every wildcard and exception rule and
    the names they decide, and every fifth plain rule with a name below it."""
    names = []
    plain = 0
    with open(PSL_FILE, encoding="utf-8") as f:
        for line in f:
            rule = line.strip().split(" ")[0]
            if not rule or rule.startswith("//") or not rule.isascii():
                continue
            if rule.startswith("*."):
                names += [rule[2:], "y." + rule[2:], "z.y." + rule[2:]]
            elif rule.startswith("!"):
                names += [rule[1:], "z." + rule[1:]]
            else:
                plain += 1
                if plain % 5 == 0:
                    names += [rule, "y." + rule]
    return sorted(set(names))


def test_public_suffix_domains_beside_libpsl(proxy):
    names = psl_sample()
    out = subprocess.run([need_psl(), "--load-psl-file", PSL_FILE, "-b", "--is-public-suffix"] + names,
                         capture_output=True, text=True, timeout=60, check=True).stdout.split()
    public = dict(zip(names, [v == "1" for v in out]))
    assert len(public) == len(names) and any(public.values()) and not all(public.values())
    h = proxy.client()
    differ = []
    for name in names:
        proxy.set_cookie["x." + name] = ["k=1; Domain=" + name]
        h.QuickGetStr("http://x.%s/" % name)
        stored = 'name="k"' in h.GetCookieXml(name)
        if stored == public[name]:
            differ.append(name)
        h.ClearInMemoryCookies()
    assert differ == []


@pytest.mark.parametrize("host, domain, sent_to", [
    ("x.ac.uk", "ac.uk", []),
    ("a.github.io", "github.io", []),
    ("x.kawasaki.jp", "kawasaki.jp", []),
    ("a.example.co.uk", "example.co.uk", ["b.example.co.uk", "a.example.co.uk"]),
    ("city.kawasaki.jp", "city.kawasaki.jp", ["www.city.kawasaki.jp"]),
    # A host that is a public suffix itself keeps the cookie to itself.
    ("github.io", "github.io", ["github.io"]),
    # A name is the same with a trailing dot or in capitals: ac.uk. is the suffix ac.uk.
    ("x.ac.uk.", "ac.uk.", []),
    ("X.AC.UK", "AC.UK", []),
    ("x.github.io.", ".GitHub.io.", []),
    ("a.example.co.uk.", "example.co.uk.", ["b.example.co.uk."]),
    # An internationalized suffix, in Unicode and in its ASCII form.
    ("x.公司.cn", "公司.cn", []),
    ("x.xn--55qx5d.cn", "XN--55QX5D.CN", []),
    ("a.example.公司.cn", "example.公司.cn", ["b.example.公司.cn"]),
])
def test_cookie_domains(proxy, host, domain, sent_to):
    # The peer reads the request target as Latin-1.
    for name in {host, host.lower(), host.encode().decode("latin-1")}:
        proxy.set_cookie[name] = ["k=1; Domain=" + domain]
    h = proxy.client()
    h.QuickGetStr("http://%s/" % host)
    asked = ["other.ac.uk", "b.github.io", "other.kawasaki.jp", "b.example.co.uk", "a.example.co.uk",
             "www.city.kawasaki.jp", "github.io", "x.github.io", "other.ac.uk.", "b.github.io.",
             "b.example.co.uk.", "y.公司.cn", "y.xn--55qx5d.cn", "b.example.公司.cn"]
    del proxy.cookies[:]
    for name in asked:
        h.QuickGetStr("http://%s/" % name)
    assert [n for n, c in zip(asked, proxy.cookies) if "k=1" in c] == [n for n in asked if n in sent_to]


def jar(value, secure=False, domain="example.com", name="sid"):
    return ('<?xml version="1.0" encoding="utf-8"?><cookies><cookie key="x" domain="%s" path="/" '
            'name="%s" value="%s" domainCookie="yes"%s /></cookies>'
            % (domain, name, value, ' secure="yes"' if secure else ""))


@pytest.mark.parametrize("name, value, bad", [("sid", "a\r\nX-Evil: 1", True), ("sid", "a\nX-Evil: 1", True),
                                              ("sid", "a\rX-Evil: 1", True), ("s\rid", "a", True),
                                              ("sid", "ok", False)])
def test_cookie_that_would_end_the_line_is_refused(proxy, tmp_path, name, value, bad):
    # From SetCookieXml, and from a cookie file written by someone else.
    for where in ("memory", str(tmp_path)):
        h = proxy.client(where)
        assert h.SetCookieXml("example.com", jar(value, name=name)) != bad
        if bad:
            assert "A cookie whose name or value holds a CR, LF or NUL was refused." in h.LastErrorText
        if where != "memory":
            with open(os.path.join(where, "example_com.xml"), "w", newline="") as f:
                f.write(jar(value, name=name))
            h = proxy.client(where)
        del proxy.cookies[:]
        h.QuickGetStr("http://www.example.com/")
        assert proxy.cookies and ("id=" in proxy.cookies[0]) != bad
        assert "X-Evil" not in proxy.cookies[0]


@pytest.mark.parametrize("set_cookie, sent", [
    ("sid=a\x00b; Path=/", False), ("s\x00id=a; Path=/", False), ("sid=a\rb; Path=/", False),
    ("s\rid=a; Path=/", False), ("sid=a; Path=/\x00", False), ("sid=a; Path=/", True),
])
def test_a_server_cookie_that_would_end_the_line_is_ignored(proxy, set_cookie, sent):
    # Set by a sibling host for the whole domain, it must not stop the next
    # requests to every host of it (a Cookie line with it is refused).
    proxy.set_cookie["evil.example.com"] = [set_cookie + "; Domain=example.com"]
    h = proxy.client()
    h.QuickGetStr("http://evil.example.com/")
    del proxy.cookies[:]
    for _ in range(2):
        assert h.QuickGetStr("http://www.example.com/") == "ok", h.LastErrorText
    assert proxy.cookies == (["sid=a"] * 2 if sent else [""] * 2)
    assert ("sid" in h.GetCookieXml("example.com")) == sent


@pytest.mark.parametrize("answer, secure, kept", [
    # A plain answer never replaces a Secure cookie, whichever domain it names, nor removes it.
    ("sid=plain; Path=/; Domain=example.com", True, ["https"]),
    ("sid=plain; Path=/", True, ["https"]),
    ("sid=plain; Path=/; Domain=example.com; Max-Age=0", True, ["https"]),
    # A cookie without Secure is replaced (or removed) as usual.
    ("sid=plain; Path=/; Domain=example.com", False, ["plain"]),
    ("sid=plain; Path=/; Domain=example.com; Max-Age=0", False, []),
    # Another name is stored beside it.
    ("other=plain; Path=/; Domain=example.com", True, ["https"]),
])
def test_plain_answer_and_a_secure_cookie(proxy, answer, secure, kept):
    h = proxy.client()
    assert h.SetCookieXml("example.com", jar("https", secure=secure)), h.LastErrorText
    proxy.set_cookie["www.example.com"] = [answer]
    h.QuickGetStr("http://www.example.com/")
    x = h.GetCookieXml("example.com")
    assert re.findall(r'name="sid" value="([^"]*)"', x) == kept
    assert ('name="other"' in x) == answer.startswith("other")
