"""Dkim against real peers, keys served by a dnsmasq on 127.0.0.1 (one per
module, high port, --txt-record per selector, long records split into
strings with one split inside p=, --log-queries): Mail::DKIM verifies what we
sign and signs what we verify (one perl run per batch, Net::DNS on that
port); dkimpy and opendkim-testmsg sign; our verification by DNS runs in a
child interpreter whose VARNOK2_DNS_SERVERS names the dnsmasq."""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(ROOT, "build")
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402
from peers import free_port  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"
if not os.access(DNSMASQ, os.X_OK) or not shutil.which("openssl"):
    pytest.skip("dnsmasq and openssl are needed", allow_module_level=True)
dkim = pytest.importorskip("dkim")

DOMAIN = "example.com"
HEADER = (b"From: Alice <alice@example.com>\r\nTo: Bob <bob@example.net>\r\n"
          b"Subject: a subject\r\n folded\r\n\tthree\r\n times\r\n"
          b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m1@example.com>\r\n\r\n")
BODIES = {
    "empty": b"",
    "no final CRLF": b"Hello world",
    "trailing empty lines": b"Hello\r\n\r\n\r\n",
    "blank-only lines": b"a\r\n \t \r\n\r\nb\r\n",
    "tabs and space runs": b"x\t\ty  z \t \r\n  lead\r\n",
    "bare CR in a line": b"one\rtwo\r\n",
    "8-bit": "h\u00e9llo \u20ac\r\n".encode() + bytes(range(0x80, 0x100)) + b"\r\n",
    "1 MB": (b"0123456789 abcdefghij\t   klmnop \r\n" * 30000)[:1 << 20],
}
RFC8463_ED25519 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="
# The peers run without the sanitizer runtime that the sanitizer run preloads.
TOOLS_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


# Key records of RFC 6376 section 3.6.1 (selector -> record, i= of the signature, whether the
# record serves an rsa-sha256 signature, the oracle): dkimpy where it judges the tag; Mail::DKIM
# for h= and t=s, which dkimpy does not read; the RFC's text alone for a v= that is not first
# ("This tag MUST be the first tag in the record"), which neither checks.
KEY_RECORDS = {
    "kr-plain": ("v=DKIM1; k=rsa; p={p}", None, True, "dkimpy"),
    "kr-nov": ("k=rsa; p={p}", None, True, "dkimpy"),
    "kr-nok": ("v=DKIM1; p={p}", None, True, "dkimpy"),
    "kr-ed25519": ("v=DKIM1; k=ed25519; p={p}", None, False, "dkimpy"),
    "kr-dsa": ("v=DKIM1; k=dsa; p={p}", None, False, "dkimpy"),
    "kr-kcase": ("v=DKIM1; k=RSA; p={p}", None, False, "dkimpy"),
    "kr-semail": ("v=DKIM1; s=email; p={p}", None, True, "dkimpy"),
    "kr-sstar": ("v=DKIM1; s=*; p={p}", None, True, "dkimpy"),
    "kr-sother": ("v=DKIM1; s=chat; p={p}", None, False, "dkimpy"),
    "kr-dupp": ("v=DKIM1; p={p}; p={p}", None, False, "dkimpy"),
    "kr-dupk": ("v=DKIM1; k=rsa; k=rsa; p={p}", None, False, "dkimpy"),
    "kr-v2": ("v=DKIM2; k=rsa; p={p}", None, False, "dkimpy"),
    "kr-malformed": ("v=DKIM1; k=rsa; junk; p={p}", None, False, "dkimpy"),
    "kr-unknowntag": ("v=DKIM1; x=1; n=a note; p={p}", None, True, "dkimpy"),
    "kr-vlast": ("k=rsa; p={p}; v=DKIM1", None, False, "rfc"),
    "kr-hsha1": ("v=DKIM1; h=sha1; p={p}", None, False, "mail-dkim"),
    "kr-hboth": ("v=DKIM1; h=sha1:sha256; p={p}", None, True, "dkimpy"),
    "kr-hsha256": ("v=DKIM1; h=sha256; p={p}", None, True, "dkimpy"),
    "kr-tssub": ("v=DKIM1; t=s; p={p}", "@mail.example.com", False, "mail-dkim"),
    "kr-tslist": ("v=DKIM1; t=y:s; p={p}", "@mail.example.com", False, "mail-dkim"),
    "kr-tssame": ("v=DKIM1; t=s; p={p}", "user@example.com", True, "mail-dkim"),
    "kr-tysub": ("v=DKIM1; t=y; p={p}", "@mail.example.com", True, "mail-dkim"),
}


def txt_arg(name, text):
    """A --txt-record argument: strings of at most 255 bytes, one split
    falling inside p=."""
    pieces = []
    p = text.find("p=")
    first = p + 2 + 20 if p >= 0 else 255
    pieces.append(text[:first])
    rest = text[first:]
    while rest:
        pieces.append(rest[:250])
        rest = rest[250:]
    return "--txt-record=%s,%s" % (name, ",".join(pieces))


class Peers:
    def __init__(self, tmp):
        self.tmp = tmp
        self.keys = {}
        for bits in (1024, 2048):
            priv = os.path.join(tmp, "k%d.pem" % bits)
            subprocess.run(["openssl", "genrsa", "-out", priv, str(bits)], check=True,
                           capture_output=True, env=TOOLS_ENV)
            trad = os.path.join(tmp, "k%d.rsa.pem" % bits)
            subprocess.run(["openssl", "rsa", "-in", priv, "-traditional", "-out", trad],
                           check=True, capture_output=True, env=TOOLS_ENV)
            der = subprocess.run(["openssl", "rsa", "-in", priv, "-pubout", "-outform", "DER"],
                                 check=True, capture_output=True, env=TOOLS_ENV).stdout
            pub = subprocess.run(["openssl", "rsa", "-in", priv, "-pubout"], check=True,
                                 capture_output=True, env=TOOLS_ENV).stdout.decode()
            derfile = os.path.join(tmp, "k%d.der" % bits)
            open(derfile, "wb").write(der)
            self.keys[bits] = {"priv": priv, "trad": trad, "der": der, "pub": pub,
                               "derfile": derfile, "b64": base64.b64encode(der).decode()}
        data = os.path.join(os.path.dirname(dkim.__file__), "tests", "data")
        self.rfc_msg = open(os.path.join(data, "rfc6376.signed.msg"), "rb").read().replace(
            b"\n", b"\r\n")
        test_txt = open(os.path.join(data, "test.txt")).read().strip()
        k = self.keys[2048]["b64"]
        records = {
            "sel._domainkey." + DOMAIN: "v=DKIM1; k=rsa; p=" + k,
            "dk._domainkey." + DOMAIN: "k=rsa; p=" + k,
            "pre._domainkey." + DOMAIN: "v=DKIM1; k=rsa; p=" + k,
            "fetch._domainkey." + DOMAIN: "v=DKIM1; k=rsa; p=" + k,
            "test._domainkey.football.example.com": test_txt,
            "brisbane._domainkey.football.example.com": "v=DKIM1; k=ed25519; p=" + RFC8463_ED25519,
        }
        for sel, (record, _, _, _) in KEY_RECORDS.items():
            records[sel + "._domainkey." + DOMAIN] = record.replace("{p}", k)
        self.querylog = os.path.join(tmp, "dnsmasq.log")
        for _ in range(3):
            self.port = free_port()
            args = [DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                    "--bind-interfaces", "--listen-address=127.0.0.1", "--port=%d" % self.port,
                    "--user=root", "--pid-file=", "--log-queries",
                    "--log-facility=" + self.querylog]
            args += [txt_arg(n, t) for n, t in records.items()]
            self.dns = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=TOOLS_ENV)
            if self.wait_listening():
                break
            self.dns.kill()
            self.dns.wait()
        else:
            raise RuntimeError("dnsmasq did not start")
        env = dict(os.environ, VARNOK2_DNS_SERVERS="127.0.0.1:%d" % self.port,
                   PYTHONPATH=os.path.join(BUILD, "python"))
        self.child = subprocess.Popen([sys.executable, os.path.join(HERE, "dkim_dns_child.py")],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                      text=True)

    def wait_listening(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            if self.dns.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop_dns(self):
        if self.dns.poll() is None:
            self.dns.terminate()
            self.dns.wait(timeout=10)

    def close(self):
        self.stop_dns()
        self.child.stdin.close()
        self.child.wait(timeout=10)

    def ask(self, **job):
        """One job of the child; the answer as a dict."""
        if "msg" in job:
            job["msg"] = base64.b64encode(job["msg"]).decode()
        self.child.stdin.write(json.dumps(job) + "\n")
        self.child.stdin.flush()
        return json.loads(self.child.stdout.readline())

    def verify(self, msg, index=0, dk=False, obj="dns"):
        return self.ask(op="dkverify" if dk else "verify", obj=obj, index=index, msg=msg)

    def perl(self, jobs):
        """One Mail::DKIM run over a batch of jobs."""
        path = os.path.join(self.tmp, "jobs.jsonl")
        with open(path, "w") as f:
            for j in jobs:
                j = dict(j)
                j["msg"] = base64.b64encode(j["msg"]).decode()
                f.write(json.dumps(j) + "\n")
        out = subprocess.run(["perl", os.path.join(HERE, "mail_dkim_peer.pl"), path,
                              str(self.port)], check=True, capture_output=True, text=True,
                             timeout=600, env=TOOLS_ENV).stdout
        return [json.loads(line) for line in out.splitlines()]

    def queries(self):
        return open(self.querylog).read() if os.path.exists(self.querylog) else ""


@pytest.fixture(scope="module")
def peers():
    if subprocess.run(["perl", "-MMail::DKIM", "-MNet::DNS", "-e1"],
                      capture_output=True, env=TOOLS_ENV).returncode != 0:
        pytest.skip("Mail::DKIM and Net::DNS are needed (tools/packages/email.txt)")
    tmp = tempfile.mkdtemp(prefix="dkim-peers-")
    p = Peers(tmp)
    yield p
    p.close()
    shutil.rmtree(tmp, ignore_errors=True)


def our_signer(p, canon, alg, length=0, headers=None):
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector, d.DkimCanon, d.DkimAlg = DOMAIN, "sel", canon, alg
    d.DkimBodyLengthCount = length
    if headers:
        d.DkimHeaders = headers
    assert d.LoadDkimPkFile(p.keys[2048]["priv"], "")
    return d


def canonical_len(canon, body):
    from dkim.canonicalization import Relaxed, Simple
    c = Relaxed if canon == "relaxed" else Simple
    return len(c.canonicalize_body(body + b"\r\n"))


def test_we_sign_mail_dkim_and_dns_verify(peers):
    cases = []
    for canon in ("simple", "relaxed"):
        for alg in ("rsa-sha256", "rsa-sha1"):
            for lmode in ("none", "whole", "short"):
                for name, body in BODIES.items():
                    for headers in (None, "from:to:subject:from"):
                        whole = canonical_len(canon, body)
                        # l= inside the CRLF of an empty body: Mail::DKIM counts
                        # the body before it adds that CRLF.
                        if lmode != "none" and whole <= 2:
                            continue
                        length = {"none": 0, "whole": whole, "short": max(1, whole // 2)}[lmode]
                        d = our_signer(peers, canon, alg, length, headers)
                        signed = bytes(d.AddDkimSignature(memoryview(HEADER + body)))
                        assert d.LastMethodSuccess
                        cases.append(((canon, alg, lmode, name, headers), signed))
    results = peers.perl([{"op": "verify", "msg": s} for _, s in cases])
    bad = [c for (c, _), r in zip(cases, results) if r["results"][0][0] != "pass"]
    assert not bad, bad[:5]
    bad = [c for c, s in cases if not peers.verify(s)["ok"]]
    assert not bad, bad[:5]


def test_mail_dkim_signs_we_verify_by_dns_and_by_preloaded_key(peers):
    jobs, names = [], []
    key = peers.keys[2048]
    for method in ("simple", "relaxed", "relaxed/simple", "simple/relaxed"):
        for alg in ("rsa-sha256", "rsa-sha1"):
            for name, body in BODIES.items():
                # As transmitted: SMTP ends every message with CRLF, and
                # Mail::DKIM signs an unterminated last line as absent.
                if not body.endswith(b"\r\n"):
                    body += b"\r\n"
                jobs.append({"op": "sign", "msg": HEADER + body, "method": method, "alg": alg,
                             "key": key["trad"], "domain": DOMAIN, "selector": "sel",
                             "headers": "from:to:subject:date"})
                names.append((method, alg, name))
    signed = [base64.b64decode(r["signed"]) for r in peers.perl(jobs)]
    pre = varnok2.Dkim()
    assert pre.LoadPublicKey("sel", DOMAIN, key["pub"])
    bad = []
    for n, s in zip(names, signed):
        if not peers.verify(s)["ok"]:
            bad.append(("dns", n))
        if not pre.VerifyDkimSignature(0, memoryview(s)):
            bad.append(("preloaded", n))
    assert not bad, bad[:5]


def test_dkimpy_and_opendkim_sign_we_verify_by_dns(peers):
    key = peers.keys[2048]
    priv = open(key["priv"], "rb").read()
    bad = []
    for canon in [(b"simple", b"simple"), (b"relaxed", b"relaxed"), (b"relaxed", b"simple"),
                  (b"simple", b"relaxed")]:
        for alg in (b"rsa-sha256", b"rsa-sha1"):
            for name, body in BODIES.items():
                msg = HEADER + body
                sig = dkim.sign(msg, b"sel", DOMAIN.encode(), priv, canonicalize=canon,
                                signature_algorithm=alg)
                r = peers.verify(sig + msg)
                if not r["ok"]:
                    bad.append((canon, alg, name, r["log"][-500:]))
                json.loads(r["info"])
    assert not bad, bad[:3]
    if not shutil.which("opendkim-testmsg"):
        pytest.skip("opendkim-testmsg is not installed")
    for name, body in BODIES.items():
        if b"\r" in body.replace(b"\r\n", b""):
            continue  # libopendkim reads a bare CR as a line end
        out = subprocess.run(["opendkim-testmsg", "-d", DOMAIN, "-k", key["trad"], "-s", "sel",
                              "-C"], input=HEADER + body, capture_output=True, check=True,
                             env=TOOLS_ENV).stdout
        assert b"a=rsa-sha1; c=relaxed/simple" in out
        r = peers.verify(out)
        assert r["ok"], (name, r["log"][-800:])


def test_rfc8463_signatures(peers):
    rsa = peers.verify(peers.rfc_msg, index=1, obj="rfc")
    assert rsa["ok"], rsa["log"]
    assert json.loads(rsa["info"])["verified"] == "yes"
    ed = peers.verify(peers.rfc_msg, index=0, obj="rfc")
    assert not ed["ok"]
    info = json.loads(ed["info"])
    assert info["publicKey"] == RFC8463_ED25519
    assert "verified" not in info
    # The record is for an ed25519 key, which the RSA-only verifier refuses by its k= tag.
    assert "The k= tag names a key type other than rsa." in ed["log"], ed["log"]


def test_key_record_tags_against_dkimpy_and_mail_dkim(peers):
    """Each record of the table against an rsa-sha256 signature by dkimpy: our verdict is the
    oracle's of that row, and a refusal names the record."""
    from dkim import util as dkim_util
    import dns.message
    import dns.query
    priv = open(peers.keys[2048]["priv"], "rb").read()

    def txt(name, timeout=5):
        q = dns.message.make_query(name.decode().rstrip("."), "TXT")
        r = dns.query.udp(q, "127.0.0.1", timeout=timeout, port=peers.port)
        return b"".join(b"".join(rr.strings) for a in r.answer for rr in a) or None

    signed = {}
    for sel, (record, ident, ok, oracle) in KEY_RECORDS.items():
        kw = {"identity": ident.encode()} if ident else {}
        signed[sel] = dkim.sign(HEADER + b"body\r\n", sel.encode(), DOMAIN.encode(), priv,
                                canonicalize=(b"relaxed", b"simple"), **kw) + HEADER + b"body\r\n"
    theirs = peers.perl([{"op": "verify", "msg": m} for m in signed.values()])
    wrong = []
    for (sel, (record, ident, ok, oracle)), mail_dkim in zip(KEY_RECORDS.items(), theirs):
        r = peers.verify(signed[sel], obj="records")
        if r["ok"] != ok:
            wrong.append((sel, "ours", r["ok"], r["log"][-400:]))
        if not ok:
            assert "DKIM key record" in r["log"] or "key record" in r["log"], (sel, r["log"])
        if oracle == "dkimpy":
            try:
                theirs_ok = dkim.verify(signed[sel], dnsfunc=txt)
            except dkim_util.DuplicateTag:
                theirs_ok = False
            if theirs_ok != ok:
                wrong.append((sel, "dkimpy", theirs_ok))
        if oracle == "mail-dkim" and (mail_dkim["results"][0][0] == "pass") != ok:
            wrong.append((sel, "Mail::DKIM", mail_dkim["results"][0]))
    assert not wrong, wrong


def test_domainkeys_with_mail_dkim(peers):
    key = peers.keys[2048]
    msg = (b"From: Alice <alice@example.com>\r\nTo: bob@example.net\r\nSubject: dk\r\n\r\n"
           b"Hello  there\r\n  spaced line\r\n\r\n")
    jobs = [{"op": "dksign", "msg": msg, "method": m, "key": key["trad"], "domain": DOMAIN,
             "selector": "dk"} for m in ("nofws", "simple")]
    ours = []
    for canon in ("nofws", "simple"):
        d = varnok2.Dkim()
        d.DomainKeyDomain, d.DomainKeySelector, d.DomainKeyCanon = DOMAIN, "dk", canon
        d.DomainKeyHeaders = "from:to:subject"
        assert d.LoadDomainKeyPkFile(key["priv"], "")
        # The LF form of the message signs as its CRLF form, which is what comes back.
        for text in (msg, msg.replace(b"\r\n", b"\n")):
            ours.append(bytes(d.AddDomainKeySignature(memoryview(text))))
            assert d.LastMethodSuccess and ours[-1].endswith(msg + b"\r\n"), d.LastErrorText
        empty = bytes(d.AddDomainKeySignature(memoryview(b"From: alice@example.com\r\n\r\n")))
        r = peers.verify(empty, dk=True, obj="dk")
        assert r["ok"], r["log"]
    results = peers.perl(jobs + [{"op": "verify", "msg": s} for s in ours])
    theirs = [base64.b64decode(r["signed"]) for r in results[:2]]
    for r in results[2:]:
        assert r["results"][0][0] == "pass", r
    pre = varnok2.Dkim()
    assert pre.LoadPublicKey("dk", DOMAIN, key["pub"])
    for s in theirs:
        assert pre.VerifyDomainKeySignature(0, memoryview(s)), pre.LastErrorText


def test_repeated_names_with_mail_dkim(peers):
    """A message holding Comments, Keywords and an extension field twice each, a copy above
    and one below other fields: our DKIM and DomainKeys signatures (each name given once)
    list every copy and Mail::DKIM passes them; Mail::DKIM's DomainKeys signature over all
    fields and its DKIM signature over the names passes ours."""
    key = peers.keys[2048]
    # (Enough copies that the signers' h= values fold.)
    msg = (b"From: Alice <alice@example.com>\r\nComments: first\r\nKeywords: a, b\r\n"
           b"X-Foo: 1\r\nTo: bob@example.net\r\nSubject: repeated\r\nComments: second\r\n"
           b"keywords: c\r\nx-foo: 2\r\n" + b"".join(b"Comments: %d\r\n" % i for i in range(12))
           + b"\r\nHello\r\n")
    names = "from:to:subject:comments:keywords:x-foo"
    ours = []
    for canon in ("relaxed", "simple"):
        d = our_signer(peers, canon, "rsa-sha256", headers=names)
        ours.append(bytes(d.AddDkimSignature(memoryview(msg))))
        assert d.LastMethodSuccess, d.LastErrorText
    for canon in ("nofws", "simple"):
        d = varnok2.Dkim()
        d.DomainKeyDomain, d.DomainKeySelector, d.DomainKeyCanon = DOMAIN, "dk", canon
        d.DomainKeyHeaders = names
        assert d.LoadDomainKeyPkFile(key["priv"], "")
        ours.append(bytes(d.AddDomainKeySignature(memoryview(msg))))
        assert d.LastMethodSuccess, d.LastErrorText
    jobs = [{"op": "sign", "msg": msg, "method": m, "alg": "rsa-sha256", "key": key["trad"],
             "domain": DOMAIN, "selector": "sel", "headers": names}
            for m in ("relaxed", "simple")]
    # Mail::DKIM's DomainKeys h= lists the fields of the message as they stand.
    every = ":".join(re.findall(r"(?m)^([^:\r\n]+):", msg.split(b"\r\n\r\n")[0].decode()))
    jobs += [{"op": "dksign", "msg": msg, "method": m, "key": key["trad"], "domain": DOMAIN,
              "selector": "dk", "headers": every} for m in ("nofws", "simple")]
    results = peers.perl(jobs + [{"op": "verify", "msg": s} for s in ours])
    for r in results[4:]:
        assert r["results"][0][0] == "pass", r
    for s in ours:
        h = re.search(rb"\bh=([^;]+);", s).group(1)
        assert b"\r\n " in h and max(map(len, s.split(b"\r\n\r\n")[0].split(b"\r\n"))) <= 78
    theirs = [base64.b64decode(r["signed"]) for r in results[:4]]
    # Without h= a DomainKeys signature covers every field below it: the same fields.
    theirs += [re.sub(rb"h=[^;]*; ", b"", t, count=1) for t in theirs[2:]]
    assert all(b"h=" not in t.split(b"\r\n")[0] for t in theirs[4:])
    for r in peers.perl([{"op": "verify", "msg": t} for t in theirs[4:]]):
        assert r["results"][0][0] == "pass", r
    for i, t in enumerate(theirs):
        dk, obj = (False, "dns") if i < 2 else (True, "dk")
        got = peers.verify(t, dk=dk, obj=obj)
        assert got["ok"], (i, got["log"])
        # A copy on top is shown unsigned: ours fails it.
        got = peers.verify(b"Comments: evil\r\n" + t, dk=dk, obj=obj)
        assert not got["ok"] and "more Comments fields" in got["log"], (i, t)


def test_preloaded_keys_send_no_query_and_prefetch_survives_the_server(peers):
    key = peers.keys[2048]
    d = our_signer(peers, "relaxed", "rsa-sha256")
    d.DkimSelector = "pre"
    signed = bytes(d.AddDkimSignature(memoryview(HEADER + b"hi\r\n")))
    assert peers.ask(op="preload", obj="pem", selector="pre", domain=DOMAIN, key=key["pub"])["ok"]
    assert peers.verify(signed, obj="pem")["ok"]
    assert peers.ask(op="preloadfile", obj="der", selector="pre", domain=DOMAIN,
                     path=key["derfile"])["ok"]
    assert peers.verify(signed, obj="der")["ok"]
    time.sleep(0.2)
    assert "pre._domainkey" not in peers.queries()
    unknown = peers.verify(signed.replace(b"s=pre;", b"s=nosuch;"), obj="fresh")
    assert not unknown["ok"]
    assert "Failed to DNS lookup public key." in unknown["log"]
    d.DkimSelector = "fetch"
    fetched = bytes(d.AddDkimSignature(memoryview(HEADER + b"hi\r\n")))
    assert peers.ask(op="prefetch", obj="pf", selector="fetch", domain=DOMAIN)["ok"]
    peers.stop_dns()
    r = peers.verify(fetched, obj="pf")
    assert r["ok"], r["log"]
