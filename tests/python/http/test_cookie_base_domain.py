"""Cookie jars per registrable domain: hosts under a country's "co" (and the
like) get jars of their own, judged beside Python's http.cookiejar where it
agrees, and the jar file names of the base-domain rules."""
import email.message
import http.cookiejar
import os
import sys
import urllib.request

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import varnok2  # noqa: E402
from httppeer import HttpPeer, response  # noqa: E402

SETS = [
    ("http://a.example.co.uk/", ["x=1; Domain=example.co.uk", "h=2", "w=5; Domain=co.uk"]),
    ("http://c.co.uk/", ["y=3"]),
    ("http://other.co.uk/", ["z=4; Domain=other.co.uk"]),
    ("http://www.shop.com.au/", ["s=6; Domain=shop.com.au"]),
]
ASKS = ["http://b.example.co.uk/", "http://other.co.uk/", "http://a.example.co.uk/",
        "http://c.co.uk/", "http://a.b.co.uk/", "http://x.other.co.uk/", "http://shop.com.au/",
        "http://else.com.au/"]


def jar_headers():
    jar = http.cookiejar.CookieJar()
    for url, values in SETS:
        msg = email.message.Message()
        for v in values:
            msg["Set-Cookie"] = v

        class Resp:
            def info(self):
                return msg
        jar.extract_cookies(Resp(), urllib.request.Request(url))
    out = []
    for url in ASKS:
        req = urllib.request.Request(url)
        jar.add_cookie_header(req)
        out.append(req.get_header("Cookie") or "")
    return out


def through_proxy(cookie_dir, sets, asks):
    by_url = dict(sets)
    seen = []

    def route(req):
        seen.append(req.header("Cookie") or "")
        return response(200, "ok", [("Set-Cookie", v) for v in by_url.get(req.target, [])])

    with HttpPeer(route) as proxy:
        h = varnok2.Http()
        h.ProxyDomain = "127.0.0.1"
        h.ProxyPort = proxy.port
        h.CookieDir = cookie_dir
        for url, _ in sets:
            assert h.QuickGetStr(url) == "ok", h.LastErrorText
        del seen[:]
        for url in asks:
            h.QuickGetStr(url)
    return seen


@pytest.mark.parametrize("where", ["memory", "dir"])
def test_country_second_level_hosts_do_not_share_cookies(where, tmp_path):
    ours = through_proxy("memory" if where == "memory" else str(tmp_path), SETS, ASKS)
    # The jar takes "w=5; Domain=co.uk" and sends it on to every co.uk host; by the
    # base-domain rules co.uk is no one's jar, so the cookie goes nowhere. That row is
    # judged by the rules, the others beside the jar.
    jar = [[c for c in v.split("; ") if c and c != "w=5"] for v in jar_headers()]
    assert [sorted(c for c in v.split("; ") if c) for v in ours] == [sorted(v) for v in jar]
    assert not any("w=5" in v for v in ours)
    # Written out: example.co.uk's cookie reaches its sibling, never other.co.uk.
    assert ours[0] == "x=1"
    assert ours[1] == "z=4"
    assert "x=1" not in ours[1] and "h=2" not in ours[1] and "w=5" not in ours[1]
    assert ours[4] == "" and ours[7] == ""
    if where == "dir":
        names = set(os.listdir(tmp_path))
        assert {"example_co_uk.xml", "c_co_uk.xml", "other_co_uk.xml", "shop_com_au.xml"} <= names


# (host, jar file) by the base-domain rules.
BASE_DOMAINS = [
    ("a.b.co.uk", "b_co_uk.xml"),
    ("c.co.uk", "c_co_uk.xml"),
    ("www.example.com", "example_com.xml"),
    ("a.b.c.com", "c_com.xml"),
    ("me.blogspot.com", "me_blogspot_com.xml"),
    ("a.me.blogspot.com", "blogspot_com.xml"),
    ("www.ci.boston.ma.us", "ci_boston_ma_us.xml"),
    ("a.b.example.us", "example_us.xml"),
    ("a.agency.gov.uk", "agency_gov_uk.xml"),
    ("www.b.example.de", "example_de.xml"),
    ("x.y.example.org", "example_org.xml"),
]


@pytest.mark.parametrize("host,name", BASE_DOMAINS, ids=[h for h, _ in BASE_DOMAINS])
def test_jar_file_of_a_host(host, name, tmp_path):
    through_proxy(str(tmp_path), [("http://%s/" % host, ["k=1"])], [])
    assert os.listdir(tmp_path) == [name]
