#!/usr/bin/env python3
"""SSH throughput and connection cost against OpenSSH's sshd on loopback,
beside the ssh command in the same run, alternating, medians of three rounds.

  /usr/bin/python3 bench/ssh_bench.py [build-dir] [--mib N] [--pairs N] [--rounds N] [--rows TEXT] [--quick]

--rows TEXT runs only the rows whose name holds TEXT; --rounds N alternates
N pairs (3 by default).

1. N MiB (1024 by default, 64 with --quick) sent through a channel into
   `cat > /dev/null` (Ssh.ChannelSendData in 1 MiB pieces), and the exec
   download of N MiB from `head -c`, read by a ChannelRead loop and by
   ChannelReceiveToClose + GetReceivedData, with aes128-ctr under
   hmac-sha2-256-etm and hmac-sha2-256 (against `ssh -c` and paramiko's
   exec_command + recv(1 MiB)) and chacha20-poly1305 (against `ssh -c`).
2. N (20 by default, 5 with --quick) connects + public-key logins +
   QuickCommand("true") against the same number of `ssh host true`, the
   process start counted.
3. With python3-paramiko installed: the channel send and receive of 1 against
   paramiko's exec_command (chacha20-poly1305 is not in paramiko; aes128-ctr),
   and the connect row against paramiko's connect + exec_command("true"); then
   the send and receive again as the CPU time each client spends.
4. N MiB through an SshTunnel static forward into a loopback sink, against
   `ssh -N -L` doing the same.
Each side times its transfer or loop, not the set-up of the server."""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "interop"))
import sshd_peer  # noqa: E402

MIB = benchlib.option("--mib", 64 if benchlib.QUICK else 1024)
PAIRS = benchlib.option("--pairs", 5 if benchlib.QUICK else 20)
ROUNDS = benchlib.option("--rounds", 3)
ROWS = sys.argv[sys.argv.index("--rows") + 1] if "--rows" in sys.argv[:-1] else ""
PIECE = 1 << 20
CIPHERS = ["chacha20-poly1305@openssh.com", "aes128-ctr"]
MACS = ["hmac-sha2-256-etm@openssh.com", "hmac-sha2-256"]


class Setup:
    def __init__(self, mac="hmac-sha2-256-etm@openssh.com", base=None):
        self.mac = mac
        self.dir = base.dir if base else tempfile.mkdtemp(prefix="varnok-sshbench-")
        self.key = base.key if base else sshd_peer.keygen(os.path.join(self.dir, "user"), "ed25519")
        self.server = sshd_peer.Sshd(os.path.join(self.dir, "sshd-" + mac.split("@")[0]), "MACs " + mac)
        self.server.authorize(self.key + ".pub")
        self.fp = sshd_peer.sha256_fingerprint(self.server.host_keys["ed25519"] + ".pub")
        k = varnok2.SshKey()
        with open(self.key) as f:
            assert k.FromOpenSshPrivateKey(f.read())
        self.sshkey = k

    def ours(self, cipher=""):
        ssh = varnok2.Ssh()
        ssh.HostKeyFingerprint = self.fp
        ssh.ForceCipher = cipher
        if not ssh.Connect("127.0.0.1", self.server.port) or not ssh.AuthenticatePk(self.server.user, self.sshkey):
            raise RuntimeError(ssh.LastErrorText)
        return ssh

    def ssh_argv(self, cipher, command):
        argv = ["ssh", "-q", "-p", str(self.server.port), "-i", self.key, "-o", "BatchMode=yes",
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "MACs=" + self.mac]
        if cipher:
            argv += ["-c", cipher]
        return argv + [self.server.user + "@127.0.0.1", command]


def ours_send(st, cipher):
    ssh = st.ours(cipher)
    piece = memoryview(os.urandom(PIECE))
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "cat > /dev/null")
    t0 = time.perf_counter()
    for _ in range(MIB):
        if not ssh.ChannelSendData(ch, piece):
            raise RuntimeError(ssh.LastErrorText)
    ssh.ChannelSendEof(ch)
    assert ssh.ChannelReceiveToClose(ch)
    t = time.perf_counter() - t0
    ssh.Disconnect()
    return t


