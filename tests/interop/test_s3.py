"""The S3 members of Http against the S3 stand-in (tests/interop/s3_standin.py), which checks
every signature with python3-botocore and is the client's proxy as well."""
import hashlib
import os
import socket
import time
import urllib.parse
import urllib.request

import pytest

import varnok2

pytest.importorskip("botocore")

import peers  # noqa: E402
import s3_standin  # noqa: E402
import tls_certs  # noqa: E402

AK, SK = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"


@pytest.fixture(scope="module")
def standin(tmp_path_factory):
    cs = tls_certs.make_cert_set(tmp_path_factory.mktemp("s3certs"))
    cert, key = s3_standin.make_leaf(cs)
    s = s3_standin.S3Standin(AK, SK, cert, key).start()
    with s3_standin.TrustedCa(cs.path("ca.pem")):
        yield s
    s.stop()


def client(standin, version=4, ssl=False, secret=SK, region="us-east-1"):
    h = varnok2.Http()
    h.AwsAccessKey = AK
    h.AwsSecretKey = secret
    h.AwsRegion = region
    h.AwsSignatureVersion = version
    h.AwsEndpoint = s3_standin.DOMAIN
    h.S3Ssl = ssl
    h.ProxyDomain = "127.0.0.1"
    h.ProxyPort = standin.port
    return h


def last(standin):
    return standin.requests[-1]


KEYS = [("a.txt", "a.txt"), ("dir/ä ö.txt", "dir/ä ö.txt"), ("100%.txt", "100%.txt"),
        ("a+b", "a+b"), ("a%2Fb", "a/b"), ("//lead.txt", "lead.txt"), ("日本/語", "日本/語")]
MODES = [(v, ssl) for v in (4, 2) for ssl in (False, True)]


@pytest.mark.parametrize("version,ssl", MODES)
@pytest.mark.parametrize("key,stored", KEYS)
def test_upload_and_download_every_way(standin, tmp_path, version, ssl, key, stored):
    h = client(standin, version, ssl)
    for size in (0, 1, 8192):
        data = os.urandom(size)
        assert h.S3_UploadBytes(memoryview(data), "application/octet-stream", "b", key), h.LastErrorText
        assert standin.stored("b", stored) == data
        assert last(standin)["auth"]["kind"] == ("v4" if version == 4 else "v2")
        assert bytes(h.S3_DownloadBytes("b", key)) == data, h.LastErrorText
        bd = varnok2.BinData()
        assert h.S3_DownloadBd("b", key, bd)
        assert bytes(bd.GetBinary()) == data
        path = str(tmp_path / "down.bin")
        assert h.S3_DownloadFile("b", key, path), h.LastErrorText
        assert hashlib.sha256(open(path, "rb").read()).digest() == hashlib.sha256(data).digest()
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(b"bd bytes"))
    assert h.S3_UploadBd(bd, "application/octet-stream", "b", key)
    assert standin.stored("b", stored) == b"bd bytes"
    src = tmp_path / "up.bin"
    src.write_bytes(os.urandom(5000))
    assert h.S3_UploadFile(str(src), "application/octet-stream", "b", key), h.LastErrorText
    assert standin.stored("b", stored) == src.read_bytes()
    for charset in ("utf-8", "iso-8859-1"):
        text = "Grüße " + key
        if charset == "iso-8859-1":
            text = "Grüße, ä"
        assert h.S3_UploadString(text, charset, "text/plain", "b", key), h.LastErrorText
        assert standin.stored("b", stored) == text.encode(charset)
        assert h.S3_DownloadString("b", key, charset) == text


@pytest.mark.parametrize("version,ssl", MODES)
def test_ten_megabytes_and_an_empty_file(standin, tmp_path, version, ssl):
    h = client(standin, version, ssl)
    src = tmp_path / "big.bin"
    data = os.urandom(10 * 1000 * 1000)
    src.write_bytes(data)
    assert h.S3_UploadFile(str(src), "application/octet-stream", "b", "big.bin"), h.LastErrorText
    assert standin.stored("b", "big.bin") == data
    out = tmp_path / "big.out"
    assert h.S3_DownloadFile("b", "big.bin", str(out))
    assert hashlib.sha256(out.read_bytes()).digest() == hashlib.sha256(data).digest()
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert h.S3_UploadFile(str(empty), "text/plain", "b", "empty")
    rec = last(standin)
    if version == 4:
        assert rec["headers"]["x-amz-content-sha256"] == hashlib.sha256(b"").hexdigest()


