"""A plain request through an HTTP proxy that asks for NTLM (407 with
Proxy-Authenticate), answered on the request's own connection: the Type 3
message's NTLMv2 proof is checked with python3-ntlm-auth (test_http_auth's
checker), and the whole exchange stays on one connection."""
import pytest
import varnok2

from test_http_auth import HttpPeer, ntlm_route


@pytest.mark.parametrize("password, ok", [("proxy-pw", True), ("wrong-pw", False)])
def test_plain_request_through_an_ntlm_proxy(password, ok):
    with HttpPeer(ntlm_route("proxy-pw", user_wanted="bob", proxy=True)) as proxy:
        h = varnok2.Http()
        h.ReadTimeout = 5
        h.ProxyDomain, h.ProxyPort = "127.0.0.1", proxy.port
        h.ProxyLogin, h.ProxyPassword, h.ProxyLoginDomain = "bob", password, "PDOM"
        text = h.QuickGetStr("http://origin.test/page")
        assert h.LastMethodSuccess == ok, h.LastErrorText
        # A Basic first try, then Type 1 and Type 3 on the same connection; no endless retries.
        assert len(proxy.requests) == 3 and len({r.conn_id for r in proxy.requests}) == 1
        assert all(r.target == "http://origin.test/page" for r in proxy.requests)
        if ok:
            assert text == "ntlm ok as PDOM\\bob to http://origin.test/page"
            # A proxy that challenges again (this one keeps no connection state) is answered again.
            assert h.QuickGetStr("http://origin.test/page") == text, h.LastErrorText
        else:
            assert h.LastStatus == 407 and "The proxy refused the credentials." in h.LastErrorText
        assert password not in h.LastErrorText
