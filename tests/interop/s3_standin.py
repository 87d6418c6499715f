"""A small S3 stand-in on 127.0.0.1 that is also the client's HTTP proxy (absolute form, or
CONNECT then TLS with a leaf for s3.test and *.s3.test), since bucket.s3.test resolves nowhere.

Every request is checked with python3-botocore: header signatures (S3SigV4Auth over the headers
the request's SignedHeaders names, with the request's x-amz-date as the timestamp; HmacV1Auth),
presigned URLs (the query forms of both) with their expiry, the payload SHA-256 and Content-MD5.
A request that fails a check gets 403 with S3-style XML naming the canonical request. Objects
are stored under hashed names in a temporary directory. Listing v1 and v2, bucket create and
delete, multi-object delete, an acl handler, a scripted 307 and 500.

    standin = S3Standin(access_key, secret_key, cert_pem, key_pem); standin.start()
    ... standin.port, standin.requests (a record per request), standin.stop()
"""
import base64
import calendar
import hashlib
import os
import shutil
import ssl
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

from botocore.auth import HmacV1Auth, S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.compat import HTTPHeaders
from botocore.credentials import Credentials
from peers import free_port

DOMAIN = "s3.test"
OTHER = "s3-west.test"  # the endpoint a scripted 307 sends an upload to
UNSIGNED = "UNSIGNED-PAYLOAD"


class _Failed(Exception):
    def __init__(self, code, message, canonical=""):
        super().__init__(message)
        self.code = code
        self.message = message
        self.canonical = canonical


def _error_xml(code, message, canonical=""):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
            "<CanonicalRequest>%s</CanonicalRequest></Error>" % (escape(code), escape(message),
                                                              escape(canonical))).encode()


def _decode_path(raw):
    # S3 reads "+" in a path as a space; %2B is a plus.
    return urllib.parse.unquote(raw.replace("+", " "))


class _HmacV1AtDate(HmacV1Auth):
    """HmacV1Auth signs with the current time in place of the request's Date; a server
    checks the Date the request carries."""

    def __init__(self, credentials, date):
        super().__init__(credentials)
        self._date = date

    def _get_date(self):
        return self._date


