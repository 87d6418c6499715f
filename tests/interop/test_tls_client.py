"""The TLS client against openssl s_server on loopback: versions, suites,
HelloRetryRequest, and the server-certificate checks beside `openssl verify`."""
import base64
import hashlib
import select
import subprocess
import time

import pytest
import varnok2

from daemons import wait_port
from peers import free_port
from tls_certs import make_cert_set, make_faulty_set
from tls_server import openssl_verifies, s_server, stdname


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("certs"))
    make_faulty_set(cs)
    return cs


@pytest.fixture
def trusted_ca(certs):
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert)
    assert roots.Activate()
    yield
    roots.Deactivate()


def connect(port, host="localhost", verify=False, **props):
    s = varnok2.Socket()
    s.RequireSslCertVerify = verify
    for k, v in props.items():
        setattr(s, k, v)
    ok = s.Connect(host, port, True, 5000)
    return s, ok


def roundtrip(s):
    assert s.SendString("hello over tls\n"), s.LastErrorText
    assert s.ReceiveStringUntilByte(10) == "slt revo olleh", s.LastErrorText


@pytest.mark.parametrize("suite", ["TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                   "TLS_CHACHA20_POLY1305_SHA256"])
@pytest.mark.parametrize("key", ["rsa", "ec"])
def test_tls13_suites(certs, suite, key):
    with s_server(["-cert", certs.path(key + ".pem"), "-key", certs.path(key + ".key"), "-tls1_3",
                   "-ciphersuites", suite]) as srv:
        s, ok = connect(srv.port)
        assert ok, s.LastErrorText
        assert (s.TlsVersion, s.TlsCipherSuite) == ("TLS 1.3", suite)
        roundtrip(s)
        s.Close(100)


@pytest.mark.parametrize("group,ok", [("P-256", True), ("P-384", False)])
def test_tls13_hello_retry(certs, group, ok):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_3",
                   "-groups", group]) as srv:
        s, connected = connect(srv.port, VerboseLogging=True)
        assert connected == ok, s.LastErrorText
        if ok:
            assert "HelloRetryRequest" in s.LastErrorText
            roundtrip(s)
        s.Close(100)


@pytest.mark.parametrize("cipher,key", [
    ("ECDHE-RSA-AES128-GCM-SHA256", "rsa"), ("ECDHE-RSA-AES256-GCM-SHA384", "rsa"),
    ("ECDHE-RSA-CHACHA20-POLY1305", "rsa"), ("ECDHE-ECDSA-AES128-GCM-SHA256", "ec"),
    ("ECDHE-ECDSA-AES256-GCM-SHA384", "ec"), ("ECDHE-ECDSA-CHACHA20-POLY1305", "ec"),
    ("DHE-RSA-AES128-GCM-SHA256", "rsa"), ("DHE-RSA-AES256-GCM-SHA384", "rsa"),
    ("DHE-RSA-CHACHA20-POLY1305", "rsa"), ("AES128-GCM-SHA256", "rsa"), ("AES256-GCM-SHA384", "rsa")])
@pytest.mark.parametrize("groups", ["X25519", "P-256"])
def test_tls12_suites(certs, cipher, key, groups):
    with s_server(["-cert", certs.path(key + ".pem"), "-key", certs.path(key + ".key"), "-tls1_2",
                   "-cipher", cipher, "-groups", groups]) as srv:
        s, ok = connect(srv.port)
        assert ok, s.LastErrorText
        assert (s.TlsVersion, s.TlsCipherSuite) == ("TLS 1.2", stdname(cipher))
        roundtrip(s)
        s.Close(100)


def test_tls12_setting_keeps_tls13_server_at_12(certs):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        s, ok = connect(srv.port, SslProtocol="TLS 1.2")
        assert ok, s.LastErrorText
        assert s.TlsVersion == "TLS 1.2"
        s.Close(100)
        s2, ok = connect(srv.port, SslProtocol="SSL 3.0")
        assert not ok and "SSL 3.0" in s2.LastErrorText


def test_fresh_object_refuses_untrusted_ca(certs):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        s = varnok2.Socket()
        assert not s.Connect("localhost", srv.port, True, 5000)
        assert s.ConnectFailReason == 106