def test_exists_delete_and_many(standin):
    h = client(standin)
    assert h.S3_UploadBytes(memoryview(b"x"), "text/plain", "b", "exists.txt")
    assert h.S3_FileExists("b", "exists.txt") == 1
    assert h.S3_FileExists("b", "missing.txt") == 0
    closed = client(standin)
    with peers.dead_port() as dead:  # refused for as long as it is held
        closed.ProxyPort = dead.getsockname()[1]
        assert closed.S3_FileExists("b", "exists.txt") == -1
    assert h.S3_DeleteObject("b", "exists.txt")
    assert last(standin)["status"] == 204
    assert h.S3_DeleteObject("b", "never-was.txt")
    sa = varnok2.StringArray()
    for e in ("k1", "k;VersionId=3", 'q; VersionId= "7" ', "semi;colon"):
        sa.Append(e)
    standin.deleted.clear()
    resp = h.S3_DeleteMultipleObjects("b", sa)
    assert resp is not None and resp.StatusCode == 200, h.LastErrorText
    assert standin.deleted == [("k1", None), ("k", "3"), ("q", "7"), ("semi;colon", None)]


@pytest.mark.parametrize("version", [4, 2])
def test_listing_loop_buckets_and_acl(standin, version):
    h = client(standin, version)
    keys = ["list/%02d" % i for i in range(7)]
    for k in keys:
        assert h.S3_UploadBytes(memoryview(b"1"), "text/plain", "b", k)
    got, token = [], None
    for _ in range(10):
        q = "b?list-type=2&prefix=list/&max-keys=2"
        if token:
            assert any(c in token for c in "+/=")
            q += "&continuation-token=" + urllib.parse.quote(token, safe="")
        xml = h.S3_ListBucketObjects(q)
        assert h.LastMethodSuccess, h.LastErrorText
        got += [p.split("</Key>")[0] for p in xml.split("<Key>")[1:]]
        if "<NextContinuationToken>" not in xml:
            break
        token = xml.split("<NextContinuationToken>")[1].split("<")[0]
    assert got == keys
    assert "<Name>b</Name>" in h.S3_ListBuckets()
    assert h.S3_CreateBucket("newbucket")
    assert "newbucket" in standin.buckets
    assert h.S3_DeleteBucket("newbucket")
    assert "newbucket" not in standin.buckets
    h.AwsSubResources = "?acl"
    assert h.AwsSubResources == "acl"
    assert "<Handler>acl</Handler>" in h.S3_ListBucketObjects("b")
    h.AwsSubResources = ""


def test_wrong_secret_fails_with_the_error_body(standin):
    h = client(standin, secret="wrong")
    assert not h.S3_DownloadBytes("b", "a.txt")
    assert "errResponseBody" in h.LastErrorText
    assert "SignatureDoesNotMatch" in h.LastErrorText
    assert not h.S3_UploadBytes(memoryview(b"1"), "text/plain", "b", "a.txt")


@pytest.mark.parametrize("version", [4, 2])
def test_standing_fields_are_restored(standin, version):
    h = client(standin, version)
    h.SetRequestHeader("Content-Type", "text/x-mine")
    host_before = h.AutoAddHostHeader
    assert h.S3_UploadBytes(memoryview(b"1"), "text/plain", "b", "restore.txt")
    assert h.S3_FileExists("b", "restore.txt") == 1
    assert h.AutoAddHostHeader == host_before
    for name in ("Authorization", "Date", "Content-MD5", "x-amz-date", "x-amz-content-sha256", "Host"):
        assert not h.HasRequestHeader(name), name
    assert h.GetRequestHeader("Content-Type") == "text/x-mine"
    h.QuickGetStr("http://b.s3.test/restore.txt")
    sent = {k.lower() for k in last(standin)["headers"]}
    assert not sent & {"authorization", "x-amz-date", "x-amz-content-sha256", "content-md5", "date"}


