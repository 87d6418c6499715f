#!/usr/bin/env python3
"""The MODP primes of RFC 2409 and RFC 3526: p = 2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) * pi) + k)."""
import random
def pi_digits(bits):
    # pi * 2^bits via Machin's formula with integer arithmetic
    prec = bits + 64
    one = 1 << prec
    def arctan_inv(x):
        total = 0; term = one // x; n = 1; sign = 1; x2 = x * x
        while term:
            total += sign * (term // n)
            term //= x2; n += 2; sign = -sign
        return total
    pi = 4 * (4 * arctan_inv(5) - arctan_inv(239))
    return pi >> 64
def isprime(n, k=20):
    if n < 2: return False
    for p in [2,3,5,7,11,13,17,19,23,29]:
        if n % p == 0: return n == p
    d, s = n - 1, 0
    while d % 2 == 0: d //= 2; s += 1
    for _ in range(k):
        a = random.randrange(2, n - 1); x = pow(a, d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1: break
        else: return False
    return True
ks = {768: 149686, 1024: 129093, 1536: 741804, 2048: 124476, 3072: 1690314, 4096: 240904, 6144: 929484, 8192: 4743158}
# Prints each prime's hexadecimal after checking that it is a safe prime.
for n, k in ks.items():
    pi = pi_digits(n - 130)  # floor(2^(n-130) * pi)
    p = 2**n - 2**(n - 64) - 1 + 2**64 * (pi + k)
    ok = isprime(p, 4) and isprime((p - 1) // 2, 4)
    assert ok, n
    print(n, format(p, 'X'))
