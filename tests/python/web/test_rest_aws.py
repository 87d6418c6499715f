"""Rest's AWS signing against python3-botocore 1.29, which computes every expected value from
the head that DebugMode captures: SigV4Auth (execute-api, ses), S3SigV4Auth (s3) and
HmacV1Auth, given the headers our SignedHeaders names and our x-amz-date as the timestamp."""
import hashlib
import urllib.parse

import pytest
import varnok2

botocore = pytest.importorskip("botocore")
from botocore.auth import HmacV1Auth, S3SigV4Auth, SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.compat import HTTPHeaders  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

AK, SK = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
HOST = "svc.example.test"


def captured(r):
    bd = varnok2.BinData()
    assert r.GetLastDebugRequest(bd)
    raw = bytes(bd.GetBinary())
    head, body = raw.split(b"\r\n\r\n", 1)
    lines = head.decode("utf-8").split("\r\n")
    verb, target = lines[0].split(" ")[:2]
    headers = []
    for ln in lines[1:]:
        n, v = ln.split(":", 1)
        headers.append((n.strip(), v.lstrip(" ")))
    return verb, target, headers, body


def auth_aws(version, region, service, resource="", sha=""):
    a = varnok2.AuthAws()
    a.AccessKey, a.SecretKey, a.Region, a.ServiceName = AK, SK, region, service
    a.SignatureVersion = version
    if resource:
        a.CanonicalizedResourceV2 = resource
    if sha:
        a.PrecomputedSha256 = sha
    return a


def get(headers, name):
    return [v for n, v in headers if n.lower() == name.lower()]


def expected_v4(verb, target, headers, body, region, service):
    auth = get(headers, "Authorization")[0]
    parts = dict(p.split("=", 1) for p in auth.split(" ", 1)[1].split(","))
    signed = parts["SignedHeaders"].split(";")
    path, _, query = target.partition("?")
    req = AWSRequest(method=verb, url="https://%s%s" % (HOST, path),
                     params=urllib.parse.parse_qsl(query, keep_blank_values=True))
    req.headers = HTTPHeaders()
    for n in signed:
        for v in get(headers, n):
            req.headers[n] = v
    req.context["timestamp"] = get(headers, "x-amz-date")[0]
    cls = S3SigV4Auth if service == "s3" else SigV4Auth
    signer = cls(Credentials(AK, SK), service, region)
    cr = signer.canonical_request(req)
    sts = signer.string_to_sign(req, cr)
    scope = signer.scope(req)
    return ("AWS4-HMAC-SHA256 Credential=%s,SignedHeaders=%s,Signature=%s"
            % (scope, ";".join(signed), signer.signature(sts, req))), cr


class HmacV1AtDate(HmacV1Auth):
    """HmacV1Auth with the request's Date in place of the current time."""

    def __init__(self, credentials, date):
        super().__init__(credentials)
        self._date = date

    def _get_date(self):
        return self._date


def expected_v2(verb, target, headers, resource):
    hh = HTTPHeaders()
    for n, v in headers:
        hh[n] = v
    split = urllib.parse.urlsplit("https://" + HOST + target)
    # S3 signs the resource as the request carries it: percent-encoded.
    auth_path = urllib.parse.quote(resource, safe="/~")
    return "AWS %s:%s" % (AK, HmacV1AtDate(Credentials(AK, SK), get(headers, "Date")[0]).get_signature(
        verb, split, hh, auth_path=auth_path))


VERBS = ["GET", "PUT", "POST", "DELETE", "HEAD"]
PATHS = ["/a b", "/a%2Fb", "/é/~x", "//d", "/plain"]
QUERIES = ["", "b=2&a=1&acl", "q=a+b", "a=1&a.b=2", "x=%2f"]
BODIES = ["empty", "mib", "precomputed"]
CASES = []
for i, verb in enumerate(VERBS):
    for j, path in enumerate(PATHS):
        q = QUERIES[(i + j) % len(QUERIES)]
        body = BODIES[(i + 2 * j) % len(BODIES)] if verb in ("PUT", "POST") else "empty"
        service = ["s3", "execute-api", "ses"][(i + j) % 3]
        region = ["us-east-1", "eu-west-1"][j % 2]
        CASES.append((verb, path, q, body, service, region))


@pytest.mark.parametrize("verb,path,query,body,service,region", CASES)
def test_v4_heads_equal_botocore(verb, path, query, body, service, region):
    data = b"" if body == "empty" else bytes(range(256)) * 4096
    sha = hashlib.sha256(data).hexdigest() if body == "precomputed" else ""
    r = varnok2.Rest()
    r.DebugMode = True
    r.VerboseLogging = True
    assert r.SetAuthAws(auth_aws(4, region, service, sha=sha))
    r.AddHeader("Host", HOST)
    r.AddHeader("X-Amz-Meta-A", "a  b ")
    r.AddHeader("Content-Type", "application/octet-stream")
    target = path + ("?" + query if query else "")
    if data:
        r.FullRequestBinary(verb, target, memoryview(data))
    else:
        r.FullRequestNoBody(verb, target)
    v, t, headers, sent = captured(r)
    assert v == verb and sent == data
    assert get(headers, "x-amz-content-sha256") == [hashlib.sha256(data).hexdigest()]
    want, cr = expected_v4(verb, t, headers, data, region, service)
    assert get(headers, "Authorization") == [want]
    if service != "s3" and path == "/a b":
        assert "/a%2520b" in cr  # the other services sign the sent path encoded again
    log = r.LastErrorText
    assert SK not in log and want.split("Signature=")[1] not in log


@pytest.mark.parametrize("verb,path", [("GET", "/b/a b"), ("PUT", "/b/é"), ("DELETE", "/b/x")])
def test_v2_heads_equal_botocore(verb, path):
    r = varnok2.Rest()
    r.DebugMode = True
    assert r.SetAuthAws(auth_aws(2, "us-east-1", "s3", resource="/b" + path[2:]))
    r.AddHeader("Host", HOST)
    r.AddHeader("X-Amz-Meta-B", " two ")
    r.AddHeader("Content-Type", "text/plain")
    if verb == "PUT":
        r.FullRequestString(verb, path, "v2 body")
    else:
        r.FullRequestNoBody(verb, path)
    v, t, headers, sent = captured(r)
    assert get(headers, "Authorization") == [expected_v2(verb, t, headers, "/b" + path[2:])]
    if verb == "PUT":
        import base64
        assert get(headers, "Content-MD5") == [base64.b64encode(hashlib.md5(b"v2 body").digest()).decode()]


def test_the_v2_date_is_x_amz_date_when_set():
    # The Part's rule (botocore leaves the date line empty instead): the date line carries
    # the x-amz-date value and no x-amz-date line is among the amz headers.
    import base64
    import hmac
    r = varnok2.Rest()
    r.DebugMode = True
    assert r.SetAuthAws(auth_aws(2, "us-east-1", "s3", resource="/b/k"))
    r.AddHeader("x-amz-date", "Tue, 27 Mar 2007 21:20:26 +0000")
    r.FullRequestNoBody("GET", "/k")
    _, _, headers, _ = captured(r)
    sts = "GET\n\n\nTue, 27 Mar 2007 21:20:26 +0000\n/b/k"
    sig = base64.b64encode(hmac.new(SK.encode(), sts.encode(), "sha1").digest()).decode()
    assert get(headers, "Authorization") == ["AWS %s:%s" % (AK, sig)]
