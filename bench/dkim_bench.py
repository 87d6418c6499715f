#!/usr/bin/env python3
"""DKIM signing and verification, the module's Dkim type beside dkimpy
(python3-dkim), alternating in one run: 1,000 e-mails of 50 KB (100 with
--quick), RSA-2048, rsa-sha256, simple and relaxed; ours with a pre-loaded
key (LoadPublicKey), dkimpy with a dnsfunc that returns the key record.

Run:  /usr/bin/python3 bench/dkim_bench.py [build-dir] [--quick]
"""
import base64
import os
import random
import subprocess
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

import dkim

N = 100 if benchlib.QUICK else 1000
ROUNDS = 3
DOMAIN, SELECTOR = b"example.com", b"sel"


def key():
    d = tempfile.mkdtemp(prefix="dkim-bench-")
    priv = os.path.join(d, "k.pem")
    subprocess.run(["openssl", "genrsa", "-out", priv, "2048"], check=True, capture_output=True)
    der = subprocess.run(["openssl", "rsa", "-in", priv, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    pub = subprocess.run(["openssl", "rsa", "-in", priv, "-pubout"], check=True,
                         capture_output=True).stdout.decode()
    return open(priv, "rb").read(), pub, b"v=DKIM1; k=rsa; p=" + base64.b64encode(der)


def messages():
    rnd = random.Random(7)
    words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet", b"  tab\t", b"mail"]
    out = []
    for i in range(N):
        lines, size = [], 0
        while size < 50_000:
            line = b" ".join(rnd.choice(words) for _ in range(12)) + b" \r\n"
            lines.append(line)
            size += len(line)
        out.append(b"From: Ann <ann@example.com>\r\nTo: Bob <bob@example.net>\r\n"
                   b"Subject: message %d\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
                   b"Message-ID: <%d@example.com>\r\n\r\n" % (i, i) + b"".join(lines))
    return out


def rows():
    priv, pub, record = key()
    msgs = messages()

    def dnsfunc(name, timeout=5):
        return record

    for canon in ("simple", "relaxed"):
        signer = varnok2.Dkim()
        signer.DkimDomain, signer.DkimSelector, signer.DkimCanon = "example.com", "sel", canon
        signer.DkimHeaders = "from:to:subject:date:message-id"
        assert signer.LoadDkimPk(priv.decode(), "")
        verifier = varnok2.Dkim()
        assert verifier.LoadPublicKey("sel", "example.com", pub)
        c = (canon.encode(), canon.encode())
        headers = [b"from", b"to", b"subject", b"date", b"message-id"]

        def ours_sign():
            return [bytes(signer.AddDkimSignature(memoryview(m))) for m in msgs]

        def theirs_sign():
            return [dkim.sign(m, SELECTOR, DOMAIN, priv, canonicalize=c, include_headers=headers)
                    + m for m in msgs]

        ours_signed = ours_sign()
        theirs_signed = theirs_sign()
        # Both sides accept each other's signatures before anything is timed.
        assert all(dkim.verify(s, dnsfunc=dnsfunc) for s in ours_signed[:5])
        assert all(verifier.VerifyDkimSignature(0, memoryview(s)) for s in theirs_signed[:5])

        def ours_both():
            for m in msgs:
                s = signer.AddDkimSignature(memoryview(m))
                assert verifier.VerifyDkimSignature(0, s)

        def theirs_both():
            for m in msgs:
                s = dkim.sign(m, SELECTOR, DOMAIN, priv, canonicalize=c, include_headers=headers)
                assert dkim.verify(s + m, dnsfunc=dnsfunc)

        def ours_verify():
            for s in theirs_signed:
                assert verifier.VerifyDkimSignature(0, memoryview(s))

        def theirs_verify():
            for s in theirs_signed:
                assert dkim.verify(s, dnsfunc=dnsfunc)

        size = "%d x 50 KB" % N
        yield (("sign + verify, rsa-sha256 2048, %s: Dkim vs dkimpy" % canon, size)
               + benchlib.pairs(ours_both, theirs_both, ROUNDS))
        yield (("verify, rsa-sha256 2048, %s: Dkim vs dkimpy" % canon, size)
               + benchlib.pairs(ours_verify, theirs_verify, ROUNDS))


if __name__ == "__main__":
    benchlib.main("dkim", rows)
