"""Ssh and SshKey against OpenSSH's sshd on loopback."""
import base64
import hashlib
import os
import re
import shutil
import socket
import subprocess
import threading
import xml.etree.ElementTree as ET

import pytest

import sshd_peer
from daemons import MultiEcho
from sshd_peer import Sshd

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Host keys and user keys made once for the module."""
    d = tmp_path_factory.mktemp("sshkeys")
    host = Sshd.make_host_keys(str(d))
    user = {}
    for kind, bits in (("ed25519", None), ("ecdsa", 256), ("rsa", 3072)):
        user[kind] = sshd_peer.keygen(d / ("user_" + kind), kind, bits)
    user["other"] = sshd_peer.keygen(d / "user_other", "ed25519")
    user["encrypted"] = sshd_peer.keygen(d / "user_enc", "ed25519", passphrase="s3cret pass")
    return {"host": host, "user": user, "dir": d}


@pytest.fixture
def sshd(tmp_path, keys):
    with Sshd(tmp_path / "sshd", host_keys=keys["host"]) as s:
        for kind in ("ed25519", "ecdsa", "rsa", "encrypted"):
            s.authorize(keys["user"][kind] + ".pub")
        yield s


def load_key(path, password=""):
    k = varnok2.SshKey()
    k.Password = password
    with open(path) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def connect(server, keys, **settings):
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    ssh.ConnectTimeoutMs = 5000
    ssh.IdleTimeoutMs = 10000
    for name, value in settings.items():
        setattr(ssh, name, value)
    assert ssh.Connect("127.0.0.1", server.port), ssh.LastErrorText
    return ssh


def login(server, keys, **settings):
    server.authorize(keys["user"]["ed25519"] + ".pub")
    ssh = connect(server, keys, **settings)
    assert ssh.AuthenticatePk(server.user, load_key(keys["user"]["ed25519"])), ssh.LastErrorText
    return ssh


# ---------------------------------------------------------------- host keys

def known_hosts_line(keys, port, kind="ed25519", host=None):
    with open(keys["host"][kind] + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    return "%s %s %s\n" % (host or "[127.0.0.1]:%d" % port, typ, b64)


@pytest.mark.parametrize("case", ["plain", "hashed", "pattern", "sha256", "md5", "own-form",
                                  "wrong", "unknown", "changed"])
def test_host_key_trust(sshd, keys, tmp_path, monkeypatch, case):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    kh = home / ".ssh" / "known_hosts"
    ssh = varnok2.Ssh()
    ssh.ConnectTimeoutMs = 5000
    pub = keys["host"]["ed25519"] + ".pub"
    expect = True
    if case in ("plain", "hashed"):
        kh.write_text(known_hosts_line(keys, sshd.port))
        if case == "hashed":
            subprocess.run([sshd_peer.KEYGEN, "-H", "-f", str(kh)], check=True, capture_output=True, timeout=10)
            assert kh.read_text().startswith("|1|")
    elif case == "pattern":
        kh.write_text("# comment\n" + known_hosts_line(keys, sshd.port, host="example.org,[127.0.0.?]:*"))
    elif case == "sha256":
        ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(pub)
    elif case == "md5":
        ssh.HostKeyFingerprint = "MD5:" + sshd_peer.md5_fingerprint(pub)
    elif case == "own-form":
        ssh.HostKeyFingerprint = "ssh-ed25519 256 " + sshd_peer.md5_fingerprint(pub)
    elif case == "wrong":
        ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["user"]["other"] + ".pub")
        expect, reason = False, "host key changed"
    elif case == "unknown":
        kh.write_text(known_hosts_line(keys, sshd.port, host="[127.0.0.1]:1"))
        expect, reason = False, "unknown host"
    elif case == "changed":
        with open(keys["user"]["other"] + ".pub") as f:
            typ, b64 = f.read().split()[:2]
        kh.write_text("[127.0.0.1]:%d %s %s\n" % (sshd.port, typ, b64))
        expect, reason = False, "host key changed"
    ok = ssh.Connect("127.0.0.1", sshd.port)
    assert ok == expect, ssh.LastErrorText
    if not expect:
        assert reason in ssh.LastErrorText
        assert not ssh.IsConnected
        assert "userauth" not in sshd.log_text().lower()
    else:
        assert ssh.HostKeyFingerprint == "ssh-ed25519 256 " + sshd_peer.md5_fingerprint(pub)


@pytest.mark.parametrize("kind,alg", [("ed25519", "ssh-ed25519"), ("ecdsa", "ecdsa-sha2-nistp256"),
                                      ("rsa", "rsa-sha2-512"), ("rsa", "rsa-sha2-256")])
def test_host_key_fingerprint_matches_ssh_keygen(sshd, keys, kind, alg):
    pub = keys["host"][kind] + ".pub"
    ssh = varnok2.Ssh()
    ssh.HostKeyAlg = alg
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(pub)
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    assert ssh.LastJsonData().StringOf("hostKeyAlg") == alg
    fp = ssh.HostKeyFingerprint
    assert fp.split()[-1] == sshd_peer.md5_fingerprint(pub)
    bits = subprocess.run([sshd_peer.KEYGEN, "-l", "-f", pub], capture_output=True, text=True).stdout.split()[0]
    assert fp.split()[1] == bits


# ---------------------------------------------------------------- algorithms

@pytest.mark.parametrize("kind,bits,alg", [("ecdsa", 384, "ecdsa-sha2-nistp384"), ("ecdsa", 521, "ecdsa-sha2-nistp521"),
                                           ("dsa", 1024, "ssh-dss")])
def test_host_keys_of_the_larger_curves_and_dsa(tmp_path, keys, kind, bits, alg):
    path = sshd_peer.keygen(tmp_path / ("host_%d" % bits), kind, bits)
    extra = "HostKeyAlgorithms +ssh-dss" if kind == "dsa" else ""
    with Sshd(tmp_path / "sshd", extra, host_keys={kind: path}) as server:
        ssh = varnok2.Ssh()
        ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(path + ".pub")
        ssh.ConnectTimeoutMs = 5000
        # ssh-dss is offered only when named
        if alg == "ssh-dss":
            assert not ssh.Connect("127.0.0.1", server.port)
            ssh.HostKeyAlg = "ssh-dss"
        assert ssh.Connect("127.0.0.1", server.port), ssh.LastErrorText
        assert ssh.LastJsonData().StringOf("hostKeyAlg") == alg
        assert ssh.HostKeyFingerprint.split()[-1] == sshd_peer.md5_fingerprint(path + ".pub")
        # the fingerprint of another key is refused
        wrong = varnok2.Ssh()
        wrong.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
        assert not wrong.Connect("127.0.0.1", server.port)

@pytest.mark.parametrize("kex", ["curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
                                 "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                                 "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512",
                                 "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256",
                                 "diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1",
                                 "diffie-hellman-group1-sha1"])
def test_key_exchange_matches_sshd(tmp_path, keys, kex):
    with Sshd(tmp_path / "sshd", "KexAlgorithms " + kex, host_keys=keys["host"]) as server:
        # the retired group1 exchange is offered only when UncommonOptions names it
        legacy = {"UncommonOptions": kex} if kex == "diffie-hellman-group1-sha1" else {}
        ssh = connect(server, keys, **legacy)
        assert ssh.LastJsonData().StringOf("keyExchangeAlg") == kex
        log = server.log_text()
        assert "kex: algorithm: " + kex in log
        assert "kex-strict-c-v00@openssh.com" in log
        # the session keys work: a login and a command over them, then a new exchange
        server.authorize(keys["user"]["ed25519"] + ".pub")
        assert ssh.AuthenticatePk(server.user, load_key(keys["user"]["ed25519"])), ssh.LastErrorText
        assert ssh.ReKey(), ssh.LastErrorText
        assert ssh.QuickCommand("echo ok", "utf-8") == "ok\n"
        ssh.Disconnect()


def transfer(ssh, size=16 * 1024 * 1024):
    """size bytes into sha256sum and size bytes out of head; both exact."""
    data = os.urandom(size)
    ch = ssh.OpenSessionChannel()
    assert ch > 0, ssh.LastErrorText
    assert ssh.SendReqExec(ch, "sha256sum"), ssh.LastErrorText
    assert ssh.ChannelSendData(ch, memoryview(data)), ssh.LastErrorText
    assert ssh.ChannelSendEof(ch)
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert ssh.GetReceivedText(ch, "utf-8").split()[0] == hashlib.sha256(data).hexdigest()
    assert ssh.ChannelReceivedExitStatus(ch) and ssh.GetChannelExitStatus(ch) == 0
    ssh.ChannelRelease(ch)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "head -c %d /dev/zero | tr '\\0' 'x'" % size), ssh.LastErrorText
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    got = bytes(ssh.GetReceivedData(ch))
    assert got == b"x" * size
    ssh.ChannelRelease(ch)


CIPHER_MAC = [("chacha20-poly1305@openssh.com", None), ("aes128-gcm@openssh.com", None),
              ("aes256-gcm@openssh.com", None), ("aes128-cbc", "hmac-sha2-256"),
              ("aes192-cbc", "hmac-sha2-512-etm@openssh.com"), ("aes256-cbc", "hmac-sha1"),
              ("3des-cbc", "hmac-sha2-256-etm@openssh.com")] + \
    [(c, "hmac-sha2-256-etm@openssh.com") for c in ("aes128-ctr", "aes192-ctr", "aes256-ctr")] + \
    [("aes128-ctr", m) for m in ("hmac-sha2-512-etm@openssh.com", "hmac-sha1-etm@openssh.com", "hmac-sha2-256",
                                 "hmac-sha2-512", "hmac-sha1", "hmac-sha1-96", "hmac-md5")]


@pytest.mark.parametrize("cipher,mac,compress", [(c, m, False) for c, m in CIPHER_MAC] +
                         [("chacha20-poly1305@openssh.com", None, True), ("aes128-ctr", "hmac-sha2-256", True),
                          ("aes256-gcm@openssh.com", None, True)])
def test_cipher_and_mac_with_rekeying(tmp_path, keys, cipher, mac, compress):
    extra = "RekeyLimit 1M\nCiphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc\n" + ("MACs " + mac if mac else "")
    with Sshd(tmp_path / "sshd", extra, host_keys=keys["host"]) as server:
        server.authorize(keys["user"]["ed25519"] + ".pub")
        # the retired MACs are offered only when UncommonOptions names them
        legacy = {"UncommonOptions": mac} if mac in ("hmac-sha1-96", "hmac-md5") else {}
        ssh = connect(server, keys, ForceCipher=cipher, EnableCompression=compress, **legacy)
        js = ssh.LastJsonData()
        assert js.StringOf("outgoingCompression") == ("zlib@openssh.com" if compress else "none")
        assert js.StringOf("outgoingCryptAlg") == cipher
        assert ssh.AuthenticatePk(server.user, load_key(keys["user"]["ed25519"])), ssh.LastErrorText
        transfer(ssh)
        ssh.Disconnect()
        assert "kex: client->server cipher: " + cipher in server.log_text()
        if mac:
            assert "MAC: " + mac in server.log_text() or mac in server.log_text()


# ---------------------------------------------------------------- authentication

@pytest.mark.parametrize("kind", ["ed25519", "ecdsa", "rsa"])
def test_authenticate_pk(sshd, keys, kind):
    ssh = connect(sshd, keys)
    assert ssh.AuthenticatePk(sshd.user, load_key(keys["user"][kind])), ssh.LastErrorText
    assert ssh.AuthFailReason == 0
    assert ssh.QuickCommand("echo hello", "utf-8") == "hello\n"


def test_authenticate_pk_encrypted_key(sshd, keys):
    ssh = connect(sshd, keys)
    key = load_key(keys["user"]["encrypted"], "s3cret pass")
    assert ssh.AuthenticatePk(sshd.user, key), ssh.LastErrorText
    assert "s3cret" not in ssh.LastErrorText and "s3cret" not in key.LastErrorText


def test_wrong_key_and_wrong_password_refused(sshd, keys):
    ssh = connect(sshd, keys)
    assert not ssh.AuthenticatePk(sshd.user, load_key(keys["user"]["other"]))
    assert ssh.AuthFailReason == 5
    assert not ssh.AuthenticatePw(sshd.user, "definitely-not-the-password")
    assert ssh.AuthFailReason == 5
    assert "definitely-not-the-password" not in ssh.LastErrorText
    assert ssh.IsConnected
    # Not authenticated: channels are refused.
    assert ssh.OpenSessionChannel() == -1


def test_get_auth_methods(sshd, keys):
    ssh = connect(sshd, keys)
    methods = ssh.GetAuthMethods()
    assert "publickey" in methods.split(",") and "password" in methods.split(","), methods
    assert not ssh.IsConnected


# ---------------------------------------------------------------- channels

def test_quick_command_stderr_and_exit_status(sshd, keys):
    ssh = login(sshd, keys)
    assert ssh.QuickCommand("echo out; echo err >&2", "utf-8") == "out\n"
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "echo out; echo err >&2; exit 7")
    assert ssh.ChannelReceiveToClose(ch)
    assert ssh.GetReceivedText(ch, "utf-8") == "out\n"
    assert ssh.GetReceivedStderrText(ch, "utf-8") == "err\n"
    assert ssh.ChannelReceivedExitStatus(ch) and ssh.GetChannelExitStatus(ch) == 7
    assert ssh.ChannelReceivedEof(ch) and ssh.ChannelReceivedClose(ch)
    ssh.StderrToStdout = True
    assert ssh.QuickCommand("echo out; echo err >&2", "utf-8") == "out\nerr\n"
    # A command that the server refuses to run still gives a clean answer.
    assert ssh.QuickCommand("exit 3", "utf-8") == ""


def test_shell_and_env(sshd, keys):
    ssh = login(sshd, keys)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqShell(ch), ssh.LastErrorText
    assert ssh.ChannelSendString(ch, "echo shell-$((6*7))\nexit\n", "utf-8")
    assert ssh.ChannelReceiveToClose(ch)
    assert "shell-42" in ssh.GetReceivedText(ch, "utf-8")


def test_direct_tcpip_echo(sshd, keys):
    echo = EchoServer()
    ssh = login(sshd, keys)
    ch = ssh.OpenDirectTcpIpChannel("127.0.0.1", echo.port)
    assert ch > 0, ssh.LastErrorText
    data = os.urandom(300000)
    assert ssh.ChannelSendData(ch, memoryview(data))
    assert ssh.ChannelSendEof(ch)
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert bytes(ssh.GetReceivedData(ch)) == data
    echo.close()


def test_killed_server_is_noticed(tmp_path, keys):
    server = Sshd(tmp_path / "sshd", host_keys=keys["host"])
    ssh = login(server, keys)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "sleep 30")
    server.stop()
    ssh.ReadTimeoutMs = 3000
    assert not ssh.ChannelReceiveToClose(ch) or not ssh.IsConnected


# ---------------------------------------------------------------- keys

@pytest.mark.parametrize("kind", ["ed25519", "ecdsa", "rsa"])
def test_ssh_key_public_forms_match_ssh_keygen(keys, kind):
    path = keys["user"][kind]
    key = load_key(path)
    assert key.IsPrivateKey
    with open(path + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    line = key.ToOpenSshPublicKey()
    assert line.split()[:2] == [typ, b64]
    assert key.GenFingerprint().split()[-1] == sshd_peer.md5_fingerprint(path + ".pub")
    pub = varnok2.SshKey()
    assert pub.FromOpenSshPublicKey(line)
    assert not pub.IsPrivateKey
    assert pub.ToOpenSshPublicKey().split()[:2] == [typ, b64]


def test_generated_ed25519_key_authenticates(sshd, keys, tmp_path):
    key = varnok2.SshKey()
    key.Comment = "made-here"
    assert key.GenerateEd25519Key()
    pub = tmp_path / "gen.pub"
    pub.write_text(key.ToOpenSshPublicKey())
    # ssh-keygen reads what we wrote.
    out = subprocess.run([sshd_peer.KEYGEN, "-l", "-E", "md5", "-f", str(pub)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert key.GenFingerprint() == "ssh-ed25519  " + out.stdout.split()[1][4:]
    sshd.authorize(str(pub))
    ssh = connect(sshd, keys)
    assert ssh.AuthenticatePk(sshd.user, key), ssh.LastErrorText


@pytest.mark.parametrize("make,bits,label", [
    (lambda k: k.GenerateRsaKey(2048, 3), "2048", "(RSA)"),
    (lambda k: k.GenerateDsaKey(1024), "1024", "(DSA)"),
    (lambda k: k.GenerateEcdsaKey("secp384r1"), "384", "(ECDSA)"),
    (lambda k: k.GenerateEcdsaKey("secp521r1"), "521", "(ECDSA)"),
])
def test_generated_rsa_dsa_and_larger_ecdsa_keys_authenticate(tmp_path, keys, make, bits, label):
    key = varnok2.SshKey()
    assert make(key), key.LastErrorText
    pub = tmp_path / "gen.pub"
    pub.write_text(key.ToOpenSshPublicKey())
    out = subprocess.run([sshd_peer.KEYGEN, "-l", "-f", str(pub)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[0] == bits and out.stdout.split()[-1] == label
    if label == "(RSA)":
        # the exponent is always 65537, whatever the second argument says
        blob = base64.b64decode(pub.read_text().split()[1])
        elen = int.from_bytes(blob[11:15], "big")
        assert int.from_bytes(blob[15:15 + elen], "big") == 65537
    # ssh-keygen derives the same public key from the private key we write
    priv = tmp_path / "gen"
    priv.write_text(key.ToOpenSshPrivateKey(False))
    os.chmod(priv, 0o600)
    derived = subprocess.run([sshd_peer.KEYGEN, "-y", "-f", str(priv)], capture_output=True, text=True)
    assert derived.returncode == 0, derived.stderr
    assert derived.stdout.split()[1] == pub.read_text().split()[1]
    extra = "PubkeyAcceptedAlgorithms +ssh-dss" if label == "(DSA)" else ""
    with Sshd(tmp_path / "sshd", extra, host_keys=keys["host"]) as server:
        server.authorize(str(pub))
        ssh = connect(server, keys)
        assert ssh.AuthenticatePk(server.user, key), ssh.LastErrorText


def test_key_generation_limits():
    key = varnok2.SshKey()
    assert not key.GenerateRsaKey(256, 65537)
    assert "invalid modulus size" in key.LastErrorText
    assert not key.GenerateDsaKey(100)
    assert "Invalid group size / modulus size" in key.LastErrorText


@pytest.mark.parametrize("kind", ["ed25519", "ecdsa", "rsa"])
@pytest.mark.parametrize("encrypt", [False, True])
def test_ssh_key_writers_read_by_ssh_keygen(keys, tmp_path, kind, encrypt):
    key = load_key(keys["user"][kind])
    key.Password = "pass phrase"
    text = key.ToOpenSshPrivateKey(encrypt)
    assert key.LastMethodSuccess, key.LastErrorText
    assert "pass phrase" not in key.LastErrorText
    if kind == "ecdsa":
        assert "EC PRIVATE KEY" in text
    path = tmp_path / "written"
    path.write_text(text)
    os.chmod(path, 0o600)
    out = subprocess.run([sshd_peer.KEYGEN, "-y", "-P", "pass phrase" if encrypt else "", "-f", str(path)],
                         capture_output=True, text=True, timeout=20)
    assert out.returncode == 0, out.stderr
    with open(keys["user"][kind] + ".pub") as f:
        assert out.stdout.split()[:2] == f.read().split()[:2]
    # and back again through our reader
    again = varnok2.SshKey()
    again.Password = "pass phrase"
    assert again.FromOpenSshPrivateKey(text), again.LastErrorText
    assert again.ToOpenSshPublicKey().split()[:2] == key.ToOpenSshPublicKey().split()[:2]


@pytest.mark.parametrize("kind", ["ecdsa", "rsa"])
@pytest.mark.parametrize("option,cipher", [("", "AES-128-CBC"), ("DES-EDE3-CBC", "DES-EDE3-CBC")])
def test_encrypted_pem_cipher_follows_uncommon_options(keys, tmp_path, kind, option, cipher):
    key = load_key(keys["user"][kind])
    key.Password = "pass phrase"
    key.UncommonOptions = option
    text = key.ToOpenSshPrivateKey(True)
    assert "DEK-Info: %s," % cipher in text
    path = tmp_path / "written"
    path.write_text(text)
    os.chmod(path, 0o600)
    out = subprocess.run([sshd_peer.KEYGEN, "-y", "-P", "pass phrase", "-f", str(path)], capture_output=True,
                         text=True, timeout=20)
    assert out.returncode == 0, out.stderr


@pytest.mark.parametrize("kind", ["ed25519", "ecdsa", "rsa"])
def test_rfc4716_and_xml_forms(keys, tmp_path, kind):
    key = load_key(keys["user"][kind])
    rfc = key.ToRfc4716PublicKey()
    path = tmp_path / "rfc.pub"
    path.write_text(rfc)
    out = subprocess.run([sshd_peer.KEYGEN, "-i", "-m", "RFC4716", "-f", str(path)], capture_output=True,
                         text=True, timeout=20)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[:2] == key.ToOpenSshPublicKey().split()[:2]
    back = varnok2.SshKey()
    assert back.FromRfc4716PublicKey(rfc), back.LastErrorText
    assert back.ToOpenSshPublicKey().split()[:2] == key.ToOpenSshPublicKey().split()[:2]
    xml = key.ToXml()
    assert key.LastMethodSuccess, key.LastErrorText
    fromxml = varnok2.SshKey()
    assert fromxml.FromXml(xml), fromxml.LastErrorText
    assert fromxml.IsPrivateKey
    assert fromxml.ToOpenSshPublicKey().split()[:2] == key.ToOpenSshPublicKey().split()[:2]


def test_generated_ecdsa_key_authenticates(sshd, keys, tmp_path):
    key = varnok2.SshKey()
    assert key.GenerateEcdsaKey("secp256r1"), key.LastErrorText
    pub = tmp_path / "gen.pub"
    pub.write_text(key.ToOpenSshPublicKey())
    sshd.authorize(str(pub))
    ssh = connect(sshd, keys)
    assert ssh.AuthenticatePk(sshd.user, key), ssh.LastErrorText


def test_quick_cmd_send_and_check(sshd, keys):
    ssh = login(sshd, keys)
    assert ssh.QuickCmdCheck(0) == -2
    slow = ssh.QuickCmdSend("sleep 0.5; echo slow")
    fast = ssh.QuickCmdSend("echo fast")
    assert slow > 0 and fast > 0, ssh.LastErrorText
    order = []
    for _ in range(100):
        ch = ssh.QuickCmdCheck(200)
        if ch > 0:
            order.append(ch)
        if len(order) == 2:
            break
        assert ch != -2, ssh.LastErrorText
    assert order == [fast, slow]
    assert ssh.GetReceivedText(fast, "utf-8") == "fast\n"
    assert ssh.GetReceivedText(slow, "utf-8") == "slow\n"
    assert ssh.QuickCmdCheck(0) == -2


@pytest.mark.parametrize("pattern,case,found", [("prompt>", True, True), ("PROMPT>", False, True),
                                                ("PROMPT>", True, False), ("the*>", True, True),
                                                ("absent", True, False)])
def test_channel_receive_until_match(sshd, keys, pattern, case, found):
    ssh = login(sshd, keys)
    ssh.ReadTimeoutMs = 3000
    ch = ssh.OpenSessionChannel()
    # The text arrives in two writes, split inside the pattern.
    assert ssh.SendReqExec(ch, "printf 'the pro'; sleep 0.3; printf 'mpt> '; sleep 0.3; echo tail")
    assert ssh.ChannelReceiveUntilMatch(ch, pattern, "utf-8", case) == found, ssh.LastErrorText
    if found:
        assert "the prompt> " in ssh.GetReceivedTextS(ch, "> ", "utf-8")


@pytest.mark.parametrize("patterns,found", [(["absent", "mpt>"], True), (["none", "zzz"], False),
                                            (["\u00e9t\u00e9>"], True), ([], False)])
def test_channel_receive_until_match_n(sshd, keys, tmp_path, patterns, found):
    # The patterns come from a list loaded from a file, as a caller's list often is.
    (tmp_path / "p.txt").write_text("".join(p + "\n" for p in patterns), encoding="utf-8")
    arr = varnok2.StringArray()
    assert arr.LoadFromFile2(str(tmp_path / "p.txt"), "utf-8") or not patterns
    ssh = login(sshd, keys)
    ssh.ReadTimeoutMs = 2000
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "printf 'the pro'; sleep 0.3; printf 'mpt> \\303\\251t\\303\\251> '")
    assert ssh.ChannelReceiveUntilMatchN(ch, arr, "utf-8", True) == found, ssh.LastErrorText
    assert arr.Count == len(patterns)


def test_match_buffered_before_eof_and_waiting(sshd, keys):
    ssh = login(sshd, keys)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "printf 'abc-END'")
    assert ssh.ChannelReceiveToClose(ch)
    assert ssh.ChannelReceiveUntilMatch(ch, "END", "utf-8", True)
    assert not ssh.ChannelReceiveUntilMatch(ch, "nothing", "utf-8", True)
    assert ssh.PeekReceivedText(ch, "utf-8") == "abc-END"
    assert bytes(ssh.GetReceivedDataN(ch, 3)) == b"abc"
    assert ssh.GetReceivedTextS(ch, "zz", "utf-8") == "" and ssh.LastMethodSuccess
    assert ssh.GetReceivedText(ch, "utf-8") == "-END"
    ch2 = ssh.OpenSessionChannel()
    assert ssh.GetChannelType(1) == "session" or ssh.GetChannelType(0) == "session"
    assert ssh.SendReqExec(ch2, "sleep 0.2; echo x")
    got = ssh.WaitForChannelMessage(3000)
    assert got == ch2, ssh.LastErrorText


def test_quick_shell(sshd, keys):
    ssh = login(sshd, keys)
    ch = ssh.QuickShell()
    assert ch > 0, ssh.LastErrorText
    assert ssh.ChannelSendString(ch, "echo quick-$((40+2)); exit\n", "utf-8")
    assert ssh.ChannelReceiveToClose(ch)
    assert "quick-42" in ssh.GetReceivedText(ch, "utf-8")


# The home a session's shell reads the user's rc files from, how many files it holds, and the
# bytes of the machine-wide startup files that bash reads for a command or a login.
SESSION_PROBE = ('echo "home=$HOME files=$(ls -A "$HOME" | wc -l)'
                 ' etc=$(cat /etc/profile /etc/bash.bashrc 2>/dev/null | wc -c)"')


@pytest.mark.parametrize("how", ["exec", "shell", "pty-shell"])
def test_sessions_run_no_startup_file_of_this_machine(sshd, keys, how):
    ssh = login(sshd, keys)
    if how == "exec":
        ch = ssh.OpenSessionChannel()
        assert ssh.SendReqExec(ch, SESSION_PROBE), ssh.LastErrorText
    else:
        ch = ssh.QuickShell() if how == "pty-shell" else ssh.OpenSessionChannel()
        assert how == "pty-shell" or ssh.SendReqShell(ch), ssh.LastErrorText
        assert ssh.ChannelSendString(ch, SESSION_PROBE + "; exit\n", "utf-8")
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    found = re.search(r"home=(/\S*) files=(\d+) etc=(\d+)", ssh.GetReceivedText(ch, "utf-8"))
    assert found, ssh.GetReceivedText(ch, "utf-8")
    home, files, etc = found.group(1), int(found.group(2)), int(found.group(3))
    assert (home, files) == (sshd.home, 0)
    if not sshd_peer.private_sessions_unavailable():
        assert etc == 0


class EchoServer:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            c, _ = self.sock.accept()
        except OSError:
            return
        with c:
            while True:
                d = c.recv(65536)
                if not d:
                    break
                c.sendall(d)

    def close(self):
        self.sock.close()


def test_socket_through_ssh_tunnel(sshd, keys, tmp_path, monkeypatch):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    s = varnok2.Socket()
    # the host key must be known here too
    assert not s.SshOpenTunnel("127.0.0.1", sshd.port)
    assert "unknown host" in s.LastErrorText
    (home / ".ssh" / "known_hosts").write_text(known_hosts_line(keys, sshd.port))
    assert s.SshOpenTunnel("127.0.0.1", sshd.port), s.LastErrorText
    assert not s.SshAuthenticatePk(sshd.user, load_key(keys["user"]["other"]))
    assert s.SshAuthenticatePk(sshd.user, load_key(keys["user"]["rsa"])), s.LastErrorText
    echo = EchoServer()
    ch = s.SshOpenChannel("127.0.0.1", echo.port, False, 5000)
    assert ch is not None, s.LastErrorText
    data = os.urandom(300000)
    assert ch.SendBytes(memoryview(data)), ch.LastErrorText
    got = b""
    while len(got) < len(data):
        piece = ch.ReceiveBytes()
        assert ch.LastMethodSuccess, ch.LastErrorText
        got += bytes(piece)
    assert got == data
    ch.Close(1000)
    assert s.SshCloseTunnel()
    echo.close()


def test_socket_borrows_an_ssh_connection(sshd, keys):
    ssh = login(sshd, keys)
    ssh.StderrToStdout = True
    s = varnok2.Socket()
    assert not s.UseSsh(varnok2.Ssh())
    assert "not connected to an SSH server" in s.LastErrorText
    with pytest.raises(TypeError, match="varnok2.Ssh type required"):
        s.UseSsh(varnok2.SshKey())
    assert s.UseSsh(ssh), s.LastErrorText
    assert ssh.StderrToStdout is False
    echo = EchoServer()
    ch = s.SshOpenChannel("127.0.0.1", echo.port, False, 5000)
    assert ch is not None, s.LastErrorText
    data = os.urandom(200000)
    assert ch.SendBytes(memoryview(data)), ch.LastErrorText
    got = b""
    while len(got) < len(data):
        piece = ch.ReceiveBytes()
        assert ch.LastMethodSuccess, ch.LastErrorText
        got += bytes(piece)
    assert got == data
    ch.Close(1000)
    # the Ssh object goes on over the same connection, also after the socket lets go
    assert ssh.QuickCommand("echo still", "utf-8") == "still\n"
    assert s.SshCloseTunnel()
    del s, ch
    assert ssh.QuickCommand("echo here", "utf-8") == "here\n"
    echo.close()


PUTTYGEN = shutil.which("puttygen")
# Tools such as puttygen and pkill are not built with the sanitizers: a sanitizer runtime
# preloaded for the module's tests stalls them, so they run without one.
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


@pytest.mark.skipif(not PUTTYGEN, reason="needs putty-tools")
@pytest.mark.parametrize("kind", ["ed25519", "ecdsa", "rsa"])
@pytest.mark.parametrize("encrypt", [False, True])
def test_putty_key_files_with_puttygen(sshd, keys, tmp_path, kind, encrypt):
    key = load_key(keys["user"][kind])
    key.Password = "pp phrase"
    ppk = key.ToPuttyPrivateKey(encrypt)
    assert key.LastMethodSuccess, key.LastErrorText
    path = tmp_path / "ours.ppk"
    path.write_text(ppk)
    # puttygen reads ours ...
    pw = tmp_path / "pw"
    pw.write_text("pp phrase\n")
    argv = [PUTTYGEN, str(path), "-O", "public-openssh", "-o", str(tmp_path / "out.pub")]
    if encrypt:
        argv[2:2] = ["--old-passphrase", str(pw)]
    out = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=TOOLS_ENV,
                         stdin=subprocess.DEVNULL)
    assert out.returncode == 0, out.stderr
    with open(keys["user"][kind] + ".pub") as f:
        assert (tmp_path / "out.pub").read_text().split()[:2] == f.read().split()[:2]
    # ... and writes version-2 files we read and log in with
    theirs = tmp_path / "theirs.ppk"
    argv = [PUTTYGEN, keys["user"][kind], "-O", "private", "--ppk-param", "version=2", "-o", str(theirs)]
    if encrypt:
        argv += ["--new-passphrase", str(pw)]
    out = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=TOOLS_ENV,
                         stdin=subprocess.DEVNULL)
    assert out.returncode == 0, out.stderr
    back = varnok2.SshKey()
    back.Password = "pp phrase" if encrypt else ""
    assert back.FromPuttyPrivateKey(theirs.read_text()), back.LastErrorText
    assert "pp phrase" not in back.LastErrorText and "Private-Lines" not in back.LastErrorText
    ssh = connect(sshd, keys)
    assert ssh.AuthenticatePk(sshd.user, back), ssh.LastErrorText


def test_putty_key_file_errors(keys):
    key = load_key(keys["user"]["ed25519"])
    key.Password = "right"
    ppk = key.ToPuttyPrivateKey(True)
    wrong = varnok2.SshKey()
    wrong.Password = "wrong"
    assert not wrong.FromPuttyPrivateKey(ppk)
    assert "Wrong passphrase" in wrong.LastErrorText
    tampered = ppk.replace("Comment: ", "Comment: x")
    again = varnok2.SshKey()
    again.Password = "right"
    assert not again.FromPuttyPrivateKey(tampered)
    v3 = varnok2.SshKey()
    assert not v3.FromPuttyPrivateKey(ppk.replace("PuTTY-User-Key-File-2", "PuTTY-User-Key-File-3"))
    assert "version 3" in v3.LastErrorText


def open_tunnel(sshd, keys, dest_port):
    sshd.authorize(keys["user"]["ed25519"] + ".pub")
    t = varnok2.SshTunnel()
    t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert t.Connect("127.0.0.1", sshd.port), t.LastErrorText
    assert t.AuthenticatePk(sshd.user, load_key(keys["user"]["ed25519"])), t.LastErrorText
    t.DestHostname = "127.0.0.1"
    t.DestPort = dest_port
    assert t.BeginAccepting(0), t.LastErrorText
    assert t.ListenPort > 0 and t.IsAccepting
    return t


def through_tunnel(port, data, results, i):
    c = socket.create_connection(("127.0.0.1", port), timeout=20)
    sender = threading.Thread(target=lambda: (c.sendall(data), c.shutdown(socket.SHUT_WR)))
    sender.start()
    got = bytearray()
    while True:
        d = c.recv(1 << 20)
        if not d:
            break
        got += d
    sender.join()
    c.close()
    results[i] = bytes(got) == data


def test_tunnel_parallel_static_forwards_with_half_close(sshd, keys):
    echo = MultiEcho()
    t = open_tunnel(sshd, keys, echo.port)
    data = [os.urandom(10 * 1024 * 1024) for _ in range(4)]
    results = [None] * 20
    threads = [threading.Thread(target=through_tunnel, args=(t.ListenPort, data[i % 4], results, i))
               for i in range(20)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(120)
    assert results == [True] * 20
    assert t.IsSshConnected()
    assert t.StopAccepting(True)
    assert t.CloseTunnel(True)
    assert not t.IsSshConnected()
    echo.close()


class PushOrEcho(MultiEcho):
    """A connection that starts with b"P" gets `data` and is closed (`ended` is set when the
    push is over, done or cut off); any other is echoed."""

    def __init__(self, data):
        self.data, self.pushed = data, 0
        self.ended = threading.Event()
        super().__init__()

    def serve(self, c):
        with c:
            first = c.recv(1)
            if first != b"P":
                self.echo(c, first)
                return
            view = memoryview(self.data)
            try:
                for at in range(0, len(view), 1 << 18):
                    c.sendall(view[at:at + (1 << 18)])
                    self.pushed = at + len(view[at:at + (1 << 18)])
            except OSError:
                pass
            finally:
                self.ended.set()


def recv_all(c):
    got = bytearray()
    while d := c.recv(1 << 20):
        got += d
    return bytes(got)


def echoes(c, text):
    """True when `text` sent on c comes back whole."""
    c.sendall(text)
    got = b""
    while len(got) < len(text):
        d = c.recv(64)
        if not d:
            break
        got += d
    return got == text


@pytest.mark.parametrize("late_reader", ["reads", "closes"])
def test_tunnel_connection_left_unread_holds_up_no_other(sshd, keys, late_reader):
    """An FTP client reads a download's data connection only once the reply on its control
    connection came: the tunnel must pass the other connections' data while one connection's
    data waits unread, and hold no more of it than the channel window it gave sshd. Read late,
    the data arrives whole before the end; closed unread, that connection alone is dropped."""
    data = os.urandom(32 * 1024 * 1024)
    server = PushOrEcho(data)
    t = open_tunnel(sshd, keys, server.port)
    bulk = socket.create_connection(("127.0.0.1", t.ListenPort), timeout=20)
    bulk.sendall(b"P")
    # Unread, the pushed data fills every buffer up to the tunnel and the push stops.
    last, still = -1, 0
    for _ in range(100):
        threading.Event().wait(0.1)
        still, last = (still + 1 if server.pushed == last else 0), server.pushed
        if still == 3:
            break
    ping = socket.create_connection(("127.0.0.1", t.ListenPort), timeout=5)
    assert echoes(ping, b"E hello")
    # The window the tunnel gave each channel, as sshd logged its open.
    windows = re.findall(r"server_input_channel_open: ctype direct-tcpip rchan \d+ win (\d+)",
                         sshd.log_text())
    assert windows, sshd.log_text()[-2000:]
    _, root = tunnel_state(t)
    held = [int(c.get("dataPickupSz", "0")) for c in root.iter("channel")]
    assert max(held) <= min(map(int, windows)), held
    if late_reader == "reads":
        assert hashlib.sha256(recv_all(bulk)).digest() == hashlib.sha256(data).digest()
        bulk.close()
    else:
        # Closed with data unread, the connection resets: its channel closes, which cuts the
        # push off, and the other connection goes on.
        bulk.close()
        assert server.ended.wait(10)
        assert server.pushed < len(data)
        assert echoes(ping, b"E again")
        for _ in range(100):
            if tunnel_state(t)[1].find("clients").get("count") == "1":
                break
            threading.Event().wait(0.05)
        assert tunnel_state(t)[1].find("clients").get("count") == "1", tunnel_state(t)[0]
    ping.close()
    t.CloseTunnel(True)
    server.close()


def test_tunnel_notices_a_killed_server(tmp_path, keys):
    echo = MultiEcho()
    server = Sshd(tmp_path / "sshd", host_keys=keys["host"])
    t = open_tunnel(server, keys, echo.port)
    results = [None]
    through_tunnel(t.ListenPort, b"ping" * 1000, results, 0)
    assert results == [True]
    subprocess.run(["pkill", "-KILL", "-P", str(server.proc.pid)], capture_output=True, env=TOOLS_ENV,
                   stdin=subprocess.DEVNULL, timeout=30)
    server.stop()
    for _ in range(100):
        if not t.IsSshConnected():
            break
        threading.Event().wait(0.05)
    assert not t.IsSshConnected()
    t.CloseTunnel(True)
    echo.close()


def test_flow_control_request_is_never_granted(sshd, keys):
    ssh = connect(sshd, keys)
    assert ssh.SendReqXonXoff(1, True) is False
    # a task made from Python has no Ssh or SshTunnel caller
    assert ssh.LoadTaskCaller(varnok2.Task()) is None
    assert varnok2.SshTunnel().LoadTaskCaller(varnok2.Task()) is None


def test_ssh_and_tunnel_through_another_ssh_connection(sshd, keys):
    outer = login(sshd, keys)
    inner = varnok2.Ssh()
    inner.ConnectTimeoutMs = 5000
    # a connected outer object must be logged in, and not be the inner one
    assert not inner.ConnectThroughSsh(connect(sshd, keys), "127.0.0.1", sshd.port)
    assert "must be connected and authenticated" in inner.LastErrorText
    assert not inner.ConnectThroughSsh(inner, "127.0.0.1", sshd.port)
    # the inner host key is checked as for a direct connect
    assert not inner.ConnectThroughSsh(outer, "127.0.0.1", sshd.port)
    assert "unknown host" in inner.LastErrorText
    inner.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert inner.ConnectThroughSsh(outer, "127.0.0.1", sshd.port), inner.LastErrorText
    assert inner.AuthenticatePk(sshd.user, load_key(keys["user"]["ecdsa"])), inner.LastErrorText
    assert inner.QuickCommand("echo inner-$((20+22))", "utf-8") == "inner-42\n"
    transfer(inner, 2 * 1024 * 1024)
    # the outer connection goes on beside the inner one
    assert outer.QuickCommand("echo outer", "utf-8") == "outer\n"
    inner.Disconnect()

    echo = MultiEcho()
    t = varnok2.SshTunnel()
    t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    with pytest.raises(TypeError, match="varnok2.Ssh type required"):
        t.ConnectThroughSsh(varnok2.SshKey(), "127.0.0.1", sshd.port)
    assert t.ConnectThroughSsh(outer, "127.0.0.1", sshd.port), t.LastErrorText
    assert t.AuthenticatePk(sshd.user, load_key(keys["user"]["rsa"])), t.LastErrorText
    t.DestHostname, t.DestPort = "127.0.0.1", echo.port
    assert t.BeginAccepting(0), t.LastErrorText
    results = [None] * 3
    threads = [threading.Thread(target=through_tunnel, args=(t.ListenPort, os.urandom(300000), results, i))
               for i in range(3)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    assert results == [True] * 3
    t.CloseTunnel(True)
    echo.close()


def tunnel_state(t):
    text = t.GetCurrentState()
    assert t.LastMethodSuccess, t.LastErrorText
    return text, ET.fromstring(text)


def test_tunnel_state_xml_and_logs(sshd, keys, tmp_path):
    fresh = varnok2.SshTunnel()
    text, root = tunnel_state(fresh)
    assert text.startswith("<CurrentState><tunnelManager  rcvByteCount=")
    assert root.find("tunnelManager").get("threadRunning") == "0"
    assert root.find("tunnelManager/sshTransport") is not None
    assert root.find("clients").get("count") == "0"
    fresh.DynamicPortForwarding = True
    assert "staticDestHost" not in fresh.GetCurrentState()

    echo = MultiEcho()
    sshd.authorize(keys["user"]["ed25519"] + ".pub")
    t = varnok2.SshTunnel()
    t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    t.KeepAcceptLog = True
    t.KeepTunnelLog = True
    t.TunnelLogPath = str(tmp_path / "tunnel.log")
    assert t.Connect("127.0.0.1", sshd.port), t.LastErrorText
    assert t.AuthenticatePk(sshd.user, load_key(keys["user"]["ed25519"])), t.LastErrorText
    t.DestHostname, t.DestPort = "127.0.0.1", echo.port
    assert t.BeginAccepting(0), t.LastErrorText
    c = socket.create_connection(("127.0.0.1", t.ListenPort), timeout=10)
    c.sendall(b"x" * 1000)
    got = b""
    while len(got) < 1000:
        got += c.recv(4096)
    # The client's and the manager's counters are updated apart, after the
    # bytes move: wait until all four have caught up.
    for _ in range(500):
        text, root = tunnel_state(t)
        client = root.find("clients/client")
        manager = root.find("tunnelManager")
        if client is not None and all(
                e.get(k) == "1000" for e in (client, manager) for k in ("sndByteCount", "rcvByteCount")):
            break
        threading.Event().wait(0.02)
    assert root.find("clients").get("count") == "1", text
    assert client.get("destIp") == "127.0.0.1" and client.get("destPort") == str(echo.port), text
    assert client.get("rcvByteCount") == "1000" and client.get("sndByteCount") == "1000", text
    assert manager.get("threadRunning") == "1" and manager.get("staticDestPort") == str(echo.port), text
    assert manager.get("sndByteCount") == "1000" and manager.get("rcvByteCount") == "1000", text
    assert int(manager.find("openChannels").get("count")) >= 1, text
    c.close()
    assert t.StopAccepting(True)
    assert "Listen thread started" in t.AcceptLog and "Accepted new client connection." in t.AcceptLog, t.AcceptLog
    assert "SSH tunnel thread started" in t.TunnelLog and "Opened new SSH channel." in t.TunnelLog, t.TunnelLog
    assert "Opened new SSH channel." in (tmp_path / "tunnel.log").read_text()
    t.AcceptLog = "  "
    assert t.AcceptLog == ""
    t.AcceptLog = " first line "
    assert t.AcceptLog.strip().endswith("first line")
    t.CloseTunnel(True)
    echo.close()


def test_tunnel_binds_loopback_and_needs_login(sshd, keys):
    t = varnok2.SshTunnel()
    t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    assert t.Connect("127.0.0.1", sshd.port), t.LastErrorText
    t.DestHostname = "127.0.0.1"
    t.DestPort = 9
    assert not t.BeginAccepting(0)
    assert "not authenticated" in t.LastErrorText
    t.CloseTunnel(True)
