"""An RSA key made by openssl for the DKIM tests: the private key's PEM, the public
key's PEM and its DNS record."""
import base64
import os
import shutil
import subprocess
import tempfile

# openssl runs without a preloaded sanitizer runtime.
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def rsa_key(bits, prefix):
    d = tempfile.mkdtemp(prefix=prefix)
    try:
        priv = os.path.join(d, "k.pem")
        subprocess.run(["openssl", "genrsa", "-out", priv, str(bits)], check=True,
                       capture_output=True, env=TOOLS_ENV)
        pub = subprocess.run(["openssl", "rsa", "-in", priv, "-pubout"], check=True,
                             capture_output=True, env=TOOLS_ENV).stdout.decode()
        der = subprocess.run(["openssl", "rsa", "-in", priv, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True, env=TOOLS_ENV).stdout
        return {"priv": open(priv, "rb").read(), "pub": pub,
                "record": b"v=DKIM1; k=rsa; p=" + base64.b64encode(der)}
    finally:
        shutil.rmtree(d, ignore_errors=True)
