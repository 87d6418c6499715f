"""Loads and writes private keys through PrivateKey beside python3-cryptography
in the same run: PEM and encrypted PEM loads, PKCS#8 DER output and the
OpenSSH private-key load.

Usage: /usr/bin/python3 bench/keys_bench.py [build-dir] [--quick]
Ratios are anchor time / our time (above 1: ours is faster), medians of
several alternating pairs.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else "build"
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa  # noqa: E402

QUICK = "--quick" in sys.argv
PAIRS = 5 if QUICK else 11
REPS = 20 if QUICK else 100


def timed(fn, reps):
    t = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - t) / reps


def ratio(ours, anchor, reps=REPS):
    o, a = [], []
    for _ in range(PAIRS):
        o.append(timed(ours, reps))
        a.append(timed(anchor, reps))
    o, a = statistics.median(o), statistics.median(a)
    return o, a, a / o


def row(name, ours, anchor, reps=REPS):
    o, a, r = ratio(ours, anchor, reps)
    print("%-34s ours %9.1f us  anchor %9.1f us  ratio %5.2f" % (name, o * 1e6, a * 1e6, r))


def load_pem(data, password=None):
    """The anchor's load without its RSA key check (ours does not check keys on load)."""
    try:
        return serialization.load_pem_private_key(data, password, unsafe_skip_rsa_key_validation=True)
    except TypeError:
        return serialization.load_pem_private_key(data, password)


def keys():
    yield "RSA-2048", rsa.generate_private_key(public_exponent=65537, key_size=2048)
    yield "P-256", ec.generate_private_key(ec.SECP256R1())
    yield "Ed25519", ed25519.Ed25519PrivateKey.generate()


def main():
    for name, key in keys():
        pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
        text = pem.decode()
        ours = varnok2.PrivateKey()
        row(name + " PEM load", lambda: ours.LoadPem(text),
            lambda: load_pem(pem))
        theirs = load_pem(pem)
        row(name + " PKCS#8 DER out", lambda: ours.GetPkcs8(),
            lambda: theirs.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                         serialization.NoEncryption()))
        enc = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.BestAvailableEncryption(b"password"))
        enc_text = enc.decode()
        row(name + " encrypted PEM load", lambda: ours.LoadEncryptedPem(enc_text, "password"),
            lambda: load_pem(enc, b"password"), max(1, REPS // 10))
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "id")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "pw", "-a", "16", "-f", path], check=True,
                       stdin=subprocess.DEVNULL)
        data = open(path, "rb").read()
        text = data.decode()
        ours = varnok2.PrivateKey()
        try:
            serialization.load_ssh_private_key(data, b"pw")
            anchor = lambda: serialization.load_ssh_private_key(data, b"pw")  # noqa: E731
        except Exception as e:  # the anchor needs the bcrypt module
            print("OpenSSH load: no anchor (%s)" % e)
            return
        row("Ed25519 OpenSSH load (bcrypt 16)", lambda: ours.LoadEncryptedPem(text, "pw"), anchor, 2)


if __name__ == "__main__":
    main()
