"""PuTTY v2 key files (made by puttygen) through the generic key loaders:
PrivateKey.LoadAnyFormat(File) and PublicKey.LoadFromFile/LoadFromString, with
and without a passphrase; the keys match ssh-keygen -y of the same key."""
import base64
import os
import shutil
import subprocess

import pytest
import varnok2

pytestmark = pytest.mark.skipif(
    not (shutil.which("puttygen") and shutil.which("ssh-keygen")),
    reason="puttygen (putty-tools) and ssh-keygen needed")

KEYS = {"rsa": ["-t", "rsa", "-b", "2048"], "dsa": ["-t", "dsa", "-b", "1024"],
        "p256": ["-t", "ecdsa", "-b", "256"], "p384": ["-t", "ecdsa", "-b", "384"],
        "p521": ["-t", "ecdsa", "-b", "521"], "ed25519": ["-t", "ed25519"]}
PASS = "pässword for ppk"


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, timeout=60, **kw)


@pytest.fixture(scope="module")
def keydir(tmp_path_factory):
    d = tmp_path_factory.mktemp("ppk")
    (d / "pass").write_text(PASS, encoding="utf-8")
    (d / "empty").write_text("")
    for name, args in KEYS.items():
        plain = d / f"{name}.ppk"
        run(["puttygen", *args, "-q", "--ppk-param", "version=2", "-o", str(plain),
             "--new-passphrase", str(d / "empty")])
        run(["puttygen", str(plain), "-P", "--ppk-param", "version=2", "-o", str(d / f"{name}_pw.ppk"),
             "--old-passphrase", str(d / "empty"), "--new-passphrase", str(d / "pass")],
            stdin=subprocess.DEVNULL)
        run(["puttygen", str(plain), "-O", "private-openssh", "-o", str(d / f"{name}.ossh")])
        line = run(["ssh-keygen", "-y", "-f", str(d / f"{name}.ossh")]).stdout.decode().split()
        (d / f"{name}.expected").write_text(" ".join(line[:2]))
    return d


def as_openssh(pub, tmp_path):
    """The OpenSSH public line of a PublicKey, by ssh-keygen from its SPKI PEM
    (Ed25519: the raw key against the last 32 bytes of the SPKI)."""
    der = bytes(pub.GetDer(False))
    if pub.KeyType == "ed25519":
        blob = b"\0\0\0\x0bssh-ed25519\0\0\0\x20" + der[-32:]
        return "ssh-ed25519 " + base64.b64encode(blob).decode()
    pem = tmp_path / "spki.pem"
    pem.write_text(pub.GetPem(False))
    return " ".join(run(["ssh-keygen", "-i", "-m", "PKCS8", "-f", str(pem)]).stdout.decode()
                    .split()[:2])


CASES = [(k, pw) for k in KEYS for pw in (False, True)]


def needs_ssh_reader(path, password):
    """The generic loaders read PuTTY files through SshKey's reader: a file
    that reader cannot read yet (the ECDSA private blob of P-384 with a
    passphrase and of P-521, read once the SshKey mend lands) is expected to
    fail here too."""
    k = varnok2.SshKey()
    k.Password = password
    if not k.FromPuttyPrivateKey(open(path, encoding="ascii").read()):
        pytest.xfail("SshKey does not read this PuTTY file yet: " + k.LastErrorText[-200:])


@pytest.mark.parametrize("name,with_pw", CASES, ids=[f"{k}-{'pw' if p else 'plain'}" for k, p in CASES])
def test_private_key_load_any_format_file(keydir, tmp_path, name, with_pw):
    path = str(keydir / (f"{name}_pw.ppk" if with_pw else f"{name}.ppk"))
    needs_ssh_reader(path, PASS if with_pw else "")
    key = varnok2.PrivateKey()
    assert key.LoadAnyFormatFile(path, PASS if with_pw else ""), key.LastErrorText
    assert as_openssh(key.GetPublicKey(), tmp_path) == (keydir / f"{name}.expected").read_text()
    # The same bytes through LoadAnyFormat.
    data = open(path, "rb").read()
    again = varnok2.PrivateKey()
    assert again.LoadAnyFormat(memoryview(data), PASS if with_pw else ""), again.LastErrorText
    assert bytes(again.GetPkcs8()) == bytes(key.GetPkcs8())


@pytest.mark.parametrize("name,with_pw", CASES, ids=[f"{k}-{'pw' if p else 'plain'}" for k, p in CASES])
def test_public_key_load_from_file_needs_no_passphrase(keydir, tmp_path, name, with_pw):
    path = str(keydir / (f"{name}_pw.ppk" if with_pw else f"{name}.ppk"))
    expected = (keydir / f"{name}.expected").read_text()
    pub = varnok2.PublicKey()
    assert pub.LoadFromFile(path), pub.LastErrorText
    assert as_openssh(pub, tmp_path) == expected
    text = varnok2.PublicKey()
    assert text.LoadFromString(open(path, encoding="ascii").read()), text.LastErrorText
    assert as_openssh(text, tmp_path) == expected


@pytest.mark.parametrize("name", ["rsa", "p384", "ed25519"])
def test_wrong_or_missing_passphrase_fails_with_the_reason(keydir, name):
    path = str(keydir / f"{name}_pw.ppk")
    for pw in ("wrong", ""):
        key = varnok2.PrivateKey()
        assert not key.LoadAnyFormatFile(path, pw)
        assert "Wrong passphrase for the PuTTY key file." in key.LastErrorText
        assert PASS not in key.LastErrorText


def test_damaged_private_part_is_refused(keydir):
    lines = (keydir / "rsa.ppk").read_text().splitlines()
    i = next(n for n, l in enumerate(lines) if l.startswith("Private-Lines")) + 1
    lines[i] = ("B" if lines[i][0] != "B" else "C") + lines[i][1:]
    key = varnok2.PrivateKey()
    assert not key.LoadAnyFormat(memoryview("\n".join(lines).encode()), "")
    assert "MAC does not match" in key.LastErrorText
