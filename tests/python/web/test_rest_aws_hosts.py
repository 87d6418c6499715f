"""Rest's AWS host checks: the region and service an amazonaws.com host name carries correct
the AuthAws settings. The host is the one a Socket connected to through a CONNECT proxy on
127.0.0.1 that answers 200 and forwards nothing, so the AWS name is never resolved here; the
Rest object then takes that connection with UseConnection."""
import socket
import threading

import pytest
import varnok2

REGION_ERR = "Inconsistency between AwsAuth.Region and region in domain."
REGION_FIX = "Auto-correcting AwsAuth.Region to match domain."
SERVICE_ERR = "AwsAuth.ServiceName is inconsistent with the sub-domain of amazonaws.com."
SERVICE_FIX = "Auto-correcting AwsAuth.ServiceName to match domain."


class ConnectProxy:
    """Answers every CONNECT with 200 and keeps the tunnel open until it stops; records the
    targets it was asked for."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.targets = []
        self.conns = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            try:
                c, _ = self.listener.accept()
            except OSError:
                continue
            c.settimeout(5)
            head = b""
            try:
                while b"\r\n\r\n" not in head:
                    got = c.recv(4096)
                    if not got:
                        break
                    head += got
                self.targets.append(head.split(b"\r\n", 1)[0].decode("latin-1"))
                c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            except OSError:
                c.close()
                continue
            self.conns.append(c)

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        for c in self.conns:
            c.close()
        self.listener.close()


@pytest.fixture(scope="module")
def proxy():
    p = ConnectProxy()
    yield p
    p.stop()


def tunnel(proxy, host):
    s = varnok2.Socket()
    s.HttpProxyHostname, s.HttpProxyPort = "127.0.0.1", proxy.port
    s.HttpProxyForHttp = False  # a plain target goes through CONNECT too
    assert s.Connect(host, 443, False, 5000), s.LastErrorText
    assert proxy.targets[-1] == "CONNECT %s:443 HTTP/1.1" % host
    return s


def auth_aws(region, service):
    a = varnok2.AuthAws()
    a.AccessKey, a.SecretKey = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
    a.Region, a.ServiceName = region, service
    return a


# host, AuthAws region and service before, region and service after (None: unchanged)
CASES = [
    ("s3.eu-west-1.amazonaws.com", "us-east-1", "s3", "eu-west-1", None),
    ("S3.EU-WEST-1.AMAZONAWS.COM", "us-east-1", "S3", "eu-west-1", None),
    ("s3.eu-west-1.amazonaws.com", " EU-WEST-1 ", "s3", None, None),
    ("s3.us-east-1.amazonaws.com", "", "s3", None, None),  # empty counts as us-east-1
    ("sqs.eu-west-2.amazonaws.com", "", "sqs", "eu-west-2", None),
    ("s3.dualstack.eu-west-1.amazonaws.com", "us-east-1", "s3", None, None),
    ("s3.me-south-1.amazonaws.com", "us-east-1", "s3", None, None),  # not a listed region
    ("ec2.us-gov-west-1.amazonaws.com", "us-west-1", "ec2", "us-gov-west-1", None),
    ("s3.cn-northwest-1.amazonaws.com.cn", "cn-north-1", "s3", "cn-northwest-1", None),
    ("s3-ap-southeast-2.amazonaws.com", "us-east-1", "s3", "ap-southeast-2", None),
    ("email.us-east-1.amazonaws.com", "us-east-1", "email", None, "ses"),
    ("email.eu-west-1.amazonaws.com", "us-east-1", "ses", "eu-west-1", "ses"),
    ("monitoring.us-east-1.amazonaws.com", "us-east-1", "cloudwatch", None, "monitoring"),
    ("kinesis.us-west-2.amazonaws.com", "us-east-1", "firehose", "us-west-2", "kinesis"),
    ("appstream2.us-east-1.amazonaws.com", "us-east-1", "appstream", None, "appstream2"),
    ("cloudhsm.us-east-1.amazonaws.com", "us-east-1", "cloudhsmv2", None, "cloudhsm"),
    ("route53domains.us-east-1.amazonaws.com", "us-east-1", "route53", None, "route53domains"),
    ("elasticbeanstalk-health.us-east-1.amazonaws.com", "us-east-1", "elasticbeanstalk", None,
     "elasticbeanstalk-health"),
    ("cognito-identity.us-east-1.amazonaws.com", "us-east-1", "cognito", None,
     "cognito-identity"),
    ("execute-api.us-east-1.amazonaws.com", "us-east-1", "s3", None, None),  # no prefix
    ("abc.execute-api.eu-west-3.amazonaws.com", "us-east-1", "execute-api", "eu-west-3", None),
    ("bucket.s3.amazonaws.com", "eu-west-1", "sqs", None, None),
    ("s3.eu-west-1.example.test", "us-east-1", "sqs", None, None),  # not the AWS domain
]


@pytest.mark.parametrize("road", ["UseConnection", "SetAuthAws"])
@pytest.mark.parametrize("host,region,service,region_after,service_after", CASES)
def test_aws_host_corrects_region_and_service(proxy, road, host, region, service, region_after,
                                              service_after):
    a = auth_aws(region, service)
    stored_region, stored_service = a.Region, a.ServiceName
    r = varnok2.Rest()
    s = tunnel(proxy, host)
    if road == "UseConnection":
        assert r.SetAuthAws(a)
        assert r.UseConnection(s, False), r.LastErrorText
    else:
        assert r.UseConnection(s, False), r.LastErrorText
        assert r.SetAuthAws(a)
    log = r.LastErrorText
    assert a.Region == (stored_region if region_after is None else region_after)
    assert a.ServiceName == (stored_service if service_after is None else service_after)
    assert (REGION_ERR in log) == (region_after is not None)
    assert (REGION_FIX in log) == (region_after is not None)
    # "email." sets ses without a log line
    fixed = service_after is not None and not host.lower().startswith("email.")
    assert (SERVICE_ERR in log) == fixed and (SERVICE_FIX in log) == fixed
    if region_after is not None:
        assert host.lower() in log  # the "domain" it read
    s.Close(100)


def test_checks_need_an_auth_object_and_a_new_one(proxy):
    s = tunnel(proxy, "sqs.eu-west-1.amazonaws.com")
    r = varnok2.Rest()
    assert r.UseConnection(s, False)  # no AuthAws: nothing to check
    assert "validateAwsRegionConsistency" not in r.LastErrorText
    a = auth_aws("us-east-1", "s3")
    assert r.SetAuthAws(a) and (a.Region, a.ServiceName) == ("eu-west-1", "sqs")
    a.Region, a.ServiceName = "us-east-1", "s3"
    assert r.SetAuthAws(a)  # the object it holds already: no check
    assert (a.Region, a.ServiceName) == ("us-east-1", "s3")
    b = auth_aws("us-east-1", "s3")
    assert r.SetAuthAws(b) and (b.Region, b.ServiceName) == ("eu-west-1", "sqs")
    s.Close(100)
