"""The body-less text road every HTTP object sends through (Http's QuickGetStr,
QuickPutStr, QuickDeleteStr; the feed and crawler downloads): a status of 400
or more fails with the body still kept, LastResponseBody holds a body up to
64 KiB unless KeepResponseBody asks for every size."""
import pytest
import varnok2

from httppeer import HttpPeer, response

SIZES = {"/65536": 65536, "/70000": 70000}


def route(req):
    path, _, _ = req.target.partition("?")
    status = 404 if path.startswith("/missing") else 200
    size = SIZES.get(path.replace("/missing", ""), 11)
    body = (b"0123456789abcdef" * (size // 16 + 1))[:size]
    return response(status, body, [("Content-Type", "text/plain; charset=utf-8")])


@pytest.fixture(scope="module")
def peer():
    with HttpPeer(route) as p:
        yield p


@pytest.mark.parametrize("path,keep,status,kept", [
    ("/65536", False, 200, True),
    ("/70000", False, 200, False),
    ("/70000", True, 200, True),
    ("/missing/65536", False, 404, True),
    ("/missing/70000", False, 404, False),
    ("/missing/70000", True, 404, True),
])
@pytest.mark.parametrize("method,verb", [("QuickGetStr", "GET"), ("QuickPutStr", "PUT"),
                                         ("QuickDeleteStr", "DELETE")])
def test_status_and_the_kept_body(peer, path, keep, status, kept, method, verb):
    h = varnok2.Http()
    h.KeepResponseBody = keep
    size = SIZES[path.replace("/missing", "")]
    expect = (b"0123456789abcdef" * (size // 16 + 1))[:size].decode()
    out = getattr(h, method)(peer.url(path))
    assert peer.requests[-1].method == verb
    assert h.LastStatus == status
    assert h.LastMethodSuccess == (status == 200)
    if status == 200:
        assert out == expect
    else:
        assert "Returning failed status because of HTTP response code." in h.LastErrorText
    assert h.LastResponseBody == (expect if kept else "")

