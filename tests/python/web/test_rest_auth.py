"""Rest's authorization against the references of each scheme: OAuth 1.0a
in the header and the query (oauthlib's signature functions), bearer tokens
and their refusals, Azure Storage Shared Key (the Azure SDK's own signing
policies, run offline on the captured head) and Shared Key Lite, the SAS
step, the MWS signature (botocore's SigV2Auth) and the order the schemes
apply in."""
import base64
import hashlib
import hmac
import types
import urllib.parse

import pytest
import varnok2
from oauthlib.oauth1.rfc5849 import signature as oauth_sig

from rawpeer import RawPeer

ACCOUNT = "vnaccount"
KEY = base64.b64encode(b"k" * 64).decode()


def debug_rest():
    r = varnok2.Rest()
    r.DebugMode = True
    return r


def captured(r):
    bd = varnok2.BinData()
    assert r.GetLastDebugRequest(bd)
    raw = bytes(bd.GetBinary())
    head, body = raw.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    verb, target = lines[0].split(" ")[:2]
    headers = {}
    for ln in lines[1:]:
        n, v = ln.split(":", 1)
        headers[n.strip()] = v.strip()
    return verb, target, headers, body


# ---------------------------------------------------------------- OAuth 1.0a

def oauth1():
    o = varnok2.OAuth1()
    o.ConsumerKey = "consumer-key"
    o.ConsumerSecret = "consumer secret"
    o.Token = "token-value"
    o.TokenSecret = "token secret"
    o.SignatureMethod = "HMAC-SHA1"
    o.OauthVersion = "1.0"
    return o


@pytest.mark.parametrize("in_query", [False, True])
def test_oauth1_signatures_verify_with_oauthlib(in_query):
    with RawPeer() as peer:
        r = varnok2.Rest()
        assert r.Connect("127.0.0.1", peer.port, False, False)
        assert r.SetAuthOAuth1(oauth1(), in_query)
        r.VerboseLogging = True
        r.AddQueryParam("q", "a b/ü")
        r.AddQueryParam("n", "1")
        assert r.FullRequestNoBody("GET", "/api/items") == "ok", r.LastErrorText
        rec = peer.last
    split = urllib.parse.urlsplit(rec.target)
    headers = {} if in_query else {"Authorization": rec.header("Authorization")}
    params = oauth_sig.collect_parameters(uri_query=split.query, headers=headers,
                                          exclude_oauth_signature=True)
    sent = dict(oauth_sig.collect_parameters(uri_query=split.query, headers=headers,
                                             exclude_oauth_signature=False))["oauth_signature"]
    uri = oauth_sig.base_string_uri("http://127.0.0.1:%d%s" % (peer.port, split.path))
    base = oauth_sig.signature_base_string("GET", uri, oauth_sig.normalize_parameters(params))
    client = types.SimpleNamespace(client_secret="consumer secret", resource_owner_secret="token secret")
    assert oauth_sig.sign_hmac_sha1_with_client(base, client) == sent
    # the verbose log shows the head, never the signature
    assert "requestHeader" in r.LastErrorText
    assert sent not in r.LastErrorText and urllib.parse.quote(sent, safe="") not in r.LastErrorText
    if in_query:
        assert rec.header("Authorization") is None and "oauth_nonce=" in split.query
    else:
        assert rec.header("Authorization").startswith("OAuth oauth_token=\"token-value\", oauth_nonce=")


# ---------------------------------------------------------------- bearer tokens

def test_bearer_tokens_and_their_refusals():
    r = debug_rest()
    o2 = varnok2.OAuth2()
    assert r.SetAuthOAuth2(o2)
    assert not r.FullRequestNoBody("GET", "/a") and "No OAuth2 access token." in r.LastErrorText
    o2.AccessToken = "tok-2"
    o2.TokenType = "bearer"
    assert r.FullRequestNoBody("GET", "/a") == ""
    assert captured(r)[2]["Authorization"] == "Bearer tok-2"
    o2.TokenType = "mac"
    assert not r.FullRequestNoBody("GET", "/a") and "Unrecognized token type" in r.LastErrorText
    r.ClearAuth()
    g = varnok2.AuthGoogle()
    assert r.SetAuthGoogle(g)
    assert not r.FullRequestNoBody("GET", "/a") and "No Google API access token." in r.LastErrorText
    g.AccessToken = "tok-g"
    ad = varnok2.AuthAzureAD()
    assert r.SetAuthAzureAD(ad)
    assert not r.FullRequestNoBody("GET", "/a") and "No Azure AD access token." in r.LastErrorText
    ad.AccessToken = "tok-ad"
    # Each scheme replaces the one before: Google, then OAuth2, then Azure AD.
    o2.TokenType = ""
    assert r.SetAuthOAuth2(o2)
    assert r.FullRequestNoBody("GET", "/a") == ""
    assert captured(r)[2]["Authorization"] == "Bearer tok-ad"


