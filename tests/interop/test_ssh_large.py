"""Large transfers, byte-exact by SHA-256, behind switches (not in the default runs: they
take minutes at full size).

  VARNOK_SSH_LARGE_MIB=N   exec download and upload of N MiB against OpenSSH's sshd under
                           chacha20-poly1305 and aes256-gcm with the server re-keying every
                           64 MiB; SFTP each way on internal-sftp, gesftpserver (version 3
                           and 6) and dropbear with sftp-server; SCP each way on sshd and
                           dropbear. The client's peak RSS grows by less than 64 MB in each.
                           (1024 for the full runs; 64 at most in CI)
  VARNOK_SSH_THROTTLE=1    a 20 MiB SFTP download at BandwidthThrottleDown 2 MiB/s takes
                           10 s within 10 %
"""
import hashlib
import os
import time

import pytest

import dropbear_peer
import sshd_peer
from sshd_peer import Sshd

varnok2 = pytest.importorskip("varnok2")

MIB = int(os.environ.get("VARNOK_SSH_LARGE_MIB", "0"))
THROTTLE = os.environ.get("VARNOK_SSH_THROTTLE") == "1"
PIECE = 1 << 20
GESFTP = "/usr/libexec/gesftpserver"

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")
large = pytest.mark.skipif(not MIB, reason="set VARNOK_SSH_LARGE_MIB to run the large transfers")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("largekeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture(scope="module")
def server(tmp_path_factory, keys):
    if not MIB and not THROTTLE:
        pytest.skip("set VARNOK_SSH_LARGE_MIB or VARNOK_SSH_THROTTLE")
    d = tmp_path_factory.mktemp("larged")
    with Sshd(d / "sshd", extra="Subsystem sftp internal-sftp\nRekeyLimit 64M", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def ge_server(tmp_path_factory, keys):
    if not MIB:
        pytest.skip("set VARNOK_SSH_LARGE_MIB")
    if not os.path.exists(GESFTP):
        pytest.skip("needs gesftpserver")
    d = tmp_path_factory.mktemp("largegesftpd")
    with Sshd(d / "sshd", extra="Subsystem sftp " + GESFTP, host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def dropbear(tmp_path_factory, keys):
    if not MIB:
        pytest.skip("set VARNOK_SSH_LARGE_MIB")
    with dropbear_peer.dropbear(tmp_path_factory.mktemp("largedropbear"), [keys["user"] + ".pub"]) as peer:
        yield peer


def sshd_login(server, keys):
    return {"port": server.port, "user": server.user,
            "fp": sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")}


@pytest.fixture
def peer(request, keys):
    """Where the parametrized test logs in: {"port", "user", "fp", "v6"}."""
    if request.param == "dropbear":
        return dict(request.getfixturevalue("dropbear"), v6=False)
    name = "ge_server" if request.param.startswith("ge-") else "server"
    return dict(sshd_login(request.getfixturevalue(name), keys), v6=request.param == "ge-v6")


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """MIB MiB of random bytes on disk and their SHA-256."""
    if not MIB:
        pytest.skip("set VARNOK_SSH_LARGE_MIB")
    path = tmp_path_factory.mktemp("largesrc") / "source.bin"
    h = hashlib.sha256()
    with open(path, "wb") as f:
        for _ in range(MIB):
            piece = os.urandom(PIECE)
            h.update(piece)
            f.write(piece)
    yield str(path), h.hexdigest()
    os.unlink(path)


def connect(cls, server, keys, **settings):
    """Logs in to sshd (a Sshd) or to a peer dict as the peer fixture gives."""
    login = server if isinstance(server, dict) else sshd_login(server, keys)
    obj = getattr(varnok2, cls)()
    obj.HostKeyFingerprint = login["fp"]
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 30000
    for name, value in settings.items():
        setattr(obj, name, value)
    assert obj.Connect("127.0.0.1", login["port"]), obj.LastErrorText
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    assert obj.AuthenticatePk(login["user"], k), obj.LastErrorText
    return obj


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(PIECE), b""):
            h.update(piece)
    return h.hexdigest()


def remove(*paths):
    for p in paths:
        if os.path.exists(p):
            os.unlink(p)


def peak_rss_reset():
    """Resets the peak RSS of this process (clear_refs 5) and returns the RSS now, in kB."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return rss_field("VmRSS")


def rss_field(name):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise AssertionError(name)


@large
@pytest.mark.parametrize("cipher", ["chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com"])
def test_exec_download_is_byte_exact_in_bounded_memory(server, keys, source, cipher):
    path, digest = source
    ssh = connect("Ssh", server, keys, ForceCipher=cipher)
    ch = ssh.OpenSessionChannel()
    base = peak_rss_reset()
    assert ssh.SendReqExec(ch, "cat " + path), ssh.LastErrorText
    h, got = hashlib.sha256(), 0
    while True:
        n = ssh.ChannelRead(ch)
        if n > 0:
            d = ssh.GetReceivedData(ch)
            h.update(d)
            got += len(d)
        elif n == 0 and not ssh.ChannelReceivedEof(ch):
            continue  # an exit status can come before the last data
        elif n in (0, -1):
            break
        else:
            raise AssertionError(ssh.LastErrorText)
    grown = rss_field("VmHWM") - base
    assert got == MIB * PIECE and h.hexdigest() == digest
    assert grown < 64 * 1000, grown
    ssh.Disconnect()


@large
@pytest.mark.parametrize("cipher", ["chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com"])
def test_exec_upload_is_byte_exact_in_bounded_memory(server, keys, source, cipher):
    path, digest = source
    ssh = connect("Ssh", server, keys, ForceCipher=cipher)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "sha256sum"), ssh.LastErrorText
    base = peak_rss_reset()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(PIECE), b""):
            assert ssh.ChannelSendData(ch, memoryview(piece)), ssh.LastErrorText
    assert ssh.ChannelSendEof(ch) and ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    grown = rss_field("VmHWM") - base
    assert ssh.GetReceivedText(ch, "utf-8").split()[0] == digest
    assert grown < 64 * 1000, grown
    ssh.Disconnect()


@large
@pytest.mark.parametrize("peer", ["internal-sftp", "ge-v3", "ge-v6", "dropbear"], indirect=True)
def test_sftp_each_way_is_byte_exact_in_bounded_memory(peer, keys, source, tmp_path):
    path, digest = source
    sf = connect("SFtp", peer, keys, ForceV3=not peer["v6"])
    assert sf.InitializeSftp(), sf.LastErrorText
    assert sf.ProtocolVersion == (6 if peer["v6"] else 3)
    up = str(tmp_path / "up.bin")
    down = str(tmp_path / "down.bin")
    try:
        base = peak_rss_reset()
        assert sf.UploadFileByName(up, path), sf.LastErrorText
        grown_up = rss_field("VmHWM") - base
        assert sha256_file(up) == digest
        base = peak_rss_reset()
        assert sf.DownloadFileByName(up, down), sf.LastErrorText
        grown_down = rss_field("VmHWM") - base
        assert sha256_file(down) == digest
        assert grown_up < 64 * 1000 and grown_down < 64 * 1000, (grown_up, grown_down)
    finally:
        sf.Disconnect()
        remove(up, down)


@large
@pytest.mark.parametrize("peer", ["sshd", "dropbear"], indirect=True)
def test_scp_each_way_is_byte_exact_in_bounded_memory(peer, keys, source, tmp_path):
    """SCP runs the server's scp program through exec, so the SFTP subsystem plays no part:
    sshd and dropbear are its two peers."""
    path, digest = source
    ssh = connect("Ssh", peer, keys)
    scp = varnok2.Scp()
    assert scp.UseSsh(ssh), scp.LastErrorText
    up = str(tmp_path / "up.bin")
    down = str(tmp_path / "down.bin")
    try:
        base = peak_rss_reset()
        assert scp.UploadFile(path, up), scp.LastErrorText
        grown_up = rss_field("VmHWM") - base
        assert sha256_file(up) == digest
        base = peak_rss_reset()
        assert scp.DownloadFile(up, down), scp.LastErrorText
        grown_down = rss_field("VmHWM") - base
        assert sha256_file(down) == digest
        assert grown_up < 64 * 1000 and grown_down < 64 * 1000, (grown_up, grown_down)
    finally:
        ssh.Disconnect()
        remove(up, down)


@pytest.mark.skipif(not THROTTLE, reason="set VARNOK_SSH_THROTTLE=1 to run the 10-second throttle row")
def test_download_throttle_holds_its_rate(server, keys, tmp_path):
    src = tmp_path / "twenty.bin"
    with open(src, "wb") as f:
        f.write(os.urandom(20 * PIECE))
    sf = connect("SFtp", server, keys)
    assert sf.InitializeSftp(), sf.LastErrorText
    sf.BandwidthThrottleDown = 2 * 1024 * 1024
    t0 = time.monotonic()
    assert sf.DownloadFileByName(str(src), str(tmp_path / "out.bin")), sf.LastErrorText
    took = time.monotonic() - t0
    assert 9.0 <= took <= 11.0, took
    assert sha256_file(tmp_path / "out.bin") == sha256_file(src)
    sf.Disconnect()