def anchor_send(st, cipher):
    piece = os.urandom(PIECE)
    t0 = time.perf_counter()
    p = subprocess.Popen(st.ssh_argv(cipher, "cat > /dev/null"), stdin=subprocess.PIPE)
    for _ in range(MIB):
        p.stdin.write(piece)
    p.stdin.close()
    assert p.wait() == 0
    return time.perf_counter() - t0


def ours_receive(st, cipher, form="loop"):
    """An exec download read by a ChannelRead loop, or by ChannelReceiveToClose and one
    GetReceivedData."""
    ssh = st.ours(cipher)
    ch = ssh.OpenSessionChannel()
    t0 = time.perf_counter()
    assert ssh.SendReqExec(ch, "head -c %d /dev/zero" % (MIB * PIECE))
    got = 0
    if form == "toclose":
        assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
        got = len(ssh.GetReceivedData(ch))
    else:
        while True:
            n = ssh.ChannelRead(ch)
            if n > 0:
                got += len(ssh.GetReceivedData(ch))
            elif n == 0 and not ssh.ChannelReceivedEof(ch):
                continue  # an exit status can come before the last data
            elif n in (0, -1):
                break
    t = time.perf_counter() - t0
    assert got == MIB * PIECE, got
    ssh.Disconnect()
    return t


def anchor_receive(st, cipher):
    t0 = time.perf_counter()
    p = subprocess.Popen(st.ssh_argv(cipher, "head -c %d /dev/zero" % (MIB * PIECE)), stdout=subprocess.PIPE)
    got = 0
    while True:
        d = p.stdout.read(PIECE)
        if not d:
            break
        got += len(d)
    assert p.wait() == 0 and got == MIB * PIECE
    return time.perf_counter() - t0


def ours_connects(st):
    t0 = time.perf_counter()
    for _ in range(PAIRS):
        ssh = st.ours()
        ssh.QuickCommand("true", "utf-8")
        ssh.Disconnect()
    return time.perf_counter() - t0


def anchor_connects(st):
    t0 = time.perf_counter()
    for _ in range(PAIRS):
        subprocess.run(st.ssh_argv("", "true"), check=True)
    return time.perf_counter() - t0


def paramiko_client(st):
    import paramiko
    c = paramiko.SSHClient()
    c.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    c.connect("127.0.0.1", st.server.port, username=st.server.user, key_filename=st.key, look_for_keys=False,
              allow_agent=False, disabled_algorithms={"cipher": ["aes128-gcm@openssh.com", "aes256-gcm@openssh.com"]})
    # paramiko re-keys every 512 MiB and under load its client thread can time out waiting for
    # that exchange; both clients run a 1 GiB transfer on the keys of the login.
    c.get_transport().packetizer.REKEY_BYTES = 1 << 31
    return c


def paramiko_send(st):
    c = paramiko_client(st)
    piece = os.urandom(PIECE)
    t0 = time.perf_counter()
    stdin, stdout, _ = c.exec_command("cat > /dev/null")
    for _ in range(MIB):
        stdin.write(piece)
    stdin.channel.shutdown_write()
    stdout.channel.recv_exit_status()
    t = time.perf_counter() - t0
    c.close()
    return t


def paramiko_receive(st):
    c = paramiko_client(st)
    t0 = time.perf_counter()
    _, stdout, _ = c.exec_command("head -c %d /dev/zero" % (MIB * PIECE))
    got = 0
    while True:
        d = stdout.channel.recv(PIECE)
        if not d:
            break
        got += len(d)
    t = time.perf_counter() - t0
    assert got == MIB * PIECE
    c.close()
    return t


def paramiko_connects(st):
    t0 = time.perf_counter()
    for _ in range(PAIRS):
        c = paramiko_client(st)
        _, stdout, _ = c.exec_command("true")
        stdout.channel.recv_exit_status()
        c.close()
    return time.perf_counter() - t0


class Sink:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.drain, args=(c,), daemon=True).start()

    @staticmethod
    def drain(c):
        with c:
            while c.recv(1 << 20):
                pass
            c.sendall(b"k")


def push_through(port):
    piece = b"\0" * PIECE
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    t0 = time.perf_counter()
    for _ in range(MIB):
        s.sendall(piece)
    s.shutdown(socket.SHUT_WR)
    assert s.recv(1) == b"k"
    t = time.perf_counter() - t0
    s.close()
    return t