def test_basic_goes_only_where_it_is_safe_and_yields_to_tokens():
    r = debug_rest()
    assert r.SetAuthBasic("user", "pa:ss")
    assert r.FullRequestNoBody("GET", "/a") == ""
    assert captured(r)[2]["Authorization"] == "Basic " + base64.b64encode(b"user:pa:ss").decode()
    o2 = varnok2.OAuth2()
    o2.AccessToken = "tok"
    r.SetAuthOAuth2(o2)
    assert r.FullRequestNoBody("GET", "/a") == ""
    assert captured(r)[2]["Authorization"] == "Bearer tok"


@pytest.mark.parametrize("options, sent", [("", False), ("AllowInsecureBasicAuth", True)])
def test_basic_over_plain_http_to_another_host(options, sent):
    with RawPeer(host="127.0.0.2") as peer:
        r = varnok2.Rest()
        r.UncommonOptions = options
        assert r.Connect("127.0.0.2", peer.port, False, False)
        r.SetAuthBasic("user", "secret")
        assert r.FullRequestNoBody("GET", "/b") == "ok"
        assert (peer.last.header("Authorization") is not None) == sent
        if not sent:
            assert "Varnok disallows using Basic authentication over a non-secure connection." in r.LastErrorText


# ---------------------------------------------------------------- Azure Storage

class _Req:
    """The parts of an Azure SDK pipeline request its signing policies read."""

    def __init__(self, verb, url, headers):
        split = urllib.parse.urlsplit(url)
        http_request = types.SimpleNamespace(method=verb, url=url, headers=dict(headers),
                                             query=dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True)))
        self.http_request = http_request
        self.context = types.SimpleNamespace(transport=None)
        # The tables policy reads these from the request itself.
        self.method, self.url, self.headers, self.query = verb, url, http_request.headers, http_request.query


def sdk_blob_signature(verb, target, headers):
    from azure.storage.blob._shared.authentication import SharedKeyCredentialPolicy
    req = _Req(verb, "https://%s.blob.core.windows.net%s" % (ACCOUNT, target), headers)
    SharedKeyCredentialPolicy(ACCOUNT, KEY).on_request(req)
    return req.http_request.headers["Authorization"]


def sdk_table_signature(verb, target, headers):
    from azure.core.credentials import AzureNamedKeyCredential
    from azure.data.tables._authentication import SharedKeyCredentialPolicy
    req = _Req(verb, "https://%s.table.core.windows.net%s" % (ACCOUNT, target), headers)
    SharedKeyCredentialPolicy(AzureNamedKeyCredential(ACCOUNT, KEY)).on_request(req)
    return req.http_request.headers["Authorization"]


def lite_signature(verb, target, headers, table):
    """Shared Key Lite as the storage services define it."""
    split = urllib.parse.urlsplit(target)
    crs = "/" + ACCOUNT + split.path
    comp = dict(urllib.parse.parse_qsl(split.query)).get("comp")
    if comp:
        crs += "?comp=" + comp
    if table:
        sts = headers.get("Date", "") + "\n" + crs
    else:
        canon = "".join("%s:%s\n" % (n.lower(), headers[n].strip())
                        for n in sorted(headers, key=str.lower) if n.lower().startswith("x-ms-"))
        sts = "\n".join([verb, headers.get("Content-MD5", ""), headers.get("Content-Type", ""),
                         headers.get("Date", "")]) + "\n" + canon + crs
    mac = hmac.new(base64.b64decode(KEY), sts.encode(), hashlib.sha256).digest()
    return "SharedKeyLite %s:%s" % (ACCOUNT, base64.b64encode(mac).decode())


@pytest.mark.parametrize("scheme", ["SharedKey", "SharedKeyLite"])
@pytest.mark.parametrize("service", ["Blob", "Queue", "File", "Table"])
@pytest.mark.parametrize("verb, path, params, body", [
    ("GET", "/c/b", [("restype", "container"), ("comp", "list")], None),
    ("PUT", "/c/blob.txt", [], "stored text"),
    ("GET", "/Tables", [("$filter", "a eq 'b'")], None),
])
def test_azure_storage_signatures_equal_the_sdk(scheme, service, verb, path, params, body):
    r = debug_rest()
    az = varnok2.AuthAzureStorage()
    az.Account = ACCOUNT
    az.AccessKey = KEY
    az.Scheme = scheme
    az.Service = service
    az.XMsVersion = "2020-10-02"
    assert r.SetAuthAzureStorage(az)
    r.AddHeader("x-ms-meta-Colour", " blue ")
    r.AddHeader("Content-Type", "text/plain")
    for n, v in params:
        r.AddQueryParam(n, v)
    if body is None:
        assert r.FullRequestNoBody(verb, path) == "", r.LastErrorText
    else:
        assert r.FullRequestString(verb, path, body) == "", r.LastErrorText
    verb_sent, target, headers, sent = captured(r)
    assert "Date" not in headers and headers["x-ms-version"] == "2020-10-02"
    auth = headers.pop("Authorization")
    headers.pop("Host")
    table = service == "Table"
    if scheme == "SharedKeyLite":
        expected = lite_signature(verb, target, headers, table)
    elif table:
        expected = sdk_table_signature(verb, target, headers)
    else:
        expected = sdk_blob_signature(verb, target, headers)
    assert auth == expected


