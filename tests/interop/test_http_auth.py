"""Http authentication against independent checkers: NTLM answered by a
handler that checks the Type 3 message's NTLMv2 proof with python3-ntlm-auth,
Digest checked with hashlib and against apache2's mod_auth_digest."""
import base64
import hashlib
import hmac
import os
import re
import shutil
import struct
import sys

import pytest
import varnok2
from ntlm_auth.compute_hash import _ntowfv2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "python", "http"))
from httppeer import HttpPeer, response  # noqa: E402
from daemons import Daemon  # noqa: E402
from peers import free_port  # noqa: E402

CHALLENGE = bytes(range(1, 9))


class _Md4:
    """RFC 1320 MD4, for ntlm_auth where OpenSSL 3 no longer offers it."""

    def __init__(self, data=b""):
        self.data = bytes(data)

    def update(self, data):
        self.data += bytes(data)

    def digest(self):
        msg = self.data + b"\x80" + b"\0" * ((55 - len(self.data)) % 64) + struct.pack("<Q", len(self.data) * 8)
        a, b, c, d = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
        rol = lambda x, n: ((x << n) | (x >> (32 - n))) & 0xffffffff  # noqa: E731
        for i in range(0, len(msg), 64):
            x = struct.unpack("<16I", msg[i:i + 64])
            aa, bb, cc, dd = a, b, c, d
            for k in range(16):
                s = (3, 7, 11, 19)[k % 4]
                f = (b & c) | (~b & d)
                a, b, c, d = d, rol((a + f + x[k]) & 0xffffffff, s), b, c
            for k in range(16):
                s = (3, 5, 9, 13)[k % 4]
                f = (b & c) | (b & d) | (c & d)
                a, b, c, d = d, rol((a + f + x[(k % 4) * 4 + k // 4] + 0x5a827999) & 0xffffffff, s), b, c
            for k in range(16):
                s = (3, 9, 11, 15)[k % 4]
                f = b ^ c ^ d
                idx = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[k]
                a, b, c, d = d, rol((a + f + x[idx] + 0x6ed9eba1) & 0xffffffff, s), b, c
            a, b, c, d = [(u + v) & 0xffffffff for u, v in zip((a, b, c, d), (aa, bb, cc, dd))]
        return struct.pack("<4I", a, b, c, d)


_hashlib_new = hashlib.new


def _new(name, data=b"", **kw):
    if name.lower() == "md4":
        return _Md4(data)
    return _hashlib_new(name, data, **kw)


hashlib.new = _new
assert _Md4(b"abc").digest().hex() == "a448017aaf21d8525fc10ae87aa6729d"  # RFC 1320 vector


def type2():
    def av(kind, text):
        v = text.encode("utf-16-le")
        return struct.pack("<HH", kind, len(v)) + v
    info = av(2, "DOM") + av(1, "SRV") + struct.pack("<HH", 0, 0)
    target = "DOM".encode("utf-16-le")
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
    off = 48
    head = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), off) +
            struct.pack("<I", flags) + CHALLENGE + b"\0" * 8 +
            struct.pack("<HHI", len(info), len(info), off + len(target)))
    return head + target + info


def field(msg, at):
    n, _, off = struct.unpack_from("<HHI", msg, at)
    return msg[off:off + n]


def ntlm_route(password, user_wanted="alice", proxy=False):
    """A server (or, with proxy, an HTTP proxy answering 407) that checks the
    Type 3 message's NTLMv2 proof."""
    status, asked, answer = (407, "Proxy-Authenticate", "Proxy-Authorization") if proxy else \
        (401, "WWW-Authenticate", "Authorization")

    def route(req):
        auth = req.header(answer) or ""
        if not auth.startswith("NTLM "):
            offers = [(asked, "NTLM")] if proxy else [(asked, "Negotiate"), (asked, "NTLM")]
            return response(status, "", offers)
        msg = base64.b64decode(auth[5:])
        kind = struct.unpack_from("<I", msg, 8)[0]
        if kind == 1:
            return response(status, "", [(asked, "NTLM " + base64.b64encode(type2()).decode())])
        nt = field(msg, 20)
        user = field(msg, 36).decode("utf-16-le")
        domain = field(msg, 28).decode("utf-16-le")
        key = _ntowfv2(user, password, domain)
        proof = hmac.new(key, CHALLENGE + nt[16:], hashlib.md5).digest()
        if len(nt) > 16 and proof == nt[:16] and user == user_wanted:
            return response(200, "ntlm ok as %s\\%s to %s" % (domain, user, req.target))
        return response(status, "bad proof", [(asked, "NTLM")])
    return route


