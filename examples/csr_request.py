"""Writes a certificate signing request for a P-256 key made by openssl, and checks it
with `openssl req -verify`.

    venv/bin/python examples/csr_request.py
"""
import os
import subprocess
import sys
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        key_path = os.path.join(d, "host.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", key_path], check=True,
                       capture_output=True, timeout=60)
        key = varnok2.PrivateKey()
        with open(key_path) as f:
            assert key.LoadPem(f.read()), key.LastErrorText

        csr = varnok2.Csr()
        csr.CommonName = "host.example"
        csr.Company = "Example Ltd"
        csr.Country = "GB"
        assert csr.AddSan("dnsname", "www.host.example"), csr.LastErrorText
        pem = csr.GenCsrPem(key)
        assert csr.LastMethodSuccess, csr.LastErrorText
        req = os.path.join(d, "host.csr")
        with open(req, "w") as f:
            f.write(pem)

        r = subprocess.run(["openssl", "req", "-in", req, "-verify", "-noout", "-subject"],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0 and "verify OK" in r.stdout + r.stderr, r.stderr
        assert "CN = host.example" in r.stdout, r.stdout
        print("openssl req -verify:", r.stdout.strip())


if __name__ == "__main__":
    main()
