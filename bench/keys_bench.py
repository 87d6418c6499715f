#!/usr/bin/env python3
"""Loads and writes private keys through PrivateKey beside python3-cryptography
in the same run: PEM and encrypted PEM loads, PKCS#8 DER output (checked equal
to the anchor's once) and the OpenSSH private-key load, alternating, medians
of eleven pairs (five with --quick), each run a batch of calls.

Usage: /usr/bin/python3 bench/keys_bench.py [build-dir] [--quick]
The anchor's RSA load skips its key check, which ours does not run on load,
where its version offers that; the row says when it cannot.
"""
import os
import subprocess
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa  # noqa: E402

PAIRS = 5 if benchlib.QUICK else 11
REPS = 20 if benchlib.QUICK else 100


def per_call(name, size, ours, anchor, reps=REPS):
    """A row of the time per call, each run a batch of `reps` calls."""
    def batch(fn):
        return lambda: [fn() for _ in range(reps)]
    o, a = benchlib.pairs(batch(ours), batch(anchor), PAIRS)
    return name, size, o / reps, a / reps


def load_pem(data, password=None):
    """The anchor's load without its RSA key check where it offers that (ours
    does not check keys on load)."""
    try:
        return serialization.load_pem_private_key(data, password, unsafe_skip_rsa_key_validation=True)
    except TypeError:
        return serialization.load_pem_private_key(data, password)


def anchor_checks_rsa():
    try:
        serialization.load_pem_private_key(b"", None, unsafe_skip_rsa_key_validation=True)
    except TypeError:
        return True
    except ValueError:
        return False
    return False


def keys():
    yield "RSA-2048", rsa.generate_private_key(public_exponent=65537, key_size=2048)
    yield "P-256", ec.generate_private_key(ec.SECP256R1())
    yield "Ed25519", ed25519.Ed25519PrivateKey.generate()


def der_of(key):
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def secret(key):
    if hasattr(key, "private_numbers"):
        return key.private_numbers()
    return key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                             serialization.NoEncryption())


def key_rows(name, key):
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    text = pem.decode()
    ours = varnok2.PrivateKey()
    assert ours.LoadPem(text), ours.LastErrorText
    theirs = load_pem(pem)
    ours_der, theirs_der = bytes(ours.GetPkcs8()), der_of(theirs)
    # The same key either way; the two may differ in the optional fields.
    assert secret(serialization.load_der_private_key(ours_der, None)) == secret(theirs)
    same = "" if ours_der == theirs_der else ", %d vs %d B" % (len(ours_der), len(theirs_der))
    check = " (anchor checks key)" if name.startswith("RSA") and anchor_checks_rsa() else ""
    yield per_call(name + " PEM load vs load_pem_private_key" + check, len(pem),
                   lambda: ours.LoadPem(text), lambda: load_pem(pem))
    yield per_call(name + " GetPkcs8 vs private_bytes(DER)" + same, len(pem),
                   lambda: ours.GetPkcs8(), lambda: der_of(theirs))
    enc = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.BestAvailableEncryption(b"password"))
    enc_text = enc.decode()
    assert ours.LoadEncryptedPem(enc_text, "password"), ours.LastErrorText
    yield per_call(name + " encrypted PEM load" + check, len(enc),
                   lambda: ours.LoadEncryptedPem(enc_text, "password"),
                   lambda: load_pem(enc, b"password"), max(1, REPS // 10))


def openssh_rows():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "id")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "pw", "-a", "16", "-f", path], check=True,
                       stdin=subprocess.DEVNULL)
        data = open(path, "rb").read()
    text = data.decode()
    ours = varnok2.PrivateKey()
    assert ours.LoadEncryptedPem(text, "pw"), ours.LastErrorText
    try:
        serialization.load_ssh_private_key(data, b"pw")
    except Exception as e:  # the anchor needs the bcrypt module
        print("OpenSSH load: no anchor (%s)" % e, file=sys.stderr)
        return
    yield per_call("Ed25519 OpenSSH load (bcrypt 16 rounds)", len(data),
                   lambda: ours.LoadEncryptedPem(text, "pw"),
                   lambda: serialization.load_ssh_private_key(data, b"pw"), 2)


def rows():
    for name, key in keys():
        yield from key_rows(name, key)
    yield from openssh_rows()


if __name__ == "__main__":
    benchlib.main("pubkey", rows)