# leaf, host we connect to, extra props, openssl-verify args
VERIFY_TABLE = [
    ("rsa", "localhost", {}, {"host": "localhost"}),
    ("rsa", "127.0.0.1", {}, {"ip": "127.0.0.1"}),
    ("ec", "localhost", {}, {"host": "localhost"}),
    ("otherhost", "localhost", {}, {"host": "localhost"}),
    ("clientonly", "localhost", {}, {"host": "localhost"}),
    ("bynonca", "localhost", {}, {"host": "localhost"}),
    ("expired", "localhost", {}, {"host": "localhost"}),
]


@pytest.mark.parametrize("leaf,host,props,oracle", VERIFY_TABLE)
def test_verification_table(certs, trusted_ca, leaf, host, props, oracle):
    expect = openssl_verifies(certs, leaf + ".pem", **oracle)
    chain = ["-cert_chain", certs.path("rsa.pem")] if leaf == "bynonca" else []
    with s_server(["-cert", certs.path(leaf + ".pem"), "-key", certs.path(leaf + ".key"), *chain]) as srv:
        s, ok = connect(srv.port, host=host, verify=True, **props)
        assert ok == expect, s.LastErrorText
        if not ok:
            assert s.ConnectFailReason == 106
        else:
            roundtrip(s)


def test_sni_hostname_decides_the_name_checked(certs, trusted_ca):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        s, ok = connect(srv.port, host="127.0.0.1", verify=True, SniHostname="other.test")
        assert not ok and s.ConnectFailReason == 106
        assert "other.test" in s.LastErrorText


def test_weak_rsa_key_needs_rsa1024(certs):
    with s_server(["-cert", certs.path("weak.pem"), "-key", certs.path("weak.key"), "-cipher",
                   "DEFAULT@SECLEVEL=0"]) as srv:
        s, ok = connect(srv.port)
        assert not ok and s.ConnectFailReason == 108
        s.Close(100)
        s, ok = connect(srv.port, SslAllowedCiphers="rsa1024")
        assert ok, s.LastErrorText


def test_pin_set(certs):
    pub = subprocess.run(["openssl", "x509", "-in", certs.path("rsa.pem"), "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pub, capture_output=True,
                         check=True).stdout
    pin = base64.b64encode(hashlib.sha256(der).digest()).decode()
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        s, ok = connect(srv.port, TlsPinSet="sha256, base64, " + pin)
        assert ok, s.LastErrorText
        s.Close(100)
        s, ok = connect(srv.port, TlsPinSet="sha256, base64, " + base64.b64encode(b"\0" * 32).decode())
        assert not ok and s.ConnectFailReason == 126


def test_tls12_session_resumed_on_same_host_and_port(certs, trusted_ca):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_2"]) as srv, \
            s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_2"]) as other:
        s = varnok2.Socket()
        s.VerboseLogging = True
        for port, resumed in [(srv.port, False), (srv.port, True), (other.port, False)]:
            assert s.Connect("localhost", port, True, 5000), s.LastErrorText
            assert ("The server resumed the TLS session." in s.LastErrorText) == resumed
            roundtrip(s)
            s.Close(100)
        # A changed pin is checked against the resumed session's certificate too.
        assert s.Connect("localhost", other.port, True, 5000)
        s.Close(100)
        s.TlsPinSet = "sha256, base64, AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
        assert not s.Connect("localhost", other.port, True, 5000)
        assert s.ConnectFailReason == 126


def test_renegotiation_keeps_data_flowing(certs):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_2",
                   "-client_renegotiation"]) as srv:
        s, ok = connect(srv.port)
        assert ok, s.LastErrorText
        roundtrip(s)
        assert s.TlsRenegotiate(), s.LastErrorText
        roundtrip(s)
        assert s.TlsRenegotiate(), s.LastErrorText
        roundtrip(s)
        s.Close(100)


def test_renegotiation_refused_where_it_cannot_run(certs):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        s, ok = connect(srv.port)
        assert ok and s.TlsVersion == "TLS 1.3"
        assert not s.TlsRenegotiate()
        assert "Renegotiation needs an open TLS 1.2 connection." in s.LastErrorText
        s.Close(100)
    plain = varnok2.Socket()
    assert not plain.TlsRenegotiate()
    assert plain.SendFailReason == 2


