"""Ssh against a python3-paramiko server on loopback: password, keyboard-interactive, banner,
partial success, and the older algorithms that sshd no longer offers by default."""
import socket
import threading

import pytest

import sshd_peer

paramiko = pytest.importorskip("paramiko")
varnok2 = pytest.importorskip("varnok2")


class Server(paramiko.ServerInterface):
    """Modes: plain, partial (password is only half), kbd, pwpk (key, then password),
    pwpk-twice (the password after the key is only half again)."""

    user_key = None  # base64 blob of the key the pwpk modes accept
    rsa_key = None  # base64 blob of the RSA key the rsa mode accepts

    def __init__(self, mode):
        self.mode = mode
        self.event = threading.Event()
        self.key_ok = False
        self.requests = {}

    def get_allowed_auths(self, username):
        if self.mode == "rsa":
            return "publickey"
        if self.mode.startswith("pwpk"):
            return "password" if self.key_ok else "publickey"
        return "keyboard-interactive" if self.mode == "kbd" else "password,publickey"

    def check_auth_publickey(self, username, key):
        if self.mode == "rsa":
            return paramiko.AUTH_SUCCESSFUL if key.get_base64() == self.rsa_key else paramiko.AUTH_FAILED
        if self.mode.startswith("pwpk") and username == "alice" and key.get_base64() == self.user_key:
            self.key_ok = True
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_pty_request(self, channel, term, width, height, pixelwidth, pixelheight, modes):
        self.requests["pty"] = (term, width, height, bytes(modes))
        return True

    def check_channel_x11_request(self, channel, single_connection, auth_protocol, auth_cookie,
                                  screen_number):
        self.requests["x11"] = (single_connection, auth_protocol, auth_cookie, screen_number)
        return True

    def get_banner(self):
        return ("Welcome to the test server\n", "en-US")

    def check_auth_password(self, username, password):
        if self.mode.startswith("pwpk"):
            if not (self.key_ok and username == "alice" and password == "pw 1"):
                return paramiko.AUTH_FAILED
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL if self.mode == "pwpk-twice" else paramiko.AUTH_SUCCESSFUL
        if username == "alice" and password == "pw 1" and self.mode != "kbd":
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL if self.mode == "partial" else paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        q = paramiko.InteractiveQuery("login", "answer <both>")
        q.add_prompt("Password: ", False)
        q.add_prompt("Code & more: ", True)
        return q

    def check_auth_interactive_response(self, responses):
        return paramiko.AUTH_SUCCESSFUL if list(responses) == ["pw 1", "42"] else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_exec_request(self, channel, command):
        def run():
            # after the request's reply has gone out
            threading.Event().wait(0.2)
            if command == b"colour":
                # a word wrapped in colour sequences, then the cursor probe of a login script
                channel.sendall(b"\x1b[01;34mword\x1b[0m \x1b7\x1b[r\x1b[999;999H\x1b[6n\x1b8end")
            else:
                channel.sendall(b"ran: " + command)
            channel.send_exit_status(3)
            channel.close()
        threading.Thread(target=run, daemon=True).start()
        return True


@pytest.fixture(scope="module")
def host_key(tmp_path_factory):
    d = tmp_path_factory.mktemp("pmk")
    path = sshd_peer.keygen(d / "host_rsa", "rsa", 2048)
    return path


def serve(host_key, mode="plain", kex=None, cipher=None, servers=None):
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    lsock.settimeout(30)

    def run():
        try:
            conn, _ = lsock.accept()
        except OSError:
            return
        t = paramiko.Transport(conn)
        t.add_server_key(paramiko.RSAKey.from_private_key_file(host_key))
        t.load_server_moduli()
        opts = t.get_security_options()
        if kex:
            opts.kex = (kex,)
        if cipher:
            opts.ciphers = (cipher,)
        server = Server(mode)
        if servers is not None:
            servers.append(server)
        try:
            t.start_server(server=server)
            ch = t.accept(10)
            while ch is not None and t.is_active() and not ch.closed:
                threading.Event().wait(0.05)
            threading.Event().wait(0.5)
        except Exception:
            pass
        finally:
            t.close()
            lsock.close()

    threading.Thread(target=run, daemon=True).start()
    return lsock.getsockname()[1]


def connect(host_key, port, **settings):
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(host_key + ".pub")
    ssh.ConnectTimeoutMs = 15000
    ssh.IdleTimeoutMs = 30000
    for k, v in settings.items():
        setattr(ssh, k, v)
    assert ssh.Connect("127.0.0.1", port), ssh.LastErrorText
    return ssh


