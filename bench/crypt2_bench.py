#!/usr/bin/env python3
"""Crypt2's EncryptBytes (AES-256-CBC, AES-256-GCM, ChaCha20-Poly1305) and
HashBytes (SHA-256, SHA-512, SHA3-256) beside python3-cryptography and hashlib, the calls
a Python user would make instead, alternately in one process, on 64 MiB and
on 64 bytes, and SHA-512 again on 256 MiB in CPU time. Each pair is checked once to give the same bytes.

    /usr/bin/python3 bench/crypt2_bench.py [build-dir] [--quick]
"""
import hashlib
import os
import time

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

BIG = (16 if benchlib.QUICK else 64) << 20
# SHA-512 once more on a larger input (256 MiB, 64 with --quick), the size its
# aim in run_all is stated for.
HASH_BIG = (64 if benchlib.QUICK else 256) << 20
SMALL = 64
BIG_PAIRS = 3 if benchlib.QUICK else 7
SMALL_PAIRS = 5 if benchlib.QUICK else 9
LOOPS = 2000 if benchlib.QUICK else 20000

KEY = bytes(range(32))
IV16 = bytes(range(16))
IV12 = bytes(range(12))


def crypt2(alg, mode, iv):
    c = varnok2.Crypt2()
    c.CryptAlgorithm = alg
    c.CipherMode = mode
    c.KeyLength = 256
    c.SecretKey = memoryview(KEY)
    c.IV = memoryview(iv)
    return c


def cbc_anchor(data):
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(KEY), modes.CBC(IV16)).encryptor()
    return enc.update(padded) + enc.finalize()


def cases():
    cbc = crypt2("aes", "cbc", IV16)
    gcm = crypt2("aes", "gcm", IV12)
    cha = crypt2("chacha20", "aead", IV12)
    aesgcm = AESGCM(KEY)
    chapoly = ChaCha20Poly1305(KEY)
    sha256 = varnok2.Crypt2()
    sha256.HashAlgorithm = "sha256"
    sha512 = varnok2.Crypt2()
    sha512.HashAlgorithm = "sha512"
    sha3 = varnok2.Crypt2()
    sha3.HashAlgorithm = "sha3-256"
    return [
        ("EncryptBytes AES-256-CBC / cryptography Cipher", cbc.EncryptBytes, cbc_anchor, None),
        ("EncryptBytes AES-256-GCM / cryptography AESGCM", gcm.EncryptBytes,
         lambda d: aesgcm.encrypt(IV12, d, None), 16),
        ("EncryptBytes ChaCha20-Poly1305 / cryptography", cha.EncryptBytes,
         lambda d: chapoly.encrypt(IV12, d, None), 16),
        ("HashBytes SHA-256 / hashlib", sha256.HashBytes, lambda d: hashlib.sha256(d).digest(),
         None),
        ("HashBytes SHA-512 / hashlib", sha512.HashBytes, lambda d: hashlib.sha512(d).digest(),
         None),
        ("HashBytes SHA3-256 / hashlib", sha3.HashBytes, lambda d: hashlib.sha3_256(d).digest(),
         None),
    ]


def rows():
    big = os.urandom(BIG)
    small = os.urandom(SMALL)
    for name, ours_fn, anchor, tag in cases():
        for data, n in ((small, SMALL), (big, BIG)):
            view = memoryview(data)

            def ours(_d, f=ours_fn, v=view):
                return f(v)
            want = anchor(data)
            got = bytes(ours(data))
            if tag:
                want = want[:-tag]
            assert got == want, name
            if n == SMALL:
                def loop_ours(f=ours, d=data):
                    for _ in range(LOOPS):
                        f(d)

                def loop_anchor(f=anchor, d=data):
                    for _ in range(LOOPS):
                        f(d)
                t_ours, t_anchor = benchlib.pairs(loop_ours, loop_anchor, SMALL_PAIRS)
                yield name, n, t_ours / LOOPS, t_anchor / LOOPS
            else:
                t_ours, t_anchor = benchlib.pairs(lambda f=ours, d=data: f(d),
                                                  lambda f=anchor, d=data: f(d), BIG_PAIRS)
                yield name, n, t_ours, t_anchor
    yield sha512_large()


def sha512_large():
    data = os.urandom(HASH_BIG)
    view = memoryview(data)
    c = varnok2.Crypt2()
    c.HashAlgorithm = "sha512"
    assert bytes(c.HashBytes(view)) == hashlib.sha512(data).digest()
    # In the thread's CPU time (both sides run in the calling thread): on a
    # loaded machine the wait for a core is not charged to either.
    t_ours, t_anchor = benchlib.pairs(lambda: cpu_timed(lambda: c.HashBytes(view)),
                                      lambda: cpu_timed(lambda: hashlib.sha512(data).digest()),
                                      BIG_PAIRS, timer=benchlib.self_timed)
    return "HashBytes SHA-512 / hashlib, CPU time", HASH_BIG, t_ours, t_anchor


def cpu_timed(fn):
    t0 = time.thread_time()
    fn()
    return time.thread_time() - t0


if __name__ == "__main__":
    benchlib.main("crypt2", rows)
