"""Ssh against a python3-paramiko server on loopback: password, keyboard-interactive, banner,
partial success, and the older algorithms that sshd no longer offers by default."""
import socket
import threading

import pytest

import sshd_peer

paramiko = pytest.importorskip("paramiko")
varnok2 = pytest.importorskip("varnok2")


class Server(paramiko.ServerInterface):
    def __init__(self, mode):
        self.mode = mode
        self.event = threading.Event()

    def get_allowed_auths(self, username):
        return "keyboard-interactive" if self.mode == "kbd" else "password,publickey"

    def get_banner(self):
        return ("Welcome to the test server\n", "en-US")

    def check_auth_password(self, username, password):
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


def serve(host_key, mode="plain", kex=None, cipher=None):
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    lsock.settimeout(10)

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
        try:
            t.start_server(server=Server(mode))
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
    ssh.ConnectTimeoutMs = 5000
    ssh.IdleTimeoutMs = 10000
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
    ssh = connect(host_key, serve(host_key, kex=kex, cipher=cipher))
    js = ssh.LastJsonData()
    assert js.StringOf("keyExchangeAlg") == kex
    assert js.StringOf("outgoingCryptAlg") == cipher
    assert ssh.AuthenticatePw("alice", "pw 1"), ssh.LastErrorText
    assert ssh.QuickCommand("old", "utf-8") == "ran: old"