def test_password_banner_and_command(host_key):
    ssh = connect(host_key, serve(host_key))
    assert not ssh.AuthenticatePw("alice", "wrong")
    assert ssh.AuthFailReason == 5
    assert ssh.AuthenticatePw("alice", "pw 1"), ssh.LastErrorText
    assert "pw 1" not in ssh.LastErrorText
    assert "Welcome to the test server" in ssh.UserAuthBanner
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "hello")
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert ssh.GetReceivedText(ch, "utf-8") == "ran: hello"
    assert ssh.GetChannelExitStatus(ch) == 3


def test_partial_success_does_not_authenticate(host_key):
    ssh = connect(host_key, serve(host_key, "partial"))
    assert not ssh.AuthenticatePw("alice", "pw 1")
    assert ssh.AuthFailReason == 5
    assert ssh.OpenSessionChannel() == -1


def test_keyboard_interactive_xml(host_key):
    ssh = connect(host_key, serve(host_key, "kbd"))
    xml = ssh.StartKeyboardAuth("alice")
    assert ssh.LastMethodSuccess, ssh.LastErrorText
    assert '<infoRequest numPrompts="2">' in xml
    assert "<instruction>answer <both>\t</instruction>" in xml
    assert '<prompt1 echo="0">Password: </prompt1>' in xml
    assert '<prompt2 echo="1">Code &amp; more: </prompt2>' in xml
    result = ssh.ContinueKeyboardAuth("<r><response1>pw 1</response1><response2>42</response2></r>")
    assert result == "<success>USERAUTH success</success>", ssh.LastErrorText
    assert "pw 1" not in ssh.LastErrorText
    assert ssh.QuickCommand("x", "utf-8") == "ran: x"


def test_password_falls_back_to_keyboard_interactive(host_key):
    ssh = connect(host_key, serve(host_key, "kbd"))
    # both prompts get the password: the server wants 42 for the second
    assert not ssh.AuthenticatePw("alice", "pw 1")
    assert ssh.AuthFailReason == 5


@pytest.mark.parametrize("kex,cipher", [("diffie-hellman-group14-sha1", "aes128-cbc"),
                                        ("diffie-hellman-group1-sha1", "3des-cbc"),
                                        ("diffie-hellman-group-exchange-sha1", "aes256-cbc")])
def test_older_algorithms(host_key, kex, cipher):
    # retired algorithms go out only when a setting names them
    legacy = {"UncommonOptions": kex, "ForceCipher": cipher} if kex == "diffie-hellman-group1-sha1" else {}
    ssh = connect(host_key, serve(host_key, kex=kex, cipher=cipher), **legacy)
    js = ssh.LastJsonData()
    assert js.StringOf("keyExchangeAlg") == kex
    assert js.StringOf("outgoingCryptAlg") == cipher
    assert ssh.AuthenticatePw("alice", "pw 1"), ssh.LastErrorText
    assert ssh.QuickCommand("old", "utf-8") == "ran: old"


@pytest.fixture(scope="module")
def user_key(tmp_path_factory):
    path = sshd_peer.keygen(tmp_path_factory.mktemp("pmu") / "user_ed25519", "ed25519")
    with open(path + ".pub") as f:
        Server.user_key = f.read().split()[1]
    k = varnok2.SshKey()
    with open(path) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def secure(text):
    s = varnok2.SecureString()
    assert s.Append(text)
    return s


@pytest.mark.parametrize("method", ["AuthenticatePwPk", "AuthenticateSecPwPk"])
def test_key_then_password(host_key, user_key, method):
    args = ("alice", "pw 1") if method == "AuthenticatePwPk" else (secure("alice"), secure("pw 1"))
    ssh = connect(host_key, serve(host_key, "pwpk"))
    assert getattr(ssh, method)(*args, user_key), ssh.LastErrorText
    assert ssh.AuthFailReason == 0
    assert "pw 1" not in ssh.LastErrorText
    assert ssh.QuickCommand("both", "utf-8") == "ran: both"
    # The key alone is only half of what this server wants.
    ssh = connect(host_key, serve(host_key, "pwpk"))
    assert not ssh.AuthenticatePk("alice", user_key)
    assert ssh.OpenSessionChannel() == -1


def test_key_then_password_partial_again_is_refused(host_key, user_key):
    ssh = connect(host_key, serve(host_key, "pwpk-twice"))
    assert not ssh.AuthenticatePwPk("alice", "pw 1", user_key)
    assert ssh.AuthFailReason == 5
    assert ssh.OpenSessionChannel() == -1
    ssh = connect(host_key, serve(host_key, "pwpk"))
    assert not ssh.AuthenticatePwPk("alice", "wrong", user_key)
    assert ssh.AuthFailReason == 5