@pytest.mark.parametrize("ssl", [False, True])
def test_a_307_put_is_signed_again_for_its_location(standin, ssl):
    h = client(standin, 4, ssl)
    n = len(standin.requests)
    assert h.S3_UploadBytes(memoryview(b"moved"), "text/plain", "b", "r307/x.txt"), h.LastErrorText
    recs = standin.requests[n:]
    assert [r["status"] for r in recs] == [307, 200]
    assert recs[1]["host"].startswith("b." + s3_standin.OTHER)
    assert recs[1]["scheme"] == ("https" if ssl else "http")
    assert standin.stored("b", "r307/x.txt") == b"moved"


@pytest.mark.parametrize("bucket", ["", "..", "a..b", "evil.test/", "a?b", "a#b", "a@b", "a:80",
                                    "a b", "a\r\nX: y"])
def test_bad_bucket_names_send_nothing(standin, bucket):
    h = client(standin)
    n = len(standin.requests)
    assert not h.S3_UploadBytes(memoryview(b"1"), "text/plain", bucket, "k")
    assert h.S3_FileExists(bucket, "k") == -1
    assert len(standin.requests) == n


def test_bad_query_and_content_type_send_nothing(standin):
    h = client(standin)
    n = len(standin.requests)
    assert not h.S3_ListBucketObjects("b?prefix=a\r\nX: y")
    assert not h.S3_UploadBytes(memoryview(b"1"), "text/plain\nX: y", "b", "k")
    assert len(standin.requests) == n


