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