@pytest.mark.parametrize("password, ok", [("pw-right", True), ("pw-wrong", False)])
def test_ntlm_type3_checked_by_ntlm_auth(password, ok):
    with HttpPeer(ntlm_route("pw-right")) as srv:
        h = varnok2.Http()
        h.NtlmAuth = True
        h.Login, h.Password, h.LoginDomain = "alice", password, "DOM"
        text = h.QuickGetStr(srv.url("/"))
        assert h.LastMethodSuccess == ok, h.LastErrorText
        if ok:
            assert text == "ntlm ok as DOM\\alice to /"
            assert len({r.conn_id for r in srv.requests}) == 1  # the exchange stays on one connection
        assert password not in h.LastErrorText


@pytest.mark.parametrize("switch", ["NegotiateAuth", "NtlmAuth"])
def test_current_user_ntlm_is_not_supported(switch):
    with HttpPeer(ntlm_route("x")) as srv:
        h = varnok2.Http()
        setattr(h, switch, True)
        h.QuickGetStr(srv.url("/"))
        assert h.LastStatus == 401 and not h.LastMethodSuccess
        assert "notSupported" in h.LastErrorText


def digest_route(password, algorithm="MD5"):
    nonce = "n0nc3"
    H = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}[algorithm]

    def h(s):
        return H(s.encode()).hexdigest()

    def route(req):
        auth = req.header("Authorization") or ""
        if not auth.startswith("Digest "):
            return response(401, "", [("WWW-Authenticate", 'Digest realm="vn", qop="auth", nonce="%s", '
                                       'opaque="op", algorithm=%s' % (nonce, algorithm))])
        p = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', auth)}
        ha1 = h("%s:vn:%s" % (p["username"], password))
        ha2 = h("%s:%s" % (req.method, p["uri"]))
        want = h(":".join([ha1, nonce, p["nc"], p["cnonce"], "auth", ha2]))
        if p["response"] == want and p["uri"] == req.target and p["opaque"] == "op":
            return response(200, "digest ok")
        return response(401, "bad", [("WWW-Authenticate", 'Digest realm="vn", nonce="%s"' % nonce)])
    return route


@pytest.mark.parametrize("algorithm", ["MD5", "SHA-256"])
def test_digest_checked_with_hashlib(algorithm):
    with HttpPeer(digest_route("pw", algorithm)) as srv:
        h = varnok2.Http()
        h.DigestAuth = True
        h.Login, h.Password = "alice", "pw"
        assert h.QuickGetStr(srv.url("/d/x?y=1")) == "digest ok", h.LastErrorText
        h.Password = "wrong"
        h.QuickGetStr(srv.url("/d/x?y=1"))
        assert h.LastStatus == 401 and "The server refused the credentials." in h.LastErrorText


APACHE_CONF = """
ServerRoot "{dir}"
Listen 127.0.0.1:{port}
PidFile {dir}/httpd.pid
ErrorLog {dir}/error.log
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authn_core_module /usr/lib/apache2/modules/mod_authn_core.so
LoadModule authn_file_module /usr/lib/apache2/modules/mod_authn_file.so
LoadModule authz_user_module /usr/lib/apache2/modules/mod_authz_user.so
LoadModule auth_digest_module /usr/lib/apache2/modules/mod_auth_digest.so
User nobody
Group nogroup
DocumentRoot "{dir}/www"
<Directory "{dir}/www">
  AuthType Digest
  AuthName "vn"
  AuthDigestProvider file
  AuthUserFile "{dir}/digest.pw"
  Require valid-user
</Directory>
"""


def test_digest_against_apache_mod_auth_digest():
    apache = shutil.which("/usr/sbin/apache2")
    assert apache, "apache2 is missing (tools/packages/http.txt installs it)"
    port = free_port()
    ha1 = hashlib.md5(b"alice:vn:pw-right").hexdigest()
    files = {"httpd.conf": APACHE_CONF.format(dir="@DIR@", port=port), "digest.pw": "alice:vn:%s\n" % ha1}
    # The Daemon writes the files into its directory; {dir} in them is filled below.
    d = Daemon(["sh", "-c", "chmod 755 {dir} && mkdir -p {dir}/www && echo 'apache page' > {dir}/www/p.txt && "
                "sed -i 's#@DIR@#{dir}#g' {dir}/httpd.conf && "
                "exec %s -DFOREGROUND -f {dir}/httpd.conf" % apache], port, files=files)
    try:
        h = varnok2.Http()
        h.DigestAuth = True
        h.Login, h.Password = "alice", "pw-right"
        assert h.QuickGetStr("http://127.0.0.1:%d/p.txt" % port) == "apache page\n", h.LastErrorText
        h.Password = "pw-wrong"
        h.QuickGetStr("http://127.0.0.1:%d/p.txt" % port)
        assert h.LastStatus == 401
    finally:
        d.stop()
