"""aiosmtpd servers for the MailMan tests: a recording handler that can refuse recipients,
add EHLO lines and speak extra AUTH mechanisms, started in the test process on a free port."""
import base64
import hashlib
import hmac
import contextlib
import ssl

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
from peers import free_port

USER = "alice"
PASSWORD = "s3cret-Pa55"
TOKEN = "ya29.token-value"


@contextlib.contextmanager
def trusting(ca_path):
    """The CA of the file as an activated trusted root for the block."""
    import varnok2
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(ca_path)
    assert roots.AddCert(cert) and roots.Activate()
    try:
        yield
    finally:
        roots.Deactivate()


class Recorder:
    """Keeps every envelope; refuses the addresses in `refuse` with 550; adds `ehlo_extra`
    lines to the EHLO reply (replacing the AUTH line when one is given)."""

    def __init__(self, refuse=(), ehlo_extra=(), drop_auth=False):
        self.envelopes = []
        self.refuse = set(refuse)
        self.ehlo_extra = list(ehlo_extra)
        self.drop_auth = drop_auth
        self.auth_seen = []
        self.rcpt_seen = []
        self.commands = []
        self.data_calls = 0
        self.peercerts = []

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        out = []
        for r in responses:
            if self.drop_auth and r.startswith("250-AUTH"):
                continue
            out.append(r)
        last = out.pop()
        for extra in self.ehlo_extra:
            out.append("250-" + extra)
        out.append(last)
        return out

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.rcpt_seen.append(address)
        if address in self.refuse:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.data_calls += 1
        self.peercerts.append(server.transport.get_extra_info("peercert"))
        self.envelopes.append(envelope)
        return "250 2.0.0 queued"

    # CRAM-MD5 (RFC 2195), checked with hmac.
    async def auth_CRAM__MD5(self, server, args):
        challenge = b"<1896.697170952@postoffice.example.net>"
        answer = await server.challenge_auth(challenge, encode_to_b64=True)
        if answer is None:
            return AuthResult(success=False, handled=False)
        login, _, digest = answer.decode().partition(" ")
        want = hmac.new(PASSWORD.encode(), challenge, hashlib.md5).hexdigest()
        self.auth_seen.append(("CRAM-MD5", login, digest))
        ok = login == USER and digest == want
        return AuthResult(success=ok, handled=ok)

    async def auth_XOAUTH2(self, server, args):
        if len(args) > 1:
            raw = base64.b64decode(args[1])
        else:
            raw = await server.challenge_auth("")
        self.auth_seen.append(("XOAUTH2", raw))
        if raw in (("user=%s\x01auth=Bearer %s\x01\x01" % (USER, TOKEN)).encode(),):
            return AuthResult(success=True)
        # The error details, answered by the client with an empty line.
        await server.challenge_auth(base64.b64encode(b'{"status":"401"}').decode(), encode_to_b64=False)
        return AuthResult(success=False, handled=False, message="535 5.7.8 token refused")


    # NTLM: the client's Type-1 answered with a Type-2 made by the module's own Ntlm
    # type; the Type-3 is kept and accepted when its user name is right.
    async def auth_NTLM(self, server, args):
        import varnok2
        type1 = await server.challenge_auth("", encode_to_b64=False)
        ntlm = varnok2.Ntlm()
        ntlm.TargetName = ntlm.NetBiosDomainName = "EXAMPLE"
        ntlm.NetBiosComputerName, ntlm.DnsComputerName = "SERVER", "server.example.test"
        ntlm.DnsDomainName = "example.test"
        type2 = ntlm.GenType2(base64.b64encode(type1).decode())
        type3 = await server.challenge_auth(type2, encode_to_b64=False)
        self.auth_seen.append(("NTLM", type3))
        parsed = varnok2.Ntlm().ParseType3(base64.b64encode(type3).decode())
        ok = ">%s<" % USER in parsed and "<username>" in parsed
        return AuthResult(success=ok, handled=ok)


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword):
        ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
        return AuthResult(success=ok, handled=ok)
    return AuthResult(success=False, handled=False)


class Server:
    """An aiosmtpd Controller with a Recorder; `kwargs` go to the SMTP server."""

    def __init__(self, recorder=None, ssl_context=None, **kwargs):
        self.recorder = recorder or Recorder()
        self.port = free_port()
        kwargs.setdefault("auth_require_tls", False)
        kwargs.setdefault("authenticator", authenticator)
        self.controller = Controller(self.recorder, hostname="127.0.0.1", port=self.port,
                                     ssl_context=ssl_context, server_hostname="localhost",
                                     **kwargs)
        self.controller.start()

    def stop(self):
        self.controller.stop()

    @property
    def envelopes(self):
        return self.recorder.envelopes


def server_tls_context(certs, client_ca=False):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
    if client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(certs.path("ca.pem"))
    return ctx


def refreshed_token(token):
    """An access token from OAuth2.RefreshAccessToken against a local token endpoint that
    hands out `token`."""
    import os
    import sys
    import varnok2
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python", "auth"))
    from token_server import TokenServer
    body = ('{"access_token":"%s","token_type":"Bearer","expires_in":3600}' % token).encode()
    with TokenServer(lambda req: (200, {"Content-Type": "application/json"}, body)) as srv:
        o = varnok2.OAuth2()
        o.TokenEndpoint = "http://127.0.0.1:%d/token" % srv.port
        o.ClientId, o.RefreshToken = "client", "refresh"
        assert o.RefreshAccessToken(), o.LastErrorText
    return o.AccessToken
