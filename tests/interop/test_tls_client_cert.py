"""Client certificates against openssl s_server -Verify: the chain and its
CertificateVerify in TLS 1.2 and 1.3, with RSA (PKCS#1, PSS) and ECDSA keys."""
import pytest
import varnok2

from tls_certs import make_cert_set, make_client_leaf
from tls_server import s_server


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("certs"))
    make_client_leaf(cs, "client_rsa", "2048")
    make_client_leaf(cs, "client_ec", "ec")
    return cs


def client_cert(cs, name):
    cert = varnok2.Cert()
    assert cert.LoadFromFile(cs.path(name + ".pem")), cert.LastErrorText
    assert cert.SetPrivateKeyPem(cs.text(name + ".key")), cert.LastErrorText
    return cert


def verifying_server(cs, *extra):
    return s_server(["-cert", cs.path("rsa.pem"), "-key", cs.path("rsa.key"), "-Verify", "2",
                     "-CAfile", cs.path("ca.pem"), "-verify_return_error", *extra])


def roundtrip(s):
    assert s.SendString("client cert\n"), s.LastErrorText
    assert s.ReceiveStringUntilByte(10) == "trec tneilc", s.LastErrorText


# openssl arguments of the server, our key, the signature scheme seen in the log
CASES = [
    (["-tls1_3"], "client_rsa", None),
    (["-tls1_3"], "client_ec", None),
    (["-tls1_2"], "client_rsa", None),
    (["-tls1_2"], "client_ec", None),
    # The server offers only PSS for client signatures (TLS 1.2).
    (["-tls1_2", "-client_sigalgs", "rsa_pss_rsae_sha256"], "client_rsa", "0x804"),
    (["-tls1_2", "-client_sigalgs", "ECDSA+SHA384"], "client_ec", "0x503"),
    # SHA-1 only when nothing stronger is offered.
    (["-tls1_2", "-client_sigalgs", "RSA+SHA1:RSA+SHA512", "-cipher", "DEFAULT@SECLEVEL=0"],
     "client_rsa", "0x601"),
    (["-tls1_2", "-client_sigalgs", "RSA+SHA1", "-cipher", "DEFAULT@SECLEVEL=0"], "client_rsa",
     "0x201"),
]


@pytest.mark.parametrize("args,key,scheme", CASES)
def test_client_certificate_accepted(certs, args, key, scheme):
    with verifying_server(certs, *args) as srv:
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        s.VerboseLogging = True
        assert s.SetSslClientCert(client_cert(certs, key)), s.LastErrorText
        assert s.Connect("localhost", srv.port, True, 5000), s.LastErrorText
        if scheme:
            assert "signatureScheme: " + scheme in s.LastErrorText
        roundtrip(s)
        s.Close(100)


@pytest.mark.parametrize("version", ["-tls1_2", "-tls1_3"])
def test_no_client_certificate_refused(certs, version):
    with verifying_server(certs, version) as srv:
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        ok = s.Connect("localhost", srv.port, True, 5000)
        # TLS 1.3 servers refuse after our Finished: the first read sees the alert.
        if ok:
            s.SendString("x\n")
            assert not s.ReceiveStringUntilByte(10)
            assert "certificate_required" in s.LastErrorText
        s.Close(100)


def test_no_usable_scheme_fails_with_reason(certs):
    with verifying_server(certs, "-tls1_2", "-client_sigalgs", "ECDSA+SHA256") as srv:
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        assert s.SetSslClientCert(client_cert(certs, "client_rsa"))
        assert not s.Connect("localhost", srv.port, True, 5000)
        assert "no supported algorithms available" in s.LastErrorText
        assert s.ConnectFailReason == 113


def test_set_client_cert_errors():
    s = varnok2.Socket()
    assert not s.SetSslClientCert(varnok2.Cert())
    assert "No certificate." in s.LastErrorText
    for name, args in [("SetSslClientCertPem", ("x.pem", "")), ("SetSslClientCertPfx", ("x.pfx", ""))]:
        assert not getattr(s, name)(*args)
        assert "PEM and PKCS#12 key vault" in s.LastErrorText