def test_a_missing_storage_key_fails_the_request():
    r = debug_rest()
    az = varnok2.AuthAzureStorage()
    az.Account = ACCOUNT
    az.Scheme = "SharedKey"
    az.Service = "Blob"
    r.SetAuthAzureStorage(az)
    assert not r.FullRequestNoBody("GET", "/c")
    assert "No Azure storage access key." in r.LastErrorText and KEY not in r.LastErrorText


def test_the_sas_step_writes_the_token_of_the_sas_object():
    sas = varnok2.AuthAzureSAS()
    sas.AccessKey = KEY
    sas.StringToSign = "signedpermissions,signedexpiry"
    sas.SetTokenParam("signedpermissions", "sp", "r")
    sas.SetTokenParam("signedexpiry", "se", "2030-01-01")
    token = sas.GenerateToken()
    assert token
    r = debug_rest()
    assert r.SetAuthAzureSas(sas)
    assert r.FullRequestNoBody("GET", "/q") == ""
    assert "Using Azure SAS Authorization..." in r.LastErrorText
    assert captured(r)[2]["Authorization"] == "SharedAccessSignature " + token


# ---------------------------------------------------------------- MWS

def test_the_mws_signature_equals_botocore_sigv2():
    from botocore.auth import SigV2Auth
    from botocore.credentials import Credentials
    r = debug_rest()
    r.VerboseLogging = True
    for n, v in [("Action", "ListOrders"), ("AWSAccessKeyId", "AKID"), ("SignatureMethod", "HmacSHA256"),
                 ("SignatureVersion", "2"), ("MarketplaceId.Id.1", "ATVPDKIKX0DER"), ("Note", "a b~c*")]:
        r.AddQueryParam(n, v)
    assert r.AddMwsSignature("POST", "/Orders/2013-09-01", "mws.amazonservices.com", "the secret")
    signing_log = r.LastErrorText
    r.Host = "mws.amazonservices.com"
    assert r.FullRequestFormUrlEncoded("POST", "/Orders/2013-09-01") == ""
    params = dict(urllib.parse.parse_qsl(captured(r)[3].decode()))
    req = types.SimpleNamespace(method="POST", url="https://mws.amazonservices.com/Orders/2013-09-01")
    _, expected = SigV2Auth(Credentials("AKID", "the secret")).calc_signature(req, params)
    assert params["Signature"] == expected
    for log in (signing_log, r.LastErrorText):
        assert expected not in log and urllib.parse.quote(expected, safe="") not in log
    assert params["Timestamp"].endswith("Z") and len(params["Timestamp"]) == 20


# ---------------------------------------------------------------- secrets in the log

def _basic(r):
    r.SetAuthBasic("user", "basic-secret-1")
    return ["basic-secret-1", base64.b64encode(b"user:basic-secret-1").decode()]


def _cookie(r):
    r.AddHeader("Cookie", "session=cookie-secret-2")
    return ["cookie-secret-2"]


def _bearer(r):
    o2 = varnok2.OAuth2()
    o2.AccessToken = "bearer-secret-3"
    r.SetAuthOAuth2(o2)
    return ["bearer-secret-3"]


def _form(r):
    for n in ("client_secret", "password", "refresh_token", "code", "assertion"):
        r.AddQueryParam(n, n + "-secret-4")
    return [n + "-secret-4" for n in ("client_secret", "password", "refresh_token", "code", "assertion")]


def _storage(r):
    az = varnok2.AuthAzureStorage()
    az.Account = ACCOUNT
    az.AccessKey = KEY
    az.Scheme = "SharedKey"
    az.Service = "Blob"
    r.SetAuthAzureStorage(az)
    return [KEY]


@pytest.mark.parametrize("setup", [_basic, _cookie, _bearer, _form, _storage],
                         ids=["basic", "cookie", "bearer", "form", "storage-key"])
def test_a_verbose_log_never_shows_a_secret(setup):
    with RawPeer(host="127.0.0.1") as peer:
        r = varnok2.Rest()
        r.UncommonOptions = "AllowInsecureBasicAuth"
        assert r.Connect("127.0.0.1", peer.port, False, False)
        r.VerboseLogging = True
        secrets = setup(r)
        assert r.FullRequestFormUrlEncoded("POST", "/login") == "ok", r.LastErrorText
        wire = peer.last.raw.decode("latin-1")
    log = r.LastErrorText
    assert "requestHeader" in log
    assert any(s in wire for s in secrets) or setup is _storage  # sent, though not logged
    for s in secrets:
        assert s not in log and urllib.parse.quote(s, safe="") not in log, s
