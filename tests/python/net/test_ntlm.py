"""Ntlm: the three messages and the v1/v2 responses, checked against
python3-ntlm-auth (message parsing and response computation) both ways."""
import base64
import hmac
import hashlib
import struct

import pytest
import varnok2

from ntlm_auth import messages as na_messages
from ntlm_auth.compute_response import ComputeResponse
from ntlm_auth.constants import NegotiateFlags


def md4(data: bytes) -> bytes:
    """RFC 1320 MD4 (the interpreter's OpenSSL no longer offers it)."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s): v &= 0xFFFFFFFF; return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rol(a + f(b, c, d) + x[k], s)
            elif i % 4 == 1: d = rol(d + f(a, b, c) + x[k], s)
            elif i % 4 == 2: c = rol(c + f(d, a, b) + x[k], s)
            else: b = rol(b + f(c, d, a) + x[k], s)
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            t = 0x5A827999
            if i % 4 == 0: a = rol(a + g(b, c, d) + x[k] + t, s)
            elif i % 4 == 1: d = rol(d + g(a, b, c) + x[k] + t, s)
            elif i % 4 == 2: c = rol(c + g(d, a, b) + x[k] + t, s)
            else: b = rol(b + g(c, d, a) + x[k] + t, s)
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k, s = order[i], (3, 9, 11, 15)[i % 4]
            t = 0x6ED9EBA1
            if i % 4 == 0: a = rol(a + h(b, c, d) + x[k] + t, s)
            elif i % 4 == 1: d = rol(d + h(a, b, c) + x[k] + t, s)
            elif i % 4 == 2: c = rol(c + h(d, a, b) + x[k] + t, s)
            else: b = rol(b + h(c, d, a) + x[k] + t, s)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in zip((a, b, c, d), (aa, bb, cc, dd))]
    return struct.pack("<4I", a, b, c, d)


class _Md4:
    def __init__(self, data=b""): self._d = bytes(data)
    def update(self, data): self._d += bytes(data)
    def digest(self): return md4(self._d)


@pytest.fixture(autouse=True)
def md4_for_ntlm_auth(monkeypatch):
    """ntlm_auth asks hashlib for MD4, which this OpenSSL build lacks."""
    real = hashlib.new
    def new(name, data=b"", **kw):
        return _Md4(data) if name.lower() == "md4" else real(name, data, **kw)
    monkeypatch.setattr(hashlib, "new", new)


def test_md4_reference():
    assert md4(b"").hex() == "31d6cfe0d16ae931b73c59d7e0c089c0"
    assert md4(b"message digest").hex() == "d9130a8164549fe818874806e1c7014b"


USER, PASSWORD, DOMAIN, WS = "User", "Password", "Domain", "COMPUTER"


def hashed_password():
    """ntlm_auth takes 'LMHASH:NTHASH' in place of a password."""
    from ntlm_auth.compute_hash import _lmowfv1
    return _lmowfv1(PASSWORD).hex() + ":" + md4(PASSWORD.encode("utf-16-le")).hex()


def b64(data): return base64.b64encode(data).decode()
def unb64(text): return base64.b64decode(text)


def server(flags_letters=None):
    s = varnok2.Ntlm()
    s.TargetName = "DOMAIN"
    s.NetBiosComputerName = "SERVER"
    s.NetBiosDomainName = "DOMAIN"
    s.DnsComputerName = "server.domain.test"
    s.DnsDomainName = "domain.test"
    s.ServerChallenge = b64(bytes(range(1, 9)))
    if flags_letters:
        s.Flags = flags_letters
    return s


def client(version):
    c = varnok2.Ntlm()
    c.UserName, c.Password, c.Domain, c.Workstation = USER, PASSWORD, DOMAIN, WS
    c.NtlmVersion = version
    return c


def test_new_object_type1():
    n = varnok2.Ntlm()
    t1 = n.GenType1()
    assert n.LastMethodSuccess
    raw = unb64(t1)
    assert len(raw) == 32 and raw[:8] == b"NTLMSSP\x00"
    assert struct.unpack("<I", raw[12:16])[0] == 0x00088207
    assert n.Flags == "ABCHMQ"
    n.Domain, n.Workstation = "D", "W"
    raw = unb64(n.GenType1())
    assert len(raw) == 34 and "K" in n.Flags and "L" in n.Flags
    assert struct.unpack("<HHI", raw[16:24]) == (1, 1, 32)
    assert struct.unpack("<HHI", raw[24:32]) == (1, 1, 33)


@pytest.mark.parametrize("value,expected", [(0, 1), (3, 1), (-1, 1), (2, 2), (1, 1)])
def test_ntlm_version_values(value, expected):
    n = varnok2.Ntlm()
    n.NtlmVersion = value
    assert n.NtlmVersion == expected


def test_flags_and_challenges():
    n = varnok2.Ntlm()
    n.Flags = "abc"
    assert n.Flags == ""
    n.Flags = "AX"
    assert n.Flags == "AX"
    n.ClientChallenge = b64(b"12345")
    assert unb64(n.ClientChallenge) == b"12345\x00\x00\x00"
    n.ClientChallenge = b64(b"123456789abc")
    assert unb64(n.ClientChallenge) == b"12345678"
    assert n.SetFlag("U", 1) and "U" in n.Flags
    assert n.SetFlag("9", 1) and n.Flags == "AUX"


def test_type2_parsed_by_ntlm_auth():
    s = server("ABCHMQT")
    t2 = s.GenType2(client(2).GenType1())
    assert s.LastMethodSuccess, s.LastErrorText
    msg = na_messages.ChallengeMessage(unb64(t2))
    assert msg.server_challenge == bytes(range(1, 9))
    assert msg.target_name == "DOMAIN".encode("utf-16-le")  # flag A: Unicode
    ti = msg.target_info
    from ntlm_auth.constants import AvId
    assert ti[AvId.MSV_AV_NB_COMPUTER_NAME] == "SERVER".encode("utf-16-le")
    assert ti[AvId.MSV_AV_DNS_DOMAIN_NAME] == "domain.test".encode("utf-16-le")
    xml = s.ParseType2(t2)
    assert "<serverChallenge>0102030405060708</serverChallenge>" in xml
    assert "<dnsComputerName>server.domain.test</dnsComputerName>" in xml


def test_type1_from_ntlm_auth_parsed_by_us():
    neg = na_messages.NegotiateMessage(0xE2088297, "DOM", "WKS")
    xml = varnok2.Ntlm().ParseType1(b64(neg.get_data()))
    assert "<domain>DOM</domain>" in xml and "<workstation>WKS</workstation>" in xml
    flags = struct.unpack("<I", neg.get_data()[12:16])[0]
    assert "<flags>%08x</flags>" % flags in xml


def expected_responses(challenge_raw, our_t3, compat):
    """What ntlm_auth computes for the same challenge (and for the client
    challenge and time stamp found in our message)."""
    t2 = na_messages.ChallengeMessage(challenge_raw)
    cr = ComputeResponse(USER, hashed_password(), DOMAIN, t2, compat)
    t3 = varnok2.Ntlm()
    xml = t3.ParseType3(our_t3)
    lm = bytes.fromhex(xml.split("<lmChallengeResponse>")[1].split("<")[0])
    nt = bytes.fromhex(xml.split("<ntChallengeResponse>")[1].split("<")[0])
    if compat >= 3:
        cr._client_challenge = lm[16:24]
        blob = nt[16:]
        ts, cc = blob[8:16], blob[16:24]
        exp_nt, _ = ComputeResponse._get_NTLMv2_response(
            USER, hashed_password(), DOMAIN, t2.server_challenge, cc, ts, t2.target_info)
        exp_lm = ComputeResponse._get_LMv2_response(
            USER, hashed_password(), DOMAIN, t2.server_challenge, cc)
        return lm, nt, exp_lm, exp_nt
    cr._client_challenge = lm[:8]
    exp_lm = cr.get_lm_challenge_response()
    exp_nt, _, _ = cr.get_nt_challenge_response(exp_lm)
    return lm, nt, exp_lm, exp_nt


@pytest.mark.parametrize("server_flags,version,compat", [
    ("ABCHMQ", 1, 1),     # extended session security: NTLM2 session response
    ("ABCHM", 1, 1),      # plain NTLMv1 with LM response
    ("ABCHMQTU", 2, 3),   # NTLMv2 with target info and version
    ("ABCHMT", 2, 3),     # NTLMv2 without the session-security flag
])
def test_our_type3_agrees_with_ntlm_auth(server_flags, version, compat):
    s = server(server_flags)
    c = client(version)
    c.Flags = server_flags
    t2 = s.GenType2(c.GenType1())
    assert s.LastMethodSuccess, s.LastErrorText
    t3 = c.GenType3(t2)
    assert c.LastMethodSuccess, c.LastErrorText
    lm, nt, exp_lm, exp_nt = expected_responses(unb64(t2), t3, compat)
    assert nt == exp_nt
    assert lm == exp_lm
    assert "<username>User</username>" in varnok2.Ntlm().ParseType3(t3)


@pytest.mark.parametrize("compat,version,q", [(1, 1, True), (1, 1, False), (3, 2, True), (3, 2, False)])
def test_ntlm_auth_type3_checked_by_our_server(compat, version, q):
    """ntlm_auth answers our challenge; we compute the same Type 3 with the
    client challenge it chose and compare responses (CompareType3)."""
    s = server("ABCHMT" + ("Q" if q else ""))
    t2_text = s.GenType2(client(version).GenType1())
    t2 = na_messages.ChallengeMessage(unb64(t2_text))
    auth = na_messages.AuthenticateMessage(USER, hashed_password(), DOMAIN, WS, t2, compat)
    their = b64(auth.get_data())
    assert s.LoadType3(their), s.LastErrorText
    assert s.UserName == USER and s.Domain == DOMAIN and s.Workstation == WS
    if compat >= 3:
        # v2: rebuild the response from the blob's client challenge and time
        xml = s.ParseType3(their)
        nt = bytes.fromhex(xml.split("<ntChallengeResponse>")[1].split("<")[0])
        blob = nt[16:]
        nthash = md4(PASSWORD.encode("utf-16-le"))
        key = hmac.new(nthash, (USER.upper() + DOMAIN).encode("utf-16-le"), hashlib.md5).digest()
        proof = hmac.new(key, bytes(range(1, 9)) + blob, hashlib.md5).digest()
        assert nt[:16] == proof
    else:
        mine = client(1)
        mine.Flags = "ABCHMT" + ("Q" if q else "")
        mine.ClientChallenge = s.ClientChallenge
        ours = mine.GenType3(t2_text)
        prev = s.LastMethodSuccess
        assert s.CompareType3(ours, their)
        assert s.LastMethodSuccess == prev


def test_decode_errors():
    n = varnok2.Ntlm()
    assert n.ParseType3(b64(b"NTLMSSP\x00\x03\x00\x00\x00" + b"\x00" * 48)) == ""
    assert "TYPE3 message is not long enough." in n.LastErrorText
    only_dns = varnok2.Ntlm()
    only_dns.DnsDomainName = "x.test"
    only_dns.TargetName = "X"
    assert only_dns.GenType2(varnok2.Ntlm().GenType1()) == ""
    assert "NetBiosComputerName and NetBiosDomainName must be specified." in only_dns.LastErrorText
    # target info pairs without the end pair are read to the last whole pair
    ti = struct.pack("<HH", 1, 4) + "AB".encode("utf-16-le") + struct.pack("<HH", 2, 40)
    head = b"NTLMSSP\x00" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 0)
    head += struct.pack("<I", 0x00800001) + b"12345678" + b"\x00" * 8
    head += struct.pack("<HHI", len(ti), len(ti), 48)
    xml = n.ParseType2(b64(head + ti))
    assert "<netBiosComputerName>AB</netBiosComputerName>" in xml


def test_no_secrets_in_log():
    s = server()
    c = client(2)
    c.ClientChallenge = b64(b"\xAA\xBB\xCC\xDD\xEE\xFF\x11\x22")
    t3 = c.GenType3(s.GenType2(c.GenType1()))
    log = c.LastErrorText
    xml = varnok2.Ntlm().ParseType3(t3)
    nt_hex = xml.split("<ntChallengeResponse>")[1].split("<")[0]
    assert nt_hex[:32] not in log.upper()
    assert "AABBCCDDEEFF1122" not in log.upper()
    assert "ClientChallenge:  ****" in log or "ClientChallenge: ****" in log
    assert PASSWORD not in log