@pytest.mark.parametrize("version", ["-tls1_3", "-tls1_2"])
def test_alpn_choice_in_last_json(certs, version):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), version, "-alpn",
                   "h2,http/1.1"]) as srv:
        s, ok = connect(srv.port, AlpnProtocol="http/1.1")
        assert ok, s.LastErrorText
        j = s.LastJsonData()
        assert j.StringOf("tls.alpn") == "http/1.1"
        assert j.StringOf("tls.version") == s.TlsVersion
        assert j.StringOf("tls.cipherSuite") == s.TlsCipherSuite
        s.Close(100)


def test_tls13_key_update_from_server(certs):
    """The server's KeyUpdate (with a request for ours) mid-stream: data keeps flowing both ways."""
    port = free_port()
    proc = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port,
                             "-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_3"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        wait_port(port, proc)
        s, ok = connect(port)
        assert ok, s.LastErrorText
        time.sleep(0.3)
        proc.stdin.write(b"K\n")
        proc.stdin.flush()
        time.sleep(0.3)
        proc.stdin.write(b"after update\n")
        proc.stdin.flush()
        assert s.ReceiveStringUntilByte(10) == "after update", s.LastErrorText
        assert s.SendString("from client\n")
        got = b""
        deadline = time.monotonic() + 5
        while b"from client" not in got and time.monotonic() < deadline:
            r, _, _ = select.select([proc.stdout], [], [], 0.2)
            if r:
                got += proc.stdout.read1(4096)
        assert b"from client" in got
        s.Close(100)
    finally:
        proc.kill()
        proc.wait()


# The CBC suites with their MAC, in TLS 1.2 and (named in SslProtocol) 1.1 and 1.0.
CBC_TABLE = [
    ("-tls1_2", "TLS 1.2", "ECDHE-RSA-AES128-SHA256", "rsa"),
    ("-tls1_2", "TLS 1.2", "ECDHE-RSA-AES256-SHA384", "rsa"),
    ("-tls1_2", "TLS 1.2", "ECDHE-ECDSA-AES128-SHA", "ec"),
    ("-tls1_2", "TLS 1.2", "DHE-RSA-AES256-SHA256", "rsa"),
    ("-tls1_2", "TLS 1.2", "AES128-SHA", "rsa"),
    ("-tls1_1", "TLS 1.1", "ECDHE-RSA-AES256-SHA", "rsa"),
    ("-tls1_1", "TLS 1.1", "ECDHE-ECDSA-AES128-SHA", "ec"),
    ("-tls1", "TLS 1.0", "ECDHE-RSA-AES128-SHA", "rsa"),
    ("-tls1", "TLS 1.0", "DHE-RSA-AES128-SHA", "rsa"),
    ("-tls1", "TLS 1.0", "AES256-SHA", "rsa"),
]


@pytest.mark.parametrize("flag,version,cipher,key", CBC_TABLE)
def test_cbc_suites(certs, flag, version, cipher, key):
    with s_server(["-cert", certs.path(key + ".pem"), "-key", certs.path(key + ".key"), flag,
                   "-cipher", cipher + "@SECLEVEL=0"]) as srv:
        s, ok = connect(srv.port, SslProtocol=version)
        assert ok, s.LastErrorText
        assert (s.TlsVersion, s.TlsCipherSuite) == (version, stdname(cipher))
        roundtrip(s)
        # Records of many sizes cross the padding and IV paths.
        for n in (1, 15, 16, 17, 255, 256, 5000):
            text = "x" * n + "\n"
            assert s.SendString(text), s.LastErrorText
            assert s.ReceiveStringUntilByte(10) == "x" * n, s.LastErrorText
        s.Close(100)


def test_tls10_only_when_named(certs):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1",
                   "-cipher", "DEFAULT@SECLEVEL=0"]) as srv:
        s, ok = connect(srv.port)
        assert not ok
        s, ok = connect(srv.port, SslProtocol="TLS 1.0 or higher")
        assert ok and s.TlsVersion == "TLS 1.0", s.LastErrorText
        s.Close(100)


@pytest.mark.parametrize("allowed,cipher", [
    ("TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", "ECDHE-RSA-AES256-SHA384"),
    ("aes256, rsa1024", "ECDHE-RSA-AES256-GCM-SHA384"),
    ("AES128", "ECDHE-RSA-AES128-GCM-SHA256"),
])
def test_allowed_ciphers_choose_offered_suites(certs, allowed, cipher):
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_2",
                   "-cipher", "ALL@SECLEVEL=0"]) as srv:
        s, ok = connect(srv.port, SslAllowedCiphers=allowed)
        assert ok, s.LastErrorText
        assert s.TlsCipherSuite == stdname(cipher)
        roundtrip(s)
        s.Close(100)


