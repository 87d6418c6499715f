"""Object parameters whose engine member takes any object: the module checks the Python type
before the call (the engine would otherwise take a StringBuilder for the BinData it fills), and
the stub names that type. Nothing here reaches the network: each call fails at the argument."""
import os
import re

import pytest

import varnok2

STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "varnok2.pyi")
X = object()  # the object argument under test

ROWS = [
    # (type, method, arguments with X where the object goes, the class it must be)
    ("Cert", "UseCertVault", (X,), "XmlCertVault"),
    ("TrustedRoots", "AddJavaKeyStore", (X,), "JavaKeyStore"),
    ("Crypt2", "SetTsaHttpObj", (X,), "Http"),
    ("Http", "CreateOcspRequest", (X, "bd"), "JsonObject"),
    ("Http", "CreateOcspRequest", ("json", X), "BinData"),
    ("Http", "CreateTimestampRequest", ("sha256", "00", "", 1, 1, X), "BinData"),
    ("Http", "ParseOcspReply", (X, "json"), "BinData"),
    ("Http", "VerifyTimestampReply", ("bd", X), "Cert"),
    ("Http", "S3_DeleteMultipleObjects", ("b", X), "StringArray"),
    ("Http", "S3_DownloadBd", ("b", "k", X), "BinData"),
    ("Http", "S3_GenerateUrl", ("b", "k", X), "VnDateTime"),
    ("Http", "S3_UploadBd", (X, "text/plain", "b", "k"), "BinData"),
    ("Socket", "SshAuthenticatePk", ("login", X), "SshKey"),
    ("Socket", "UseSsh", (X,), "Ssh"),
    ("SshTunnel", "ConnectThroughSsh", (X, "host", 22), "Ssh"),
]

FILLERS = {"bd": varnok2.BinData, "json": varnok2.JsonObject, "pw": varnok2.SecureString}


def arguments(args, wrong):
    out = []
    for a in args:
        if a is X:
            out.append(wrong)
        elif isinstance(a, str) and a in FILLERS:
            out.append(FILLERS[a]())
        else:
            out.append(a)
    return out


@pytest.mark.parametrize("type_name,method,args,cls", ROWS,
                         ids=["%s.%s %s" % (r[0], r[1], r[3]) for r in ROWS])
def test_another_type_is_refused_and_the_stub_names_the_class(type_name, method, args, cls):
    obj = getattr(varnok2, type_name)()
    wrong = varnok2.StringBuilder() if cls != "StringBuilder" else varnok2.BinData()
    with pytest.raises(TypeError, match="varnok2.%s type required" % cls):
        getattr(obj, method)(*arguments(args, wrong))
    with open(STUB, encoding="utf-8") as f:
        stub = f.read()
    body = stub.split("\nclass %s:\n" % type_name, 1)[1].split("\nclass ", 1)[0]
    line = re.search(r"def %s\((.*)\)" % method, body).group(1)
    position = args.index(X) + 1  # after self
    assert line.split(", ")[position].endswith(": " + cls), line