def _fetch(url, standin, method="GET", data=None):
    proxy = urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % standin.port})
    opener = urllib.request.build_opener(proxy)
    req = urllib.request.Request(url, data=data, method=method)
    try:
        with opener.open(req, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


@pytest.mark.parametrize("key,stored", KEYS)
def test_presigned_urls(standin, key, stored):
    h = client(standin)
    standin.put_object("b", stored, b"presigned " + stored.encode())
    url = h.S3_GenerateUrlV4(False, "b", key, 60, "s3")
    assert url.startswith("http://b.s3.test/"), h.LastErrorText
    assert _fetch(url, standin) == (200, b"presigned " + stored.encode())
    put = h.S3_GenPresignedUrl("PUT", False, "b", key, 60, "s3")
    assert _fetch(put, standin, "PUT", b"put body")[0] == 200
    assert standin.stored("b", stored) == b"put body"
    delete = h.S3_GenPresignedUrl("DELETE", False, "b", key, 60, "s3")
    assert _fetch(delete, standin, "DELETE")[0] == 204
    assert standin.stored("b", stored) is None
    # Signature V2: https only; fetched over http through the proxy.
    standin.put_object("b", stored, b"v2")
    dt = varnok2.VnDateTime()
    dt.SetFromUnixTime(False, int(time.time()) + 60)
    v2 = h.S3_GenerateUrl("b", key, dt)
    assert v2.startswith("https://b.s3.test/"), h.LastErrorText
    assert _fetch("http" + v2[5:], standin) == (200, b"v2")


def test_presigned_dotted_bucket_path_style_and_expiry(standin):
    h = client(standin)
    standin.put_object("dotted.bucket", "x.txt", b"dotted")
    url = h.S3_GenerateUrlV4(False, "dotted.bucket", "x.txt", 60, "s3")
    assert url.startswith("http://s3.test/dotted.bucket/x.txt?")
    assert _fetch(url, standin) == (200, b"dotted")
    short = h.S3_GenerateUrlV4(False, "b", "x.txt", 1, "s3")
    time.sleep(2.1)
    assert _fetch(short, standin)[0] == 403


@pytest.mark.parametrize("seconds", [0, -5, 604801])
def test_presigned_validity_out_of_range(standin, seconds):
    h = client(standin)
    assert h.S3_GenerateUrlV4(False, "b", "x", seconds, "s3") == ""
    assert "604800" in h.LastErrorText


def test_presigned_needs_keys(standin):
    h = client(standin)
    h.AwsSecretKey = ""
    assert h.S3_GenerateUrlV4(False, "b", "x", 60, "s3") == ""
    assert "AwsAccessKey and AwsSecretKey properties must be set." in h.LastErrorText
    dt = varnok2.VnDateTime()
    dt.SetFromUnixTime(False, int(time.time()) + 60)
    assert h.S3_GenerateUrl("b", "x", dt) == ""


def test_no_secret_in_logs_or_files(standin, tmp_path):
    import hmac
    h = client(standin)
    h.VerboseLogging = True
    dbg = tmp_path / "debug.log"
    sess = tmp_path / "session.log"
    h.DebugLogFilePath = str(dbg)
    h.SessionLogFilename = str(sess)
    assert h.S3_UploadBytes(memoryview(b"secret test"), "text/plain", "b", "s.txt")
    rec = last(standin)
    sig = rec["headers"]["Authorization"].split("Signature=")[1]
    date = rec["headers"]["x-amz-date"][:8]
    k = hmac.new(("AWS4" + SK).encode(), date.encode(), "sha256").digest()
    for part in ("us-east-1", "s3", "aws4_request"):
        k = hmac.new(k, part.encode(), "sha256").digest()
    url = h.S3_GenerateUrlV4(False, "b", "s.txt", 60, "s3")
    psig = url.split("X-Amz-Signature=")[1]
    texts = [h.LastErrorText]
    h.DebugLogFilePath = ""
    for p in (dbg, sess):
        if p.exists():
            texts.append(p.read_bytes().decode("latin-1"))
    for t in texts:
        for secret in (SK, sig, psig, k.hex()):
            assert secret not in t


@pytest.mark.parametrize("version", [4, 2])
def test_rest_with_auth_aws_puts_and_gets(standin, version, tmp_path):
    a = varnok2.AuthAws()
    a.AccessKey, a.SecretKey, a.Region, a.ServiceName = AK, SK, "us-east-1", "s3"
    a.SignatureVersion = version
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", standin.port, False, True), r.LastErrorText
    assert r.SetAuthAws(a)
    r.Host = "b.s3.test"
    for key, body in (("rest/one.txt", b"rest body"), ("rest/a b.txt", os.urandom(70000))):
        enc = urllib.parse.quote(key)
        if version == 2:
            a.CanonicalizedResourceV2 = "/b/" + enc
        r.AddHeader("Content-Type", "application/octet-stream")
        r.FullRequestBinary("PUT", "/" + key, memoryview(body))
        assert r.ResponseStatusCode == 200, r.LastErrorText + r.ResponseHeader
        assert standin.stored("b", key) == body
        r.RemoveHeader("Content-Type")
        got = r.FullRequestNoBodyBd("GET", "/" + key, bd := varnok2.BinData())
        assert r.ResponseStatusCode == 200, r.LastRequestHeader + bytes(bd.GetBinary()).decode("latin-1")
        assert bytes(bd.GetBinary()) == body
        assert last(standin)["auth"]["kind"] == ("v4" if version == 4 else "v2")
    if version == 4:
        # A stream of unknown length with a digest given beforehand cannot be sent whole.
        s = varnok2.Stream()
        s.SetSourceBytes(memoryview(b"abc"))
        a.PrecomputedSha256 = hashlib.sha256(b"abc").hexdigest()
        r.FullRequestStream("PUT", "/rest/unknown.bin", s)
        if standin.stored("b", "rest/unknown.bin") is None:
            assert "The size of the stream cannot be less than 0." in r.LastErrorText
        # Streamed with the digest given beforehand: sent as one body of its length.
        data = os.urandom(100000)
        a.PrecomputedSha256 = hashlib.sha256(data).hexdigest()
        src = tmp_path / "streamed.bin"
        src.write_bytes(data)
        s = varnok2.Stream()
        s.SourceFile = str(src)
        r.FullRequestStream("PUT", "/rest/streamed.bin", s)
        assert r.ResponseStatusCode == 200, r.LastErrorText
        assert standin.stored("b", "rest/streamed.bin") == data, r.LastErrorText
        assert last(standin)["headers"]["x-amz-content-sha256"] == a.PrecomputedSha256