def test_expired_cross_signed_intermediate_gives_way_to_trusted_root(certs, tmp_path):
    """The server sends an expired cross-signed copy of the CA; the trusted self-signed CA of
    the same name and key is the issuer that counts (as openssl verify finds too)."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.utcnow()
    day = datetime.timedelta(days=1)

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    def cert(subject, issuer, pub, signer, start, end, ca, san=None):
        b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
             .public_key(pub).serial_number(x509.random_serial_number())
             .not_valid_before(start).not_valid_after(end)
             .add_extension(x509.BasicConstraints(ca=ca, path_length=None), True))
        if san:
            b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName(san)]), False)
        return b.sign(signer, hashes.SHA256())

    old_key, ca_key, leaf_key = (ec.generate_private_key(ec.SECP256R1()) for _ in range(3))
    root = cert("Renewed CA", "Renewed CA", ca_key.public_key(), ca_key, now - day, now + 30 * day, True)
    cross = cert("Renewed CA", "Old CA", ca_key.public_key(), old_key, now - 60 * day, now - 30 * day,
                 True)
    leaf = cert("localhost", "Renewed CA", leaf_key.public_key(), ca_key, now - day, now + 30 * day,
                False, san="localhost")
    pem = lambda c: c.public_bytes(serialization.Encoding.PEM)
    (tmp_path / "root.pem").write_bytes(pem(root))
    (tmp_path / "cross.pem").write_bytes(pem(cross))
    (tmp_path / "leaf.pem").write_bytes(pem(leaf))
    (tmp_path / "leaf.key").write_bytes(leaf_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    oracle = subprocess.run(["openssl", "verify", "-CAfile", str(tmp_path / "root.pem"), "-untrusted",
                             str(tmp_path / "cross.pem"), str(tmp_path / "leaf.pem")],
                            capture_output=True, timeout=10)
    assert oracle.returncode == 0
    roots = varnok2.TrustedRoots()
    c = varnok2.Cert()
    assert c.LoadFromFile(str(tmp_path / "root.pem"))
    assert roots.AddCert(c) and roots.Activate()
    try:
        with s_server(["-cert", str(tmp_path / "leaf.pem"), "-key", str(tmp_path / "leaf.key"),
                       "-cert_chain", str(tmp_path / "cross.pem")]) as srv:
            s, ok = connect(srv.port, verify=True)
            assert ok, s.LastErrorText
            roundtrip(s)
            s.Close(100)
    finally:
        roots.Deactivate()


def test_downgrade_marker_written_by_a_relay(certs):
    """A relay writes the TLS 1.2 downgrade marker into s_server's ServerHello random: the
    client (offering 1.3) stops with illegal_parameter and sends no ClientKeyExchange."""
    import socket
    import threading

    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_2"]) as srv:
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        from_client = bytearray()

        def relay():
            a, _ = lst.accept()
            b = socket.create_connection(("127.0.0.1", srv.port))
            a.settimeout(5)
            b.settimeout(5)
            hello = a.recv(65536)
            from_client.extend(hello)
            b.sendall(hello)
            got = bytearray()
            while len(got) < 5 + 4 + 2 + 32:
                got.extend(b.recv(65536))
            # record header 5, handshake header 4, version 2, then the 32-byte random
            at = 5 + 4 + 2 + 24
            got[at:at + 8] = b"DOWNGRD\x01"
            a.sendall(bytes(got))
            try:
                while True:
                    x = a.recv(65536)
                    if not x:
                        break
                    from_client.extend(x)
            except OSError:
                pass
            a.close()
            b.close()

        t = threading.Thread(target=relay, daemon=True)
        t.start()
        s, ok = connect(lst.getsockname()[1])
        t.join(5)
        lst.close()
        assert not ok and s.ConnectFailReason == 107
        assert "downgrade marker" in s.LastErrorText
        # After the ClientHello: only the alert (21, fatal, 47), no handshake record.
        first_len = 5 + int.from_bytes(from_client[3:5], "big")
        rest = bytes(from_client[first_len:])
        assert rest[:1] == b"\x15" and rest[5:7] == b"\x02\x2f"
        assert b"\x16\x03\x03" not in rest
