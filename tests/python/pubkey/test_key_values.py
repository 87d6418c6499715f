"""Keys whose numbers no RSA or DSA key can have are refused at load. The numbers come from a
fixed seed (the same every run); python3-cryptography is the oracle where it judges the same
rule, and a case it does not judge (a negative or short modulus, q not dividing p-1) is only
checked against our loader."""
import random

import pytest
import varnok2
from cryptography.hazmat.primitives.asymmetric import rsa


def _probable_prime(n, rng):
    if n < 4 or n % 2 == 0:
        return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(24):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def _prime(bits, rng):
    while True:
        c = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
        if _probable_prime(c, rng):
            return c


def _der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def _tlv(tag, body):
    return bytes([tag]) + _der_len(len(body)) + body


def _int(v):
    return _tlv(2, v.to_bytes((v.bit_length() + 8) // 8 or 1, "big", signed=True))


def _seq(*parts):
    return _tlv(0x30, b"".join(parts))


_RNG = random.Random(20261228)
_P, _Q = _prime(320, _RNG), _prime(320, _RNG)
N, E = _P * _Q, 65537

# (case, n, e, cryptography refuses the same numbers: True, or None when it does not judge)
RSA_CASES = [
    ("good", N, E, False),
    ("negative n", -N, E, None),
    ("zero n", 0, E, None),
    ("even n", N + 1, E, None),
    ("short n", _prime(255, _RNG) * _prime(255, _RNG), E, None),
    ("e is 1", N, 1, True),
    ("e is 2", N, 2, True),
    ("even e", N, 65536, True),
    ("e equals n", N, N, True),
    ("e above n", N, N + 2, True),
    ("negative e", N, -E, None),
]


def _oracle_refuses(n, e):
    try:
        rsa.RSAPublicNumbers(e, n).public_key()
        return False
    except ValueError:
        return True


@pytest.mark.parametrize("case,n,e,oracle", RSA_CASES, ids=[c[0] for c in RSA_CASES])
def test_rsa_public_numbers(case, n, e, oracle):
    if oracle is not None:
        assert _oracle_refuses(n, e) == oracle
    good = case == "good"
    k = varnok2.PublicKey()
    assert k.LoadFromBinary(memoryview(_seq(_int(n), _int(e)))) == good, k.LastErrorText
    if not good:
        assert "RSA" in k.LastErrorText
    # The same numbers as an XML key value (magnitudes only: a sign cannot be written).
    if n > 0 and e > 0:
        import base64
        b64 = lambda v: base64.b64encode(v.to_bytes((v.bit_length() + 7) // 8 or 1, "big")).decode()
        x = varnok2.PublicKey()
        xml = f"<RSAKeyValue><Modulus>{b64(n)}</Modulus><Exponent>{b64(e)}</Exponent></RSAKeyValue>"
        assert x.LoadFromString(xml) == good, x.LastErrorText


def _dsa_domain(rng):
    q = _prime(160, rng)
    while True:
        p = (rng.getrandbits(512 - 160) | (1 << (512 - 161))) * q * 2 + 1
        if _probable_prime(p, rng):
            break
    h = 2
    while pow(h, (p - 1) // q, p) == 1:
        h += 1
    return p, q, pow(h, (p - 1) // q, p)


_DP, _DQ, _DG = _dsa_domain(random.Random(7))
_DX = 123456789
_DY = pow(_DG, _DX, _DP)


def _next_prime(n, rng):
    n += 2
    while not _probable_prime(n, rng):
        n += 2
    return n


_QQ = _next_prime(_DQ, random.Random(8))

DSA_CASES = [
    ("good", _DP, _DQ, _DG, True),
    ("q does not divide p-1", _DP, _QQ if (_DP - 1) % _QQ else _QQ + 2, _DG, False),
    ("g is 1", _DP, _DQ, 1, False),
    ("g is 0", _DP, _DQ, 0, False),
    ("g is p", _DP, _DQ, _DP, False),
]


@pytest.mark.parametrize("case,p,q,g,good", DSA_CASES, ids=[c[0] for c in DSA_CASES])
def test_dsa_domain_parameters(case, p, q, g, good):
    alg = _seq(_tlv(6, bytes.fromhex("2a8648ce380401")), _seq(_int(p), _int(q), _int(g)))
    spki = _seq(alg, _tlv(3, b"\x00" + _int(_DY)))
    k = varnok2.PublicKey()
    assert k.LoadFromBinary(memoryview(spki)) == good, k.LastErrorText
    if not good:
        assert "DSA" in k.LastErrorText


def _ssh_string(b):
    return len(b).to_bytes(4, "big") + b


def _ssh_mpint(v):
    return _ssh_string(v.to_bytes((v.bit_length() + 8) // 8, "big", signed=True) if v else b"")


@pytest.mark.parametrize("case,n,e,oracle", [c for c in RSA_CASES if c[1] >= 0 and c[2] > 0],
                         ids=[c[0] for c in RSA_CASES if c[1] >= 0 and c[2] > 0])
def test_rsa_numbers_in_openssh_form(case, n, e, oracle):
    import base64
    blob = _ssh_string(b"ssh-rsa") + _ssh_mpint(e) + _ssh_mpint(n)
    k = varnok2.PublicKey()
    assert k.LoadFromString("ssh-rsa " + base64.b64encode(blob).decode() + " test") == (case == "good"), \
        k.LastErrorText
