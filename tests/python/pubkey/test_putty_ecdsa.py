"""PuTTY version-2 key files of ECDSA keys that puttygen writes (P-256, P-384, P-521, plain
and encrypted) load as SshKey, with the fingerprint `puttygen -l` gives. The private blob of
such a key is one mpint and its padding, whatever its length."""
import os
import shutil
import subprocess

import pytest

import varnok2

PUTTYGEN = shutil.which("puttygen")
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
PASS = "pp phrase"

pytestmark = pytest.mark.skipif(not PUTTYGEN, reason="needs putty-tools")


def puttygen(*args):
    r = subprocess.run([PUTTYGEN, *args], capture_output=True, text=True, timeout=60,
                       env=TOOLS_ENV, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.fixture(scope="module")
def ppk_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("ppk")
    pw, empty = d / "pw", d / "empty"
    pw.write_text(PASS + "\n")
    empty.write_text("")
    files = {}
    for bits in (256, 384, 521):
        for encrypted in (False, True):
            path = d / ("ecdsa%d%s.ppk" % (bits, "e" if encrypted else ""))
            args = ["-t", "ecdsa", "-b", str(bits), "-O", "private", "--ppk-param", "version=2",
                    "-o", str(path)]
            args += ["--new-passphrase", str(pw if encrypted else empty)]
            puttygen(*args)
            files[(bits, encrypted)] = path
    return files, pw


@pytest.mark.parametrize("bits", [256, 384, 521])
@pytest.mark.parametrize("encrypted", [False, True], ids=["plain", "encrypted"])
def test_puttygen_v2_ecdsa_keys_load_with_puttygens_fingerprint(ppk_files, bits, encrypted):
    files, pw = ppk_files
    path = files[(bits, encrypted)]
    # GenFingerprint gives the MD5 form; puttygen prints it with -E md5.
    args = ["-l", "-E", "md5", str(path)] + (["--old-passphrase", str(pw)] if encrypted else [])
    theirs = puttygen(*args).split()
    key = varnok2.SshKey()
    key.Password = PASS if encrypted else ""
    assert key.FromPuttyPrivateKey(path.read_text()), key.LastErrorText
    assert key.IsPrivateKey
    pub = puttygen(str(path), "-O", "public-openssh",
                   *(["--old-passphrase", str(pw)] if encrypted else [])).split()[:2]
    assert key.ToOpenSshPublicKey().split()[:2] == pub
    assert key.GenFingerprint().split() == theirs[:3]