class S3Standin:
    def __init__(self, access_key, secret_key, cert_pem=None, key_pem=None):
        self.access_key = access_key
        self.secret_key = secret_key
        self.dir = tempfile.mkdtemp(prefix="s3standin-")
        self.objects = {}       # (bucket, key) -> stored file name
        self.buckets = {"b", "dotted.bucket"}
        self.requests = []      # one dict per request
        self.deleted = []       # (key, version) pairs of multi-object deletes
        self.check_payload = True
        self.lock = threading.Lock()
        self.tls = None
        if cert_pem:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(cert_pem, key_pem)
        self.server = None

    # ------------------------------------------------------------ life
    def start(self):
        standin = self

        class Handler(_Handler):
            owner = standin

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # ------------------------------------------------------------ storage
    def _file(self, bucket, key):
        return os.path.join(self.dir, hashlib.sha256((bucket + "\0" + key).encode()).hexdigest())

    def stored(self, bucket, key):
        name = self.objects.get((bucket, key))
        if name is None:
            return None
        with open(name, "rb") as f:
            return f.read()

    def put_object(self, bucket, key, data):
        name = self._file(bucket, key)
        with open(name, "wb") as f:
            f.write(data)
        self.objects[(bucket, key)] = name

    # ------------------------------------------------------------ signature checks
    def check(self, method, scheme, host, raw_path, query, headers, body_sha256, body_md5):
        """Verifies the request; returns a description of how it was signed."""
        bucket, _ = self.split_host(host)
        q = urllib.parse.parse_qsl(query, keep_blank_values=True)
        qd = dict(q)
        auth = headers.get("Authorization", "")
        if auth.startswith("AWS4-HMAC-SHA256 "):
            return self._check_v4(method, scheme, host, raw_path, q, headers, body_sha256, auth)
        if auth.startswith("AWS "):
            return self._check_v2(method, scheme, host, bucket, raw_path, query, headers, auth)
        if "X-Amz-Signature" in qd:
            return self._check_v4_query(method, scheme, host, raw_path, query, qd)
        if "Signature" in qd and "AWSAccessKeyId" in qd:
            return self._check_v2_query(method, host, bucket, raw_path, query, qd)
        raise _Failed("AccessDenied", "No signature.")

    def _creds(self, access_key):
        if access_key != self.access_key:
            raise _Failed("InvalidAccessKeyId", "Unknown access key.")
        return Credentials(self.access_key, self.secret_key)

    def _check_v4(self, method, scheme, host, raw_path, q, headers, body_sha256, auth):
        parts = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
        ak, date, region, service, _ = parts["Credential"].split("/")
        signed = parts["SignedHeaders"].split(";")
        req = AWSRequest(method=method, url="%s://%s%s" % (scheme, host, raw_path),
                         params=[(k, v) for k, v in q])
        req.headers = HTTPHeaders()
        for name in signed:
            for v in headers.get_all(name) or []:
                req.headers[name] = v
        amz_date = headers.get("x-amz-date", "")
        req.context["timestamp"] = amz_date
        signer = S3SigV4Auth(self._creds(ak), service, region)
        cr = signer.canonical_request(req)
        sts = signer.string_to_sign(req, cr)
        want = signer.signature(sts, req)
        if want != parts["Signature"]:
            raise _Failed("SignatureDoesNotMatch", "The V4 signature does not match.", cr)
        declared = headers.get("x-amz-content-sha256", "")
        if self.check_payload and declared != UNSIGNED and declared != body_sha256:
            raise _Failed("XAmzContentSHA256Mismatch", "The payload hash does not match.", cr)
        return {"kind": "v4", "canonical": cr, "stringToSign": sts, "signedHeaders": signed,
                "region": region, "service": service}

    def _check_v2(self, method, scheme, host, bucket, raw_path, query, headers, auth):
        ak, sig = auth[4:].rsplit(":", 1)
        signer = _HmacV1AtDate(self._creds(ak), headers.get("Date", ""))
        split = urllib.parse.urlsplit("%s://%s%s%s" % (scheme, host, raw_path, "?" + query if query else ""))
        auth_path = ("/" + bucket + raw_path) if bucket else raw_path
        hh = HTTPHeaders()
        for k, v in headers.items():
            hh[k] = v
        cs = signer.canonical_string(method, split, hh, auth_path=auth_path)
        want = signer.get_signature(method, split, hh, auth_path=auth_path)
        if want != sig:
            raise _Failed("SignatureDoesNotMatch", "The V2 signature does not match.", cs)
        return {"kind": "v2", "canonical": cs}

    def _check_v4_query(self, method, scheme, host, raw_path, query, qd):
        ak, date, region, service, _ = qd["X-Amz-Credential"].split("/")
        amz_date = qd["X-Amz-Date"]
        expires = int(qd["X-Amz-Expires"])
        t = calendar.timegm(time.strptime(amz_date, "%Y%m%dT%H%M%SZ"))
        if time.time() > t + expires:
            raise _Failed("AccessDenied", "Request has expired")
        rest = "&".join(p for p in query.split("&") if not p.startswith("X-Amz-Signature="))
        req = AWSRequest(method=method, url="%s://%s%s?%s" % (scheme, host, raw_path, rest))
        req.headers = HTTPHeaders()
        req.headers["host"] = host
        req.context["timestamp"] = amz_date
        signer = S3SigV4QueryAuth(self._creds(ak), service, region, expires=expires)
        cr = signer.canonical_request(req)
        sts = signer.string_to_sign(req, cr)
        if signer.signature(sts, req) != qd["X-Amz-Signature"]:
            raise _Failed("SignatureDoesNotMatch", "The presigned V4 signature does not match.", cr)
        return {"kind": "v4-query", "canonical": cr}

    def _check_v2_query(self, method, host, bucket, raw_path, query, qd):
        expires = qd["Expires"]
        if time.time() > int(expires):
            raise _Failed("AccessDenied", "Request has expired")
        signer = _HmacV1AtDate(self._creds(qd["AWSAccessKeyId"]), expires)
        rest = "&".join(p for p in query.split("&")
                        if p.split("=")[0] not in ("Signature", "AWSAccessKeyId", "Expires"))
        split = urllib.parse.urlsplit("https://%s%s%s" % (host, raw_path, "?" + rest if rest else ""))
        auth_path = ("/" + bucket + raw_path) if bucket and not host == DOMAIN else raw_path
        cs = signer.canonical_string(method, split, HTTPHeaders(), expires=expires,
                                     auth_path=auth_path)
        want = signer.get_signature(method, split, HTTPHeaders(), expires=expires,
                                    auth_path=auth_path)
        if want != qd["Signature"]:
            raise _Failed("SignatureDoesNotMatch", "The presigned V2 signature does not match.", cs)
        return {"kind": "v2-query", "canonical": cs}

    # ------------------------------------------------------------ the S3 face
    @staticmethod
    def split_host(host):
        host = host.split(":")[0].lower()
        if host == DOMAIN:
            return "", True
        for d in (DOMAIN, OTHER):
            if host.endswith("." + d):
                return host[: -len(d) - 1], False
        return None, False


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    owner = None
    scheme = "http"
    tunnel_host = None

    def log_message(self, *a):
        pass

    # CONNECT host:443, then TLS inside, then the requests of the tunnel.
    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        tls = self.connection
        if port == "443":
            try:
                tls = self.owner.tls.wrap_socket(self.connection, server_side=True)
            except (ssl.SSLError, OSError):
                self.close_connection = True
                return
            self.connection = tls
            self.rfile = tls.makefile("rb")
            self.wfile = tls.makefile("wb")
            self.scheme = "https"
        self.tunnel_host = host
        self.close_connection = False
        while not self.close_connection:
            self.handle_one_request()
        try:
            tls.close()
        except OSError:
            pass

    def _reply(self, status, body=b"", headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        sha, md5 = hashlib.sha256(), hashlib.md5()
        chunks = []
        while n:
            piece = self.rfile.read(min(n, 1 << 20))
            if not piece:
                break
            sha.update(piece)
            md5.update(piece)
            chunks.append(piece)
            n -= len(piece)
        return b"".join(chunks), sha.hexdigest(), base64.b64encode(md5.digest()).decode()

    def _handle(self):
        o = self.owner
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            u = urllib.parse.urlsplit(target)
            host, raw_path, query = u.netloc, u.path or "/", u.query
        else:
            host = self.headers.get("Host", self.tunnel_host or "")
            raw_path, _, query = target.partition("?")
        body, sha, md5 = self._read_body()
        rec = {"method": self.command, "host": host, "path": raw_path, "query": query,
               "headers": dict(self.headers.items()), "scheme": self.scheme, "status": None,
               "bodyLen": len(body)}
        with o.lock:
            o.requests.append(rec)
        bucket, path_style = o.split_host(host)
        if bucket is None:
            rec["status"] = 404
            return self._reply(404, _error_xml("NoSuchHost", host))
        try:
            rec["auth"] = o.check(self.command, self.scheme, host, raw_path, query, self.headers,
                                  sha, md5)
            if "Content-MD5" in self.headers and self.headers["Content-MD5"] != md5:
                raise _Failed("BadDigest", "The Content-MD5 does not match.")
        except _Failed as e:
            rec["status"] = 403
            rec["error"] = e.message
            return self._reply(403, _error_xml(e.code, e.message, e.canonical),
                               {"Content-Type": "application/xml"})
        key = _decode_path(raw_path)[1:]
        if path_style and bucket == "":
            bucket, _, key = key.partition("/")
        rec["bucket"], rec["key"] = bucket, key
        status, rbody, rh = self._s3(bucket, key, query, body)
        rec["status"] = status
        self._reply(status, rbody, rh)

    def _s3(self, bucket, key, query, body):
        o = self.owner
        q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        xml = {"Content-Type": "application/xml"}
        m = self.command
        if not bucket:
            names = "".join("<Bucket><Name>%s</Name></Bucket>" % escape(b) for b in sorted(o.buckets))
            return 200, ("<ListAllMyBucketsResult><Buckets>%s</Buckets></ListAllMyBucketsResult>"
                         % names).encode(), xml
        if "acl" in q:
            return 200, b"<AccessControlPolicy><Handler>acl</Handler></AccessControlPolicy>", xml
        if key == "":
            if m == "PUT":
                o.buckets.add(bucket)
                return 200, b"", {}
            if m == "DELETE":
                o.buckets.discard(bucket)
                return 204, b"", {}
            if m == "POST" and "delete" in q:
                return self._delete_many(bucket, body)
            return self._list(bucket, q)
        if key == "fail500":
            return 500, _error_xml("InternalError", "scripted"), xml
        if m == "PUT":
            if key.startswith("r307/") and self.headers.get("Host", "").split(":")[0] == bucket + "." + DOMAIN:
                loc = "%s://%s.%s/%s" % (self.scheme, bucket, OTHER, urllib.parse.quote(key))
                return 307, _error_xml("TemporaryRedirect", "elsewhere"), {"Location": loc}
            o.put_object(bucket, key, body)
            return 200, b"", {"ETag": '"%s"' % hashlib.md5(body).hexdigest()}
        data = o.stored(bucket, key)
        if m == "DELETE":
            o.objects.pop((bucket, key), None)
            return 204, b"", {}
        if data is None:
            return 404, _error_xml("NoSuchKey", key), xml
        if m == "HEAD":
            return 200, data, {"Content-Type": "application/octet-stream"}
        return 200, data, {"Content-Type": "application/octet-stream"}

    def _delete_many(self, bucket, body):
        import xml.etree.ElementTree as ET
        root = ET.fromstring(body)
        out = []
        for obj in root.findall("Object"):
            k = obj.findtext("Key")
            v = obj.findtext("VersionId")
            self.owner.deleted.append((k, v))
            self.owner.objects.pop((bucket, k), None)
            out.append("<Deleted><Key>%s</Key></Deleted>" % escape(k))
        return 200, ("<DeleteResult>%s</DeleteResult>" % "".join(out)).encode(), {
            "Content-Type": "application/xml"}

    def _list(self, bucket, q):
        keys = sorted(k for (b, k) in self.owner.objects if b == bucket)
        prefix = q.get("prefix", "")
        keys = [k for k in keys if k.startswith(prefix)]
        max_keys = int(q.get("max-keys", "1000"))
        v2 = q.get("list-type") == "2"
        start = q.get("continuation-token") if v2 else q.get("marker")
        if start:
            if v2:
                start = base64.b64decode(start)[2:].decode()
            keys = [k for k in keys if k > start]
        page, more = keys[:max_keys], len(keys) > max_keys
        items = "".join("<Contents><Key>%s</Key></Contents>" % escape(k) for k in page)
        extra = "<IsTruncated>%s</IsTruncated>" % ("true" if more else "false")
        if v2 and more:
            # A token holding "+", "/" and "=" that the client must quote.
            token = base64.b64encode(b"\xfb\xff" + page[-1].encode()).decode()
            extra += "<NextContinuationToken>%s</NextContinuationToken>" % escape(token)
        return 200, ("<ListBucketResult><Name>%s</Name>%s%s</ListBucketResult>"
                     % (escape(bucket), extra, items)).encode(), {"Content-Type": "application/xml"}

    def do_GET(self):
        self._handle()

    do_PUT = do_POST = do_DELETE = do_HEAD = do_GET


def make_leaf(cs):
    """A leaf for s3.test and *.s3.test signed by the tls_certs CA."""
    import tls_certs
    tls_certs._leaf(cs.dir, "s3", cn=DOMAIN, san="DNS:%s,DNS:*.%s,DNS:*.%s" % (DOMAIN, DOMAIN, OTHER))
    return cs.path("s3.pem"), cs.path("s3.key")


class TrustedCa:
    """The test CA trusted by the module for the length of a with-block."""

    def __init__(self, ca_pem):
        import varnok2
        self.roots = varnok2.TrustedRoots()
        cert = varnok2.Cert()
        assert cert.LoadFromFile(ca_pem) and self.roots.AddCert(cert)

    def __enter__(self):
        assert self.roots.Activate()
        return self

    def __exit__(self, *a):
        self.roots.Deactivate()