def ours_tunnel(st, sink):
    t = varnok2.SshTunnel()
    t.HostKeyFingerprint = st.fp
    assert t.Connect("127.0.0.1", st.server.port) and t.AuthenticatePk(st.server.user, st.sshkey)
    t.DestHostname = "127.0.0.1"
    t.DestPort = sink.port
    assert t.BeginAccepting(0)
    took = push_through(t.ListenPort)
    t.CloseTunnel(True)
    return took


def anchor_tunnel(st, sink):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    base = st.ssh_argv("", "")
    argv = base[:-2] + ["-N", "-o", "ExitOnForwardFailure=yes", "-L", "%d:127.0.0.1:%d" % (port, sink.port), base[-2]]
    p = subprocess.Popen(argv)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    took = push_through(port)
    p.terminate()
    p.wait()
    return took


def cpu_time(fn):
    """The process's CPU seconds (user and system) spent in fn, its connect included."""
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    fn()
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    return (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)


def measured(name, size, ours, anchor, timer=benchlib.self_timed):
    """The row of `name` with both sides' medians, or None when --rows leaves it out."""
    if ROWS not in name:
        return None
    o, a = benchlib.pairs(ours, anchor, ROUNDS, timer)
    return name, size, o, a


def all_rows():
    if not sshd_peer.have_sshd():
        raise ImportError("sshd and ssh-keygen (openssh-server) are not installed")
    st = Setup()
    plain = Setup("hmac-sha2-256", st)
    try:
        import paramiko  # noqa: F401
        have_paramiko = True
    except ImportError:
        have_paramiko = False
    forms = [("loop", "ChannelRead loop"), ("toclose", "ReceiveToClose")]
    size = MIB << 20
    connects = "%d connect+key auth+QuickCommand(true)" % PAIRS
    try:
        for cipher in CIPHERS:
            short = cipher.split("@")[0]
            yield measured("channel send %s vs ssh -c" % short, size, lambda: ours_send(st, cipher),
                           lambda: anchor_send(st, cipher))
        # The exec download: aes128-ctr with both MACs (and chacha20 beside ssh only), both
        # ways of reading, against ssh -c and paramiko's exec_command + recv(1 MiB).
        for server in (st, plain):
            for cipher in (CIPHERS if server is st else ["aes128-ctr"]):
                short = cipher.split("@")[0] + ("" if cipher.startswith("chacha") else " " + server.mac.split("@")[0])
                for form, label in forms:
                    yield measured("exec download %s, %s vs ssh -c" % (short, label), size,
                                   lambda: ours_receive(server, cipher, form), lambda: anchor_receive(server, cipher))
                    if have_paramiko and cipher == "aes128-ctr":
                        yield measured("exec download %s, %s vs paramiko" % (short, label), size,
                                       lambda: ours_receive(server, cipher, form), lambda: paramiko_receive(server))
        yield measured(connects + " vs ssh host true", "-", lambda: ours_connects(st), lambda: anchor_connects(st))
        sink = Sink()
        yield measured("SshTunnel static forward vs ssh -N -L", size, lambda: ours_tunnel(st, sink),
                       lambda: anchor_tunnel(st, sink))
        if not have_paramiko:
            return
        yield measured("channel send aes128-ctr vs paramiko exec_command", size, lambda: ours_send(st, "aes128-ctr"),
                       lambda: paramiko_send(st))
        yield measured(connects + " vs paramiko", "-", lambda: ours_connects(st), lambda: paramiko_connects(st))
        # Both clients run in this process: their CPU time shows the client's own cost where
        # the wall time is bounded by sshd.
        yield measured("channel send aes128-ctr vs paramiko, CPU time", size, lambda: ours_send(st, "aes128-ctr"),
                       lambda: paramiko_send(st), cpu_time)
        yield measured("channel receive aes128-ctr vs paramiko, CPU time", size,
                       lambda: ours_receive(st, "aes128-ctr"), lambda: paramiko_receive(st), cpu_time)
        yield measured(connects + " vs paramiko, CPU time", "-", lambda: ours_connects(st),
                       lambda: paramiko_connects(st), cpu_time)
    finally:
        st.server.stop()
        plain.server.stop()


def rows():
    return (r for r in all_rows() if r)


if __name__ == "__main__":
    benchlib.main("ssh", rows)