def test_secure_string_password(host_key):
    ssh = connect(host_key, serve(host_key))
    assert not ssh.AuthenticateSecPw(secure("alice"), secure("wrong"))
    assert ssh.AuthFailReason == 5
    assert ssh.AuthenticateSecPw(secure("alice"), secure("pw 1")), ssh.LastErrorText
    assert "pw 1" not in ssh.LastErrorText


def test_pty_modes_x11_request_and_caret_control(host_key):
    servers = []
    ssh = connect(host_key, serve(host_key, servers=servers))
    assert ssh.AuthenticatePw("alice", "pw 1"), ssh.LastErrorText
    # VERASE=127 is there from the start; a name set again keeps its place.
    assert ssh.SetTtyMode(" vintr ", 3)
    assert ssh.SetTtyMode("verase", 8)
    assert not ssh.SetTtyMode("ERASE", 1)
    assert "Not a valid TTY mode name" in ssh.LastErrorText
    assert ssh.SetTtyMode("TTY_OP_OSPEED", 38400)
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqPty(ch, "xterm", 100, 30, 0, 0), ssh.LastErrorText
    assert servers[0].requests["pty"] == (b"xterm", 100, 30, bytes([3, 0, 0, 0, 8, 1, 0, 0, 0, 3, 129, 0, 0, 0x96, 0, 0]))
    assert ssh.SendReqX11Forwarding(ch, True, "MIT-MAGIC-COOKIE-1", "00ff", 2), ssh.LastErrorText
    assert servers[0].requests["x11"] == (True, "MIT-MAGIC-COOKIE-1", b"00ff", 2)
    ssh.ClearTtyModes()
    assert ssh.SendReqPty(ch, "dumb", 80, 24, 0, 0)
    assert servers[0].requests["pty"][3] == b"\x00"
    ssh.CaretControl = True
    assert ssh.SendReqExec(ch, "a^Cb^c^")
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert ssh.GetReceivedText(ch, "utf-8") == "ran: a\x03b^c^"


def test_colour_codes_stripped_when_taken(host_key):
    ssh = connect(host_key, serve(host_key))
    assert ssh.StripColorCodes is True and ssh.CaretControl is False
    assert ssh.AuthenticatePw("alice", "pw 1"), ssh.LastErrorText
    ch = ssh.OpenSessionChannel()
    assert ssh.SendReqExec(ch, "colour")
    assert ssh.ChannelReceiveToClose(ch), ssh.LastErrorText
    assert "\x1b[01;34m" in ssh.PeekReceivedText(ch, "utf-8")
    assert ssh.GetReceivedText(ch, "utf-8") == "word end"


def test_tunnel_key_then_password(host_key, user_key):
    t = varnok2.SshTunnel()
    t.HostKeyFingerprint = sshd_peer.sha256_fingerprint(host_key + ".pub")
    t.ConnectTimeoutMs = 5000
    assert t.Connect("127.0.0.1", serve(host_key, "pwpk")), t.LastErrorText
    assert t.AuthenticateSecPwPk(secure("alice"), secure("pw 1"), user_key), t.LastErrorText
    assert t.AuthFailReason == 0
    t.CloseTunnel(True)


@pytest.mark.parametrize("sha1_only", [False, True])
def test_rsa_signature_without_server_sig_algs(host_key, tmp_path, monkeypatch, sha1_only):
    """paramiko 2.12 sends no EXT_INFO: rsa-sha2-512 first, and after a refusal ssh-rsa once."""
    path = sshd_peer.keygen(tmp_path / "user_rsa", "rsa", 2048)
    with open(path + ".pub") as f:
        Server.rsa_key = f.read().split()[1]
    algs = []
    orig = paramiko.RSAKey.verify_ssh_sig

    def verify(self, data, msg):
        alg = msg.get_text()
        msg.rewind()
        algs.append(alg)
        return (alg == "ssh-rsa" or not sha1_only) and orig(self, data, msg)

    monkeypatch.setattr(paramiko.RSAKey, "verify_ssh_sig", verify)
    ssh = connect(host_key, serve(host_key, "rsa"))
    k = varnok2.SshKey()
    with open(path) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    assert ssh.AuthenticatePk("alice", k), ssh.LastErrorText
    assert algs == (["rsa-sha2-512", "ssh-rsa"] if sha1_only else ["rsa-sha2-512"])
