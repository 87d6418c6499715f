"""GetMHT of the archive builder's test site served by nginx (plain and TLS): the parts,
their Content-Locations and bytes, the rewritten references, each URL fetched once in
nginx's own log, "//" references taking https on the TLS page, and the endless generators
ending at their depths."""
import os
import shutil

import pytest

from web_site import WebSite
from mht_site import check_parts_and_references, parse_mime

varnok2 = pytest.importorskip("varnok2")
pytestmark = pytest.mark.skipif(not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")),
                                reason="needs nginx")


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    from tls_certs import make_cert_set
    certs = make_cert_set(tmp_path_factory.mktemp("webcerts"))
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert) and roots.Activate()
    try:
        with WebSite(certs) as s:
            yield s
    finally:
        roots.Deactivate()


def test_parts_references_and_one_request_per_url(site):
    site.clear_log()
    m = varnok2.Mht()
    text = m.GetMHT(site.page)
    assert m.LastMethodSuccess, m.LastErrorText
    check_parts_and_references(text, site.page, site.url, site.files)
    uris = [u for u in site.requests() if "bild" not in u]
    assert uris and uris[0] == "/sub/page.html"
    assert len(uris) == len(set(uris)), [u for u in uris if uris.count(u) > 1]
    assert "/sub/img/missing.png" in uris and "/moved/img/target.png" in uris


def test_tls_page_takes_https_for_scheme_relative_references(site):
    m = varnok2.Mht()
    page = site.tls_url + "/sub/page.html"
    site.clear_log()
    text = m.GetMHT(page)
    assert m.LastMethodSuccess, m.LastErrorText
    parts = list(parse_mime(text).iter_parts())
    assert parts[0]["Content-Location"] == page
    locs = {p["Content-Location"]: p.get_payload(decode=True) for p in parts[1:]}
    assert locs[site.tls_url + "/sub/img/rel.gif"] == site.files["sub/img/rel.gif"]
    assert locs[site.tls_url + "/img/root.jpg"] == site.files["img/root.jpg"]
    # "//127.0.0.1:<plain port>/img/sr.png" becomes https to the plain port: that fetch
    # fails and the reference stays absolute, as https.
    assert 'src="https://127.0.0.1:%d/img/sr.png"' % site.port in parts[0].get_content()
    assert all(not u.startswith("/gen") for u in site.requests(site.tls_port))


@pytest.mark.parametrize("kind,most", [("frame", 8), ("import", 6)])
def test_endless_generators_end(site, kind, most):
    """Frames stop within 8 levels; sheets imported past depth 5 lose their @import, so the
    sixth "/x" is the last one fetched."""
    m = varnok2.Mht()
    site.clear_log()
    if kind == "frame":
        text = m.GetMHT(site.url + "/gen/frame/a")
    else:
        text = m.HtmlToMHT('<html><head><link rel="stylesheet" href="%s/gen/import/a"></head>'
                           "<body>x</body></html>" % site.url)
    assert text, m.LastErrorText
    uris = [u for u in site.requests() if u.startswith("/gen/")]
    assert uris and len(uris) == len(set(uris)), uris
    deepest = max(u.count("/x") for u in uris)
    assert deepest <= most, uris
    if kind == "import":
        assert deepest == most, uris
